/*
 * Gives GUI tests a main window whose settings, log and cards belong to the test alone. A GuiRig
 * needs a running QApplication and must exist before the window does; it redirects the user
 * settings, starts the PC/SC harness and writes the settings file. Cards travel as files: a
 * description goes to a card process, and the state that process leaves is loaded after removal.
 * Waiting is done with the event loop running, which the dialog handler's timer and the queued
 * task signals depend on. OtherProgram and ProgramCard open PC/SC contexts of their own beside the
 * window's.
 */
#include "VelmoroRig.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Desktop.h"
#include "Velmoro.h"
#include "VelmoroApplication.h"
#include "resources/VelmoroResources.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/Socket.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

namespace {

#if defined(ZOR_TSAN)
// The C library's asynchronous host lookup answers on threads that the
// library starts itself, which the thread checker does not see start (their
// first allocation ends the program): in its build the programs of the rig
// look host names up at once, on the connecting thread.
thread_local int immediateLookupResult = EAI_INPROGRESS;
// The whole lookup runs inside the starting call, so the notification arrives on the caller's
// thread before that call returns. Waiting and cancelling then have nothing left to do.
const HostLookupCalls ImmediateLookup = {
    [](gaicb* request, sigevent* notification) {
        // Stored before the notification, whose receiver may ask for the result at once. It is
        // kept per thread, so lookups on two connecting threads do not mix.
        immediateLookupResult = ::getaddrinfo(request->ar_name, request->ar_service, request->ar_request,
                                              &request->ar_result);
        notification->sigev_notify_function(notification->sigev_value);
        return 0;
    },
    [](const gaicb*, const timespec*) { return 0; },
    [](gaicb*) { return EAI_ALLDONE; },
    [](gaicb*) { return immediateLookupResult; },
};
#endif

std::string SettingsPath()
{
    return GetModulePath() + ".cfg";
}

// A missing file counts as time 0, so the first settings file of a run is newer than its
// predecessor without any adjustment.
struct timespec ModificationTime(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {0, 0};
    return info.st_mtim;
}

} // namespace

GuiRig::GuiRig()
{
    if (!_files.isValid() || !_userSettings.isValid())
        throw std::runtime_error("the rig cannot make its temporary folders");
    RegisterVelmoroResources();
    SetApplicationIdentity();
    UseFusionLightStyle(*qApp);
    // Both formats are redirected before the rig creates a QSettings object, as a changed path
    // does not reach existing ones.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _userSettings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _userSettings.path());
    _pcscd = std::make_unique<PcscdHarness>();
    WriteSettings(StandardSettings());
#if defined(ZOR_TSAN)
    SetHostLookupCalls(&ImmediateLookup);
#endif
}

GuiRig::~GuiRig()
{
#if defined(ZOR_TSAN)
    SetHostLookupCalls(nullptr);
#endif
    // Ended while the temporary folder with the cards' files still exists; the members holding the
    // folders are destroyed only after this body.
    _pcscd.reset();
    // The settings file lies next to the program's path and not in a temporary folder, so it has
    // to be removed by hand.
    std::remove(SettingsPath().c_str());
}

std::string GuiRig::LogFile() const
{
    return (_files.path() + "/Log.txt").toStdString();
}

std::string GuiRig::StandardSettings() const
{
    return "[Log]\nIsEnabled = yes\nLogLevel = DEBUG\n[LogBackends]\nDEFAULT = " + LogFile() + "\n"
           + SimMutualAuthentication::TestKeySettings();
}

// The text goes to a second file that is then renamed over the first, so a reader finds either the
// old settings or the complete new ones. Throws if either step fails.
void GuiRig::WriteSettings(const std::string& text)
{
    const std::string path = SettingsPath();
    const struct timespec before = ModificationTime(path);
    const std::string written = path + ".new";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, so that an error in writing out the last buffer is noticed as
        // well.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + written);
    }
    if (std::rename(written.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path);
    // The log manager compares whole seconds: a file rewritten within the same
    // second as its last reading gets a later time, so that it is read again.
    const struct timespec after = ModificationTime(path);
    // With a previous time of 100 s and a rewrite at 100.7 s, both read as 100, so the file is set
    // to 101. A third write within that second finds 101 and moves on to 102. The access time is
    // left alone.
    if (after.tv_sec <= before.tv_sec) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {before.tv_sec + 1, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    LogManager::Instance().Initialize();
}

// Returns the whole log so far, or an empty string while there is no log file.
std::string GuiRig::ReadLog() const
{
    std::ifstream in(LogFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

GuiRig::InsertedCard GuiRig::InsertCard(int reader, const SimCardDescription& description)
{
    // Numbers are not reused within a rig, so a second card in the same reader gets files of its
    // own and leaves the first card's state readable.
    const int number = ++_cards;
    InsertedCard card;
    card.reader = reader;
    const std::string file = (_files.path() + QString("/card-%1.txt").arg(number)).toStdString();
    card.stateFile = (_files.path() + QString("/card-%1.state").arg(number)).toStdString();
    // Must be on disk before the process starts, since the process is given only the file's name.
    description.Save(file);
    card.pid = _pcscd->InsertCardProcess(reader, {"--card", file, "--state-out", card.stateFile});
    return card;
}

// The state is loaded only after the process has been stopped and the reader has been waited on,
// for up to 10 s. The result can be passed to InsertCard to put the same card back.
SimCardDescription GuiRig::RemoveCard(const InsertedCard& card)
{
    _pcscd->StopCardProcess(card.pid);
    _pcscd->WaitForCard(card.reader, false, std::chrono::seconds(10));
    return SimCardDescription::Load(card.stateFile);
}

void GuiRig::ClearUserSettings()
{
    QSettings().clear();
}

std::unique_ptr<Velmoro> GuiRig::OpenWindow()
{
    auto window = std::make_unique<Velmoro>();
    ShowWindow(*window);
    return window;
}

void GuiRig::ShowWindow(Velmoro& window)
{
    window.setStyle(QApplication::style());
    window.show();
    // Runs the event loop while waiting, so the window may already have handled timers and replies
    // when this returns.
    if (!QTest::qWaitForWindowExposed(&window))
        throw std::runtime_error("the main window was not exposed");
}

// False at once if the window has no such menu; otherwise the number of entries must match exactly
// within the bound.
bool GuiRig::ListsEveryReader(Velmoro& window, int boundMs)
{
    auto* menu = window.findChild<QMenu*>("menuReader");
    return menu != nullptr
           && WaitFor([&] { return menu->actions().size() == PcscdHarness::kReaderCount; }, boundMs);
}

// Tries for a transaction on the card from a second thread. While someone else holds one,
// SCardBeginTransaction blocks and _gotTransaction stays false; it also stays false if connecting
// fails. The thread keeps the bare pointer, so the reader name must live until the destructor has
// joined.
OtherProgram::OtherProgram(const char* reader)
{
    _thread = std::thread([this, reader] {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            return;
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol)
            == SCARD_S_SUCCESS) {
            if (SCardBeginTransaction(card) == SCARD_S_SUCCESS) {
                _gotTransaction = true;
                SCardEndTransaction(card, SCARD_LEAVE_CARD);
            }
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        }
        SCardReleaseContext(context);
    });
}

OtherProgram::~OtherProgram()
{
    // Blocks until the transaction was granted or refused, so a test must let go of the card
    // before this object is destroyed.
    _thread.join();
}

ProgramCard::ProgramCard(int reader, CardFactory factory)
{
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &_context) != SCARD_S_SUCCESS)
        throw std::runtime_error("no PC/SC context");
    // An empty factory selects the registry's one for readers.
    _reader = std::make_unique<WinSCard::CardReader>(_context, PcscdHarness::ReaderName(reader), true, false,
                                                     factory ? std::move(factory) : CardRegistry::ReaderCardFactory());
    card = _reader->GetCard();
}

ProgramCard::~ProgramCard()
{
    // Released in the reverse order of creation: the card came from the reader, and the reader
    // works on the context.
    card.reset();
    _reader.reset();
    SCardReleaseContext(_context);
}

// Handles events between the checks, so the condition may depend on timers and queued signals.
// False means the bound passed without it holding.
bool WaitFor(const std::function<bool()>& condition, int boundMs)
{
    return QTest::qWaitFor(condition, boundMs);
}

ModalHandler::ModalHandler(std::function<bool(QDialog*)> matches, std::function<void(QDialog*)> act, int boundMs)
    : _matches(std::move(matches))
    , _act(std::move(act))
    , _deadline(QDateTime::currentMSecsSinceEpoch() + boundMs)
{
    connect(&_timer, &QTimer::timeout, this, &ModalHandler::Poll);
    // The timer also fires in the nested event loop of a modal dialog, where the test's own code
    // is stuck until the dialog closes.
    _timer.start(20);
}

void ModalHandler::Poll()
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Being visible is not enough: the dialog is acted on only once it is the active window, so
    // that keyboard input would reach it.
    if (dialog != nullptr && dialog->isVisible() && QApplication::activeWindow() == dialog && _matches(dialog)) {
        // Stopped first, because the action may run the event loop itself and a further poll would
        // act on the dialog twice.
        _timer.stop();
        _act(dialog);
        // Set after the action, so a test waiting for it finds the action's results complete. The
        // action has to close the dialog but must not delete it, as it is looked at again below.
        _handled = true;
        if (dialog->isVisible()) {
            _failure = "the dialog was left open";
            dialog->reject();
        }
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() < _deadline)
        return;
    _timer.stop();
    // The null case comes first, because _matches is called with the dialog.
    _failure = dialog == nullptr ? QString("no modal dialog of the expected kind appeared")
               : !_matches(dialog) ? QString("another modal dialog was open: ") + dialog->metaObject()->className()
                                   : QString("the dialog never became the active window");
    // A dialog nobody expected is closed as well; otherwise its event loop would hold the test
    // forever.
    if (dialog != nullptr)
        dialog->reject();
}

TaskSignals::TaskSignals(Velmoro& window)
{
    // Queued, so the signals are counted on this object's thread even when a task's thread emits
    // them. They arrive only while the event loop runs.
    connect(&window, &Velmoro::TaskStarting, this, &TaskSignals::TaskStarting, Qt::QueuedConnection);
    connect(&window, &Velmoro::TaskFinished, this, &TaskSignals::TaskFinished, Qt::QueuedConnection);
}

ReplacedDesktop::ReplacedDesktop(Desktop& desktop)
{
    Desktop::Replace(&desktop);
}

ReplacedDesktop::~ReplacedDesktop()
{
    // Passes nullptr and not an earlier replacement, so two of these objects cannot be nested.
    Desktop::Replace(nullptr);
}

bool SaveScreenshot(const QPixmap& picture, const QString& language, const QString& name)
{
    const QString directory = QString(ZOR_SCREENSHOT_DIR) + "/" + language;
    const QString file = directory + "/" + name + ".png";
    if (picture.isNull() || !QDir().mkpath(directory) || !picture.save(file)) {
        qWarning("cannot write the screenshot %s", qPrintable(file));
        return false;
    }
    return true;
}

namespace {

// A layout that a text or font change asked for is redone only when the
// event loop runs again: the picture shows the widget as the user sees it.
QPixmap GrabAsShown(QWidget* widget)
{
    // A request may post another one to the parent widget.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget->grab();
}

} // namespace

bool SaveScreenshot(QWidget* widget, const QString& language, const QString& name)
{
    // A null widget gives false without the warning that a failed write leaves.
    return widget != nullptr && SaveScreenshot(GrabAsShown(widget), language, name);
}

// Grabbing a widget leaves out the frame drawn by the window manager, so a plain title bar is
// painted above the content. Content of 400 by 200 becomes a picture of 400 by 228.
QPixmap WithTitleBar(QWidget* window)
{
    const QPixmap content = GrabAsShown(window);
    const int bar = 28;
    QPixmap framed(content.width(), content.height() + bar);
    framed.fill(QColor(222, 222, 222));
    QPainter painter(&framed);
    painter.drawPixmap(0, bar, content);
    // A 16 pixel icon in a bar of 28 leaves 6 above and below.
    window->windowIcon().paint(&painter, QRect(6, 6, 16, 16));
    QFont font = window->font();
    font.setBold(true);
    painter.setFont(font);
    // The text starts at 28, after the icon and 6 pixels on either side of it; taking off 34
    // leaves another 6 free at the right edge.
    painter.drawText(QRect(28, 0, content.width() - 34, bar), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
    painter.setPen(QColor(170, 170, 170));
    painter.drawLine(0, bar - 1, content.width(), bar - 1);
    return framed;
}
