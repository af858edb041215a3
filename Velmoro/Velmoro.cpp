// The main window's start-up and frame: construction, the connections of the
// form, close and show handling, the machine identifier and the about text.

#include "Velmoro.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <thread>

#include "ThreadHandOff.h"
#include "VelmoroApplication.h"
#include "dialogs/QInitDialog.h"
#include "dialogs/QPersoDialog.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QInfoBox.h"
#include "widgets/QSpinner.h"
#include "widgets/TextElision.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"

using namespace Zor::Middleware::Terminal;

Velmoro::Velmoro(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , _cardContext(true, true, CardRegistry::ReaderCardFactory())
    , _language("en")
    , _baseUrl(QSettings().value("restBaseUrl").toString())
    , _platform("linux")
    , _version(VelmoroVersion)
    , _productCode("pravennaMiddleware")
    , _readerEvents(this)
{
    _ui.setupUi(this);
    FitToSmallScreens();

    QIcon icon;
    icon.addFile(":/Velmoro/Images/pravenna64.png", QSize(64, 64), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);

    LoadMachineId();

    _card.reset();
    _translator = nullptr;
    _cardStatus = 0;

    _busyIndicator = new QBusyIndicator;
    _ui.statusBar->addWidget(_busyIndicator, 0);
    _ui.statusBar->setStyleSheet("QStatusBar::item { border: none; };");

    _infoBox = new QInfoBox;
    _ui.gridRoot->addWidget(_infoBox, 0, 0, 3, 1, Qt::Alignment());

    _persoDialog = new QPersoDialog(this);
    _initDialog = new QInitDialog(this);

    // Tasks emit these on pool threads: the slots then run queued on the GUI thread.
    connect(this, SIGNAL(TaskStarting(QString)), this, SLOT(OnTaskStarting(QString)));
    connect(this, SIGNAL(TaskFinished(bool, QString, QString)), this, SLOT(OnTaskFinished(bool, QString, QString)));

    for (QAction* action : _ui.menuCard->actions()) {
        if (action->isSeparator())
            continue;
        action->setEnabled(false);
        action->setVisible(false);
    }

    auto* languages = new QActionGroup(this);
    languages->addAction(_ui.actionEnglish);
    languages->addAction(_ui.actionCroatian);
    connect(_ui.actionEnglish, &QAction::triggered, [this] { SetLanguage("en"); });
    connect(_ui.actionCroatian, &QAction::triggered, [this] { SetLanguage("hr"); });

    SetLanguage(LocaleLanguage(QLocale::system().name()));

    _ui.menuCertificates->menuAction()->setVisible(false);

    SendCheckVersionRequest();

    const std::pair<QLineEdit*, void (FileIdentity::*)(const std::string&)> identityFields[] = {
        {_ui.leFirstName, &FileIdentity::SetFirstName},
        {_ui.leLastName, &FileIdentity::SetLastName},
        {_ui.leBirthDate, &FileIdentity::SetBirthDate},
        {_ui.leGender, &FileIdentity::SetGender},
        {_ui.leBirthPlace, &FileIdentity::SetBirthPlace},
        {_ui.leOib, &FileIdentity::SetOib},
        {_ui.leEmployer, &FileIdentity::SetEmployer},
        {_ui.leDepartment, &FileIdentity::SetDepartment},
        {_ui.leFunction, &FileIdentity::SetFunction},
        {_ui.leReferenceNumber, &FileIdentity::SetReferenceNumber},
        {_ui.leAdditional, &FileIdentity::SetAdditional},
    };
    for (const auto& [edit, setter] : identityFields) {
        connect(edit, &QLineEdit::textChanged, [this, setter = setter](const QString& text) {
            OnIdentityEdited(setter, text);
        });
    }

    connect(_ui.actionInitializeCard, &QAction::triggered, [this] { InitializeCard(); });
    connect(_ui.actionImportData, &QAction::triggered, [this] { ImportData(); });
    connect(_ui.actionPersonalizeCard, &QAction::triggered, [this] { PersonalizeCard(); });
    connect(_ui.actionActivateCard, &QAction::triggered, [this] { StartActivationProcess(); });
    connect(_ui.actionChangePin, &QAction::triggered, [this] { ChangePin("02"); });
    connect(_ui.actionChangeSignPin, &QAction::triggered, [this] { ChangePin("01"); });
    connect(_ui.actionUnlockSignPin, &QAction::triggered, [this] { UnlockPin("01", "05"); });
    connect(_ui.actionChangeIdentPin, &QAction::triggered, [this] { ChangePin("02"); });
    connect(_ui.actionUnlockIdentPin, &QAction::triggered, [this] { UnlockPin("02", "05"); });
    connect(_ui.actionChangeAdminPin, &QAction::triggered, [this] { ChangePin("03"); });
    connect(_ui.actionChangePuk, &QAction::triggered, [this] { ChangePin("05"); });
    connect(_ui.actionLockCard, &QAction::triggered, [this] { LockCard(); });
    connect(_ui.actionUnlockCard, &QAction::triggered, [this] { UnlockCard(); });
    connect(_ui.actionExit, &QAction::triggered, [this] { close(); });
    connect(_ui.actionImportCertificates, &QAction::triggered, [] {});
    connect(_ui.actionAppInfo, &QAction::triggered, [this] { GetAppInfo(); });
    connect(_ui.bAuthCertPreview, &QPushButton::clicked,
            [this] { PreviewCertificate("C000C001", tr("Authentication Certificate")); });
    connect(_ui.bSignCertPreview, &QPushButton::clicked,
            [this] { PreviewCertificate("C000C002", tr("Signature Certificate")); });
    connect(_ui.bAddCertPreview, &QPushButton::clicked,
            [this] { PreviewCertificate("C000C003", tr("Additional Certificate")); });
    connect(_ui.bAuthCertBrowse, &QPushButton::clicked,
            [this] { ImportCertificate("C000C001", tr("Authentication Certificate")); });
    connect(_ui.bSignCertBrowse, &QPushButton::clicked,
            [this] { ImportCertificate("C000C002", tr("Signature Certificate")); });
    connect(_ui.bAddCertBrowse, &QPushButton::clicked,
            [this] { ImportCertificate("C000C003", tr("Additional Certificate")); });
    connect(_ui.bAuthCertDelete, &QPushButton::clicked,
            [this] { DeleteCertificate("C000C001", tr("Authentication Certificate")); });
    connect(_ui.bSignCertDelete, &QPushButton::clicked,
            [this] { DeleteCertificate("C000C002", tr("Signature Certificate")); });
    connect(_ui.bAddCertDelete, &QPushButton::clicked,
            [this] { DeleteCertificate("C000C003", tr("Additional Certificate")); });

    _readerGroup = new QActionGroup(this);
}

Velmoro::~Velmoro()
{
    // Tasks use this window's members and post their results to it: none may
    // outlive it.
    QThreadPool::globalInstance()->waitForDone();
    // What they did before their last call to the window comes before what
    // the window's members do as they go (their last calls are dropped).
    TakeOver(GuiQueue());
}

bool Velmoro::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall)
        TakeOver(GuiQueue());
    return QMainWindow::event(event);
}

void Velmoro::closeEvent(QCloseEvent* event)
{
    // Not while a task runs (the spinner turns) or is still queued.
    event->setAccepted(!_busyIndicator->spinner()->isAnimating() && _runningTasks == 0);
}

void Velmoro::showEvent(QShowEvent*)
{
    // A blocking wait on the GUI thread, resumed after interruptions until
    // the whole time has passed: the middleware's first reader refresh
    // finishes meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Subscribed once: a second show (a restored window) would otherwise
    // deliver every later event once more.
    if (!_watchingReaders) {
        _readerEvents.WatchReaders(_cardContext);
        _watchingReaders = true;
    }
    for (const std::string& name : _cardContext.GetReaderNames())
        OnReaderInserted(QString::fromUtf8(name.data(), qsizetype(name.size())));
    SelectReader();
}

void Velmoro::FitToSmallScreens()
{
    // Set once, so that the layouts never change the window's size: not when
    // a card loads, a tool button turns bold or the language changes. The
    // card area fits it for every card in both languages: the toolbar
    // wraps into rows, the tab pages scroll and long card texts elide.
    setMinimumSize(MinimumWindowSize);

    // The pages show through the scrolled frames, as they did without them.
    for (QScrollArea* area : {_ui.scrollAreaUserData, _ui.scrollAreaCertificates, _ui.scrollAreaPins}) {
        area->viewport()->setAutoFillBackground(false);
        area->widget()->setAutoFillBackground(false);
    }

    // Texts that come from the reader or the card. The answer-to-reset, the
    // serial number and the UUID are short hex numbers, which read in full:
    // a long text beside them gives way alone.
    for (QLabel* label : {_ui.lReaderName, _ui.lProfileName, _ui.lCardVersion, _ui.lCardNumber, _ui.lIssueDate,
                          _ui.lExpirationDate, _ui.lIssuer, _ui.lIssuingState, _ui.lAuthCertType, _ui.lSignCertType,
                          _ui.lAddCertType})
        ElideWhenNarrow(label);
}

void Velmoro::LoadMachineId()
{
    QSettings settings;
    // Created once per user account and reused; a value that is no UUID is
    // replaced, so that the services never receive a broken identifier.
    if (!settings.contains("mid") || QUuid::fromString(settings.value("mid").toString()).isNull())
        settings.setValue("mid", QUuid::createUuid().toString());
    _machineId = settings.value("mid").toString();
}

void Velmoro::SetBold(QAction* action, bool isBold)
{
    if (action == nullptr)
        return;
    QFont font = action->font();
    font.setWeight(isBold ? QFont::Bold : QFont::Normal);
    action->setFont(font);
}

void Velmoro::GetAppInfo()
{
    const QString text = "<p><b>" + QCoreApplication::applicationName() + "</b></p><p>"
                         + QObject::tr("Smart card middleware") + "</p><p>"
                         + QObject::tr("Version %1").arg(QString::fromStdString(_version)) + "</p><p>"
                         + QObject::tr("Copyright © %1").arg("Pravenna") + "</p>";
    QMetaObject::invokeMethod(this, "ShowInformation", Qt::AutoConnection, Q_ARG(QString, text));
}
