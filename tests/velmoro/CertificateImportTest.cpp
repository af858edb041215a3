// Certificate import and removal from the window over the private pcscd: the
// file and password dialogs answered as a user answers them, the card a
// simulated one in this process (its command log, files and objects read
// directly), its channel for the writes opened through the simulated
// management service over HTTPS with a CA made for this run. The PKCS#12
// files are made with the openssl command line when the program starts.

#include "ManagementService.h"
#include "VelmoroProbe.h"
#include "TextBytes.h"
#include "VelmoroRig.h"
#include "common/WipeWatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <openssl/bn.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "DateTexts.h"
#include "ThreadHandOff.h"
#include "Velmoro.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/demo/DemoCard.h"
#include "simulators/services/SimCasService.h"
#include "simulators/services/SimTestPki.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/Utilities.h"

using namespace Zor::Middleware::Terminal;

namespace {

const char* const HealthCardAtr = "3BFF1300008131FE450031B9640402ECC17394018082900054";
const QString Password = "correct horse";
const QString TryAgain =
    "Please try the action again.\nIf the error persist please contact your System Administrator.";

SimBytes FileBytes(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return SimBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SimBytes Bytes(std::initializer_list<uint8_t> bytes)
{
    return SimBytes(bytes);
}

SimBytes Concat(SimBytes head, const SimBytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A slot's content as the card keeps a certificate: 03 82 hi lo, then the DER.
SimBytes SlotRecord(const SimBytes& der)
{
    return Concat({0x03, 0x82, uint8_t(der.size() >> 8), uint8_t(der.size())}, der);
}

SimBytes KeyReference(const QString& slot)
{
    return {0xBF, 0x90, uint8_t(slot.right(2).toInt(nullptr, 16))};
}

// A first-generation card with three certificate slots of 2 KB and their
// private keys of 2048 bits, in the status given, and what the reload after an
// import or removal reads besides.
struct SlotCard
{
    QString atr = HealthCardAtr;
    int status = 4;
    std::map<QString, SimBytes> contents; // slots filled other than with 03 00
    std::map<QString, uint16_t> sizes;    // slots of other sizes than 2 KB
    QStringList withoutKeys;              // slots without a private key object
    QStringList writeProtected;           // slots whose file refuses UPDATE BINARY

    SimCardDescription Describe() const
    {
        SimCardDescription description = SimCardDescription::Parse(
            "atr " + atr.toStdString() + "\nauthentication generation=1\napplet-status " + std::to_string(status)
            + " write=always\npin 01 value=654321 tries=6/6 length=6-8 reset=pin:05\n"
              "pin 02 value=123456 tries=6/6 length=6-8 reset=pin:05\npin 05 value=1234567890 tries=10/10 "
              "length=10-10\napplet-version 01 00 07\n");
        FileIdentity identity({}, "CD00CD01", 0, {}, 0);
        identity.SetFirstName("Ana");
        identity.SetLastName("Kovačić");
        FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
        info.SetCardNumber("112233445");
        info.SetExpirationDate("2033-02-01");
        description.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                             SimFileDescription::Df("CD00"), SimFileDescription::Ef("CD00CD01", identity.Content),
                             SimFileDescription::Ef("CD00CD03", info.Content), SimFileDescription::Df("C000")};
        for (const QString slot : {"C000C001", "C000C002", "C000C003"}) {
            auto file = SimFileDescription::Ef(slot.toStdString(), contents.count(slot) ? contents.at(slot)
                                                                                        : Bytes({0x03, 0x00}));
            file.size = sizes.count(slot) ? sizes.at(slot) : 2048;
            if (writeProtected.contains(slot))
                file.update = SimAccessRule::Never();
            description.files.push_back(file);
            if (!withoutKeys.contains(slot)) {
                // A0 { 80 0100 (256 bytes), 9E 00, A1 {} }
                description.objects.push_back(
                    {KeyReference(slot), Bytes({0xA0, 0x09, 0x80, 0x02, 0x01, 0x00, 0x9E, 0x01, 0x00, 0xA1, 0x00}),
                     SimAccessRule::Always(), SimAccessRule::Always(), SimAccessRule::Always(),
                     SimAccessRule::Always()});
            }
        }
        return description;
    }
};

// The card in reader 00 00, in this process, as the window's current card.
class CardInReader
{
public:
    CardInReader(GuiRig& rig, Velmoro& window, const SimCardDescription& description)
        : _rig(rig)
        , _window(window)
        , _description(description)
        , sim(description.atr, description.uid)
        , applet(sim, description)
    {
        _client = rig.Pcscd().InsertCard(sim, 0);
        const QString reader = PcscdHarness::ReaderName(0);
        if (!WaitFor([&] { return VelmoroProbe::ContextCard(window, reader) != nullptr; }))
            throw std::runtime_error("the window does not see the card");
        VelmoroProbe::SetCard(window, VelmoroProbe::ContextCard(window, reader));
        if (!WaitFor([&] { return VelmoroProbe::IsIdle(window); }, 20000))
            throw std::runtime_error("the window does not settle with the card");
        sim.ClearLog();
    }
    ~CardInReader()
    {
        _client.reset();
        _rig.Pcscd().WaitForCard(0, false, std::chrono::seconds(10));
        WaitFor([&] { return VelmoroProbe::IsIdle(_window); }, 20000);
        VelmoroProbe::SetCard(_window, nullptr);
    }
    CardInReader(const CardInReader&) = delete;
    CardInReader& operator=(const CardInReader&) = delete;

    std::shared_ptr<Zor::Middleware::Terminal::Card> WindowCard() const { return VelmoroProbe::CurrentCard(_window); }

    // The instruction bytes of the commands received since the window settled.
    std::vector<uint8_t> Instructions() const
    {
        std::vector<uint8_t> out;
        for (const SimBytes& command : sim.CommandLog())
            out.push_back(command.size() > 1 ? command[1] : 0);
        return out;
    }
    bool Received(uint8_t instruction) const
    {
        const auto all = Instructions();
        return std::find(all.begin(), all.end(), instruction) != all.end();
    }
    SimBytes SlotContent(const QString& slot) { return applet.Files().Content(slot.toStdString()).value_or(SimBytes()); }

private:
    GuiRig& _rig;
    Velmoro& _window;
    SimCardDescription _description;

public:
    SimCard sim;
    SimApplet applet;

private:
    std::unique_ptr<SimVpcdClient> _client;
};

// What a message box showed.
struct SeenBox
{
    QString title;
    QString text;
    int icon = 0;
};

// Answers every message box while it lives (the question with Yes or No, the
// others with their one button) and keeps what each showed; a screenshot of
// each under the names given, in order.
class BoxLog : public QObject
{
public:
    explicit BoxLog(bool confirm = true, QString language = {}, QStringList names = {})
        : _confirm(confirm)
        , _language(std::move(language))
        , _names(std::move(names))
    {
        connect(&_timer, &QTimer::timeout, this, &BoxLog::Poll);
        _timer.start(20);
    }

    QList<SeenBox> boxes;
    // When set, a box without a question is answered only once this holds.
    std::function<bool()> answerInformationWhen;

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || _answered.contains(box))
            return;
        if (answerInformationWhen && box->button(QMessageBox::Yes) == nullptr && !answerInformationWhen())
            return;
        _answered << box;
        boxes << SeenBox{box->windowTitle(), box->text(), int(box->icon())};
        if (!_language.isEmpty() && boxes.size() <= _names.size()) {
            (void)QTest::qWaitForWindowExposed(box);
            SaveScreenshot(box, _language, _names[boxes.size() - 1]);
        }
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            (_confirm ? yes : box->button(QMessageBox::No))->click();
        else
            box->buttons().first()->click();
    }

    bool _confirm;
    QString _language;
    QStringList _names;
    QTimer _timer;
    QList<QMessageBox*> _answered;
};

// How the user answers the two dialogs of an import.
struct Answers
{
    Answers(QString chosen = {}, int filterIndex = 0, std::optional<QString> typed = std::nullopt, bool gone = false)
        : file(std::move(chosen))
        , filter(filterIndex)
        , password(std::move(typed))
        , fileGoneFirst(gone)
    {
    }

    QString file;                    // chosen in the file dialog; empty: the dialog is cancelled
    int filter = 0;                  // 0 PKCS#12, 1 All Files
    std::optional<QString> password; // typed and confirmed; none: the password dialog is cancelled
    bool fileGoneFirst = false;      // the file is deleted while the password is asked
    QString language;                // screenshots of both dialogs in this language, when set
};

// The signals of one task, as they were emitted.
struct Run
{
    QStringList started;
    QList<QList<QVariant>> finished;
    QList<SeenBox> boxes;

    bool FinishedSilently() const
    {
        return finished.size() == 1 && !finished[0][0].toBool() && finished[0][1].toString().isEmpty()
               && finished[0][2].toString().isEmpty();
    }
};

QString ErrorText(const QString& headline, const QString& detail)
{
    return "<p>" + headline + "</p><p>" + detail + "</p>";
}

// Big-endian bytes as a number: P times Q against the modulus openssl printed.
bool ProductIs(const SimBytes& p, const SimBytes& q, const QString& modulusHex)
{
    BIGNUM* a = BN_bin2bn(p.data(), int(p.size()), nullptr);
    BIGNUM* b = BN_bin2bn(q.data(), int(q.size()), nullptr);
    BIGNUM* product = BN_new();
    BIGNUM* modulus = nullptr;
    BN_CTX* context = BN_CTX_new();
    const QByteArray hex = modulusHex.toLatin1();
    const bool same = BN_hex2bn(&modulus, hex.constData()) > 0 && BN_mul(product, a, b, context) == 1
                      && BN_cmp(product, modulus) == 0;
    BN_CTX_free(context);
    BN_free(modulus);
    BN_free(product);
    BN_free(b);
    BN_free(a);
    return same;
}

} // namespace

class CertificateImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        _rig = std::make_unique<GuiRig>();
        QVERIFY(_files.isValid() && _userFolder.isValid());

        QProcess fixtures;
        fixtures.start("bash", {ZOR_CERT_FIXTURE_SCRIPT, _files.path()});
        QVERIFY(fixtures.waitForFinished(120000));
        QCOMPARE(fixtures.exitCode(), 0);

        // Its settings are read before the first channel through it.
        _management = std::make_unique<ManagementService>(*_rig);

        // What a user's folder of certificates looks like in the file dialog.
        for (const auto& [from, to] : {std::pair{"rsa2048.p12", "Ana Kovacic.p12"},
                                       std::pair{"rsa1024.p12", "signature.pfx"}, std::pair{"ca.pem", "notes.txt"}})
            QVERIFY(QFile::copy(Fixture(from), _userFolder.filePath(to)));

        _window = _rig->OpenWindow<Untracked<Velmoro>>();
    }

    void cleanupTestCase()
    {
        _window.reset();
        _management.reset();
        _rig.reset();
    }

    void cleanup()
    {
        Service().SetOverride(nullptr);
        _answerInformationWhen = nullptr;
        _whileTaskRuns = nullptr;
    }

    // A file that cannot be imported is refused before the card is touched,
    // with the reason of the refusal; the password is never logged.
    void refusedFileLeavesTheCardUntouched_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<QString>("detail");
        QTest::newRow("file gone") << "rsa2048.p12" << 0 << Password << true << "Unable to open file.";
        QTest::newRow("not PKCS#12") << "text.p12" << 0 << Password << false << "The file is not in correct format.";
        QTest::newRow("All Files") << "rsa2048.p12" << 1 << Password << false << "The file is not in correct format.";
        QTest::newRow("wrong password") << "rsa2048.p12" << 0 << "Tr0ub4dor&3" << false
                                        << "The password you entered is incorrect.";
        QTest::newRow("empty password") << "rsa2048.p12" << 0 << "" << false
                                        << "The password you entered is incorrect.";
        // A certificate without its key lacks the key, a key without its
        // certificate lacks the certificate.
        QTest::newRow("no private key") << "nokey.p12" << 0 << Password << false
                                        << "The file does not contain private key.";
        QTest::newRow("no certificate") << "nocert.p12" << 0 << Password << false
                                        << "The file does not contain user certificate.";
        QTest::newRow("EC key") << "p256.p12" << 0 << Password << false << "The contained key type is not valid.";
        QTest::newRow("RSA 4096") << "rsa4096.p12" << 0 << Password << false << "The contained key size is not valid.";
    }

    void refusedFileLeavesTheCardUntouched()
    {
        QFETCH(QString, file);
        QFETCH(int, filter);
        QFETCH(QString, password);
        QFETCH(bool, fileGone);
        QFETCH(QString, detail);
        CardInReader card(*_rig, *_window, SlotCard{}.Describe());
        const QString chosen = _files.filePath("chosen-" + file);
        QFile::remove(chosen);
        QVERIFY(QFile::copy(Fixture(file), chosen));

        const Run run = Import("C000C001", {chosen, filter, password, fileGone});

        QCOMPARE(run.started, QStringList{"Importing Certificate..."});
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished[0][0].toBool(), true);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].title, QString("Error"));
        QCOMPARE(run.boxes[0].icon, int(QMessageBox::Critical));
        QCOMPARE(run.boxes[0].text, ErrorText("Import of certificate failed.", detail));
        QVERIFY2(card.sim.CommandLog().empty(), "the card received commands");
        if (!password.isEmpty())
            QVERIFY(_rig->ReadLog().find(password.toStdString()) == std::string::npos);
    }

    // Either dialog cancelled: the busy state ends without a message, the card
    // hears nothing.
    void cancelledDialogEndsQuietly_data()
    {
        QTest::addColumn<bool>("atFile");
        QTest::newRow("file dialog") << true;
        QTest::newRow("password dialog") << false;
    }

    void cancelledDialogEndsQuietly()
    {
        QFETCH(bool, atFile);
        CardInReader card(*_rig, *_window, SlotCard{}.Describe());
        Answers answers;
        if (!atFile)
            answers.file = Fixture("rsa2048.p12");
        const Run run = Import("C000C003", answers);
        QCOMPARE(run.started, QStringList{"Importing Certificate..."});
        QVERIFY(run.FinishedSilently());
        QVERIFY(run.boxes.isEmpty());
        QVERIFY(VelmoroProbe::IsIdle(*_window));
        QVERIFY(card.sim.CommandLog().empty());
    }

    // The key goes into the slot's key object before the certificate into its
    // file; a card in another status is set back to 3 first.
    void importWritesKeyThenCertificate_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name"); // of the fixtures openssl made from the same key and certificate
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("partSize");
        QTest::newRow("additional slot, activated card") << "C000C003" << "rsa2048.p12" << "rsa2048" << 4 << 128;
        QTest::newRow("authentication slot, locked card") << "C000C001" << "rsa2048.p12" << "rsa2048" << 5 << 128;
        QTest::newRow("signature slot, not activated card") << "C000C002" << "rsa1024.p12" << "rsa1024" << 3 << 64;
        QTest::newRow("legacy RC2 file") << "C000C003" << "legacy.p12" << "rsa2048" << 3 << 128;
        QTest::newRow("file without a MAC") << "C000C001" << "nomac.p12" << "rsa2048" << 3 << 128;
    }

    void importWritesKeyThenCertificate()
    {
        QFETCH(QString, slot);
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(int, partSize);
        SlotCard description;
        description.status = status;
        CardInReader card(*_rig, *_window, description.Describe());
        const SimBytes otherSlot = card.SlotContent(slot == "C000C001" ? "C000C002" : "C000C001");
        const auto openings = [this] {
            const auto calls = Service().Calls();
            return std::count_if(calls.begin(), calls.end(),
                                 [](const SimCasService::Call& call) { return call.operation == "MutualAuthenticate"; });
        };
        const auto openingsBefore = openings();

        const Run run = Import(slot, {Fixture(file), 0, Password});

        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].title, QString("Information"));
        QCOMPARE(run.boxes[0].text, QString("The certificate has been successfully imported."));

        const SimBytes der = FileBytes(Fixture(name + ".der"));
        const SimBytes content = card.SlotContent(slot);
        QCOMPARE(SimBytes(content.begin(), content.begin() + qsizetype(der.size() + 4)), SlotRecord(der));
        const SimBytes key = KeyReference(slot);
        const auto p = card.applet.Objects().Element(key, {0x7F, 0x48}, {0x92});
        const auto q = card.applet.Objects().Element(key, {0x7F, 0x48}, {0x93});
        QVERIFY(p && q);
        QCOMPARE(int(p->size()), partSize);
        QVERIFY(ProductIs(*p, *q, QString::fromLatin1(FileBytes(Fixture(name + ".modulus"))).trimmed()));
        for (const uint8_t part : {0x94, 0x95, 0x96})
            QVERIFY(card.applet.Objects().Element(key, {0x7F, 0x48}, {part}));
        // Nothing else written.
        for (const QString other : {"C000C001", "C000C002", "C000C003"}) {
            if (other != slot)
                QVERIFY(!card.applet.Objects().Template(KeyReference(other), {0x7F, 0x48}));
        }
        QCOMPARE(card.SlotContent(slot == "C000C001" ? "C000C002" : "C000C001"), otherSlot);

        const auto sent = card.Instructions();
        const auto keyWrite = std::find(sent.begin(), sent.end(), 0xDB);
        const auto fileWrite = std::find(sent.begin(), sent.end(), 0xD6);
        QVERIFY(keyWrite != sent.end() && fileWrite != sent.end());
        QVERIFY2(keyWrite < fileWrite, "the certificate was written before the key");
        QCOMPARE(int(card.applet.Objects().AppletStatus()), 3);
        QCOMPARE(std::count(sent.begin(), sent.end(), uint8_t(0x80)) > 0, status != 3);
        // The channel is opened through the service, and again after the status was set back.
        QCOMPARE(openings() - openingsBefore, status != 3 ? 2 : 1);
    }

    // The password is wiped once the file has been read, before the card hears
    // anything: no buffer that still holds it is wiped later. It is never logged.
    void passwordIsWipedBeforeTheCardIsTouched()
    {
        CardInReader card(*_rig, *_window, SlotCard{}.Describe());
        const QByteArray bytes = Password.toUtf8();
        const WipeWatch::Bytes secret(bytes.begin(), bytes.end());
        WipeWatch watch;
        std::atomic<int> commands{0};
        std::atomic<bool> wipedBefore{false};
        std::atomic<bool> typedTextWiped{false}; // the window's own copy of what was typed
        card.sim.SetCommandObserver([&](const SimBytes&) {
            if (commands++ == 0) {
                wipedBefore = watch.Wiped(secret);
                typedTextWiped = watch.Wiped(Utf16(Password));
                watch.Forget();
            }
        });
        const Run run = Import("C000C003", {Fixture("rsa2048.p12"), 0, Password});
        card.sim.SetCommandObserver(nullptr);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, QString("The certificate has been successfully imported."));
        QVERIFY(commands > 0);
        QVERIFY(wipedBefore);
        QVERIFY(typedTextWiped);
        QVERIFY2(!watch.Wiped(secret), "the password was still held when the card was first addressed");
        QVERIFY(_rig->ReadLog().find(Password.toStdString()) == std::string::npos);
    }

    // Failures once the card is being written: the text of the failure, and
    // the card as it was left.
    void failureOnTheCard_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("detail");
        const QString unknown = "Unknown error has occured.\n" + TryAgain;
        QTest::newRow("service refuses the channel") << "service" << "Unable to open administrative access to card.";
        QTest::newRow("slot too small") << "small" << unknown;
        QTest::newRow("no key object") << "no key" << unknown;
        QTest::newRow("certificate file refuses the write") << "protected" << unknown;
    }

    void failureOnTheCard()
    {
        QFETCH(QString, fault);
        QFETCH(QString, detail);
        SlotCard description;
        const SimBytes old = SlotRecord(FileBytes(Fixture("rsa1024.der")));
        description.contents["C000C003"] = old;
        if (fault == "small")
            description.sizes["C000C003"] = uint16_t(old.size() + 8);
        if (fault == "no key")
            description.withoutKeys << "C000C003";
        if (fault == "protected")
            description.writeProtected << "C000C003";
        if (fault == "service")
            RefuseChannels();
        CardInReader card(*_rig, *_window, description.Describe());
        // What the window has read of the slot before.
        const auto cached = card.WindowCard()->Get<FileCertificate>("C000C003", ReadBehaviour::CacheAndCard);
        const SimBytes cachedBefore = cached->Certificate;
        card.sim.ClearLog();

        const Run run = Import("C000C003", {Fixture("rsa2048.p12"), 0, Password});

        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, ErrorText("Import of certificate failed.", detail));
        const SimBytes content = card.SlotContent("C000C003");
        QCOMPARE(SimBytes(content.begin(), content.begin() + qsizetype(old.size())), old);
        // A refused write leaves no certificate behind that the card does not hold.
        const auto after = card.WindowCard()->Get<FileCertificate>("C000C003", ReadBehaviour::Cache);
        QVERIFY(!after || after->Certificate == cachedBefore);
        const bool keyWritten = card.applet.Objects().Template(KeyReference("C000C003"), {0x7F, 0x48}).has_value();
        // Kept as it is: the key goes first, so a refused certificate leaves the new key.
        QCOMPARE(keyWritten, fault == "protected");
        QVERIFY(!card.Received(0xD6) || fault == "protected");
        QCOMPARE(int(card.applet.Objects().AppletStatus()), fault == "service" ? 4 : 3);
    }

    // Removal empties the certificate file and keeps the key; declining the
    // question sends nothing and shows nothing more.
    void removal_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }

    void removal()
    {
        QFETCH(bool, confirmed);
        SlotCard description;
        const SimBytes record = SlotRecord(FileBytes(Fixture("rsa2048.der")));
        description.contents["C000C003"] = record;
        CardInReader card(*_rig, *_window, description.Describe());
        const auto keyBefore = card.applet.Objects().Template(KeyReference("C000C003"), {0xA0});

        const Run run = Remove("C000C003", confirmed);

        QCOMPARE(run.boxes.size(), confirmed ? 2 : 1);
        QCOMPARE(run.boxes[0].title, QString("Confirm Certificate Removal"));
        QCOMPARE(run.boxes[0].text, QString("Are you sure you want to remove the certificate from card?"));
        QCOMPARE(run.boxes[0].icon, int(QMessageBox::Question));
        const SimBytes content = card.SlotContent("C000C003");
        if (!confirmed) {
            QVERIFY(run.started.isEmpty() && run.finished.isEmpty());
            QVERIFY(card.sim.CommandLog().empty());
            QCOMPARE(SimBytes(content.begin(), content.begin() + qsizetype(record.size())), record);
            return;
        }
        QCOMPARE(run.started, QStringList{"Removing certificate..."});
        QCOMPARE(run.boxes[1].text, QString("The certificate has been successfully removed."));
        QCOMPARE(SimBytes(content.begin(), content.begin() + 2), Bytes({0x03, 0x00}));
        QCOMPARE(card.applet.Objects().Template(KeyReference("C000C003"), {0xA0}), keyBefore);
        QVERIFY(!card.Received(0xDB));
        QCOMPARE(int(card.applet.Objects().AppletStatus()), 3);
        const auto cached = card.WindowCard()->Get<FileCertificate>("C000C003", ReadBehaviour::CacheAndCard);
        QVERIFY(cached->Certificate.empty());
    }

    // When TaskFinished comes, the channel is closed and the transaction
    // ended; one box follows.
    void bracketClosedBeforeTaskFinished_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::addColumn<bool>("fails");
        QTest::newRow("import") << false << false;
        QTest::newRow("import fails") << false << true;
        QTest::newRow("removal") << true << false;
        QTest::newRow("removal fails") << true << true;
    }

    void bracketClosedBeforeTaskFinished()
    {
        QFETCH(bool, removal);
        QFETCH(bool, fails);
        SlotCard description;
        description.contents["C000C003"] = SlotRecord(FileBytes(Fixture("rsa2048.der")));
        CardInReader card(*_rig, *_window, description.Describe());
        if (fails)
            RefuseChannels();
        std::optional<OtherProgram> other;
        std::atomic<bool> freed{false};
        std::atomic<int> channel{-1};
        std::atomic<bool> seen{false};
        const auto windowCard = card.WindowCard();
        const auto connection = connect(
            _window.get(), &Velmoro::TaskFinished, this,
            [&](bool, QString, QString) {
                if (seen.exchange(true))
                    return; // a reload's own end
                channel = int(windowCard->GetSecureChannelType());
                other.emplace(PcscdHarness::ReaderName(0));
                // Waited for here, on the task's thread, which still holds
                // the card if its bracket were open.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                while (!other->GotTransaction() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                freed = other->GotTransaction();
            },
            Qt::DirectConnection);
        const Run run = removal ? Remove("C000C003", true) : Import("C000C003", {Fixture("rsa2048.p12"), 0, Password});
        disconnect(connection);

        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished[0][0].toBool(), fails);
        QCOMPARE(run.boxes.size(), removal ? 2 : 1);
        const QString last = run.boxes.last().text;
        if (fails) {
            QCOMPARE(last, ErrorText(removal ? "Remove of certificate failed." : "Import of certificate failed.",
                                     "Unable to open administrative access to card."));
        }
        QCOMPARE(channel.load(), int(SecureChannelType::None));
        QVERIFY2(freed, "the card's transaction was still open");
    }

    // The window stays busy until the reload that the task asked for has
    // ended, also once the task's own box has been closed.
    void busyUntilTheReloadHasEnded_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("import") << false;
        QTest::newRow("removal") << true;
    }

    void busyUntilTheReloadHasEnded()
    {
        QFETCH(bool, removal);
        SlotCard description;
        description.contents["C000C003"] = SlotRecord(FileBytes(Fixture("rsa2048.der")));
        CardInReader card(*_rig, *_window, description.Describe());
        const QString reader = PcscdHarness::ReaderName(0);
        const QString loading = QCoreApplication::translate("Velmoro", "Loading Data...");
        bool reloadAnnounced = false;
        TaskSignals tasks(*_window);
        connect(&tasks, &TaskSignals::TaskStarting, this,
                [&](const QString& text) { reloadAnnounced = reloadAnnounced || text == loading; });
        // The reload reads the card holding the window's lock: it waits for
        // the lock, as long as the test holds it.
        std::unique_lock<std::recursive_mutex> reloadWaits(VelmoroProbe::Lock(*_window));
        // The task's box is answered once the reload has begun.
        _answerInformationWhen = [&] { return reloadAnnounced; };
        bool closedBox = false;
        bool busyAfterTheBox = false;
        _whileTaskRuns = [&](const BoxLog& boxes) {
            closedBox = WaitFor(
                [&] { return boxes.boxes.size() == (removal ? 2 : 1) && QApplication::activeModalWidget() == nullptr; },
                30000);
            busyAfterTheBox = !_window->isEnabled();
            reloadWaits.unlock();
        };
        ui().lReaderName->clear();

        const Run run = removal ? Remove("C000C003", true) : Import("C000C003", {Fixture("rsa2048.p12"), 0, Password});
        if (reloadWaits.owns_lock())
            reloadWaits.unlock();

        QVERIFY(closedBox);
        QCOMPARE(run.boxes.last().text, removal ? QString("The certificate has been successfully removed.")
                                                : QString("The certificate has been successfully imported."));
        QVERIFY2(busyAfterTheBox, "the window was enabled while the reload ran");
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && ui().lReaderName->text() == reader; }, 20000));
    }

    // After the task the window loads the card again: the slot shows the
    // imported certificate with its key type and expiry and the card its
    // status 3; after a removal the slot shows no certificate.
    // Both ask for the reload before they report their end, and a failed
    // import asks for none.
    void reloadShowsTheSlot_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void reloadShowsTheSlot()
    {
        QFETCH(QString, language);
        const bool hr = language == "hr";
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        const auto restore = qScopeGuard([this] {
            QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en"));
        });
        SlotCard description; // activated
        description.contents["C000C002"] = SlotRecord(FileBytes(Fixture("rsa1024.der")));
        CardInReader card(*_rig, *_window, description.Describe());
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const QString reader = PcscdHarness::ReaderName(0);
        // The card as the window shows it before: a load, as selecting its reader starts one.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "LoadData", Q_ARG(QString, reader)));
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && ui.lReaderName->text() == reader; }, 20000));
        QCOMPARE(ui.lCardStatusIconText->text(), hr ? QString("Aktivirana") : QString("Activated"));
        QCOMPARE(ui.lAddCertCertificateStatus->text(), hr ? QString("Ne postoji") : QString("Not Exists"));

        // Which of the two came first to the window: the reload or the end.
        const auto ReloadBeforeEnd = [&](const std::function<Run()>& task) {
            std::atomic<bool> first{true};
            auto reloaded = std::make_shared<std::optional<bool>>();
            const auto connection = connect(
                _window.get(), &Velmoro::TaskFinished, this,
                [&, reloaded](bool, QString, QString) {
                    if (!first.exchange(false))
                        return;
                    // Queued behind whatever the task queued before its end.
                    QLabel* const shown = ui.lReaderName;
                    CallInThreadOf(
                        _window.get(), [shown, reader, reloaded] { *reloaded = shown->text() == reader; },
                        Qt::QueuedConnection);
                },
                Qt::DirectConnection);
            ui.lReaderName->clear();
            const Run run = task();
            disconnect(connection);
            WaitFor([&] { return reloaded->has_value(); }, 5000);
            return std::pair{run, reloaded->value_or(false)};
        };

        // A refused file: no reload.
        const auto [refused, refusedReload] =
            ReloadBeforeEnd([&] { return Import("C000C003", {Fixture("rsa2048.p12"), 0, "wrong"}); });
        QCOMPARE(refused.finished.size(), 1);
        QVERIFY(refused.finished[0][0].toBool());
        QVERIFY(!refusedReload);
        QCOMPARE(ui.lReaderName->text(), QString());

        const auto [imported, importReload] =
            ReloadBeforeEnd([&] { return Import("C000C003", {Fixture("rsa2048.p12"), 0, Password}); });
        QCOMPARE(imported.boxes.size(), 1);
        QCOMPARE(imported.finished[0][0].toBool(), false);
        QVERIFY2(importReload, "the import ended before it asked for the reload");
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && ui.lReaderName->text() == reader; }, 20000));
        QCOMPARE(ui.lCardStatusIconText->text(), hr ? QString("Nije aktivirana") : QString("Not Activated"));
        QCOMPARE(ui.lAddCertCertificateStatus->text(), hr ? QString("Postoji") : QString("Exists"));
        QCOMPARE(ui.lAddCertPrivateKeyStatus->text(), hr ? QString("Postoji") : QString("Exists"));
        QCOMPARE(ui.lAddCertType->text(), QString("RSA 2048"));
        // The end of validity as openssl wrote it, shown as a local date.
        const QStringList times = QString::fromLatin1(FileBytes(Fixture("rsa2048.times"))).split('\n');
        QVERIFY(times.size() >= 2);
        QDateTime notAfter = QDateTime::fromString(times[1].trimmed(), "yyyyMMddHHmmss'Z'");
        QVERIFY(notAfter.isValid());
        notAfter.setTimeSpec(Qt::UTC);
        QCOMPARE(ui.lAddCertValidTo->text(), ShortDateText(notAfter.toLocalTime().date()));
        // The other slots as they were.
        QCOMPARE(ui.lSignCertType->text(), QString("RSA 1024"));
        QCOMPARE(ui.lAuthCertCertificateStatus->text(), hr ? QString("Ne postoji") : QString("Not Exists"));
        ShowCertificates(language, "certificate-import-reloaded");

        const auto [removed, removalReload] = ReloadBeforeEnd([&] { return Remove("C000C003", true); });
        QCOMPARE(removed.boxes.size(), 2);
        QVERIFY2(removalReload, "the removal ended before it asked for the reload");
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && ui.lReaderName->text() == reader; }, 20000));
        QCOMPARE(ui.lAddCertCertificateStatus->text(), hr ? QString("Ne postoji") : QString("Not Exists"));
        QCOMPARE(ui.lAddCertValidTo->text(), QString());
        QCOMPARE(ui.lAddCertType->text(), QString("?"));
        QVERIFY(card.applet.Objects().Template(KeyReference("C000C003"), {0x7F, 0x48}));
        QCOMPARE(ui.lSignCertType->text(), QString("RSA 1024"));
        ShowCertificates(language, "certificate-removal-reloaded");
    }

    // What `make run DEMO=health` offers: its health card takes the PKCS#12
    // file it makes, with the password it prints, into the additional slot,
    // the one its profile opens for imports; openssl reads the same
    // certificate and modulus from the file.
    void demoHealthCardTakesTheDemoFile_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void demoHealthCardTakesTheDemoFile()
    {
        QFETCH(QString, language);
        const bool hr = language == "hr";
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        const auto restore = qScopeGuard([this] {
            QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en"));
        });
        QFile text(ZOR_DEMO_HEALTH_CARD);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const std::string description = text.readAll().toStdString();
        const QString file = Fixture("demo-certificate-" + language + ".p12");
        const QString password = "demo-" + language + "-7q2x";
        {
            DemoCard::CertificateIssuer issuer(DemoCard::HolderName(description));
            const SimBytes bytes = issuer.IssuePkcs12("authentication", password.toStdString());
            std::ofstream out(file.toStdString(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            QVERIFY(out.good());
        }
        const QString der = Fixture("demo-certificate-" + language + ".der");
        QVERIFY(Openssl({"pkcs12", "-in", file, "-passin", "pass:" + password, "-nokeys", "-clcerts", "-out",
                         der + ".pem"}));
        QVERIFY(Openssl({"x509", "-in", der + ".pem", "-outform", "DER", "-out", der}));
        const QString modulus = OpensslOutput({"x509", "-in", der + ".pem", "-noout", "-modulus"}).trimmed();
        QVERIFY(modulus.startsWith("Modulus="));

        CardInReader card(*_rig, *_window, DemoCard::Expand(description));
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const QString reader = PcscdHarness::ReaderName(0);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "LoadData", Q_ARG(QString, reader)));
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && ui.lReaderName->text() == reader; }, 20000));
        QCOMPARE(ui.lProfileName->text(), hr ? QString::fromUtf8("ZOR eID zdravstvena kartica") : QString("ZOR eID Health Card"));
        QCOMPARE(ui.lCardStatusIconText->text(), hr ? QString("Aktivirana") : QString("Activated"));
        QVERIFY(ui.bAddCertBrowse->isEnabled());
        QCOMPARE(ui.lAddCertCertificateStatus->text(), hr ? QString("Ne postoji") : QString("Not Exists"));

        const Run run = Import("C000C003", {file, 0, password});
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished[0][0].toBool(), false);
        const SimBytes written = card.SlotContent("C000C003");
        const SimBytes expected = SlotRecord(FileBytes(der));
        QVERIFY(written.size() >= expected.size());
        QCOMPARE(SimBytes(written.begin(), written.begin() + qsizetype(expected.size())), expected);
        const auto p = card.applet.Objects().Element(KeyReference("C000C003"), {0x7F, 0x48}, {0x92});
        const auto q = card.applet.Objects().Element(KeyReference("C000C003"), {0x7F, 0x48}, {0x93});
        QVERIFY(p && q);
        QVERIFY(ProductIs(*p, *q, modulus.mid(8)));

        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && ui.lReaderName->text() == reader; }, 20000));
        QVERIFY(WaitFor([&] { return ui.lAddCertCertificateStatus->text() == (hr ? "Postoji" : "Exists"); }, 20000));
        QCOMPARE(ui.lCardStatusIconText->text(), hr ? QString("Nije aktivirana") : QString("Not Activated"));
        QCOMPARE(ui.lAddCertType->text(), QString("RSA 2048"));
        ShowCertificates(language, "demo-health-import-done");
    }

    // Pictures of both dialogs and of the outcomes, in both languages.
    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void screenshots()
    {
        QFETCH(QString, language);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        {
            CardInReader card(*_rig, *_window, SlotCard{}.Describe());
            Answers answers{_userFolder.filePath("Ana Kovacic.p12"), 0, Password};
            answers.language = language;
            const Run run = Import("C000C003", answers, {"certificate-import-done"});
            QCOMPARE(run.boxes.size(), 1);
            QCOMPARE(run.finished[0][0].toBool(), false);
        }
        {
            CardInReader card(*_rig, *_window, SlotCard{}.Describe());
            const Run run = Import("C000C003", {_userFolder.filePath("Ana Kovacic.p12"), 0, "wrong"},
                                   {"certificate-import-failed"}, language);
            QCOMPARE(run.boxes.size(), 1);
            QCOMPARE(run.finished[0][0].toBool(), true);
        }
        {
            CardInReader card(*_rig, *_window, SlotCard{}.Describe());
            const Run run = Import("C000C003", {Fixture("nokey.p12"), 0, Password}, {"certificate-import-no-key"},
                                   language);
            QCOMPARE(run.boxes.size(), 1);
            QCOMPARE(run.finished[0][0].toBool(), true);
        }
        {
            SlotCard description;
            description.contents["C000C003"] = SlotRecord(FileBytes(Fixture("rsa2048.der")));
            CardInReader card(*_rig, *_window, description.Describe());
            const Run run = Remove("C000C003", true, language,
                                   {"certificate-removal-question", "certificate-removal-done"});
            QCOMPARE(run.boxes.size(), 2);
        }
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en")));
    }

private:
    QString Fixture(const QString& name) const { return _files.filePath(name); }
    const Ui::VelmoroClass& ui() const { return VelmoroProbe::Form(*_window); }

    // openssl's own command line, bounded.
    static bool Openssl(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.start("openssl", arguments);
        return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    }
    static QString OpensslOutput(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.start("openssl", arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return {};
        return QString::fromUtf8(openssl.readAllStandardOutput());
    }
    SimCasService& Service() { return _management->Service(); }

    // The service refuses every opening of the channel until the test ends.
    void RefuseChannels()
    {
        Service().SetOverride([](const SimCasService::Call& call) -> std::optional<SimHttpReply> {
            if (call.operation == "MutualAuthenticate")
                return SimCasService::Fault("Card not registered.");
            return std::nullopt;
        });
    }

    // The window with its certificates tab in front, as a picture.
    void ShowCertificates(const QString& language, const QString& name)
    {
        auto* tabs = _window->findChild<QTabWidget*>("tabRoot");
        auto* tab = _window->findChild<QWidget*>("tabCertificates");
        QVERIFY(tabs != nullptr && tab != nullptr);
        // The panel as a selected reader shows it: this window follows no reader.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetInfo", Q_ARG(bool, false), Q_ARG(QString, QString())));
        tabs->setCurrentWidget(tab);
        QTest::qWait(50);
        QVERIFY(SaveScreenshot(_window.get(), language, name));
    }

    // Runs the import of the slot as a user does with these answers, until
    // the window is idle again.
    Run Import(const QString& slot, const Answers& answers, const QStringList& boxNames = {},
               const QString& boxLanguage = {})
    {
        Run run;
        TaskSignals tasks(*_window);
        QSignalSpy started(&tasks, &TaskSignals::TaskStarting);
        QSignalSpy finished(&tasks, &TaskSignals::TaskFinished);
        BoxLog boxes(true, boxLanguage.isEmpty() ? answers.language : boxLanguage, boxNames);
        boxes.answerInformationWhen = _answerInformationWhen;

        auto fileDialog = WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QCoreApplication::translate("Velmoro", "Select Certificate"));
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(dialog->nameFilters().size(), 2);
            if (answers.file.isEmpty()) {
                dialog->reject();
                return;
            }
            const QFileInfo chosen(answers.file);
            dialog->setDirectory(chosen.absolutePath());
            dialog->selectNameFilter(dialog->nameFilters().at(answers.filter));
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name != nullptr);
            name->clear();
            QTest::keyClicks(name, chosen.fileName());
            if (answers.language == "hr") {
                // Qt's own texts of the dialog, from the application's catalogue.
                QCOMPARE(dialog->findChild<QLabel*>("lookInLabel")->text(), QString::fromUtf8("Traži u:"));
                QCOMPARE(dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->text(),
                         QString("&Otvori"));
            }
            if (!answers.language.isEmpty()) {
                QTest::qWait(300); // the folder's entries are listed by then
                QVERIFY(SaveScreenshot(dialog, answers.language, "certificate-file-dialog"));
            }
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
        });
        auto passwordDialog = WhenModal<QInputDialog>(
            [&](QInputDialog* dialog) {
                QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
                QCOMPARE(dialog->windowTitle(), QCoreApplication::translate("Velmoro", "Input Password"));
                if (answers.fileGoneFirst)
                    QVERIFY(QFile::remove(answers.file));
                if (!answers.password) {
                    dialog->reject();
                    return;
                }
                auto* edit = dialog->findChild<QLineEdit*>();
                QVERIFY(edit != nullptr);
                QTest::keyClicks(edit, *answers.password);
                if (!answers.language.isEmpty()) {
                    QVERIFY(QTest::qWaitForWindowExposed(dialog));
                    QVERIFY(SaveScreenshot(dialog, answers.language, "certificate-password-dialog"));
                }
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            },
            answers.file.isEmpty() ? 300 : 10000);

        QMetaObject::invokeMethod(_window.get(), "ImportCertificate", Qt::DirectConnection, Q_ARG(QString, slot),
                                  Q_ARG(QString, "Certificate"));
        Finish(run, started, finished, boxes);
        if (!fileDialog->Handled())
            qWarning("file dialog: %s", qPrintable(fileDialog->Failure()));
        if (!answers.file.isEmpty() && !passwordDialog->Handled())
            qWarning("password dialog: %s", qPrintable(passwordDialog->Failure()));
        return run;
    }

    Run Remove(const QString& slot, bool confirm, const QString& language = {}, const QStringList& boxNames = {})
    {
        Run run;
        TaskSignals tasks(*_window);
        QSignalSpy started(&tasks, &TaskSignals::TaskStarting);
        QSignalSpy finished(&tasks, &TaskSignals::TaskFinished);
        BoxLog boxes(confirm, language, boxNames);
        boxes.answerInformationWhen = _answerInformationWhen;
        QMetaObject::invokeMethod(_window.get(), "DeleteCertificate", Qt::DirectConnection, Q_ARG(QString, slot),
                                  Q_ARG(QString, "Certificate"));
        Finish(run, started, finished, boxes);
        return run;
    }

    // Waits, bounded, until the window is idle, and a little longer for any
    // box that should not come.
    void Finish(Run& run, QSignalSpy& started, QSignalSpy& finished, BoxLog& boxes)
    {
        if (_whileTaskRuns)
            _whileTaskRuns(boxes);
        WaitFor([&] { return VelmoroProbe::IsIdle(*_window); }, 30000);
        QTest::qWait(200);
        WaitFor([&] { return VelmoroProbe::IsIdle(*_window); }, 30000);
        for (const auto& signal : started)
            run.started << signal.at(0).toString();
        for (const auto& signal : finished)
            run.finished << signal;
        // A reload that the task started reports as a task of its own, after it.
        const QString loading = QCoreApplication::translate("Velmoro", "Loading Data...");
        for (qsizetype loads = run.started.removeAll(loading); loads > 0 && run.finished.size() > 1; --loads)
            run.finished.removeLast();
        run.boxes = boxes.boxes;
    }

    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
    QTemporaryDir _files;
    QTemporaryDir _userFolder;
    std::unique_ptr<ManagementService> _management;
    // For one test: when the boxes of a task without a question are
    // answered, and what runs once the task has been started.
    std::function<bool()> _answerInformationWhen;
    std::function<void(const BoxLog&)> _whileTaskRuns;
};

QTEST_MAIN(CertificateImportTest)
#include "CertificateImportTest.moc"
