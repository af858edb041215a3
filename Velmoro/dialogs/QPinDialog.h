#pragma once

#include <QDialog>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Terminal/card/Card.h"
#include "Terminal/card/SecureChannelType.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "ui_PinDialog.h"

class QLabel;
class QLineEdit;

// The modal dialog in which the holder enters PINs and the PUK. One mode sets
// it up (activation, card unlock, change, unblock) and runs it; every
// keystroke is checked against the limits of the card's PIN object and the
// input rules, shown in the "Validation" group, and OK is enabled only while
// every shown field passes. OK runs the operation on the card inside the
// dialog; the caller reads result(): Accepted when the operation completed
// (and, as for the change and unblock, when a wrong PIN used up the last
// try), Rejected after Cancel or after the lock that follows an exhausted
// initial PIN, CardChanged when the card was no longer the chosen one. The PIN texts go to the card alone: they are never logged or
// shown, and the copies the dialog makes for the card are wiped once sent.
class QPinDialog : public QDialog, public Ui::PinDialog
{
    Q_OBJECT

public:
    explicit QPinDialog(QWidget* parent = nullptr);
    ~QPinDialog() override;

    // The result when OK found the card no longer the one the user chose:
    // nothing was sent to any card.
    static constexpr int CardChanged = 2;
    // Asked before each card operation of the dialog: whether its card is
    // still the one the user chose. None: it always is.
    void SetCardCheck(std::function<bool()> isChosen);

    // Each mode fails before the dialog is shown with what reading a PIN
    // object throws (and -13 for an empty card); otherwise it returns when
    // the dialog closes.
    void ExecActivateCard(std::shared_ptr<Zor::Middleware::Terminal::Card> card, bool showIdentPin, bool showSignPin,
                          bool showPuk, const std::string& initialPin);
    void ExecUnlockCard(std::shared_ptr<Zor::Middleware::Terminal::Card> card);
    void ExecChangePin(std::shared_ptr<Zor::Middleware::Terminal::Card> card, const std::string& pinId);
    void ExecUnlockPin(std::shared_ptr<Zor::Middleware::Terminal::Card> card, const std::string& pinId,
                       const std::string& puk);

    // A watched line edit that receives the focus selects its text, which
    // re-validates it, also when a mouse click gave it the focus; the event
    // goes on.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Checks one field against the limits of its PIN object and the rules,
    // shows the outcome and decides OK. Throws what reading the object throws.
    void ValidateInput(QLineEdit* field, QLineEdit* confirmation, QLabel* status, const std::string& pinId);
    // The same from a signal: a failure to read the object leaves the field invalid.
    void ValidateLive(QLineEdit* field, QLineEdit* confirmation, QLabel* status, const std::string& pinId);
    // Edits and selections of the row's fields validate its main field.
    void Bind(QLineEdit* field, QLineEdit* confirmation, QLabel* status, const std::string& pinId);
    void Watch(QLineEdit* field);
    // The bit of _validFields that stands for the field.
    uint8_t FieldBit(const QLineEdit* field) const;
    void ApplyOkRule();
    void SetCard(std::shared_ptr<Zor::Middleware::Terminal::Card> card);
    bool CardIsChosen() const;
    // OK runs the operation while the card is the chosen one, and closes the
    // dialog with CardChanged otherwise.
    void OnOk(std::function<void()> operation);
    // An activation row the holder chooses a value in (signature PIN, PUK):
    // shown, checked once, watched and bound, or hidden.
    void SetUpChosenRow(bool shown, const std::string& pinId, std::initializer_list<QWidget*> captions,
                        QLineEdit* field, QLineEdit* confirmation, QLabel* status);
    // Shrinks the dialog to its height and runs it modally.
    void Run();
    // The rest of the change and unblock modes: the current row checked
    // against currentId, the new row against newId, every other row hidden;
    // then the dialog runs.
    void RunWithCurrentAndNewRows(const std::string& currentId, const std::string& newId);

    // Runs the commands in the card's transaction with a secure channel of
    // the type; both are closed on every way out, before any message, and a
    // failure to close is logged. Returns the failure of the commands.
    std::exception_ptr RunOnCard(Zor::Middleware::Terminal::SecureChannelType type,
                                 const std::function<void()>& commands);
    static QString GeneralFailureText();
    void ShowFailure(const QString& headline, const QString& detail);
    void ShowSuccess(const QString& text);
    // The end of a change or unblock: the success text and Accepted, or the
    // failure's text; a wrong PIN shows the tries left, and with none left
    // the dialog closes Accepted. Otherwise it is enabled for another try.
    void FinishPinOperation(const char* operation, std::exception_ptr failure, const QString& success,
                            const QString& headline, const QString& wrongPin);
    // The change and the PUK change, which differ in their texts alone.
    void ChangeValue(const std::string& pinId, const char* operation, const QString& success,
                     const QString& headline, const QString& wrongPin);
    // An activation's new value for the PIN of a shown row, or blanks for a hidden one.
    void ResetForActivation(const std::string& pinId, const QLineEdit* field);
    // After an activation failed part-way: the rows whose PIN the card holds
    // now show that it is set and are no longer edited, and the dialog says
    // what OK goes on with.
    void ShowWrittenRows();
    void LockField(QLineEdit* field, const QString& shown);

    void DoActivateCard();
    void DoUnlockCard();
    void DoChangePin(std::string pinId);
    void DoChangePuk(std::string pinId);
    void DoUnlockPin(std::string pinId);

    std::shared_ptr<Zor::Middleware::Terminal::Card> _card;
    std::function<bool()> _isChosen;
    uint8_t _validFields = 0;
    std::string _pinId;
    std::string _pukObjectId;
    bool _checkDifferent = false;
    // The fields (their bits) whose PIN an activation has written: a later
    // OK goes on with the rest and never writes them again. The
    // identification PIN written is kept to be presented again before the
    // rest, as the first OK presented it; wiped with the dialog.
    uint8_t _writtenFields = 0;
    Zor::Middleware::Terminal::SecretBuffer _writtenIdentPin;
    // Fields that can no longer be edited; they count as valid.
    uint8_t _lockedFields = 0;
    // What an activation that failed part-way has left to do; made when needed.
    QLabel* _activationProgress = nullptr;
    // The field a mouse click is focusing, until the click is over.
    QLineEdit* _selectAfterClick = nullptr;
    // Off while a re-validation pass checks the other rows: the Validation
    // group keeps showing the rules of the field being edited.
    static bool _showRules;
};
