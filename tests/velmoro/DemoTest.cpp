// The demo of `make run`, in a bounded run on the offscreen platform: it
// starts pcscd, the demo cards, the simulated services, which the program
// reaches over HTTPS or TCP on 127.0.0.1, and the program with the demo's
// settings; when the program ends, or the demo is stopped, nothing it started
// remains, and the user's own settings are untouched. One demo runs per
// folder: a second start leaves the first alone.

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

const QString ProgramName = QFileInfo(ZOR_VELMORO_PROGRAM).fileName();

// The launcher with the demo card, one card for the second reader and a demo
// folder, as run-app.sh starts it.
struct Launch
{
    QString second; // "new", "fenn", "fresh", "health", "blank"
    QString folder;
    QString jobFile() const { return folder + "/demo-job.xml"; }

    QStringList Arguments() const
    {
        QStringList arguments = {"--program", ZOR_VELMORO_PROGRAM, "--card", ZOR_DEMO_CARD, "--dir", folder};
        if (second == "fenn")
            arguments << "--fenn-card" << ZOR_DEMO_FENN_CARD;
        else if (second == "fresh")
            arguments << "--fresh-card" << jobFile();
        else if (second == "health")
            arguments << "--health-card" << ZOR_DEMO_HEALTH_CARD;
        else if (second == "blank")
            arguments << "--blank-chip" << jobFile();
        else
            arguments << "--new-card" << ZOR_DEMO_NEW_CARD;
        return arguments;
    }
};

void Start(QProcess& demo, const Launch& launch, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("PCSCLITE_CSOCK_NAME");
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::SeparateChannels);
    demo.start(ZOR_VELMORO_DEMO, launch.Arguments());
}

// Reads the demo's output until it names the program's PID or ends; the
// output so far.
bool WaitForProgram(QProcess& demo, QString& output, int boundMs = 120000)
{
    return QTest::qWaitFor(
        [&] {
            output += QString::fromUtf8(demo.readAllStandardOutput());
            return PidAfter(output, "Demo: " + ProgramName) > 0 || demo.state() == QProcess::NotRunning;
        },
        boundMs);
}

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The serial-number file of a card as its state holds it.
SimBytes SerialNumberFile(const SimCardDescription& card)
{
    for (const auto& file : card.files) {
        if (file.path == "D003")
            return file.content;
    }
    return {};
}

SimBytes Portrait(const SimCardDescription& card)
{
    for (const auto& file : card.files) {
        if (file.path == "CD00CD02")
            return file.content;
    }
    return {};
}

// A TLV of one item whose length byte gives the size of the rest.
bool LengthIsConsistent(const SimBytes& record)
{
    return record.size() >= 2 && record[1] < 0x80 && size_t(record[1]) + 2 == record.size();
}

// Whether any of the process's descriptors is the file.
bool HoldsOpen(qint64 pid, const QString& file)
{
    const QString target = QFileInfo(file).canonicalFilePath();
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

// What openssl's own command line reads from a PKCS#12 file with the password.
QString OpensslReads(const QString& file, const QString& password, const QStringList& what)
{
    QProcess openssl;
    openssl.start("openssl", QStringList{"pkcs12", "-in", file, "-passin", "pass:" + password} + what);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return {};
    return QString::fromUtf8(openssl.readAllStandardOutput());
}

} // namespace

class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void boundedRunLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("second");  // the card of the second reader
        QTest::addColumn<int>("stopSignal");  // sent to the demo; 0: SIGTERM to the program instead
        QTest::addColumn<bool>("whileStarting"); // the signal comes once pcscd runs, not the program yet
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the program ends") << "new" << 0 << false << 128 + SIGTERM;
        QTest::newRow("the demo gets SIGTERM") << "new" << int(SIGTERM) << false << 0;
        QTest::newRow("the demo gets SIGINT") << "new" << int(SIGINT) << false << 0;
        QTest::newRow("the demo is stopped while it starts") << "new" << int(SIGTERM) << true << 0;
        QTest::newRow("with the locked Fenn card") << "fenn" << 0 << false << 128 + SIGTERM;
        QTest::newRow("with the fresh card and its job") << "fresh" << 0 << false << 128 + SIGTERM;
        QTest::newRow("with the health card and its PKCS#12 file") << "health" << int(SIGTERM) << false << 0;
        QTest::newRow("with the blank chip, its applets and keys") << "blank" << int(SIGINT) << false << 0;
    }

    void boundedRunLeavesNothingBehind()
    {
        QFETCH(QString, second);
        QFETCH(int, stopSignal);
        QFETCH(bool, whileStarting);
        QFETCH(int, exitCode);
        const bool fennCard = second == "fenn";
        const bool freshCard = second == "fresh";
        const bool healthCard = second == "health";
        const bool blankChip = second == "blank";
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

        const Launch launch{second, home.path() + "/demo"};
        const QString demoFolder = launch.folder;
        QProcess demo;
        Start(demo, launch, home.path());
        QVERIFY(demo.waitForStarted(10000));
        const qint64 launcher = demo.processId();

        QString output;
        if (whileStarting) {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             output += QString::fromUtf8(demo.readAllStandardOutput());
                             return output.contains("Demo: private pcscd") || demo.state() == QProcess::NotRunning;
                         },
                         120000),
                     qPrintable(output));
            ::kill(pid_t(launcher), stopSignal);
            QVERIFY(demo.waitForFinished(60000));
            output += QString::fromUtf8(demo.readAllStandardOutput());
            QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
            QCOMPARE(demo.exitCode(), exitCode);
            QVERIFY2(output.endsWith("Demo: stopped\n"), qPrintable(output));
            // Whatever it had started is gone, the program too when it came that far.
            const auto found = QRegularExpression("\\(PID (\\d+)\\)").globalMatch(output);
            for (auto match = found; match.hasNext();) {
                const qint64 pid = match.next().captured(1).toLongLong();
                QVERIFY2(!Exists(pid), qPrintable(QString("PID %1 remains").arg(pid)));
            }
            QVERIFY(!QFileInfo::exists(QString("/tmp/zor-pcscd-%1").arg(launcher)));
            QCOMPARE(Digest(userFile), userBefore);
            return;
        }
        QVERIFY2(WaitForProgram(demo, output), qPrintable(output));
        QVERIFY2(demo.state() == QProcess::Running,
                 qPrintable(output + QString::fromUtf8(demo.readAllStandardError())));
        const qint64 pcscd = PidAfter(output, "private pcscd");
        const qint64 card = PidAfter(output, "simulated eID card");
        const qint64 program = PidAfter(output, "Demo: " + ProgramName);
        QVERIFY2(pcscd > 0 && card > 0 && program > 0, qPrintable(output));
        QVERIFY(output.contains("in Virtual PCD 00 00"));
        QList<qint64> started = {pcscd, card, program};
        const qint64 service = PidAfter(output, "simulated card-management service");
        const qint64 fenn = PidAfter(output, "locked Fenn corporate card");
        QCOMPARE(fenn > 0, fennCard);
        QCOMPARE(service > 0, fennCard || healthCard);
        if (service > 0)
            started << service;
        if (fennCard) {
            QVERIFY(output.contains(QString("(PID %1) in Virtual PCD 00 01").arg(fenn)));
            started << fenn;
        }
        // The REST service always; the not-activated card in the second
        // reader unless another card is asked for, with the code the service
        // expects.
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
            QVERIFY(output.contains("Demo job file: " + launch.jobFile()));
            started << fresh;
        }
        // The health card, with the PKCS#12 file made for it and its password.
        const qint64 health = PidAfter(output, "Demo: health card");
        QCOMPARE(health > 0, healthCard);
        if (healthCard) {
            QVERIFY(output.contains(QString("(PID %1) in Virtual PCD 00 01").arg(health)));
            started << health;
        }
        // The blank chip, with the signing service for the card it becomes.
        const qint64 chip = PidAfter(output, "Demo: blank chip");
        const qint64 sod = PidAfter(output, "simulated signing service");
        QCOMPARE(chip > 0 && sod > 0, blankChip);
        QCOMPARE(chip > 0 || sod > 0, blankChip);
        if (blankChip) {
            QVERIFY(output.contains(QString("(PID %1) in Virtual PCD 00 01").arg(chip)));
            QVERIFY(output.contains("Demo job file: " + launch.jobFile()));
            started << chip << sod;
        }
        for (qint64 pid : started)
            QVERIFY(Exists(pid));

        // The program has built its window with the demo's user settings...
        const QString demoUser = demoFolder + "/config/Pravenna/Pravenna Middleware.conf";
        QVERIFY(QTest::qWaitFor([&] { return QSettings(demoUser, QSettings::IniFormat).contains("mid"); }, 60000));
        // ... and reads the simulated card's test keys from the settings beside its link.
        const std::string written = ReadFile(demoFolder + "/" + ProgramName + ".cfg").toStdString();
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
        QVERIFY(LengthIsConsistent(SerialNumberFile(state)));
        // With the Fenn card the settings name the service and carry the
        // card's unlock PIN made at start (six digits, as the hex of their
        // codes), which the demo shows.
        const auto unlockPin =
            QRegularExpression("\\[FennCorporateCard\\]\nUnlockPin = 3(\\d)3(\\d)3(\\d)3(\\d)3(\\d)3(\\d)\n")
                .match(QString::fromStdString(written));
        QCOMPARE(unlockPin.hasMatch(), fennCard);
        QCOMPARE(written.find("[CasServiceFN]\nHostName = localhost\n") != std::string::npos, fennCard);
        QCOMPARE(written.find("[CasService]\nHostName = localhost\nPort = ") != std::string::npos, fennCard || healthCard);
        if (fennCard) {
            QString digits;
            for (int i = 1; i <= 6; ++i)
                digits += unlockPin.captured(i);
            QVERIFY(output.contains("identification PIN " + digits));
            QVERIFY(QFileInfo::exists(demoFolder + "/service/cas-service-ca.pem"));
            const auto fennState = SimCardDescription::Load((demoFolder + "/demo-fenn-card.state").toStdString());
            QCOMPARE(fennState.appletStatus, uint8_t(5));
            QVERIFY(LengthIsConsistent(SerialNumberFile(fennState)));
            QVERIFY(SerialNumberFile(fennState) != SerialNumberFile(state));
        } else if (second == "new") {
            // Each card its own holder: its own serial number and portrait.
            const auto newState = SimCardDescription::Load((demoFolder + "/demo-card-new.state").toStdString());
            QCOMPARE(newState.appletStatus, uint8_t(3));
            QVERIFY(LengthIsConsistent(SerialNumberFile(newState)));
            QVERIFY(SerialNumberFile(newState) != SerialNumberFile(state));
            QVERIFY(Portrait(newState).size() > 500);
            QVERIFY(Portrait(newState) != Portrait(state));
        }
        // With the fresh card its job file and the personalisation keys made at start.
        QCOMPARE(QRegularExpression("\\[YarvCorporateCard\\]\nPersoEncKey = [0-9A-F]{32}\nPersoMacKey = [0-9A-F]{32}\n")
                     .match(QString::fromStdString(written))
                     .hasMatch(),
                 freshCard);
        if (freshCard) {
            const auto freshState = SimCardDescription::Load((demoFolder + "/fresh-card.state").toStdString());
            QCOMPARE(freshState.appletStatus, uint8_t(1));
            QVERIFY(ReadFile(launch.jobFile()).contains("<Card Id=\"DEMO-0001\"><ContactChipData>"));
        }
        if (healthCard) {
            // An activated health card whose additional slot waits for the import.
            const auto healthState = SimCardDescription::Load((demoFolder + "/demo-health-card.state").toStdString());
            QCOMPARE(SimToHex(healthState.atr), std::string("3BFF1300008131FE450031B9640402ECC17394018082900054"));
            QCOMPARE(healthState.appletStatus, uint8_t(4));
            QVERIFY(LengthIsConsistent(SerialNumberFile(healthState)));
            QVERIFY(SerialNumberFile(healthState) != SerialNumberFile(state));
            bool emptySlot = false;
            for (const auto& file : healthState.files)
                emptySlot = emptySlot || (file.path == "C000C003" && file.content == SimBytes{0x03, 0x00});
            QVERIFY(emptySlot);
            QVERIFY(QFileInfo::exists(demoFolder + "/service/cas-service-ca.pem"));
            // The printed password opens the file: openssl finds the holder's
            // certificate and its RSA 2048 key in it.
            const QString file = demoFolder + "/demo-certificate.p12";
            const auto printed =
                QRegularExpression("Demo PKCS#12 file: " + QRegularExpression::escape(file) + " with the password (\\S+)\n")
                    .match(output);
            QVERIFY2(printed.hasMatch(), qPrintable(output));
            const QString password = printed.captured(1);
            QVERIFY(password.size() >= 8);
            QVERIFY(OpensslReads(file, password, {"-nokeys", "-clcerts"}).contains("CN = Maja Babi"));
            QProcess key;
            key.start("openssl", {"pkey", "-noout", "-text"});
            QVERIFY(key.waitForStarted(10000));
            key.write(OpensslReads(file, password, {"-nocerts", "-nodes"}).toUtf8());
            key.closeWriteChannel();
            QVERIFY(key.waitForFinished(30000));
            QVERIFY(QString::fromUtf8(key.readAllStandardOutput()).startsWith("Private-Key: (2048 bit"));
            QCOMPARE(OpensslReads(file, password + "x", {"-nokeys"}), QString());
            QVERIFY(written.find(password.toStdString()) == std::string::npos);
        }
        // With the blank chip: the chip's keys, the applet directory and the
        // eID card's personalisation keys and signing service in the settings.
        QCOMPARE(written.find("[ChipInitialization]\n") != std::string::npos, blankChip);
        QCOMPARE(written.find("[Sod]\n") != std::string::npos, blankChip);
        if (blankChip) {
            const auto chipState = SimCardDescription::Load((demoFolder + "/blank-chip.state").toStdString());
            QVERIFY(chipState.chip.has_value());
            QCOMPARE(chipState.chip->state, SimChipDescription::State::Delivery);
            QVERIFY(chipState.chip->writtenAtr);
            const QString keys = QString::fromStdString(written);
            const auto initialization =
                QRegularExpression("\\[ChipInitialization\\]\nTransportKey = ([0-9A-F]{32})\nCardManagerKey = "
                                   "[0-9A-F]{32}\nAppletDirectory = (.*)\n")
                    .match(keys);
            QVERIFY2(initialization.hasMatch(), written.c_str());
            QCOMPARE(initialization.captured(1).toStdString(), SimToHex(chipState.chip->transportKey));
            const QString applets = initialization.captured(2);
            QCOMPARE(applets, demoFolder + "/applets");
            for (const char* name : {"sdosystem.cap", "filesystem.cap", "util.cap", "iasecc.cap"}) {
                QFile cap(applets + "/" + name);
                QVERIFY2(cap.open(QIODevice::ReadOnly), name);
                const QByteArray bytes = cap.readAll();
                QVERIFY(bytes.startsWith("PK\x03\x04"));
                QVERIFY(bytes.contains("/javacard/Header.cap"));
            }
            QVERIFY(QRegularExpression("\\[ZorEidCard\\]\nPersoEncKey = [0-9A-F]{32}\nPersoMacKey = [0-9A-F]{32}\n")
                        .match(keys)
                        .hasMatch());
            const auto sodPort = QRegularExpression("signing service \\(PID \\d+\\) on 127\\.0\\.0\\.1:(\\d+) ").match(output);
            QVERIFY(sodPort.hasMatch());
            QVERIFY(keys.contains("[Sod]\nAddress = 127.0.0.1\nPort = " + sodPort.captured(1) + "\n"));
            QVERIFY(ReadFile(launch.jobFile()).contains("<Card Id=\"DEMO-0001\"><ContactChipData>"));
        }

        ::kill(pid_t(stopSignal == 0 ? program : launcher), stopSignal == 0 ? SIGTERM : stopSignal);
        QVERIFY(demo.waitForFinished(60000));
        output += QString::fromUtf8(demo.readAllStandardOutput());
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), exitCode);
        QVERIFY(output.endsWith("Demo: stopped\n"));
        for (qint64 pid : started)
            QVERIFY2(!Exists(pid), qPrintable(QString("PID %1 remains").arg(pid)));
        QVERIFY(!QFileInfo::exists(QString("/tmp/zor-pcscd-%1").arg(launcher)));

        QCOMPARE(Digest(userFile), userBefore);
        QCOMPARE(QFileInfo::exists(ZOR_VELMORO_PROGRAM ".cfg"), programSettingsBefore);
    }

    // Enter on the demo's input takes the second card out and puts it back as
    // it was then; the card put back is stopped with the rest.
    void enterPutsTheSecondCardBack()
    {
        QTemporaryDir home;
        const Launch launch{"blank", home.path() + "/demo"};
        QProcess demo;
        Start(demo, launch, home.path());
        QVERIFY(demo.waitForStarted(10000));
        QString output;
        QVERIFY2(WaitForProgram(demo, output), qPrintable(output));
        QVERIFY2(output.contains("Demo: press Enter here to take the card out of Virtual PCD 00 01 and put it back"),
                 qPrintable(output));
        const qint64 chip = PidAfter(output, "Demo: blank chip");
        QVERIFY(Exists(chip));

        demo.write("\n");
        const QString words = "was taken out and put back";
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += QString::fromUtf8(demo.readAllStandardOutput());
                         return PidAfter(output, words) > 0;
                     },
                     60000),
                 qPrintable(output));
        const qint64 putBack = PidAfter(output, words);
        QVERIFY(putBack != chip);
        QVERIFY(!Exists(chip));
        QVERIFY(Exists(putBack));
        // The chip as it was taken out, which the card put back carries.
        const auto taken = SimCardDescription::Load((launch.folder + "/taken-out-card.state").toStdString());
        QVERIFY(taken.chip.has_value());
        QCOMPARE(taken.chip->state, SimChipDescription::State::Delivery);

        ::kill(pid_t(demo.processId()), SIGTERM);
        QVERIFY(demo.waitForFinished(60000));
        QCOMPARE(demo.exitCode(), 0);
        QVERIFY(!Exists(putBack));
    }

    // A second start with the same folder while the first runs refuses in one
    // line naming the first one's PID, touches nothing of the first's, and
    // none of the processes the first started keeps the lock; once the first
    // has ended, the folder is free again.
    void secondStartLeavesTheFirstAlone()
    {
        QTemporaryDir home;
        const Launch launch{"new", home.path() + "/demo"};
        QProcess first;
        Start(first, launch, home.path());
        QVERIFY(first.waitForStarted(10000));
        QString output;
        QVERIFY2(WaitForProgram(first, output), qPrintable(output));
        QVERIFY2(first.state() == QProcess::Running, qPrintable(output));
        // The program has started and built its window from the settings.
        const QString demoUser = launch.folder + "/config/Pravenna/Pravenna Middleware.conf";
        QVERIFY(QTest::qWaitFor([&] { return QSettings(demoUser, QSettings::IniFormat).contains("mid"); }, 60000));

        const QStringList kept = {ProgramName + ".cfg", "rest/rest-service-port", "rest/rest-service-ca.pem",
                                  "demo-card.state", "demo-card-new.state", ProgramName};
        QList<QByteArray> before;
        for (const QString& name : kept)
            before << Digest(launch.folder + "/" + name);
        const QString restBase = QSettings(demoUser, QSettings::IniFormat).value("restBaseUrl").toString();

        QProcess second;
        Start(second, launch, home.path());
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()), QString());
        const QString refusal = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(refusal.count('\n'), 1);
        QVERIFY2(refusal.startsWith(QString("velmoro_demo: the demo is already running (PID %1) in %2")
                                        .arg(first.processId())
                                        .arg(launch.folder)),
                 qPrintable(refusal));

        QVERIFY(first.state() == QProcess::Running);
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY2(Digest(launch.folder + "/" + kept[i]) == before[i], qPrintable(kept[i]));
        QCOMPARE(QSettings(demoUser, QSettings::IniFormat).value("restBaseUrl").toString(), restBase);
        // Only the launcher holds the lock.
        const QString lockFile = launch.folder + "/demo.lock";
        QVERIFY(HoldsOpen(first.processId(), lockFile));
        const auto pids = QRegularExpression("\\(PID (\\d+)\\)").globalMatch(output);
        int children = 0;
        for (auto match = pids; match.hasNext(); ++children) {
            const qint64 pid = match.next().captured(1).toLongLong();
            QVERIFY2(!HoldsOpen(pid, lockFile), qPrintable(QString("PID %1 holds the lock").arg(pid)));
        }
        QVERIFY(children >= 5);

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QProcess third;
        Start(third, launch, home.path());
        QVERIFY(third.waitForStarted(10000));
        QString thirdOutput;
        QVERIFY2(WaitForProgram(third, thirdOutput), qPrintable(thirdOutput + third.readAllStandardError()));
        QVERIFY(third.state() == QProcess::Running);
        ::kill(pid_t(third.processId()), SIGTERM);
        QVERIFY(third.waitForFinished(60000));
        QCOMPARE(third.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "DemoTest.moc"
