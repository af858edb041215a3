// The activation's cryptography against OpenSSL's command line: the code's
// SHA-512, the MD5 key of the initial PIN, and the PIN recovered from a value
// that the command line encrypted; the Base64 reading of the service's value.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ActivationCipher.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The openssl command's standard output for the input on its standard input.
QByteArray OpenSsl(const QStringList& arguments, const QByteArray& input)
{
    QProcess openssl;
    openssl.start("openssl", arguments);
    // A missing tool, a run over ten seconds and a non-zero exit code all give an empty array. The
    // callers check the length or emptiness of the result before they compare, so a machine
    // without openssl fails the test instead of comparing against nothing.
    if (!openssl.waitForStarted(10000))
        return {};
    openssl.write(input);
    // openssl reads its input until end of file. With the channel left open it would keep waiting,
    // and the wait below would run out.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return {};
    return openssl.readAllStandardOutput();
}

SecretBuffer Bytes(const QByteArray& bytes)
{
    return SecretBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

QByteArray Text(const SecretBuffer& bytes)
{
    // The length is passed along, so zero bytes do not cut the text short. QByteArray copies the
    // bytes, so the result may outlive a temporary buffer.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

class ActivationCipherTest : public QObject
{
    Q_OBJECT

private slots:
    void codeDigestIsTheCommandLinesSha512()
    {
        for (const QByteArray& code : {QByteArray("123456"), QByteArray("000000"), QByteArray("9")}) {
            // With -r the digest comes first on the line, followed by the input's name. SHA-512
            // has 64 bytes, so its hex form is the first 128 characters.
            const QByteArray expected = OpenSsl({"dgst", "-sha512", "-r"}, code).left(128);
            QCOMPARE(expected.size(), 128);
            QCOMPARE(QByteArray::fromStdString(ActivationCipher::CodeDigest(Bytes(code))), expected);
        }
    }

    void keyIsTheLowerCaseHexOfTheCommandLinesMd5()
    {
        const SecretBuffer key = ActivationCipher::InitialPinKey("48151623425", "112233445", Bytes("246810"));
        // The key's three inputs are joined in this order without separators. MD5's 16 bytes
        // become 32 hex characters.
        const QByteArray expected = OpenSsl({"dgst", "-md5", "-r"}, "48151623425112233445246810").left(32);
        QCOMPARE(expected.size(), 32);
        QCOMPARE(Text(key), expected);
    }

    void initialPinFromWhatTheCommandLineEncrypted_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("pin");
        // The command runs with -nopad, so each plain text here brings its own filling to a
        // multiple of 16 bytes: 6 + 10 in this row, 16 + 16 in the next.
        QTest::newRow("six digits and their padding") << QByteArray("730561" + QByteArray(10, '\x08')) << QByteArray("730561");
        QTest::newRow("a whole block of padding after a full block")
            << QByteArray("ABCDEFGHIJKLMNOP" + QByteArray(16, '\x08')) << QByteArray("ABCDEFGHIJKLMNOP");
        // The literal is split because a hex escape takes in all hex digits that follow it:
        // "\x0834" would be one escape, not the byte 08 and the text 34.
        QTest::newRow("08 inside the text is removed as well")
            << QByteArray("12\x08" "34" + QByteArray(11, '\x08')) << QByteArray("1234");
        // Twelve bytes of 0c would be valid PKCS#7 padding for this block, yet they are expected
        // back: the recovery removes the byte 08 and does not interpret padding.
        QTest::newRow("other padding bytes stay") << QByteArray("1234" + QByteArray(12, '\x0c')) << QByteArray("1234" + QByteArray(12, '\x0c'));
        QTest::newRow("nothing but padding") << QByteArray(16, '\x08') << QByteArray();
    }

    void initialPinFromWhatTheCommandLineEncrypted()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, pin);
        const SecretBuffer key = ActivationCipher::InitialPinKey("48151623425", "112233445", Bytes("246810"));
        // The 32 hex characters themselves are the AES-256 key, not the 16 bytes they spell. -K
        // expects hex, so the characters are encoded once more, to 64 digits: the character "a"
        // becomes 61.
        const QByteArray keyHex = Text(key).toHex();
        const QByteArray encrypted =
            OpenSsl({"enc", "-aes-256-ecb", "-nopad", "-K", QString::fromLatin1(keyHex), "-base64", "-A"}, plain)
                .trimmed();
        QVERIFY(!encrypted.isEmpty());
        QCOMPARE(Text(ActivationCipher::RecoverInitialPin(key, encrypted.toStdString())), pin);
    }

    void valuesOfNoWholeBlocksAreRefused_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("empty") << QByteArray();
        // This row and the next are valid Base64, but 15 and 17 bytes are no multiple of the
        // 16-byte AES block.
        QTest::newRow("fifteen bytes") << QByteArray(15, 'x').toBase64();
        QTest::newRow("seventeen bytes") << QByteArray(17, 'x').toBase64();
        // Decoding stops at the leading asterisk, so no bytes come out although Base64 characters
        // follow. It must be refused just like the empty value.
        QTest::newRow("nothing in the alphabet") << QByteArray("*AAAAAAAAAAAAAAAAAAAAAA==");
    }

    void valuesOfNoWholeBlocksAreRefused()
    {
        QFETCH(QByteArray, value);
        const SecretBuffer key(32, 'k');
        try {
            (void)ActivationCipher::RecoverInitialPin(key, value.toStdString());
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test too.
            QFAIL("no failure");
        } catch (const TerminalException& e) {
            QCOMPARE(e.GetCode(), -4);
        }
    }

    void base64IsReadAsFarAsItGoes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("whole groups") << QByteArray("TWFu") << QByteArray("Man");
        // TQ carries 12 bits: eight make the byte M and the remaining four are dropped. In the
        // next row TWE carries 18 bits, which give two bytes.
        QTest::newRow("two characters left give one byte") << QByteArray("TWFuTQ==") << QByteArray("ManM");
        QTest::newRow("three characters left give two") << QByteArray("TWFuTWE=") << QByteArray("ManMa");
        QTest::newRow("a lone character gives none") << QByteArray("TWFuT") << QByteArray("Man");
        QTest::newRow("stops at the first =") << QByteArray("TQ==TWFu") << QByteArray("M");
        QTest::newRow("stops outside the alphabet") << QByteArray("TWFu\nTWFu") << QByteArray("Man");
        QTest::newRow("URL-safe characters are outside it") << QByteArray("TWFu-_8") << QByteArray("Man");
        // The values 62, 63, 62, 63 join to the 24 bits fb ff bf.
        QTest::newRow("+ and / are inside") << QByteArray("+/+/") << QByteArray::fromHex("fbffbf");
    }

    void base64IsReadAsFarAsItGoes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        const std::vector<uint8_t> decoded = ActivationCipher::DecodeBase64(text.toStdString());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded.data()), qsizetype(decoded.size())), bytes);
    }
};

// No widgets are used, so the test runs without a display.
QTEST_GUILESS_MAIN(ActivationCipherTest)
#include "ActivationCipherTest.moc"
