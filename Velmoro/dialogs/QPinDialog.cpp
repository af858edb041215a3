/*
 * Runs the PIN dialogs of a card: activation, card unlock, PIN or PUK change and PIN unlock, all
 * on one form. An Exec method stores the card, hides the rows it does not need, binds the rest to
 * ValidateInput and enters Run. Validation keeps one bit per row in _validFields, and ApplyOkRule
 * enables Ok from those bits. Ok then leads through OnOk to a Do method, which sends its commands
 * inside RunOnCard and turns the result into message boxes. Each Exec adds its own signal
 * connections, so a dialog object serves one Exec call.
 */
#include "QPinDialog.h"

#include <QByteArray>
#include <QEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>

#include <initializer_list>
#include <optional>

#include "CardBracket.h"
#include "PinExhaustion.h"
#include "TaskOutcome.h"
#include "VelmoroLog.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

// Turned off while ValidateInput checks the other rows again on behalf of the current PIN's field,
// so that those nested checks leave the texts of the rule labels alone.
bool QPinDialog::_showRules = true;

namespace {

const char* const OkIcon = ":/Velmoro/Images/Ok_16.png";
const char* const NokIcon = ":/Velmoro/Images/Nok_16.png";

void ShowOutcome(QLabel* label, bool passed)
{
    label->setPixmap(QPixmap(passed ? OkIcon : NokIcon));
}

void SetShown(std::initializer_list<QWidget*> widgets, bool shown)
{
    for (QWidget* widget : widgets)
        widget->setVisible(shown);
}

// The ranges are spelled out so that letters and digits outside ASCII, such as an accented e, are
// refused. An empty text passes here, since length is judged apart.
bool OnlyDigitsAndLetters(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

// The card types whose PIN "02" the holder knows as the identification PIN.
bool HasIdentificationPin(const Card& card)
{
    const std::string& name = card.GetClassName();
    return name == "ZorEidCard" || name == "ZebCorporateCard" || name == "YarvCorporateCard"
           || card.GetGeneration() == 2;
}

// Turns a missing object into an exception, so callers can use the result without a null check.
// The Exec methods also call it just to fail before the dialog opens.
std::shared_ptr<Pin> ReadPin(Card& card, const std::string& id)
{
    std::shared_ptr<Pin> pin = card.Get<Pin>(id, ReadBehaviour::CacheAndCard);
    if (!pin)
        throw TerminalException(ErrorCode::InvalidResponse, "PIN object not found.", id);
    return pin;
}

// A field's text as the UTF-8 bytes the card takes. The copy goes to the card
// alone and is wiped when it goes out of scope.
class PinText
{
public:
    explicit PinText(const QLineEdit* field)
    {
        QByteArray utf8 = field->text().toUtf8();
        _text.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
        // The array is the only owner of its bytes, so data() makes no copy and the wipe reaches
        // the very buffer that held the PIN.
        WipeBytes(utf8.data(), static_cast<size_t>(utf8.size()));
    }
    ~PinText() { WipeBytes(_text); }
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;

    const std::string& Text() const { return _text; }

private:
    std::string _text;
};

// The remaining tries a wrong PIN (-6) reports, read from the card's status
// word it carries; a failure without one counts as none left.
int RemainingTries(const TerminalException& e)
{
    return TriesLeft(e).value_or(0);
}

// The tries a wrong PIN or PUK left, when that is what the failure was.
std::optional<int> WrongPinTries(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TerminalException& e) {
        if (e.GetCode() == static_cast<int>(ErrorCode::PinVerificationFailed))
            return RemainingTries(e);
    } catch (...) {
    }
    return std::nullopt;
}

// A failure the dialog reports is also written to the log: what the
// middleware says of it carries codes and status words, never a PIN.
void LogFailure(const char* operation, const std::exception& e)
{
    VelmoroLog().LogException(Severity::Error, std::string(operation) + " failed:", e);
}

// Rethrows the stored failure to get at its type; one that is not a std::exception has no text to
// log, so just the operation is named.
void LogFailure(const char* operation, const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        LogFailure(operation, e);
    } catch (...) {
        VelmoroLog().Log(Severity::Error, std::string(operation) + " failed.");
    }
}

} // namespace

QPinDialog::QPinDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    QIcon icon;
    icon.addFile(":/Velmoro/Images/pravenna32.png", QSize(32, 32));
    setWindowIcon(icon);
}

QPinDialog::~QPinDialog() = default;

// Comes first in every Exec method: the steps after it, and the handlers that run later, use _card
// without checking it for null.
void QPinDialog::SetCard(std::shared_ptr<Card> card)
{
    if (!card)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    _card = std::move(card);
}

void QPinDialog::SetCardCheck(std::function<bool()> isChosen)
{
    _isChosen = std::move(isChosen);
}

// Without a check set by SetCardCheck the card counts as chosen.
bool QPinDialog::CardIsChosen() const
{
    return !_isChosen || _isChosen();
}

// The card may have been changed while the dialog was open, so the check runs at each click,
// before any command. If it fails, the dialog closes with the result CardChanged and the operation
// is not started.
void QPinDialog::OnOk(std::function<void()> operation)
{
    connect(bOk, &QPushButton::clicked, this, [this, operation = std::move(operation)] {
        if (!CardIsChosen()) {
            done(CardChanged);
            return;
        }
        operation();
    });
}

// Ties both fields of a row to one check, so typing in the confirmation judges the row again too.
// Selection changes count as well: Watch selects a field's text on focus, and entering a row
// thereby brings its own limits into the rule labels.
void QPinDialog::Bind(QLineEdit* field, QLineEdit* confirmation, QLabel* status, const std::string& pinId)
{
    const auto validate = [this, field, confirmation, status, pinId] {
        ValidateLive(field, confirmation, status, pinId);
    };
    connect(field, &QLineEdit::textChanged, this, validate);
    connect(field, &QLineEdit::selectionChanged, this, validate);
    if (confirmation != nullptr) {
        connect(confirmation, &QLineEdit::textChanged, this, validate);
        connect(confirmation, &QLineEdit::selectionChanged, this, validate);
    }
}

void QPinDialog::Watch(QLineEdit* field)
{
    field->installEventFilter(this);
}

void QPinDialog::Run()
{
    // Rows may have been hidden after the last validation, and hidden rows do not count, so the
    // rule is applied once more before the dialog shows.
    ApplyOkRule();
    // A height of 0 is less than the layout allows, so the dialog shrinks to the rows that are
    // left visible.
    resize(width(), 0);
    exec();
}

// The current-PIN row takes the initial PIN, the other rows the values the holder chooses. A PIN
// object that is missing for a requested row throws from here, before the dialog has opened.
void QPinDialog::ExecActivateCard(std::shared_ptr<Card> card, bool showIdentPin, bool showSignPin, bool showPuk,
                                  const std::string& initialPin)
{
    SetCard(std::move(card));
    _checkDifferent = true;
    setWindowTitle(tr("Card Activation"));
    lCurrentPin->setText(tr("Initial PIN"));
    lAuthPin->setText(HasIdentificationPin(*_card) ? tr("Identification PIN") : tr("User PIN"));
    OnOk([this] { DoActivateCard(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    SetShown({lAdminPin, leAdminPin, lAdminPinStatus, lAdminPinConf, leAdminPinConf, lAdminPinLine}, false);

    // An initial PIN handed in by the caller is filled in and locked against editing. It is
    // validated once here, since no handler is bound to the field and its valid bit would
    // otherwise stay unset and keep Ok off.
    if (!initialPin.empty()) {
        leCurrentPin->setEnabled(false);
        leCurrentPin->setText(QString::fromUtf8(initialPin.data(), static_cast<qsizetype>(initialPin.size())));
        ValidateInput(leCurrentPin, nullptr, lCurrentPinStatus, "02");
    } else {
        Bind(leCurrentPin, nullptr, lCurrentPinStatus, "02");
        Watch(leCurrentPin);
    }

    if (showIdentPin) {
        ReadPin(*_card, "02");
        SetShown({lAuthPin, leAuthPin, lAuthPinStatus, lAuthPinConf, leAuthPinConf}, true);
        Watch(leAuthPin);
        Watch(leAuthPinConf);
        Bind(leAuthPin, leAuthPinConf, lAuthPinStatus, "02");
    } else {
        SetShown({lAuthPin, leAuthPin, lAuthPinStatus, lAuthPinConf, leAuthPinConf}, false);
    }

    SetUpChosenRow(showSignPin, "01", {lSignPin, lSignPinConf, lSignPinLine}, leSignPin, leSignPinConf,
                   lSignPinStatus);
    SetUpChosenRow(showPuk, "05", {lPuk, lPukConf, lPukLine}, lePuk, lePukConf, lPukStatus);
    Run();
}

// Sets up a row the holder may or may not have to fill in. A hidden row is neither read nor bound,
// and ApplyOkRule passes over it; DoActivateCard later sees from the hidden field that no value
// was chosen.
void QPinDialog::SetUpChosenRow(bool shown, const std::string& pinId, std::initializer_list<QWidget*> captions,
                                QLineEdit* field, QLineEdit* confirmation, QLabel* status)
{
    if (shown)
        ReadPin(*_card, pinId);
    for (QWidget* widget : captions)
        widget->setVisible(shown);
    SetShown({field, confirmation, status}, shown);
    if (!shown)
        return;
    ValidateInput(field, confirmation, status, pinId);
    Watch(field);
    Watch(confirmation);
    Bind(field, confirmation, status, pinId);
}

// The form's current-PIN row is used for the new PIN here, without a confirmation; DoUnlockCard
// reads it from that same field.
void QPinDialog::ExecUnlockCard(std::shared_ptr<Card> card)
{
    SetCard(std::move(card));
    setWindowTitle(tr("Card Unlock"));
    lCurrentPin->setText(tr("New PIN"));
    OnOk([this] { DoUnlockCard(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    SetShown({lAdminPin, leAdminPin, lAdminPinStatus, lAdminPinConf, leAdminPinConf, lAdminPinLine}, false);
    ValidateInput(leCurrentPin, nullptr, lCurrentPinStatus, "02");
    Bind(leCurrentPin, nullptr, lCurrentPinStatus, "02");
    Watch(leCurrentPin);
    SetShown({lAuthPin, leAuthPin, lAuthPinStatus, lAuthPinConf, leAuthPinConf, lAuthPinLine, lSignPin, leSignPin,
              lSignPinStatus, lSignPinConf, leSignPinConf, lSignPinLine, lPuk, lePuk, lPukStatus, lPukConf,
              lePukConf, lPukLine},
             false);
    Run();
}

void QPinDialog::ExecChangePin(std::shared_ptr<Card> card, const std::string& pinId)
{
    SetCard(std::move(card));
    _pinId = pinId;
    // Has to be set before the rows are validated, as it makes a new value equal to the current
    // one invalid.
    _checkDifferent = true;
    if (pinId == "01" || pinId == "02" || pinId == "03") {
        if (pinId == "01")
            setWindowTitle(tr("Signature PIN Change"));
        else if (pinId == "03")
            setWindowTitle(tr("Admin PIN Change"));
        else
            setWindowTitle(HasIdentificationPin(*_card) ? tr("Identification PIN Change") : tr("User PIN Change"));
        lAuthPin->setText(tr("New PIN"));
        OnOk([this] { DoChangePin(_pinId); });
    } else if (pinId == "05") {
        setWindowTitle(tr("PUK Change"));
        lCurrentPin->setText(tr("Current PUK"));
        lAuthPin->setText(tr("New PUK"));
        lAuthPinConf->setText(tr("PUK Confirmation"));
        OnOk([this] { DoChangePuk(_pinId); });
    }
    // Current and new value belong to the same object, so both rows are checked against the same
    // length limits.
    RunWithCurrentAndNewRows(_pinId, _pinId);
}

void QPinDialog::ExecUnlockPin(std::shared_ptr<Card> card, const std::string& pinId, const std::string& puk)
{
    SetCard(std::move(card));
    _pinId = pinId;
    _pukObjectId = puk;
    lCurrentPin->setText(tr("PUK"));
    if (pinId == "01" || pinId == "02") {
        setWindowTitle(pinId == "01" ? tr("Signature PIN Unlock") : tr("Identification PIN Unlock"));
        lAuthPin->setText(tr("New PIN"));
        OnOk([this] { DoUnlockPin(_pinId); });
    }
    // The first row is checked against the limits of the PUK object, the second against those of
    // the PIN to be unlocked.
    RunWithCurrentAndNewRows(_pukObjectId, _pinId);
}

// Shared by change and unlock: one row for the value that authorises, one with confirmation for
// the new value. The first validation is called directly, so a failed read of the limits reaches
// the caller of the Exec method; later ones go through ValidateLive, which catches it.
void QPinDialog::RunWithCurrentAndNewRows(const std::string& currentId, const std::string& newId)
{
    Watch(leAuthPin);
    Watch(leAuthPinConf);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    ValidateInput(leCurrentPin, nullptr, lCurrentPinStatus, currentId);
    Bind(leCurrentPin, nullptr, lCurrentPinStatus, currentId);
    Watch(leCurrentPin);
    ValidateInput(leAuthPin, leAuthPinConf, lAuthPinStatus, newId);
    Bind(leAuthPin, leAuthPinConf, lAuthPinStatus, newId);
    SetShown({lAdminPin, leAdminPin, lAdminPinStatus, lAdminPinConf, leAdminPinConf, lAdminPinLine, lSignPin,
              leSignPin, lSignPinStatus, lSignPinConf, leSignPinConf, lSignPinLine, lPuk, lePuk, lPukStatus, lPukConf,
              lePukConf, lPukLine},
             false);
    Run();
}

// Judges one row and records the result in its bit of _validFields. The limits come from the PIN
// object on the card, so this can throw. Called for the current PIN, it also sets off the checks
// of the new-value rows that depend on it.
void QPinDialog::ValidateInput(QLineEdit* field, QLineEdit* confirmation, QLabel* status, const std::string& pinId)
{
    // A locked field holds nothing to check: the card has its PIN.
    if ((_lockedFields & FieldBit(field)) != 0) {
        ApplyOkRule();
        return;
    }
    const std::shared_ptr<Pin> pin = ReadPin(*_card, pinId);
    const int min = pin->MinLength ? *pin->MinLength : 0;
    const int max = pin->MaxLength ? *pin->MaxLength : 0;
    const QString text = field->text();
    const int n = static_cast<int>(text.size());
    // A PIN of minimum length 10 is entered with exactly that many characters,
    // and the text says so.
    const bool exact = min == 10;

    if (_showRules) {
        const bool confirmed = confirmation != nullptr;
        SetShown({lDifferent, lDifferentIcon}, _checkDifferent && confirmed);
        SetShown({lConfirmed, lConfirmedIcon}, confirmed);
        if (exact) {
            lExact->setText(tr("Must contain exact %1 characters").arg(min));
            // lMinimumIcon is left alone because it then shows the outcome of the exact rule.
            SetShown({lMinimum, lMaximum, lMaximumIcon}, false);
            lExact->show();
        } else {
            lMinimum->setText(tr("Must contain at least %1 characters").arg(min));
            lMaximum->setText(tr("Must contain maximum %1 characters").arg(max));
            SetShown({lMinimum, lMaximum, lMaximumIcon}, true);
            lExact->hide();
        }
    }

    const bool shortEnough = n <= max;
    // With limits 6 and 8, lengths 6 to 8 pass and 5 or 9 fail. With a minimum of 10, just 10
    // passes and the maximum plays no part.
    const bool lengthPassed = exact ? n == min : n >= min && shortEnough;
    ShowOutcome(lMinimumIcon, exact ? n == min : n >= min);
    ShowOutcome(lMaximumIcon, shortEnough);

    bool differentPassed = true;
    // Rows without a confirmation take no new value, so they are not compared; this also keeps the
    // current PIN from being compared with itself.
    if (_checkDifferent && confirmation != nullptr)
        differentPassed = text != leCurrentPin->text();
    ShowOutcome(lDifferentIcon, differentPassed);

    if (_checkDifferent && field == leCurrentPin) {
        // The new values must differ from this one: the other rows are checked
        // again, without taking the Validation group over.
        _showRules = false;
        // The flag comes back when this block is left, also by an exception; otherwise the rule
        // labels would stay frozen for every later check.
        struct Restore
        {
            ~Restore() { _showRules = true; }
        } restore;
        // The bound handlers run within the emit, so each row's bit is up to date afterwards. They
        // validate fields other than leCurrentPin, so the nesting ends after one level.
        for (QLineEdit* other : {leAuthPin, leSignPin, leAdminPin, lePuk}) {
            if (!other->isHidden())
                emit other->textChanged(other->text());
        }
    }

    const bool confirmationPassed = confirmation == nullptr || confirmation->text() == text;
    ShowOutcome(lConfirmedIcon, confirmationPassed);

    // A text that passes is plain ASCII, so the characters counted in n are also the bytes that
    // PinText sends to the card.
    const bool codingPassed = OnlyDigitsAndLetters(text);
    ShowOutcome(lCodingIcon, codingPassed);

    const uint8_t bit = FieldBit(field);
    const bool valid = lengthPassed && differentPassed && confirmationPassed && codingPassed;
    ShowOutcome(status, valid);
    _validFields = valid ? (_validFields | bit) : (_validFields & ~bit);
    ApplyOkRule();
}

// The form used by signal handlers: Qt does not support exceptions leaving a slot, so a card that
// cannot be read ends up as an invalid row and a log entry.
void QPinDialog::ValidateLive(QLineEdit* field, QLineEdit* confirmation, QLabel* status, const std::string& pinId)
{
    try {
        ValidateInput(field, confirmation, status, pinId);
        return;
    } catch (const std::exception& e) {
        LogFailure("Reading the PIN object's limits", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Error, "Reading the PIN object's limits failed.");
    }
    // Without the limits the field cannot be valid.
    ShowOutcome(status, false);
    _validFields &= ~FieldBit(field);
    ApplyOkRule();
}

// One bit per row, shared by _validFields, _lockedFields and _writtenFields. Anything not named
// falls to 0x10, the PUK row's bit, so pass the row's value field and not its confirmation.
uint8_t QPinDialog::FieldBit(const QLineEdit* field) const
{
    return field == leCurrentPin ? 0x01
           : field == leSignPin  ? 0x02
           : field == leAuthPin  ? 0x04
           : field == leAdminPin ? 0x08
                                 : 0x10;
}

// With just the current and the new row shown, Ok needs bits 0x01 and 0x04, so _validFields 0x05
// enables it and 0x01 does not. isHidden is asked because it also answers rightly before the
// dialog is on screen, when isVisible is false for every field.
void QPinDialog::ApplyOkRule()
{
    bool enabled = true;
    for (const QLineEdit* field : {leCurrentPin, leSignPin, leAuthPin, leAdminPin, lePuk}) {
        if (!field->isHidden() && (_validFields & FieldBit(field)) == 0)
            enabled = false;
    }
    bOk->setEnabled(enabled);
}

bool QPinDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field == nullptr)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        field->selectAll();
        // A click that focuses the field goes on to place the cursor: its
        // press (or its release, which ends a press on selected text)
        // deselects, so the click selects again once it is handled.
        _selectAfterClick = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason ? field : nullptr;
        break;
    case QEvent::MouseButtonRelease:
        if (field == _selectAfterClick) {
            _selectAfterClick = nullptr;
            // Queued, because the filter runs before the field handles the release; selecting at
            // once would be undone by that handling.
            QMetaObject::invokeMethod(field, &QLineEdit::selectAll, Qt::QueuedConnection);
        }
        break;
    case QEvent::FocusOut:
        if (field == _selectAfterClick)
            _selectAfterClick = nullptr;
        break;
    default:
        break;
    }
    // The filter just observes: returning false lets the field process the event as usual.
    return false;
}

// ---------------------------------------------------------------- operations

namespace {

std::shared_ptr<AppletStatus> ReadAppletStatus(Card& card)
{
    std::shared_ptr<AppletStatus> status = card.Get<AppletStatus>("", ReadBehaviour::CacheAndCard);
    if (!status)
        throw TerminalException(ErrorCode::InvalidResponse, "Invalid applet status.", "");
    return status;
}

// The value a PIN object carries for its update; wiped and dropped on every way out.
class PinValue
{
public:
    PinValue(Pin& pin, const std::string& text)
        : _pin(pin)
    {
        _pin.Value = std::make_unique<std::vector<uint8_t>>(text.begin(), text.end());
    }
    ~PinValue()
    {
        if (_pin.Value) {
            WipeBytes(*_pin.Value);
            _pin.Value.reset();
        }
    }
    PinValue(const PinValue&) = delete;
    PinValue& operator=(const PinValue&) = delete;

private:
    Pin& _pin;
};

} // namespace

// Hands a failure back instead of throwing it, so callers can decide on messages and retries. The
// bracket is destroyed before the return on either way out, and no message box opens while it is
// held.
std::exception_ptr QPinDialog::RunOnCard(SecureChannelType type, const std::function<void()>& commands)
{
    try {
        CardBracket bracket(_card);
        bracket.Open(type);
        commands();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString QPinDialog::GeneralFailureText()
{
    return tr("Please try the action again.\nIf the error persist please contact your System Administrator.");
}

void QPinDialog::ShowFailure(const QString& headline, const QString& detail)
{
    QMessageBox::critical(this, tr("Error"), ErrorParagraphs(headline, detail), QMessageBox::Ok);
}

void QPinDialog::ShowSuccess(const QString& text)
{
    QMessageBox::information(this, tr("Information"), text, QMessageBox::Ok);
}

// Expects the dialog disabled and either closes it or enables it again. With 2 tries left the box
// says "Remaining 2 tries." and the operator can try again; with 0 the dialog closes as accepted,
// although the operation failed. A failure of another kind leaves the dialog open.
void QPinDialog::FinishPinOperation(const char* operation, std::exception_ptr failure, const QString& success,
                                    const QString& headline, const QString& wrongPin)
{
    if (!failure) {
        ShowSuccess(success);
        accept();
        return;
    }
    LogFailure(operation, failure);
    const std::optional<int> tries = WrongPinTries(failure);
    if (!tries) {
        ShowFailure(headline, GeneralFailureText());
        setEnabled(true);
        return;
    }
    ShowFailure(headline, wrongPin.arg(*tries));
    // No tries left: the dialog has nothing more to offer; the window shows the blocked PIN.
    if (*tries == 0) {
        accept();
        return;
    }
    setEnabled(true);
}

// The PIN copies are made within the commands, so they are wiped as soon as the card work ends and
// are gone before a message box waits for the operator.
void QPinDialog::ChangeValue(const std::string& pinId, const char* operation, const QString& success,
                             const QString& headline, const QString& wrongPin)
{
    setEnabled(false);
    const std::exception_ptr failure = RunOnCard(SecureChannelType::Local, [this, &pinId] {
        const std::shared_ptr<Pin> pin = ReadPin(*_card, pinId);
        const PinText current(leCurrentPin);
        const PinText chosen(leAuthPin);
        pin->Change(current.Text(), chosen.Text());
    });
    FinishPinOperation(operation, failure, success, headline, wrongPin);
}

void QPinDialog::DoChangePin(std::string pinId)
{
    ChangeValue(pinId, "Change of PIN", tr("The PIN has been changed successfully."), tr("Change of PIN failed."),
                tr("The current PIN value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::DoChangePuk(std::string pinId)
{
    ChangeValue(pinId, "Change of PUK", tr("The PUK has been changed successfully."), tr("Change of PUK failed."),
                tr("The current PUK value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::DoUnlockPin(std::string pinId)
{
    setEnabled(false);
    const std::exception_ptr failure = RunOnCard(SecureChannelType::Local, [this, &pinId] {
        {
            const PinText puk(leCurrentPin);
            ReadPin(*_card, "05")->Verify(puk.Text());
        }
        const PinText chosen(leAuthPin);
        ReadPin(*_card, pinId)->ResetRetryCounter(chosen.Text());
    });
    FinishPinOperation("PIN unlock", failure, tr("The PIN has been unlocked successfully."), tr("PIN unlock failed."),
                       tr("The PUK value is not correct.\nRemaining %1 tries."));
}

// Puts the card back to not activated with a new PIN "02", over a remote channel, unlike the other
// operations here. No old PIN or PUK is asked for, so every failure gets the general text.
void QPinDialog::DoUnlockCard()
{
    setEnabled(false);
    const std::exception_ptr failure = RunOnCard(SecureChannelType::Remote, [this] {
        const std::shared_ptr<Pin> identPin = ReadPin(*_card, "02");
        const std::shared_ptr<AppletStatus> status = ReadAppletStatus(*_card);
        if (status->GetStatus() != AppletStatus::NotActivated)
            status->SetStatus(AppletStatus::NotActivated);
        {
            const PinText chosen(leCurrentPin);
            // Declared after identPin and chosen, so it is destroyed first and clears the object's
            // value while the object still exists.
            const PinValue value(*identPin, chosen.Text());
            _card->CallAction<ActionType::Update, Pin>(identPin);
        }
        if (status->GetStatus() != AppletStatus::NotActivated)
            throw TerminalException(ErrorCode::InvalidOperation, "Card state not valid", "");
    });
    if (!failure) {
        ShowSuccess(tr("The card has been successfully unlocked."));
        accept();
        return;
    }
    LogFailure("Card unlock", failure);
    ShowFailure(tr("Card unlock failed."), GeneralFailureText());
    setEnabled(true);
}

// A failure for a shown field goes to the caller and stops the activation. For a hidden field it
// is just logged, and the caller then marks the field as written, so it is not tried again on the
// next Ok.
void QPinDialog::ResetForActivation(const std::string& pinId, const QLineEdit* field)
{
    if (!field->isHidden()) {
        const std::shared_ptr<Pin> pin = ReadPin(*_card, pinId);
        const PinText chosen(field);
        pin->ResetRetryCounter(chosen.Text());
        return;
    }
    // A PIN the holder does not choose gets blanks of its whole length; a card
    // without it is activated all the same.
    try {
        const std::shared_ptr<Pin> pin = ReadPin(*_card, pinId);
        pin->ResetRetryCounter(std::string(pin->MaxLength ? *pin->MaxLength : 0, ' '));
    } catch (const std::exception& e) {
        LogFailure("Resetting a PIN the holder does not choose", e);
    }
}

// Can be resumed: _writtenFields remembers which values the card has already taken. If "02" and
// "01" are written and "05" fails, it holds 0x06, and the next Ok skips those two, verifies "02"
// again and goes on with "05".
void QPinDialog::DoActivateCard()
{
    setEnabled(false);
    // The tries left after the card refused the initial PIN, when it did.
    std::optional<int> initialPinTries;
    const std::exception_ptr failure = RunOnCard(SecureChannelType::Local, [this, &initialPinTries] {
        const std::shared_ptr<Pin> identPin = ReadPin(*_card, "02");
        if ((_writtenFields & FieldBit(leAuthPin)) == 0) {
            const PinText initial(leCurrentPin);
            const PinText chosen(leAuthPin);
            try {
                identPin->Change(initial.Text(), chosen.Text());
            } catch (const TerminalException& e) {
                // Noted just for Change, where the initial PIN is presented. A refusal by the
                // later Verify is not about the initial PIN and takes the general path below.
                if (e.GetCode() == static_cast<int>(ErrorCode::PinVerificationFailed))
                    initialPinTries = RemainingTries(e);
                throw;
            }
            // Kept for later attempts, because ShowWrittenRows empties the field. It is stored
            // before the bit is set, so a set bit means the value is there for Verify.
            _writtenIdentPin = SecretBuffer::FromText(chosen.Text());
            _writtenFields |= FieldBit(leAuthPin);
        }
        {
            std::string written(_writtenIdentPin.View().begin(), _writtenIdentPin.View().end());
            // Being declared after the string, this is destroyed before it and wipes it while it
            // is still alive, also when Verify throws.
            const struct Wipe
            {
                std::string& text;
                ~Wipe() { WipeBytes(text); }
            } wipe{written};
            identPin->Verify(written);
        }
        for (const auto& [pinId, field] : {std::pair{"01", leSignPin}, std::pair{"05", lePuk}}) {
            if ((_writtenFields & FieldBit(field)) != 0)
                continue;
            ResetForActivation(pinId, field);
            _writtenFields |= FieldBit(field);
        }
        // The status comes last, so a failure in an earlier step leaves it unchanged and the
        // activation can be resumed.
        ReadAppletStatus(*_card)->SetStatus(AppletStatus::Activated);
    });
    if (!failure) {
        accept();
        return;
    }
    LogFailure("Card activation", failure);
    const QString headline = tr("Card activation failed.");
    if (!initialPinTries) {
        // Some values may already be on the card; their rows are locked before the box opens, so
        // the next Ok carries on with the rest.
        ShowWrittenRows();
        ShowFailure(headline, GeneralFailureText());
        setEnabled(true);
        return;
    }
    // A refused initial PIN means that nothing has been written yet, so there are no rows to lock
    // and the same form can be tried again.
    if (*initialPinTries > 0) {
        ShowFailure(headline, tr("The initial PIN value is not correct.\nRemaining %1 tries.").arg(*initialPinTries));
        setEnabled(true);
        return;
    }
    ShowFailure(headline, tr("The initial PIN value is not correct.\nYou have reached maximum tries limit. The card "
                             "will be locked."));
    // The initial PIN can no longer be presented: every PIN of the card is
    // blocked, unless the card went while the box was open.
    if (!CardIsChosen()) {
        reject();
        return;
    }
    try {
        CardBracket bracket(_card);
        bracket.Open(SecureChannelType::Local);
        ExhaustPinTries(*_card);
    } catch (const std::exception& e) {
        LogFailure("Locking the card", e);
    }
    reject();
}

// Clearing sets off the row's validation, so the row's bit in _lockedFields must be set
// beforehand. The field is disabled on its own account and stays so when the whole dialog is
// enabled again.
void QPinDialog::LockField(QLineEdit* field, const QString& shown)
{
    field->clear();
    field->setPlaceholderText(shown);
    field->setEnabled(false);
}

// Shows how far an interrupted activation has come. With _writtenFields 0x06 and all three rows
// shown, the identification and signature rows are locked and listed as set, while the PUK and the
// activation itself are listed as left. Hidden rows appear in neither list.
void QPinDialog::ShowWrittenRows()
{
    if (_writtenFields == 0)
        return;
    // The initial PIN has served once the identification PIN has replaced it.
    if ((_writtenFields & FieldBit(leAuthPin)) != 0 && (_lockedFields & FieldBit(leCurrentPin)) == 0) {
        // Locked before its text goes, whose removal then validates nothing.
        _lockedFields |= FieldBit(leCurrentPin);
        LockField(leCurrentPin, tr("Used"));
        ShowOutcome(lCurrentPinStatus, true);
        // ValidateInput returns early for a locked field and no longer computes this bit, so it is
        // set here to let Ok be enabled.
        _validFields |= FieldBit(leCurrentPin);
    }
    const struct
    {
        QLineEdit* field;
        QLineEdit* confirmation;
        QLabel* status;
        QLabel* caption;
    } rows[] = {{leAuthPin, leAuthPinConf, lAuthPinStatus, lAuthPin},
                {leSignPin, leSignPinConf, lSignPinStatus, lSignPin},
                {lePuk, lePukConf, lPukStatus, lPuk}};
    QStringList set, left;
    for (const auto& row : rows) {
        if (row.field->isHidden())
            continue;
        const uint8_t bit = FieldBit(row.field);
        if ((_writtenFields & bit) == 0) {
            left << row.caption->text();
            continue;
        }
        set << row.caption->text();
        // Rows locked after an earlier failure are still listed, but not locked a second time.
        if ((_lockedFields & bit) != 0)
            continue;
        _lockedFields |= bit;
        LockField(row.confirmation, tr("Set on the card"));
        LockField(row.field, tr("Set on the card"));
        ShowOutcome(row.status, true);
        _validFields |= bit;
    }
    // Always left over, because this method runs just after an attempt that failed before the
    // activation was complete.
    left << tr("card activation");
    // Made at the first interruption, in a new row below the form; later ones just replace its
    // text. mainFrame owns it.
    if (_activationProgress == nullptr) {
        _activationProgress = new QLabel(mainFrame);
        _activationProgress->setObjectName("lActivationProgress");
        _activationProgress->setWordWrap(true);
        gridLayout_2->addWidget(_activationProgress, gridLayout_2->rowCount(), 0, 1, 3);
    }
    _activationProgress->setText(tr("Set on the card: %1.").arg(set.join(", ")) + "\n"
                                 + tr("Left to do: %1. Press Ok to go on.").arg(left.join(", ")));
    ApplyOkRule();
}
