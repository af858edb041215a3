#pragma once

// The rig of the application tests: the real main window over a private
// pcscd with vpcd readers and simulated cards, on the offscreen platform.
//
//   GuiRig rig;                                  // in initTestCase, after QApplication
//   auto card = rig.InsertCard(0, description);  // a card process in "Virtual PCD 00 00"
//   auto window = rig.OpenWindow();              // the real Velmoro, shown
//   auto box = WhenModal<QMessageBox>([](QMessageBox* b) { ...; b->button(QMessageBox::Ok)->click(); });
//   ... something that opens the box modally ...
//   QVERIFY2(box->Handled(), qPrintable(box->Failure()));
//
// Settings: the middleware reads the settings file beside the program (the
// test program here). Its loggers are made while the program is loaded, before
// any test code runs, so the rig writes the file and then has the log manager
// read it again (it re-reads a file whose modification time changed); the key
// settings are read at every use. User settings (QSettings) go to a temporary
// folder of the rig. One rig per test program: the PC/SC client library reads
// the daemon's address once per process.

#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/types.h>
#include <winscard.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCardDescription.h"
#include "Terminal/card/CardFactory.h"

class Desktop;
class QShowEvent;
class QWidget;
class Velmoro;

namespace Zor::Middleware::Terminal {
class Card;
namespace WinSCard {
class CardReader;
}
} // namespace Zor::Middleware::Terminal

class GuiRig
{
public:
    // The application's identity, style and resources as main sets them, user
    // settings in a temporary folder, a private pcscd with both vpcd readers and
    // the standard settings file. Throws std::runtime_error when pcscd cannot start.
    GuiRig();
    ~GuiRig(); // stops pcscd and removes the settings file

    GuiRig(const GuiRig&) = delete;
    GuiRig& operator=(const GuiRig&) = delete;

    // Logging of every logger into LogFile() and the simulated card's test keys.
    std::string StandardSettings() const;
    // Replaces the settings file beside the program and has the log manager read it.
    void WriteSettings(const std::string& text);
    std::string LogFile() const;
    std::string ReadLog() const;

    struct InsertedCard
    {
        int reader = -1;
        pid_t pid = -1;
        std::string stateFile;
    };
    // A card process with this card in the reader (0 or 1); returns once PC/SC sees it.
    InsertedCard InsertCard(int reader, const SimCardDescription& description);
    // Takes the card out (its process ends) and returns the card as it was then.
    SimCardDescription RemoveCard(const InsertedCard& card);
    PcscdHarness& Pcscd() { return *_pcscd; }

    // The folder of the user settings, and all of them removed.
    QString UserSettingsFolder() const { return _userSettings.path(); }
    void ClearUserSettings();

    // The real main window, built as main builds it, shown and exposed.
    std::unique_ptr<Velmoro> OpenWindow();
    // The same for a window class of the test's own (one that replaces a seam).
    template <typename Window>
    std::unique_ptr<Window> OpenWindow()
    {
        auto window = std::make_unique<Window>();
        ShowWindow(*window);
        return window;
    }
    // Shows the window and waits until it is exposed; throws std::runtime_error when it is not.
    static void ShowWindow(Velmoro& window);
    // Waits until the window lists both of the rig's readers. The middleware's
    // first reader poll may end after the window's first show; its reader
    // events then bring the actions and, with no card current, close the
    // window's dialogs, so a test waits for them before it opens one.
    static bool ListsEveryReader(Velmoro& window, int boundMs = 10000);

private:
    QTemporaryDir _files;
    QTemporaryDir _userSettings;
    std::unique_ptr<PcscdHarness> _pcscd;
    int _cards = 0;
};

// Another program that wants the card: its own PC/SC context, a connection
// and a transaction, on a thread of its own (pcscd holds both the connection
// and the transaction back while another program's transaction is open).
class OtherProgram
{
public:
    explicit OtherProgram(const char* reader);
    ~OtherProgram(); // waits for the thread
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool GotTransaction() const { return _gotTransaction; }

private:
    std::atomic<bool> _gotTransaction{false};
    std::thread _thread;
};

// The card in a reader as the program builds it, through the test's own
// PC/SC context; with a factory, as that factory builds it. Throws
// std::runtime_error without a context.
class ProgramCard
{
public:
    explicit ProgramCard(int reader, Zor::Middleware::Terminal::CardFactory factory = {});
    ~ProgramCard();
    ProgramCard(const ProgramCard&) = delete;
    ProgramCard& operator=(const ProgramCard&) = delete;

    std::shared_ptr<Zor::Middleware::Terminal::Card> card;

private:
    SCARDCONTEXT _context = 0;
    std::unique_ptr<Zor::Middleware::Terminal::WinSCard::CardReader> _reader;
};

// The real window, shown, whose reader tracking never starts (the show
// event does nothing else): the card a test makes current stays current, and
// no load of the window's own reads it meanwhile.
template <typename Window>
class Untracked : public Window
{
protected:
    void showEvent(QShowEvent*) override {}
};

// Processes events until condition holds or boundMs has passed.
bool WaitFor(const std::function<bool()>& condition, int boundMs = 10000);

// Handles one modal dialog from a timer: waits, bounded, until
// QApplication::activeModalWidget() is a dialog that matches and the window
// system has made it the active window, and acts on it (a screenshot, typing
// with QTest::keyClicks, pressing a button). The activation arrives as an
// event of its own, which a timer that is overdue on a busy machine runs
// before: until then focus and Tab move nothing in the dialog. A dialog
// that act leaves open, or any modal dialog still open when the bound has
// passed, is rejected, so that a failing test never hangs in exec.
class ModalHandler : public QObject
{
    Q_OBJECT

public:
    ModalHandler(std::function<bool(QDialog*)> matches, std::function<void(QDialog*)> act, int boundMs);

    bool Handled() const { return _handled; }
    QString Failure() const { return _failure; }

private slots:
    void Poll();

private:
    std::function<bool(QDialog*)> _matches;
    std::function<void(QDialog*)> _act;
    QTimer _timer;
    qint64 _deadline;
    bool _handled = false;
    QString _failure;
};

template <typename T>
std::unique_ptr<ModalHandler> WhenModal(std::function<void(T*)> act, int boundMs = 10000)
{
    return std::make_unique<ModalHandler>([](QDialog* dialog) { return qobject_cast<T*>(dialog) != nullptr; },
                                          [act](QDialog* dialog) { act(qobject_cast<T*>(dialog)); }, boundMs);
}

// The window's task signals as the GUI thread receives them (queued): a
// QSignalSpy on these records there whatever thread emitted, where one on the
// window records on a task's thread while the test reads it.
class TaskSignals : public QObject
{
    Q_OBJECT

public:
    explicit TaskSignals(Velmoro& window);

signals:
    void TaskStarting(QString message);
    void TaskFinished(bool hasError, QString errorMessage, QString additionalInfo);
};

// Puts a desktop of the test's in place of Qt's for the lifetime of the object.
class ReplacedDesktop
{
public:
    explicit ReplacedDesktop(Desktop& desktop);
    ~ReplacedDesktop();
    ReplacedDesktop(const ReplacedDesktop&) = delete;
    ReplacedDesktop& operator=(const ReplacedDesktop&) = delete;
};

// Pictures for a person to look at: build/screenshots/<language>/<name>.png.
// Returns false (with a warning naming the file) when it cannot be written.
bool SaveScreenshot(const QPixmap& picture, const QString& language, const QString& name);
bool SaveScreenshot(QWidget* widget, const QString& language, const QString& name);
// A window's picture with a plain title bar (its icon and title) painted
// above it, for windows whose title tells what they are doing: grab() leaves
// out the decorations, and the offscreen platform draws none.
QPixmap WithTitleBar(QWidget* window);
