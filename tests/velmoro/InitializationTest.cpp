// Chip initialisation from the window over the private pcscd: the applet
// directory dialog with its default and its chooser, a cancelled dialog, every
// input that fails before the chip is touched, and a blank chip initialised,
// given its packages and applet and reset, with the chip answering after the
// reset with its own or with the written answer-to-reset.

#include "SimCardInReader.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Desktop.h"
#include "TaskOutcome.h"
#include "Velmoro.h"
#include "dialogs/QInitDialog.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QSpinner.h"
#include "common/WipeWatch.h"
#include "simulators/card/CapArchive.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimChip.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

// The window's card as the reader tracking sets it.
class VelmoroProbe
{
public:
    static bool UseCardOf(Velmoro& window, int reader)
    {
        const std::string name = PcscdHarness::ReaderName(reader);
        if (!WaitFor([&] {
                const auto known = window._cardContext.GetReader(name);
                return known && known->IsCardPresent();
            }))
            return false;
        std::lock_guard<std::recursive_mutex> lock(window._mutex);
        window._card = window._cardContext.GetReader(name)->GetCard();
        return true;
    }

    // No task queued or running: also the reload that follows a chip initialisation has ended.
    static bool NoTask(Velmoro& window) { return window._runningTasks == 0; }
    static std::shared_ptr<Card> CurrentCard(Velmoro& window) { return window._card; }
};

namespace {

const QString TryAgain =
    "Please try the action again.\nIf the error persist please contact your System Administrator.";
const QString Failed = "<p>Card initialization failed.</p><p>" + TryAgain + "</p>";
const QString FailedHr = "<p>Inicijalizacija kartice nije uspjela.</p><p>Molim pokušajte ponovno.\nAko se greška "
                         "ponovi, obratite se administratoru sustava.</p>";
const QString Succeeded = "The card has been successfully initialized.";
const QString SucceededHr = "Kartica je uspješno inicijalizirana.";

const std::string HistoricalBytes = "0F0031B9640444ECC173940180829000";
const std::string AppletAid = "A0000005016961736563632E617070";

struct Package
{
    const char* file;
    const char* aid;
    size_t methodSize;
    bool deflate;
};

// Sizes that need one, two and several LOAD blocks.
const Package Packages[] = {{"sdosystem.cap", "7175726373646F73797374656D", 400, false},
                            {"filesystem.cap", "7175726366696C6573797374656D", 700, true},
                            {"util.cap", "717572637574696C", 90, false},
                            {"iasecc.cap", "717572696173656363", 1100, true}};

std::string RandomKey()
{
    std::vector<uint8_t> key(16);
    for (uint8_t& byte : key)
        byte = static_cast<uint8_t>(QRandomGenerator::system()->bounded(256));
    return SimToHex(key);
}

std::string Hex(size_t value)
{
    return SimToHex({static_cast<uint8_t>(value)});
}

// A command as the chip receives it: header, Lc and data when there are any, Le 00.
std::string Command(const std::string& header, const std::string& data = "")
{
    return header + (data.empty() ? "" : Hex(data.size() / 2) + data) + "00";
}

// What a package's CAP file holds: its header and method components under a
// package path, and a descriptor the card never gets.
std::vector<ArchiveEntry> Entries(const Package& package, uint8_t tag)
{
    return {{"qurc/javacard/Method.cap", ComponentBytes(static_cast<uint8_t>(tag + 1), package.methodSize)},
            {"qurc/javacard/Descriptor.cap", ComponentBytes(0xDD, 30)},
            {"qurc/javacard/Header.cap", ComponentBytes(tag, 40)}};
}

SimBytes Components(const Package& package, uint8_t tag)
{
    const std::vector<ArchiveEntry> entries = Entries(package, tag);
    SimBytes joined = entries[2].bytes;
    joined.insert(joined.end(), entries[0].bytes.begin(), entries[0].bytes.end());
    return joined;
}

// INSTALL [for load] and the LOAD blocks of 255 bytes of one package.
std::vector<std::string> LoadCommands(const Package& package, uint8_t tag)
{
    const SimBytes components = Components(package, tag);
    SimBytes loadFile = {0xC4};
    if (components.size() >= 0x100)
        loadFile.insert(loadFile.end(), {0x82, uint8_t(components.size() >> 8), uint8_t(components.size())});
    else if (components.size() >= 0x80)
        loadFile.insert(loadFile.end(), {0x81, uint8_t(components.size())});
    else
        loadFile.push_back(uint8_t(components.size()));
    loadFile.insert(loadFile.end(), components.begin(), components.end());

    const std::string aid = package.aid;
    std::vector<std::string> commands = {
        Command("80E60200", Hex(aid.size() / 2) + aid + "08A000000151000000" + "000000")};
    for (size_t offset = 0, block = 0; offset < loadFile.size(); offset += 255, ++block) {
        const size_t size = std::min<size_t>(255, loadFile.size() - offset);
        const bool last = offset + size == loadFile.size();
        commands.push_back(Command("80E8" + std::string(last ? "80" : "00") + Hex(block),
                                   SimToHex(SimBytes(loadFile.begin() + long(offset),
                                                     loadFile.begin() + long(offset + size)))));
    }
    return commands;
}

// Answers the directory chooser with a given directory ("" for cancel) and
// records how it was asked.
struct ChooserDesktop : Desktop
{
    QString answer;
    int calls = 0;
    QWidget* parent = nullptr;
    QString caption;
    QString start;
    QFileDialog::Options options;

    QString GetExistingDirectory(QWidget* asking, const QString& title, const QString& directory,
                                 QFileDialog::Options chosen) override
    {
        ++calls;
        parent = asking;
        caption = title;
        start = directory;
        options = chosen;
        return answer;
    }
};

QLineEdit* DirectoryField(QDialog* dialog)
{
    return dialog->findChild<QLineEdit*>("leAppletDirectory");
}

QPushButton* Button(QDialog* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(name);
}

// The rows whose dialog and box go into the screenshots, one per language.
bool Pictured(const QString& row)
{
    return row == "a CAP file missing" || row == "transport key missing";
}

bool IsIdle(Velmoro& window)
{
    auto* busy = window.findChild<QBusyIndicator*>();
    return window.isEnabled() && !busy->spinner()->isAnimating() && busy->isHidden();
}

// One run of the window's chip initialisation: what the dialog showed, the
// box at the end and the task's signals.
struct Run
{
    QString dialogDirectory;
    bool dialogOkEnabled = false;
    bool dialogShown = false;
    QString boxTitle;
    QString boxText;
    int started = 0;
    QList<QVariantList> finished;
    int reloads = 0; // loads of the card data that followed
};

// Triggers InitializeCard; dialogAct handles the dialog (it must close it).
// With a language, screenshots of the dialog and the box go under that name.
Run Initialize(Velmoro& window, const std::function<void(QDialog*)>& dialogAct, const QString& language = {},
               const QString& picture = {})
{
    Run run;
    TaskSignals tasks(window);
    QSignalSpy started(&tasks, &TaskSignals::TaskStarting);
    QSignalSpy finished(&tasks, &TaskSignals::TaskFinished);
    auto dialog = WhenModal<QInitDialog>([&](QInitDialog* shown) {
        run.dialogShown = true;
        run.dialogDirectory = DirectoryField(shown)->text();
        run.dialogOkEnabled = Button(shown, "bOk")->isEnabled();
        if (!language.isEmpty() && !picture.isEmpty())
            SaveScreenshot(shown, language, "initialization-dialog");
        dialogAct(shown);
    });
    auto box = WhenModal<QMessageBox>(
        [&](QMessageBox* shown) {
            run.boxTitle = shown->windowTitle();
            run.boxText = shown->text();
            if (!language.isEmpty() && !picture.isEmpty())
                SaveScreenshot(shown, language, picture);
            shown->button(QMessageBox::Ok)->click();
        },
        60000);
    QMetaObject::invokeMethod(&window, "InitializeCard", Qt::DirectConnection);
    WaitFor([&] { return finished.count() >= 1 && IsIdle(window) && VelmoroProbe::NoTask(window); }, 60000);
    // A box, when there is one, has been closed by now; none may follow.
    QTest::qWait(50);
    // The reload of the card is a load of its own, which starts after the
    // initialisation has finished.
    const QString loading = QCoreApplication::translate("Velmoro", "Loading Data...");
    for (const QVariantList& arguments : started) {
        if (arguments[0].toString() == loading)
            ++run.reloads;
        else
            ++run.started;
    }
    for (qsizetype i = 0; i < finished.count() - run.reloads; ++i)
        run.finished << finished[i];
    return run;
}

void PressOk(QDialog* dialog)
{
    Button(dialog, "bOk")->click();
}

} // namespace

class InitializationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        QApplication::setQuitOnLastWindowClosed(false);
        _transportKey = RandomKey();
        _cardManagerKey = RandomKey();
        QVERIFY(_files.isValid());
        // The four CAP files, and directories that each spoil one of them.
        const QStringList folders = {"good", "missing", "unreadable", "text", "headerless"};
        for (const QString& name : folders)
            QVERIFY(QDir(_files.path()).mkpath(name));
        for (size_t i = 0; i < std::size(Packages); ++i) {
            for (const QString& name : folders)
                WriteArchive(Path(name, Packages[i].file), Entries(Packages[i], Tag(i)), Packages[i].deflate);
        }
        QVERIFY(QFile::remove(QString::fromStdString(Path("missing", "filesystem.cap"))));
        QVERIFY(QFile::remove(QString::fromStdString(Path("unreadable", "util.cap"))));
        QVERIFY(QDir().mkpath(QString::fromStdString(Path("unreadable", "util.cap"))));
        QFile text(QString::fromStdString(Path("text", "iasecc.cap")));
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("PK but not an archive\n");
        text.close();
        WriteArchive(Path("headerless", "sdosystem.cap"), {Entries(Packages[0], Tag(0))[0]}, false);
    }

    void cleanupTestCase()
    {
        _rig->WriteSettings(_rig->StandardSettings());
        _rig.reset();
    }

    void dialogStartsWithTheSetting_data()
    {
        QTest::addColumn<QString>("setting"); // the settings line, empty for none
        QTest::addColumn<QString>("shown");
        QTest::newRow("not set") << "" << "";
        QTest::newRow("set empty") << "AppletDirectory =" << "";
        QTest::newRow("a directory") << "AppletDirectory = /srv/applets" << "/srv/applets";
        QTest::newRow("not ASCII") << "AppletDirectory = /srv/čipovi/aplet" << "/srv/čipovi/aplet";
    }

    void dialogStartsWithTheSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QString, shown);
        WriteSettings(setting.isEmpty() ? "" : "[ChipInitialization]\n" + setting.toStdString() + "\n");
        QInitDialog dialog;
        QCOMPARE(dialog.GetAppletDirectory(), shown);
        QCOMPARE(DirectoryField(&dialog)->text(), shown);
        QVERIFY(dialog.isModal());
        QVERIFY(Button(&dialog, "bOk")->isEnabled());
        QCOMPARE(dialog.windowTitle(), QString("Initialize Card"));
        QVERIFY(dialog.windowIcon().availableSizes().contains(QSize(32, 32)));
        // Only the chooser fills the field.
        QVERIFY(!DirectoryField(&dialog)->isEnabled());
        dialog.show();
        QTest::keyClicks(DirectoryField(&dialog), "typed");
        QCOMPARE(dialog.GetAppletDirectory(), shown);
    }

    void chooserStartsAtTheFieldAndOnlyAChoiceChangesIt_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("answer"); // empty: the chooser was cancelled
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty, cancelled") << "" << "" << QDir::currentPath() << "";
        QTest::newRow("empty, chosen") << "" << "/opt/caps" << QDir::currentPath() << "/opt/caps";
        QTest::newRow("absolute, cancelled") << "/srv/applets" << "" << "/srv/applets" << "/srv/applets";
        QTest::newRow("relative, chosen") << "applets/v2" << "/opt/caps" << QDir::current().absoluteFilePath("applets/v2")
                                          << "/opt/caps";
    }

    void chooserStartsAtTheFieldAndOnlyAChoiceChangesIt()
    {
        QFETCH(QString, field);
        QFETCH(QString, answer);
        QFETCH(QString, start);
        QFETCH(QString, after);
        WriteSettings(field.isEmpty() ? "" : "[ChipInitialization]\nAppletDirectory = " + field.toStdString() + "\n");
        QInitDialog dialog;
        ChooserDesktop desktop;
        desktop.answer = answer;
        ReplacedDesktop replaced(desktop);
        Button(&dialog, "bBrowseAppletDirectory")->click();
        QCOMPARE(desktop.calls, 1);
        QCOMPARE(desktop.parent, &dialog);
        QCOMPARE(desktop.caption, QString("Select Applet Directory"));
        QCOMPARE(desktop.start, start);
        QCOMPARE(desktop.options, QFileDialog::Options(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog.GetAppletDirectory(), after);
        QVERIFY(Button(&dialog, "bOk")->isEnabled());
    }

    // A long directory shows its start and its last folder, elided in the
    // middle, and whole in the tool tip; the dialog hands it on whole.
    void longDirectoryShowsInTheToolTip()
    {
        WriteSettings("");
        const QString chosen = "/srv/issuer/chip-initialisation/applet-packages/release-3.9.10/production/caps";
        QInitDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ChooserDesktop desktop;
        desktop.answer = chosen;
        ReplacedDesktop replaced(desktop);
        Button(&dialog, "bBrowseAppletDirectory")->click();
        QLineEdit* field = DirectoryField(&dialog);
        QVERIFY(field->width() < field->fontMetrics().horizontalAdvance(chosen));
        QTRY_COMPARE(field->toolTip(), chosen);
        QCOMPARE(field->text(), chosen);
        QCOMPARE(dialog.GetAppletDirectory(), chosen);
    }

    // The chooser's title and the form follow the language the window switches to.
    void dialogSpeaksTheWindowsLanguage()
    {
        WriteSettings("");
        auto window = _rig->OpenWindow<Untracked<Velmoro>>();
        auto* dialog = window->findChild<QInitDialog*>();
        QVERIFY(dialog != nullptr);
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, "hr")));
        // The change reaches the dialog as a posted event.
        QVERIFY(WaitFor([&] { return dialog->windowTitle() == "Inicijaliziraj karticu"; }));
        QCOMPARE(dialog->findChild<QLabel*>("label_2")->text(), QString("Direktorij apleta:"));
        QCOMPARE(Button(dialog, "bCancel")->text(), QString("Odustani"));
        QCOMPARE(Button(dialog, "bOk")->text(), QString("U redu"));
        ChooserDesktop desktop;
        ReplacedDesktop replaced(desktop);
        dialog->BrowseAppletDirectory();
        QCOMPARE(desktop.caption, QString("Odaberite direktorij apleta"));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, "en")));
        QVERIFY(WaitFor([&] { return dialog->windowTitle() == "Initialize Card"; }));
        QCOMPARE(Button(dialog, "bOk")->text(), QString("Ok"));
    }

    // Cancelled: nothing reaches the chip, the window is idle again without a
    // box, and the directory chosen before cancelling is there next time.
    void cancelledDialogSendsNothingAndKeepsTheChoice()
    {
        WriteSettings(KeySettings());
        auto window = _rig->OpenWindow<Untracked<Velmoro>>();
        SimCardInReader card(*_rig, BlankChip("blank"));
        QVERIFY(VelmoroProbe::UseCardOf(*window, 0));
        card.Forget();
        ChooserDesktop desktop;
        desktop.answer = Directory("good");
        ReplacedDesktop replaced(desktop);

        const Run first = Initialize(*window, [](QDialog* dialog) {
            Button(dialog, "bBrowseAppletDirectory")->click();
            Button(dialog, "bCancel")->click();
        });
        QVERIFY(first.dialogShown);
        QCOMPARE(first.dialogDirectory, QString());
        QVERIFY(first.dialogOkEnabled);
        QCOMPARE(first.started, 1);
        QCOMPARE(first.finished, (QList<QVariantList>{{false, QString(), QString()}}));
        QCOMPARE(first.boxTitle, QString());

        const Run second = Initialize(*window, [](QDialog* dialog) { Button(dialog, "bCancel")->click(); });
        QCOMPARE(second.dialogDirectory, Directory("good"));
        QCOMPARE(second.finished, (QList<QVariantList>{{false, QString(), QString()}}));
        QCOMPARE(second.boxTitle, QString());
        QVERIFY(IsIdle(*window));

        QVERIFY(card.Sessions().empty());
        QCOMPARE(card.Chip().state, SimChipDescription::State::Delivery);
    }

    void failedInputSendsNothing_data()
    {
        QTest::addColumn<QString>("card"); // "chip", "unknown" (an answer-to-reset nobody knows) or "none"
        QTest::addColumn<QString>("directory"); // a folder of the fixture, empty for no setting
        QTest::addColumn<QString>("transportKey"); // "good", or the setting's value ("-" for none)
        QTest::addColumn<QString>("cardManagerKey");
        QTest::addColumn<QString>("language");
        QTest::newRow("no card") << "none" << "good" << "good" << "good" << "en";
        QTest::newRow("unknown answer-to-reset") << "unknown" << "good" << "good" << "good" << "en";
        QTest::newRow("a CAP file missing") << "chip" << "missing" << "good" << "good" << "hr";
        QTest::newRow("a CAP file unreadable") << "chip" << "unreadable" << "good" << "good" << "en";
        QTest::newRow("a CAP file no archive") << "chip" << "text" << "good" << "good" << "en";
        QTest::newRow("a CAP file without header") << "chip" << "headerless" << "good" << "good" << "en";
        QTest::newRow("empty directory") << "chip" << "" << "good" << "good" << "en";
        QTest::newRow("transport key missing") << "chip" << "good" << "-" << "good" << "en";
        QTest::newRow("transport key too short") << "chip" << "good" << "00112233445566778899AABBCCDDEE" << "good"
                                                 << "en";
        QTest::newRow("card-manager key missing") << "chip" << "good" << "good" << "-" << "en";
        QTest::newRow("card-manager key not hex") << "chip" << "good" << "good" << "0011223344556677G899AABBCCDDEEFF"
                                                  << "en";
    }

    void failedInputSendsNothing()
    {
        QFETCH(QString, card);
        QFETCH(QString, directory);
        QFETCH(QString, transportKey);
        QFETCH(QString, cardManagerKey);
        QFETCH(QString, language);
        std::string settings = "[ChipInitialization]\n";
        if (!directory.isEmpty())
            settings += "AppletDirectory = " + Directory(directory).toStdString() + "\n";
        const auto key = [](const QString& row, const std::string& good) {
            return row == "good" ? good : row.toStdString();
        };
        if (transportKey != "-")
            settings += "TransportKey = " + key(transportKey, _transportKey) + "\n";
        if (cardManagerKey != "-")
            settings += "CardManagerKey = " + key(cardManagerKey, _cardManagerKey) + "\n";
        WriteSettings(settings);

        auto window = _rig->OpenWindow<Untracked<Velmoro>>();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        std::unique_ptr<SimCardInReader> inserted;
        if (card != "none") {
            inserted = std::make_unique<SimCardInReader>(*_rig, card == "chip" ? BlankChip("blank") : SimCardDescription{});
            QVERIFY(VelmoroProbe::UseCardOf(*window, 0));
            inserted->Forget();
        }

        const size_t logBefore = _rig->ReadLog().size();
        const Run run = Initialize(*window, PressOk, language, Pictured(QTest::currentDataTag()) ? "initialization-failed" : "");
        // The box gives no cause; the log does, with the failure's code.
        const QString log = QString::fromStdString(_rig->ReadLog().substr(logBefore));
        const QRegularExpression logged("Velmoro : Card initialization failed: [^\\n]+ Error code \\[-\\d+\\]");
        QVERIFY2(logged.match(log).hasMatch(), qPrintable(log));
        QCOMPARE(run.dialogDirectory, directory.isEmpty() ? QString() : Directory(directory));
        QCOMPARE(run.started, 1);
        QCOMPARE(run.boxTitle, language == "hr" ? QString("Greška") : QString("Error"));
        QCOMPARE(run.boxText, language == "hr" ? FailedHr : Failed);
        QCOMPARE(run.reloads, 0);
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished[0][0].toBool(), true);
        QVERIFY(IsIdle(*window));
        if (inserted) {
            QCOMPARE(inserted->Sessions(), (std::vector<std::vector<std::string>>{}));
            if (card == "chip") {
                const SimChipDescription chip = inserted->Chip();
                QCOMPARE(chip.state, SimChipDescription::State::Delivery);
                QVERIFY(chip.memory.empty());
            }
        }
        QVERIFY(!LogHoldsAKey());
    }

    void blankChipIsInitialised_data()
    {
        QTest::addColumn<bool>("writtenAtr"); // the chip answers its reset with the bytes written
        QTest::addColumn<QString>("language");
        QTest::newRow("chip's own answer-to-reset") << false << "en";
        QTest::newRow("written answer-to-reset") << true << "hr";
    }

    void blankChipIsInitialised()
    {
        QFETCH(bool, writtenAtr);
        QFETCH(QString, language);
        WriteSettings(KeySettings() + "AppletDirectory = " + Directory("good").toStdString() + "\n");
        auto window = _rig->OpenWindow<Untracked<Velmoro>>();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        SimCardInReader card(*_rig, BlankChip(writtenAtr ? "written" : "blank"));
        QVERIFY(VelmoroProbe::UseCardOf(*window, 0));
        card.Forget();

        WipeWatch watch;
        const Run run = Initialize(*window, PressOk, language, "initialization-done");
        // The keys as the (upper-case) hex text the chip routine took are wiped.
        QVERIFY2(watch.Wiped(WipeWatch::Bytes(_transportKey.begin(), _transportKey.end())), "the transport key");
        QVERIFY2(watch.Wiped(WipeWatch::Bytes(_cardManagerKey.begin(), _cardManagerKey.end())), "the card-manager key");
        QCOMPARE(run.dialogDirectory, Directory("good"));
        QCOMPARE(run.boxTitle, language == "hr" ? QString("Informacije") : QString("Information"));
        QCOMPARE(run.boxText, language == "hr" ? SucceededHr : Succeeded);
        QCOMPARE(run.started, 1);
        // The card in the reader is loaded again.
        QCOMPARE(run.reloads, 1);
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished[0][0].toBool(), false);

        // The chip's own commands, then after a reset the card manager's.
        const std::string historical = HistoricalBytes.substr(2);
        const std::vector<std::string> chipCommands = {
            Command("00A40400", _transportKey),  Command("00F00000"),
            Command("C0D605B6", _cardManagerKey), Command("C0D605E6", _cardManagerKey),
            Command("C0D60616", _cardManagerKey), Command("C0D6030A", "0F"),
            Command("C0D6030B", historical),      Command("C0D6032D", "0F"),
            Command("C0D6032E", historical),      Command("00100000")};
        std::vector<std::string> managerCommands;
        for (size_t i = 0; i < std::size(Packages); ++i) {
            for (const std::string& command : LoadCommands(Packages[i], Tag(i)))
                managerCommands.push_back(command);
        }
        const std::string package = Packages[3].aid;
        managerCommands.push_back(Command("80E60C00", "09" + package + "0F" + AppletAid + "0F" + AppletAid
                                                          + "010402C90000"));
        managerCommands.push_back(Command("80E28000", "007004DF3301FF"));
        const auto sessions = card.Sessions();
        QVERIFY(sessions.size() >= 2);
        QCOMPARE(sessions[0], chipCommands);
        QCOMPARE(sessions[1], managerCommands);

        const SimChipDescription chip = card.Chip();
        QCOMPARE(chip.state, SimChipDescription::State::Protected);
        QCOMPARE(chip.packages.size(), std::size(Packages));
        for (size_t i = 0; i < std::size(Packages); ++i) {
            QCOMPARE(SimToHex(chip.packages[i].aid), std::string(Packages[i].aid));
            QVERIFY(chip.packages[i].components == Components(Packages[i], Tag(i)));
        }
        QCOMPARE(chip.applets.size(), size_t(1));
        QCOMPARE(SimToHex(chip.applets[0].aid), AppletAid);
        QCOMPARE(chip.storedData, std::vector<SimBytes>{SimHex("007004DF3301FF")});
        QCOMPARE(SimToHex(card.Atr()), writtenAtr ? std::string("3BFF1300008131FE450031B9640444ECC17394018082900012")
                                                  : SimToHex(SimChipDescription::BlankAtr()));
        QVERIFY(!LogHoldsAKey());
    }

    // End to end: the window follows the reader and loads the blank chip as
    // one without applet; after the initialisation it loads the same reader's
    // card again, which now shows an applet that is not configured yet.
    void reloadShowsTheChipNotConfigured_data()
    {
        QTest::addColumn<bool>("writtenAtr");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("en") << false << "en" << "Not Installed" << "Not Configured";
        QTest::newRow("hr") << true << "hr" << QString::fromUtf8("Nije instalirana") << "Nije konfigurirana";
    }

    void reloadShowsTheChipNotConfigured()
    {
        QFETCH(bool, writtenAtr);
        QFETCH(QString, language);
        QFETCH(QString, before);
        QFETCH(QString, after);
        WriteSettings(KeySettings() + "AppletDirectory = " + Directory("good").toStdString() + "\n");
        auto window = _rig->OpenWindow();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        SimCardInReader card(*_rig, BlankChip(writtenAtr ? "written" : "blank"));
        const QString reader = QString::fromStdString(PcscdHarness::ReaderName(0));
        auto* status = window->findChild<QLabel*>("lCardStatusIconText");
        auto* readerName = window->findChild<QLabel*>("lReaderName");
        QVERIFY(status != nullptr && readerName != nullptr);
        QVERIFY2(WaitFor([&] { return status->text() == before && IsIdle(*window) && VelmoroProbe::NoTask(*window); },
                         30000),
                 qPrintable(status->text()));
        QCOMPARE(readerName->text(), reader);
        // Seen again only if the reload writes it.
        readerName->clear();
        status->clear();

        const Run run = Initialize(*window, PressOk);
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.finished[0][0].toBool(), false);
        QVERIFY(run.reloads >= 1);
        QVERIFY2(WaitFor([&] { return status->text() == after && IsIdle(*window) && VelmoroProbe::NoTask(*window); },
                         30000),
                 qPrintable(status->text()));
        QCOMPARE(readerName->text(), reader);
        QCOMPARE(card.Chip().applets.size(), size_t(1));
        QVERIFY(SaveScreenshot(window.get(), language, "initialization-reloaded"));
        QVERIFY(!LogHoldsAKey());
    }

    // A chip that refuses a command part-way: the task fails with its text,
    // the window shows the chip as it answers now, without an applet, and
    // offers the initialisation again, and the card is left without a
    // channel (also the one it carried when the task began) or transaction.
    void refusedPartWay_data()
    {
        QTest::addColumn<int>("ins");     // the instruction refused
        QTest::addColumn<int>("passing"); // commands of it that go through first
        QTest::addColumn<int>("state");   // the chip's afterwards
        QTest::addColumn<int>("packages");
        QTest::newRow("a card-manager key") << 0xD6 << 1 << int(SimChipDescription::State::Booted) << 0;
        QTest::newRow("a LOAD block of the second package")
            << 0xE8 << 3 << int(SimChipDescription::State::Protected) << 1;
    }

    void refusedPartWay()
    {
        QFETCH(int, ins);
        QFETCH(int, passing);
        QFETCH(int, state);
        QFETCH(int, packages);
        WriteSettings(KeySettings() + "AppletDirectory = " + Directory("good").toStdString() + "\n");
        std::optional<OtherProgram> other; // declared first: it waits until the window has let go
        auto window = _rig->OpenWindow();
        SimCardInReader card(*_rig, BlankChip("blank"));
        auto* status = window->findChild<QLabel*>("lCardStatusIconText");
        QVERIFY2(WaitFor([&] { return status->text() == "Not Installed" && IsIdle(*window) && VelmoroProbe::NoTask(*window); },
                         30000),
                 qPrintable(status->text()));
        const std::shared_ptr<Card> current = VelmoroProbe::CurrentCard(*window);
        current->SetSecureChannel(SecureChannelType::Local);
        QCOMPARE(current->GetSecureChannelType(), SecureChannelType::Local);
        card.Sim().ScriptAnswer(SimHex("6984"), uint8_t(ins), size_t(passing));

        const Run run = Initialize(*window, PressOk);
        QCOMPARE(run.boxText, Failed);
        QCOMPARE(run.finished, (QList<QVariantList>{{true, Failed, QString()}}));
        const SimChipDescription chip = card.Chip();
        QCOMPARE(int(chip.state), state);
        QCOMPARE(chip.packages.size(), size_t(packages));
        QVERIFY(chip.applets.empty());
        QVERIFY(WaitFor([&] { return IsIdle(*window) && VelmoroProbe::NoTask(*window); }));
        QCOMPARE(status->text(), QString("Not Installed"));
        QVERIFY(window->findChild<QAction*>("actionInitializeCard")->isEnabled());
        QCOMPARE(VelmoroProbe::CurrentCard(*window)->GetSecureChannelType(), SecureChannelType::None);
        other.emplace(PcscdHarness::ReaderName(0));
        QVERIFY(WaitFor([&] { return other->GotTransaction(); }));
        QVERIFY(!LogHoldsAKey());
    }

private:
    static uint8_t Tag(size_t package) { return static_cast<uint8_t>(0x10 * (package + 1)); }

    std::string Path(const QString& folder, const char* file) const
    {
        return (Directory(folder) + "/" + file).toStdString();
    }
    QString Directory(const QString& folder) const { return _files.path() + "/" + folder; }

    // In lower case, as a setting may be written: the program's own upper-case
    // text of a key is then told apart from the setting's text.
    std::string KeySettings() const
    {
        return "[ChipInitialization]\nTransportKey = " + Lower(_transportKey) + "\nCardManagerKey = "
               + Lower(_cardManagerKey) + "\n";
    }
    static std::string Lower(std::string text)
    {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // The rig's standard settings and these.
    void WriteSettings(const std::string& more) { _rig->WriteSettings(_rig->StandardSettings() + more); }

    SimCardDescription BlankChip(const char* atr) const
    {
        return SimCardDescription::Parse("chip transport-key=" + _transportKey + " state=delivery atr=" + atr + "\n");
    }

    // Either key, in either case, anywhere in the log of every logger.
    bool LogHoldsAKey() const
    {
        const QString log = QString::fromStdString(_rig->ReadLog());
        for (const std::string& key : {_transportKey, _cardManagerKey}) {
            if (log.contains(QString::fromStdString(key), Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    std::unique_ptr<GuiRig> _rig;
    QTemporaryDir _files;
    std::string _transportKey;
    std::string _cardManagerKey;
};

QTEST_MAIN(InitializationTest)
#include "InitializationTest.moc"
