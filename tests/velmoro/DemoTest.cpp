// The demo of `make run`, in a bounded run on the offscreen platform: it
// starts pcscd, the demo cards, the simulated REST service, which the program
// reaches over HTTPS, and the program with the demo's settings; when
// the program ends, or the demo is stopped, nothing it started remains, and
// the user's own settings are untouched.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <cerrno>

#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimMutualAuthentication.h"

namespace {

QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool Exists(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

qint64 PidAfter(const QString& output, const QString& words)
{
    const auto match = QRegularExpression(QRegularExpression::escape(words) + " \\(PID (\\d+)\\)").match(output);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void boundedRunLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("stopTheDemo");
        QTest::addColumn<QString>("second"); // the card of the second reader
        QTest::newRow("the program ends") << false << "new";
        QTest::newRow("the demo is stopped") << true << "new";
        QTest::newRow("with the locked Fenn card") << false << "fenn";
        QTest::newRow("with the fresh card and its job") << false << "fresh";
    }

    void boundedRunLeavesNothingBehind()
    {
        QFETCH(bool, stopTheDemo);
        QFETCH(QString, second);
        const bool fennCard = second == "fenn";
        const bool freshCard = second == "fresh";
        QTemporaryDir home;
        // The user's own settings, which the demo must leave alone.
        const QString userFile = home.path() + "/.config/Pravenna/Pravenna Middleware.conf";
        QVERIFY(QDir().mkpath(QFileInfo(userFile).path()));
        {
            QSettings user(userFile, QSettings::IniFormat);
            user.setValue("mid", "{11111111-2222-3333-4444-555555555555}");
        }
        const QByteArray userBefore = Digest(userFile);
        const bool programSettingsBefore = QFileInfo::exists(ZOR_VELMORO_PROGRAM ".cfg");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("PCSCLITE_CSOCK_NAME");
        const QString demoFolder = home.path() + "/demo";
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList arguments = {"--program", ZOR_VELMORO_PROGRAM, "--card", ZOR_DEMO_CARD, "--dir", demoFolder};
        const QString jobFile = demoFolder + "/demo-job.xml";
        if (fennCard)
            arguments << "--fenn-card" << ZOR_DEMO_FENN_CARD;
        else if (freshCard)
            arguments << "--fresh-card" << jobFile;
        else
            arguments << "--new-card" << ZOR_DEMO_NEW_CARD;
        demo.start(ZOR_VELMORO_DEMO, arguments);
        QVERIFY(demo.waitForStarted(10000));
        const qint64 launcher = demo.processId();

        QString output;
        const QString programName = QFileInfo(ZOR_VELMORO_PROGRAM).fileName();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += QString::fromUtf8(demo.readAllStandardOutput());
                         return PidAfter(output, "Demo: " + programName) > 0
                                || demo.state() == QProcess::NotRunning;
                     },
                     120000),
                 qPrintable(output));
        QVERIFY2(demo.state() == QProcess::Running,
                 qPrintable(output + QString::fromUtf8(demo.readAllStandardError())));
        const qint64 pcscd = PidAfter(output, "private pcscd");
        const qint64 card = PidAfter(output, "simulated eID card");
        const qint64 program = PidAfter(output, "Demo: " + programName);
        QVERIFY2(pcscd > 0 && card > 0 && program > 0, qPrintable(output));
        QVERIFY(output.contains("in Virtual PCD 00 00"));
        QList<qint64> started = {pcscd, card, program};
        const qint64 service = PidAfter(output, "simulated card-management service");
        const qint64 fenn = PidAfter(output, "locked Fenn corporate card");
        QCOMPARE(service > 0 && fenn > 0, fennCard);
        if (fennCard) {
            QVERIFY(output.contains(QString("(PID %1) in Virtual PCD 00 01").arg(fenn)));
            started << service << fenn;
        }
        // The REST service always; without the Fenn card the not-activated
        // card in the second reader, with the code the service expects.
        const qint64 rest = PidAfter(output, "simulated REST service");
        const qint64 newCard = PidAfter(output, "not-activated eID card");
        QVERIFY2(rest > 0, qPrintable(output));
        QCOMPARE(newCard > 0, second == "new");
        started << rest;
        if (second == "new") {
            QVERIFY(output.contains(QString("(PID %1) in Virtual PCD 00 01").arg(newCard)));
            QVERIFY2(QRegularExpression("the activation code is \\d{6} ").match(output).hasMatch(), qPrintable(output));
            started << newCard;
        }
        // The fresh card waits in the second reader, with its job file.
        const qint64 fresh = PidAfter(output, "fresh corporate card");
        QCOMPARE(fresh > 0, freshCard);
        if (freshCard) {
            QVERIFY(output.contains(QString("(PID %1) in Virtual PCD 00 01").arg(fresh)));
            QVERIFY(output.contains("Demo job file: " + jobFile));
            started << fresh;
        }
        for (qint64 pid : started)
            QVERIFY(Exists(pid));

        // The program has built its window with the demo's user settings...
        const QString demoUser = demoFolder + "/config/Pravenna/Pravenna Middleware.conf";
        QVERIFY(QTest::qWaitFor([&] { return QSettings(demoUser, QSettings::IniFormat).contains("mid"); }, 60000));
        // ... and reads the simulated card's test keys from the settings beside its link.
        QFile settings(demoFolder + "/" + programName + ".cfg");
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const std::string written = settings.readAll().toStdString();
        QVERIFY(written.find(SimMutualAuthentication::TestKeySettings()) != std::string::npos);
        // It asks the REST service for a newer version over HTTPS, trusting the CA the service made.
        QVERIFY(QSettings(demoUser, QSettings::IniFormat).value("restBaseUrl").toString().startsWith("https://127.0.0.1:"));
        QVERIFY(written.find("[Rest]\nCaCertificate = rest/rest-service-ca.pem\n") != std::string::npos);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += QString::fromUtf8(demo.readAllStandardOutput());
                         return output.contains("simrest_service: check_version\n");
                     },
                     60000),
                 qPrintable(output));
        // The card in the reader is the demo card, its portrait and certificates made at start.
        const SimCardDescription state = SimCardDescription::Load((demoFolder + "/demo-card.state").toStdString());
        QCOMPARE(state.appletStatus, uint8_t(4));
        int made = 0;
        for (const auto& file : state.files)
            made += (file.path == "CD00CD02" || file.path == "C000C001" || file.path == "C000C002") && file.content.size() > 500;
        QCOMPARE(made, 3);
        // With the Fenn card the settings name the service and carry the
        // card's unlock PIN made at start (six digits, as the hex of their
        // codes), which the demo shows.
        const auto unlockPin =
            QRegularExpression("\\[FennCorporateCard\\]\nUnlockPin = 3(\\d)3(\\d)3(\\d)3(\\d)3(\\d)3(\\d)\n")
                .match(QString::fromStdString(written));
        QCOMPARE(unlockPin.hasMatch(), fennCard);
        QCOMPARE(written.find("[CasServiceFN]\nHostName = localhost\n") != std::string::npos, fennCard);
        if (fennCard) {
            QString digits;
            for (int i = 1; i <= 6; ++i)
                digits += unlockPin.captured(i);
            QVERIFY(output.contains("identification PIN " + digits));
            QVERIFY(QFileInfo::exists(demoFolder + "/service/cas-service-ca.pem"));
            const auto fennState = SimCardDescription::Load((demoFolder + "/demo-fenn-card.state").toStdString());
            QCOMPARE(fennState.appletStatus, uint8_t(5));
        } else if (second == "new") {
            const auto newState = SimCardDescription::Load((demoFolder + "/demo-card-new.state").toStdString());
            QCOMPARE(newState.appletStatus, uint8_t(3));
        }
        // With the fresh card its job file and the personalisation keys made at start.
        QCOMPARE(QRegularExpression("\\[YarvCorporateCard\\]\nPersoEncKey = [0-9A-F]{32}\nPersoMacKey = [0-9A-F]{32}\n")
                     .match(QString::fromStdString(written))
                     .hasMatch(),
                 freshCard);
        if (freshCard) {
            const auto freshState = SimCardDescription::Load((demoFolder + "/fresh-card.state").toStdString());
            QCOMPARE(freshState.appletStatus, uint8_t(1));
            QFile job(jobFile);
            QVERIFY(job.open(QIODevice::ReadOnly));
            QVERIFY(job.readAll().contains("<Card Id=\"DEMO-0001\"><ContactChipData>"));
        }

        ::kill(pid_t(stopTheDemo ? launcher : program), SIGTERM);
        QVERIFY(demo.waitForFinished(60000));
        output += QString::fromUtf8(demo.readAllStandardOutput());
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 128 + SIGTERM);
        QVERIFY(output.endsWith("Demo: stopped\n"));
        for (qint64 pid : started)
            QVERIFY2(!Exists(pid), qPrintable(QString("PID %1 remains").arg(pid)));
        QVERIFY(!QFileInfo::exists(QString("/tmp/zor-pcscd-%1").arg(launcher)));

        QCOMPARE(Digest(userFile), userBefore);
        QCOMPARE(QFileInfo::exists(ZOR_VELMORO_PROGRAM ".cfg"), programSettingsBefore);
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "DemoTest.moc"
