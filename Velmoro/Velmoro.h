#pragma once

#include <QDate>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ActivationSession.h"
#include "ReaderEvents.h"
#include "RestRequest.h"
#include "TaskOutcome.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/winscard/CardContext.h"
#include "ui_Velmoro.h"

class QAction;
class QActionGroup;
class QBusyIndicator;
class QCloseEvent;
class QEvent;
class QInfoBox;
class QInitDialog;
class QJsonObject;
class QNetworkReply;
class QPersoDialog;
class QPinDialog;
class QPrinter;
class QShowEvent;
class QTranslator;

namespace EIDWebService {
class cardAction;
class cardActionRequest;
}
namespace Zor::Middleware::Cas {
class SecureChannelWS;
}
namespace Zor::Middleware::Terminal {
class SecretBuffer;
}

// The slots below name the card type as Terminal::Card: tasks and the
// middleware's forwarders reach them by name, with the types as written.
namespace Terminal = Zor::Middleware::Terminal;

// The main window. Its signals and slots are reached by name (tasks and the
// middleware's forwarders invoke them with QMetaObject::invokeMethod), so their
// names, parameter types and order are fixed.
class Velmoro : public QMainWindow
{
    Q_OBJECT

public:
    explicit Velmoro(QWidget* parent = nullptr);
    ~Velmoro() override;

    // The least size the user can give the window, whatever card it shows in
    // either language (it opens at the form's 1024 x 700).
    static constexpr QSize MinimumWindowSize{800, 600};

    // Runs work as a task on Qt's global thread pool. Called on the GUI
    // thread: the task counter goes up before the task is queued and down
    // with the task's last queued call, so the window is not closed while a
    // task is queued or running. The task emits TaskStarting with
    // startingText first (none when it is empty: the caller has emitted it)
    // and TaskFinished exactly once, last, with the outcome of work, or with
    // what failure makes of an exception that left work. Not a slot: it is
    // called directly, by the window's own code and by its tests.
    void RunTask(const QString& startingText, std::function<TaskOutcome()> work,
                 std::function<TaskOutcome(const std::exception&)> failure);

signals:
    void TaskStarting(QString message);
    void TaskFinished(bool hasError, QString errorMessage, QString additionalInfo);

private slots:
    void OnCardInserted(QString readerName);
    void OnCardRemoved(QString readerName);
    void OnReaderInserted(QString readerName);
    void OnReaderRemoved(QString readerName);
    void OnReaderSelected(bool isSelected);
    void SelectReader();
    void SetBusy(bool isBusy, QString busyMessage = "");
    void SetInfo(bool isInfo, QString infoMessage = "");
    void ShowError(QString errorMessage);
    void OnTaskStarting(QString message);
    void OnTaskFinished(bool hasError, QString errorMessage, QString additionalInfo);
    void OpenSecureChannel(std::shared_ptr<Terminal::Card> card);
    void CloseSecureChannel(std::shared_ptr<Terminal::Card> card);
    void RefreshStatus(std::shared_ptr<Terminal::Card> card, bool checkCard = true);
    void SetBold(QAction* action, bool isBold);
    void ClearLayout(bool clearBasicCardData);
    void PopulateToolbar();
    void closeEvent(QCloseEvent* event) override;
    void SetLanguage(QString language);
    void SetProfile(QString profile);
    void LoadData(QString readerName);
    void LoadPin(QString id, QString descriptor);
    void GetAppInfo();
    bool LoadCertificate(QString id, QString descriptor, bool importEnabled);
    void PreviewCertificate(QString id, QString descriptor);
    void InitializeCard();
    void ImportData();
    void PersonalizeCard();
    void SendCheckVersionRequest();
    void CheckVersionReply(QNetworkReply* reply);
    void StartActivationProcess();
    void CheckCardReply(QNetworkReply* reply);
    void StartCardReply(QNetworkReply* reply);
    void ExecCardReply(QNetworkReply* reply);
    void ActivateCard(bool standalone = true, std::string initialPin = "");
    void SendFinishCardRequest(bool transaction = false);
    void ChangePin(QString id);
    void UnlockPin(QString id, QString pukId);
    void LockCard();
    void UnlockCard();
    // Virtual: tests put their own answer in place of the service's actions.
    virtual bool ExecuteCardActions(QString cardName, QString cardNumber);
    void ShowInformation(QString message);
    void ImportCertificate(QString id, QString descriptor);
    void DeleteCertificate(QString id, QString descriptor);
    void ReloadCertificates();
    QPixmap ToQPixmap(std::vector<uint8_t> data);
    bool Confirm(QString title, QString content);
    QDate ToQDate(std::string data);
    std::string FromQDate(QString value);

protected:
    void showEvent(QShowEvent* event) override;
    // Calls queued to the window from other threads are taken up here.
    bool event(QEvent* event) override;

private:
    // The window's minimum, the scrolled tab pages and the card texts that elide.
    void FitToSmallScreens();
    // What a status refresh goes by besides its card: the status the window
    // showed before it, whether the card view was loaded and which PIN
    // objects the card has. Taken where the window's members are the
    // refreshed card's: on the GUI thread, or in a task that holds _mutex.
    struct StatusBasis
    {
        int shownStatus = 0;
        bool isDataLoaded = false;
        bool hasIdentPin = false;
        bool hasSignPin = false;
        bool hasPuk = false;
    };
    // What a status refresh read from its card: the applet status, the
    // card's generation and, for an activated card, the remaining tries of
    // the PIN objects the basis names (-1 where none was read).
    struct CardStatusView
    {
        StatusBasis basis;
        int status = 0;
        bool secondGeneration = false;
        int identTries = -1;
        int signTries = -1;
        int pukTries = -1;
    };
    // The card whose status a refresh is reading on this thread, with the
    // status it read there: the card actions that refresh runs take their
    // card and status from it (ExecuteCardActions is reached by name, with
    // parameters that cannot carry them). Null outside a refresh, where the
    // actions take the window's current card and status.
    struct RefreshedCard
    {
        std::shared_ptr<Terminal::Card> card;
        int status = 0;
    };
    static thread_local const RefreshedCard* _refreshedCard;

    void LoadMachineId();
    StatusBasis CurrentStatusBasis() const;
    // RefreshStatus; a refresh that follows a run of the card actions runs
    // them no more, so that a service that keeps handing out actions cannot
    // make the refresh recurse without end.
    void RefreshCardStatus(std::shared_ptr<Terminal::Card> card, bool checkCard, bool mayRunCardActions);
    // The card work of a status refresh, on the caller's thread and inside
    // its transaction: the status read (checkCard) and the card actions run
    // where the basis calls for them; no member of the window is read or
    // written. Throws what the card reads throw.
    CardStatusView ReadCardStatus(const std::shared_ptr<Terminal::Card>& card, bool checkCard, bool mayRunCardActions,
                                  const StatusBasis& basis);
    // Every Card menu action disabled, by widget calls.
    void DisableCardActions();
    // What a refresh read, shown by widget calls: the status text and icon
    // and the Card menu actions the status allows. Throws -1 for a status
    // above 5, after enabling actionInitializeCard.
    void ShowCardStatus(const CardStatusView& view);
    // On the GUI thread: what a task read of its card's status, shown when
    // that card is still the current one (the window may show another card
    // by now, whose own load shows its status).
    void ShowTaskCardStatus(const std::shared_ptr<Terminal::Card>& card, const CardStatusView& view);
    // Blocks the card's PIN objects that locking applies to by using up their
    // tries (see PinExhaustion.h); inside the caller's transaction and
    // channel, on the caller's thread. Failures are passed over: the caller
    // reads the applet status afterwards.
    void ExhaustPinTries(const std::shared_ptr<Terminal::Card>& card);
    // One PIN dialog operation between TaskStarting and one TaskFinished: mode
    // sets the dialog up for the current card and runs it; when it closed
    // Accepted the card's status is refreshed inside a bracket of its own.
    // Failures are logged only (the dialog shows the card's errors itself).
    void RunPinDialog(const QString& startingText,
                      const std::function<void(QPinDialog&, const std::shared_ptr<Terminal::Card>&)>& mode);
    // One unlock action of the card-management service on the card, whose
    // status the refresh read as cardStatus, with the service's client of the
    // run (VelmoroCardActions.cpp). Sets cardChanged as soon as the card has
    // been changed.
    void UnlockByCardAction(const std::shared_ptr<Terminal::Card>& card, int cardStatus,
                            Zor::Middleware::Cas::SecureChannelWS& service, const EIDWebService::cardAction& action,
                            bool& cardChanged);
    // The operator is told of a pending action's trouble by an error box with
    // the text, once per action while the card stays in its reader: a reload
    // or a language switch runs the action again and shows nothing new.
    void TellActionTrouble(const std::shared_ptr<Terminal::Card>& card, const std::string& actionId,
                           const QString& text);
    // The PIN-reset letter (VelmoroLetter.cpp): the default printer, through
    // the desktop, or null when there is none that can take a page (the
    // printer lines are logged either way); and the letter printed on it,
    // true once the page went out.
    std::unique_ptr<QPrinter> LetterPrinter();
    bool PrintResetPinLetter(QPrinter& printer, const EIDWebService::cardActionRequest& request,
                             const std::string& actionId, const Terminal::SecretBuffer& pin);
    // One request of the REST API to the endpoint, whose reply goes to the
    // slot (none: the reply is released unread). A request refused before
    // sending reaches the slot as a failed one, queued. A secret member goes
    // into the body beside the members, and the body is wiped with its reply.
    void PostRestRequest(const QString& endpoint, const QJsonObject& members,
                         void (Velmoro::*replySlot)(QNetworkReply*), const RestSecretMember& secret = {});
    // An activation failure's text: the headline and the detail, by default
    // the activation's "Please try again." text.
    static QString ActivationError(const QString& headline, const QString& detail = QString());
    // The end of an online activation before the PIN dialog: the session
    // emptied and TaskFinished with the failure's headline (none: silently).
    void AbandonActivation(const QString& headline = QString());
    // The same, with CardChangedText, when the activation's card is no longer
    // the current card; true then.
    bool ActivationCardChanged();
    // An identity field edited in the user-data tab: written into the card's
    // cached identity file (the birth date as FromQDate reads it).
    void OnIdentityEdited(void (Terminal::FileIdentity::*setter)(const std::string&), const QString& text);
    // The current card let go: _card emptied and its change notices no longer followed.
    void ForgetCard();
    // Whether the card the user chose is no longer the window's current card
    // or no longer in its reader. An operation that asks the user first takes
    // its card before asking and goes on with it only while this is false;
    // otherwise nothing is sent to any card and the user is told so
    // (CardChangedText). An operation started without a card chose none: it
    // fails on its own. On the GUI thread, or in a task that holds the
    // window's lock.
    bool CardChangedSince(const std::shared_ptr<Terminal::Card>& chosen);
    static QString CardChangedText();
    // The holder data and portrait of an imported job card in the user-data tab.
    void ShowJobData(const Job_Card_ContactChipData& chip);
    // The personalisation task's card work, with the window's lock held:
    // configured from chip (status 1) and personalised (status 2).
    void PersonalizeCurrentCard(const Job_Card_ContactChipData* chip);

    Ui::VelmoroClass _ui;
    Terminal::WinSCard::CardContext _cardContext;
    std::shared_ptr<Terminal::Card> _card;
    QHash<QString, QAction*> _readerActions;
    QActionGroup* _readerGroup = nullptr;
    QBusyIndicator* _busyIndicator = nullptr;
    QInfoBox* _infoBox = nullptr;
    QPersoDialog* _persoDialog = nullptr;
    QInitDialog* _initDialog = nullptr;
    // Flags and the status below are written by tasks on pool threads and
    // read on the GUI thread.
    std::atomic<bool> _isLoading{false};
    QTranslator* _translator = nullptr;
    std::atomic<int> _cardStatus{0};
    std::atomic<bool> _hasIdentPin{false};
    std::atomic<bool> _hasSignPin{false};
    std::atomic<bool> _hasPuk{false};
    std::atomic<bool> _authCertImportEnabled{false};
    std::atomic<bool> _signCertImportEnabled{false};
    std::atomic<bool> _addCertImportEnabled{false};
    std::recursive_mutex _mutex;
    std::atomic<bool> _isDataLoaded{false};
    QString _language;
    ActivationSession _activation;
    QString _baseUrl;
    QString _machineId;
    QString _platform;
    std::string _version;
    QString _productCode;

    // Tasks queued or running (RunTask); changed on the GUI thread only.
    int _runningTasks = 0;
    // The middleware's reader and card events as queued calls of the slots.
    ReaderEvents _readerEvents;
    bool _watchingReaders = false;
    // Loads started by LoadData whose last widget update has not arrived yet
    // (GUI thread only); _isLoading ends when it falls to 0.
    int _loadsRunning = 0;
    // Boxes of finished tasks still open (OnTaskFinished; GUI thread only).
    int _reportsShown = 0;
    // The reader actions' card icon, made on first use.
    QIcon _cardIcon;
    // The current card's object changes enabling the personalise action;
    // replaced on each selection, gone with the window before its card.
    boost::signals2::scoped_connection _objectChanged;

    // By card, the card actions whose troubles the operator has been told
    // of; a card that has left its reader drops out. Any thread, under the mutex.
    struct ToldActions
    {
        std::weak_ptr<Terminal::Card> card;
        std::set<std::string> actions;
    };
    std::mutex _toldActionsMutex;
    std::vector<ToldActions> _toldActions;

    // Tests reach the window's card state through it.
    friend class VelmoroProbe;
};
