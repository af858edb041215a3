// Start-up: the language the window starts in, the machine identifier in the
// user settings, the command line of the program, and a window that cannot be
// built.

#include "VelmoroRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstring>
#include <iostream>

#include "Velmoro.h"
#include "VelmoroApplication.h"
#include "resources/VelmoroResources.h"
#include "Terminal/foundation/TerminalException.h"

namespace {

// These options turn this test program into one of its own probes: RunProbe passes them to a child
// process, and main looks for them before anything else.
constexpr const char* LanguageProbe = "--language-probe";
constexpr const char* StartFailureProbe = "--start-failure-probe";

// Run as a child of this test under a given system locale: starts the window
// as main does and, once it runs, prints the language it started in, its
// Application menu's title, and the title after a switch to English.
int RunLanguageProbe(int argc, char** argv)
{
    QApplication application(argc, argv);
    RegisterVelmoroResources();
    SetApplicationIdentity();
    // The window is built inside the callback, as in the program itself, so RunMainWindow decides
    // what happens before and after its construction.
    return RunMainWindow(application, [] {
        auto window = std::make_unique<Velmoro>();
        // Ownership leaves with the returned pointer, but the window itself does not move, so this
        // plain pointer stays good for the timer's callback.
        Velmoro* running = window.get();
        // A timer of zero fires once the event loop runs, so the probe looks at a window that has
        // finished starting. With the window as context, the callback is dropped if the window is
        // destroyed first.
        QTimer::singleShot(0, running, [running] {
            auto* croatian = running->findChild<QAction*>("actionCroatian");
            auto* english = running->findChild<QAction*>("actionEnglish");
            auto* menu = running->findChild<QMenu*>("menuApplication");
            // Exactly one language must be ticked. Both or neither ends the child with 2, which
            // RunProbe reports as a failure, as it does when an action or the menu is not found.
            if (croatian == nullptr || english == nullptr || menu == nullptr
                || croatian->isChecked() == english->isChecked()) {
                QCoreApplication::exit(2);
                return;
            }
            // On a Croatian system the whole line reads "hr Aplikacija Application": the language
            // at the start, the title then, and the title after the switch.
            std::cout << (croatian->isChecked() ? "hr " : "en ") << menu->title().toStdString();
            // The title is read again straight after the trigger, without a return to the event
            // loop, so the switch has to take effect within this call.
            english->trigger();
            std::cout << " " << menu->title().toStdString() << std::endl;
            QCoreApplication::exit(0);
        });
        return std::unique_ptr<QMainWindow>(std::move(window));
    });
}

// Run as a child under a given system locale: a window that cannot be
// built; prints the program's result, the box's title and its text, and
// pictures the box in the language given after the option (none: no picture).
int RunStartFailureProbe(int argc, char** argv)
{
    // Read before the QApplication is made, since that takes the options it knows out of argc and
    // argv.
    const QString picture = argc > 2 ? QString::fromUtf8(argv[2]) : QString();
    QApplication application(argc, argv);
    RegisterVelmoroResources();
    SetApplicationIdentity();
    QString title, text;
    // Set up before RunMainWindow, which cannot return until the box is closed; the handler takes
    // down the texts and then clicks OK.
    auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
        title = shown->windowTitle();
        text = shown->text();
        // The picture is an extra: if the box is not exposed in time it is left out, and the
        // printed texts are still judged.
        if (!picture.isEmpty() && QTest::qWaitForWindowExposed(shown))
            SaveScreenshot(WithTitleBar(shown), picture, "start-failure");
        shown->button(QMessageBox::Ok)->click();
    });
    // The callback throws in place of building a window, which is how a faulty setting would show
    // itself to RunMainWindow.
    const int result = RunMainWindow(application, []() -> std::unique_ptr<QMainWindow> {
        throw Zor::Middleware::Terminal::TerminalException(-11, "[CasService] HostName is required", "");
    });
    // The text goes last because it contains a line break of its own, and nothing is added after
    // it: the test compares the output whole, without trimming.
    std::cout << result << "\n" << title.toStdString() << "\n" << text.toStdString() << std::flush;
    // RunMainWindow's result is printed, not returned, because it is 1 here and RunProbe accepts
    // no exit code but 0. A 3 says that the box was not handled as planned.
    return box->Handled() ? 0 : 3;
}

// This test program again, under the system locale (none when empty), with
// user settings of its own and no pcscd to reach.
bool RunProbe(const QStringList& arguments, const QString& locale, QString& printed)
{
    // Lives until this function returns, so the child has its settings folder for its whole run
    // and nothing of it is left afterwards.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The locale of whoever runs the tests must not leak into the child. LANGUAGE, for one, can
    // outrank the others in the choice of the interface language. With an empty locale none of the
    // five is set again.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANG", "LANGUAGE"})
        environment.remove(name);
    if (!locale.isEmpty()) {
        environment.insert("LC_ALL", locale);
        environment.insert("LANG", locale);
    }
    environment.insert("XDG_CONFIG_HOME", home.path());
    // No pcscd there: the probes need no reader.
    environment.insert("PCSCLITE_CSOCK_NAME", home.path() + "/no-pcscd.comm");
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(), arguments);
    // Also false when the child could not be started, crashed or took more than 60 seconds. The
    // output parameter is then left as it was, so callers check the result first.
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return false;
    printed = QString::fromUtf8(probe.readAllStandardOutput());
    return true;
}

// The form QUuid writes: lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, within
// braces. The anchors at both ends refuse any text around it.
const QRegularExpression UuidText("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");

// Reads through a new QSettings object on each call. Without a stored value the result is an empty
// string, which UuidText does not match.
QString StoredMachineId()
{
    return QSettings().value("mid").toString();
}

} // namespace

// The language tests need a system locale of their own, which a process takes from its environment
// at the start, so they run this program again as a child. The command line tests start the real
// program. The others run in this process, on the one rig made for the whole run.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { _rig = std::make_unique<GuiRig>(); }
    void cleanupTestCase() { _rig.reset(); }

    // The window's own catalogue alone speaks once it runs: a switch to
    // English shows English also on a Croatian system.
    void startsInTheSystemLocalesLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Each expected text ends in "Application", the title after the switch to English. The
        // rows differ in the part before it: a locale that is neither Croatian nor English, or no
        // locale at all, starts in English.
        QTest::newRow("hr_HR") << "hr_HR.UTF-8" << QString::fromUtf8("hr Aplikacija Application");
        QTest::newRow("hr") << "hr" << QString::fromUtf8("hr Aplikacija Application");
        QTest::newRow("en_US") << "en_US.UTF-8" << "en Application Application";
        QTest::newRow("de_DE") << "de_DE.UTF-8" << "en Application Application";
        QTest::newRow("C") << "C" << "en Application Application";
        QTest::newRow("none") << "" << "en Application Application";
    }

    void startsInTheSystemLocalesLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QString printed;
        QVERIFY(RunProbe({LanguageProbe}, locale, printed));
        // The probe ends its line with a line break, which is trimmed before the comparison.
        QCOMPARE(printed.trimmed(), expected);
    }

    // A window that cannot start: its box speaks the language the window
    // would have started in.
    void startFailureSpeaksTheSystemLocalesLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString english = "<p>The application could not be started.</p><p>Please try the action again.\n"
                                "If the error persist please contact your System Administrator.</p>";
        // This is the one row that asks for a picture. The English box is pictured by
        // windowThatCannotBeBuiltEndsTheProgramWithOne in this process.
        QTest::newRow("hr_HR") << "hr_HR.UTF-8" << "hr" << QString::fromUtf8("Greška")
                               << QString::fromUtf8("<p>Aplikaciju nije moguće pokrenuti.</p><p>Molim pokušajte ponovno.\n"
                                                    "Ako se greška ponovi, obratite se administratoru sustava.</p>");
        QTest::newRow("en_US") << "en_US.UTF-8" << "" << "Error" << english;
        QTest::newRow("de_DE") << "de_DE.UTF-8" << "" << "Error" << english;
    }

    void startFailureSpeaksTheSystemLocalesLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, picture);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QStringList arguments{StartFailureProbe};
        // Left out when empty, so that the probe finds no argument after its option and takes no
        // picture.
        if (!picture.isEmpty())
            arguments << picture;
        QString printed;
        QVERIFY(RunProbe(arguments, locale, printed));
        // The leading 1 is what RunMainWindow returned in the child, not the child's exit code,
        // which has to be 0 for RunProbe to succeed.
        QCOMPARE(printed, "1\n" + title + "\n" + text);
    }

    void machineIdentifier_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("kept");
        // An invalid QVariant means that nothing is written at all, unlike the "empty" row, which
        // stores the key with an empty text.
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("from an earlier run") << QVariant("{5f0c4a2e-1b7d-4c33-9e5a-7d1f0b2c3a4e}") << true;
        QTest::newRow("malformed") << QVariant("not-a-machine-id") << false;
        QTest::newRow("empty") << QVariant("") << false;
    }

    void machineIdentifier()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, kept);
        // The user settings outlast a row, so without this the "absent" row could find an
        // identifier left by an earlier window.
        _rig->ClearUserSettings();
        if (stored.isValid())
            QSettings().setValue("mid", stored);

        // Opening the window and destroying it again stands for one run of the program; the
        // identifier is read once the window is gone.
        _rig->OpenWindow().reset();
        const QString first = StoredMachineId();
        QVERIFY2(UuidText.match(first).hasMatch(), qPrintable(first));
        if (kept)
            QCOMPARE(first, stored.toString());
        else
            QVERIFY(first != stored.toString());

        // Every later run reuses it.
        _rig->OpenWindow().reset();
        // A second window must find the first one's identifier good and keep it. This also covers
        // the rows in which the first window had to replace the stored value.
        QCOMPARE(StoredMachineId(), first);
    }

    void commandLine_data()
    {
        // The output column is a regular expression, held against standard output when the
        // expected exit code is 0 and against standard error otherwise.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "^Pravenna Middleware 3\\.9\\.10\\n$";
        // There is no anchor at the end, so the help may list more after these two options. The
        // dots also match line breaks, which lets the pattern reach from one option to the next.
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << "^Usage: \\S+ \\[options\\]\\nPravenna Middleware\\n\\nOptions:\\n.*-h, --help.*"
                                 "-v, --version";
        // The message may follow other lines on standard error, but it must start a line and be
        // the last thing printed.
        QTest::newRow("unknown option") << QStringList{"--colour"} << 1 << "(^|\\n)Pravenna Middleware: Unknown option 'colour'\\.\\n$";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A new, empty folder for the settings, so that any file found there at the end was
        // written by this run.
        environment.insert("XDG_CONFIG_HOME", home.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(ZOR_VELMORO_PROGRAM, arguments);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromUtf8(exitCode == 0 ? program.readAllStandardOutput()
                                                                : program.readAllStandardError());
        QVERIFY2(QRegularExpression(output, QRegularExpression::DotMatchesEverythingOption).match(printed).hasMatch(),
                 qPrintable(printed));
        // The program ended before any window: no user settings were written.
        QVERIFY(QDir(home.path()).isEmpty());
    }

    // Tasks and the middleware's forwarders reach these by name: names,
    // parameter types, return types and order are the window's contract.
    void signalsAndSlotsAreFixed()
    {
        // A slot with default arguments appears once for each way to call it, the longest form
        // first: SetBusy(bool,QString) is followed by SetBusy(bool), and ActivateCard takes three
        // entries. Adding or dropping a default therefore changes this list too.
        const QStringList expected = {
            "void TaskStarting(QString)",
            "void TaskFinished(bool,QString,QString)",
            "void OnCardInserted(QString)",
            "void OnCardRemoved(QString)",
            "void OnReaderInserted(QString)",
            "void OnReaderRemoved(QString)",
            "void OnReaderSelected(bool)",
            "void SelectReader()",
            "void SetBusy(bool,QString)",
            "void SetBusy(bool)",
            "void SetInfo(bool,QString)",
            "void SetInfo(bool)",
            "void ShowError(QString)",
            "void OnTaskStarting(QString)",
            "void OnTaskFinished(bool,QString,QString)",
            "void OpenSecureChannel(std::shared_ptr<Terminal::Card>)",
            "void CloseSecureChannel(std::shared_ptr<Terminal::Card>)",
            "void RefreshStatus(std::shared_ptr<Terminal::Card>,bool)",
            "void RefreshStatus(std::shared_ptr<Terminal::Card>)",
            "void SetBold(QAction*,bool)",
            "void ClearLayout(bool)",
            "void PopulateToolbar()",
            "void closeEvent(QCloseEvent*)",
            "void SetLanguage(QString)",
            "void SetProfile(QString)",
            "void LoadData(QString)",
            "void LoadPin(QString,QString)",
            "void GetAppInfo()",
            "bool LoadCertificate(QString,QString,bool)",
            "void PreviewCertificate(QString,QString)",
            "void InitializeCard()",
            "void ImportData()",
            "void PersonalizeCard()",
            "void SendCheckVersionRequest()",
            "void CheckVersionReply(QNetworkReply*)",
            "void StartActivationProcess()",
            "void CheckCardReply(QNetworkReply*)",
            "void StartCardReply(QNetworkReply*)",
            "void ExecCardReply(QNetworkReply*)",
            "void ActivateCard(bool,std::string)",
            "void ActivateCard(bool)",
            "void ActivateCard()",
            "void SendFinishCardRequest(bool)",
            "void SendFinishCardRequest()",
            "void ChangePin(QString)",
            "void UnlockPin(QString,QString)",
            "void LockCard()",
            "void UnlockCard()",
            "bool ExecuteCardActions(QString,QString)",
            "void ShowInformation(QString)",
            "void ImportCertificate(QString,QString)",
            "void DeleteCertificate(QString,QString)",
            "void ReloadCertificates()",
            "QPixmap ToQPixmap(std::vector<uint8_t>)",
            "bool Confirm(QString,QString)",
            "QDate ToQDate(std::string)",
            "std::string FromQDate(QString)",
        };
        const QMetaObject& meta = Velmoro::staticMetaObject;
        QStringList declared;
        // Starts at methodOffset() to pass over what the window inherits from its Qt base classes.
        // The meta-object lists signals before slots, and each group in the order of declaration.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // Signatures come normalised, so a const QString& parameter reads as QString, and a
            // change between the two does not show here.
            declared << QString(method.typeName()) + " " + method.methodSignature();
        }
        QCOMPARE(declared, expected);
        // The two signals and the loop that starts at the third method belong together: a further
        // signal would have to be counted in both. Being private, the slots can be reached from
        // outside the class by name, as the comparison above requires, but not by a direct call.
        QCOMPARE(meta.method(meta.methodOffset()).methodType(), QMetaMethod::Signal);
        QCOMPARE(meta.method(meta.methodOffset() + 1).methodType(), QMetaMethod::Signal);
        for (int i = meta.methodOffset() + 2; i < meta.methodCount(); ++i)
            QCOMPARE(meta.method(i).access(), QMetaMethod::Private);
    }

    // The same failure as in RunStartFailureProbe, but in this process, where the rig's log can be
    // read as well as the box.
    void windowThatCannotBeBuiltEndsTheProgramWithOne()
    {
        QString title, text;
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            title = shown->windowTitle();
            text = shown->text();
            SaveScreenshot(WithTitleBar(shown), "en", "start-failure");
            shown->button(QMessageBox::Ok)->click();
        });
        const int result = RunMainWindow(*qApp, []() -> std::unique_ptr<QMainWindow> {
            throw Zor::Middleware::Terminal::TerminalException(-11, "[CasService] HostName is required", "");
        });
        QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        QCOMPARE(result, 1);
        QCOMPARE(title, QString("Error"));
        QCOMPARE(text, QString("<p>The application could not be started.</p><p>Please try the action again.\n"
                               "If the error persist please contact your System Administrator.</p>"));
        // The cause and its code -11 are expected in the log, while the box compared above gives
        // the user just the general text.
        QVERIFY(_rig->ReadLog().find("Velmoro : The main window could not be created: [CasService] HostName is "
                                     "required Error code [-11]")
                != std::string::npos);
    }

private:
    std::unique_ptr<GuiRig> _rig;
};

int main(int argc, char** argv)
{
    // The probes come before the QApplication below, as they make their own and a process can have
    // one at a time. They also come before qExec, which would not know these options. The test on
    // argc keeps argv[1] from being read when no argument was given.
    if (argc > 1 && std::strcmp(argv[1], LanguageProbe) == 0)
        return RunLanguageProbe(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], StartFailureProbe) == 0)
        return RunStartFailureProbe(argc, argv);
    // Made by hand, since QTEST_MAIN would leave no place for the two branches above.
    QApplication application(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StartupTest.moc"
