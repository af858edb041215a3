// The card's profile in the window: the display name, the holder-data fields
// and group titles of its card type and the PIN actions the type offers; and
// the PIN groups filled from the card's PIN objects.

#include "Velmoro.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <initializer_list>
#include <stdexcept>

#include "WidgetCalls.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"

using namespace Zor::Middleware::Terminal;

namespace {

// Whether the card accepts the selection of its portrait file (a card
// command); false on any failure.
bool HasPortraitFile(const std::shared_ptr<Terminal::Card>& card)
{
    // Without a card no command is sent and the answer is plain false, so the caller simply leaves
    // the picture frame hidden.
    if (!card)
        return false;
    try {
        return card->CallAction<ActionType::Unknown, FilePicture>(std::string());
    } catch (...) {
        return false;
    }
}

// Taking QWidget pointers lets one call mix captions, edits and frames. Each pointer is used
// unchecked, so none may be null.
void ShowAll(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* widget : widgets)
        widget->show();
}

} // namespace

// Works in two passes: first everything a profile can show is hidden and the titles go back to
// their defaults, then one branch shows what its card type has. The branches hide nothing
// themselves, so whatever a new branch turns on must also be reset in the first pass, or it would
// linger from the previous card. Widgets are touched directly, so this must run on the GUI thread,
// as it does in LoadData before the task starts.
void Velmoro::SetProfile(QString profile)
{
    const std::shared_ptr<Terminal::Card> card = _card;

    _ui.lProfileName->setText(QString());
    // A name that is not empty but matches no branch below leaves the profile name blank and the
    // holder data hidden.
    if (profile.isEmpty())
        _ui.lProfileName->setText(tr("Unknown Card"));
    _ui.lProfileImage->hide();
    // Only a starting state: LoadData later shows the frame if the portrait file can be read and
    // hides it if not, whatever the branch chose.
    _ui.framePicture->hide();

    // Every field and caption of the holder data (labels and lines are frames too).
    for (QFrame* frame : _ui.frameUserData->findChildren<QFrame*>())
        frame->hide();
    // QLineEdit and QDateEdit do not derive from QFrame, so the loop over frames misses them.
    for (QLineEdit* edit : _ui.frameUserData->findChildren<QLineEdit*>())
        edit->hide();
    for (QDateEdit* edit : _ui.frameUserData->findChildren<QDateEdit*>())
        edit->hide();

    // The certificate view enables the buttons the card allows.
    for (QPushButton* button : _ui.frameCertificates->findChildren<QPushButton*>())
        button->setEnabled(false);
    _ui.bAuthCertDelete->hide();
    _ui.bSignCertDelete->hide();
    _ui.bAddCertDelete->hide();

    // These six are hidden and shown as a group. The general change action stays outside it
    // because two card types offer that one in place of the separate PIN actions.
    QAction* const pinActions[] = {_ui.actionActivateCard,  _ui.actionChangeIdentPin, _ui.actionUnlockIdentPin,
                                   _ui.actionChangeSignPin, _ui.actionUnlockSignPin,  _ui.actionChangePuk};
    for (QAction* action : pinActions)
        action->setVisible(false);
    _ui.actionChangePin->setVisible(false);
    _ui.actionChangeAdminPin->setVisible(false);

    // Some branches replace these titles, so the defaults must be set before a branch is chosen.
    _ui.gbAuthCert->setTitle(tr("Authentication Certificate"));
    _ui.gbSignCert->setTitle(tr("Signature Certificate"));
    _ui.gbAddCert->setTitle(tr("Additional Certificate"));
    _ui.gbAuthPin->setTitle(tr("User PIN"));
    _ui.lReferenceNumberTitle->setText(tr("Reference Number"));

    const auto showNames = [this] {
        ShowAll({_ui.lFirstNameTitle, _ui.leFirstName, _ui.lLastNameTitle, _ui.leLastName});
    };
    const auto showBirthDateAndGender = [this] {
        ShowAll({_ui.lBirthDateTitle, _ui.leBirthDate, _ui.lGenderTitle, _ui.leGender});
    };
    const auto showOib = [this] { ShowAll({_ui.lOibTitle, _ui.leOib}); };
    const auto showNationality = [this] { ShowAll({_ui.lNationalityTitle, _ui.leNationality}); };
    const auto showReferenceNumber = [this](const QString& title) {
        _ui.lReferenceNumberTitle->setText(title);
        ShowAll({_ui.lReferenceNumberTitle, _ui.leReferenceNumber});
    };
    const auto showAdditional = [this] { ShowAll({_ui.lAdditionalTitle, _ui.leAdditional}); };
    const auto showPinActions = [&pinActions] {
        for (QAction* action : pinActions)
            action->setVisible(true);
    };
    const auto identificationTitle = [this] { _ui.gbAuthCert->setTitle(tr("Identification Certificate")); };

    // The generation comes first: a second-generation card gets its own
    // profile whatever its class name.
    if (card && card->GetGeneration() == 2) {
        // The name comes from the card here, replacing the "Unknown Card" text if the class name
        // was empty. Residence, additional data and portrait stay hidden until LoadData finds them
        // on the card.
        _ui.lProfileName->setText(QString::fromStdString(card->GetDisplayName()));
        showNames();
        showBirthDateAndGender();
        showOib();
        showNationality();
        _ui.line->show();
        identificationTitle();
        showPinActions();
    } else if (profile == "ZorEidCard") {
        _ui.lProfileName->setText(tr("ZOR eID Card"));
        showNames();
        showBirthDateAndGender();
        showOib();
        ShowAll({_ui.lResidenceTitle, _ui.leResidence});
        showNationality();
        ShowAll({_ui.line, _ui.framePicture});
        identificationTitle();
        showPinActions();
    } else if (profile == "ZebCorporateCard") {
        _ui.lProfileName->setText(tr("eZEB Card"));
        showNames();
        showBirthDateAndGender();
        showOib();
        showNationality();
        showReferenceNumber(tr("Member Number"));
        ShowAll({_ui.line, _ui.framePicture});
        showAdditional();
        identificationTitle();
        showPinActions();
    } else if (profile == "YarvCorporateCard") {
        _ui.lProfileName->setText(tr("Pravenna Card"));
        showNames();
        showBirthDateAndGender();
        showOib();
        showNationality();
        _ui.line->show();
        // Not every card of this type has a portrait file.
        if (HasPortraitFile(card))
            _ui.framePicture->show();
        showAdditional();
        identificationTitle();
        showPinActions();
    } else if (profile == "FennCorporateCard") {
        _ui.lProfileName->setText(tr("FENN Corporate Card"));
        _ui.lProfileImage->show();
        showNames();
        showOib();
        _ui.line->show();
        // Only the title differs: the group is still the one LoadData fills as "SignCert".
        _ui.gbSignCert->setTitle(tr("Encryption Certificate"));
        _ui.actionActivateCard->setVisible(true);
        _ui.actionChangePin->setVisible(true);
    } else if (profile == "ZorEidHealthCard") {
        _ui.lProfileName->setText(tr("ZOR eID Health Card"));
        showNames();
        showOib();
        _ui.line->show();
        showReferenceNumber(tr("MBO"));
        _ui.actionActivateCard->setVisible(true);
        _ui.actionChangePin->setVisible(true);
        // LoadData clears this flag before calling SetProfile and hands it to LoadCertificate
        // afterwards, so the call must stay between the two.
        _addCertImportEnabled = true;
    } else if (profile == "ZorEidBaseCard") {
        // Shows all the holder-data fields but offers no PIN action.
        for (QFrame* frame : _ui.frameUserData->findChildren<QFrame*>())
            frame->show();
        for (QLineEdit* edit : _ui.frameUserData->findChildren<QLineEdit*>())
            edit->show();
        for (QDateEdit* edit : _ui.frameUserData->findChildren<QDateEdit*>())
            edit->show();
    }
}

// Runs on LoadData's pool thread, so widgets are only looked up here and changed through
// WidgetCall. The descriptor builds the widget names: "Puk" gives the group "gbPuk" and boxes such
// as "sbPukRemTries".
void Velmoro::LoadPin(QString id, QString descriptor)
{
    auto* group = _ui.tabPins->findChild<QGroupBox*>("gb" + descriptor);
    if (group == nullptr)
        return;
    try {
        const std::shared_ptr<Terminal::Card> card = _card;
        // Thrown only to reach the catch below, so a missing card ends like a missing PIN object.
        if (!card)
            throw std::runtime_error("no card");
        const std::shared_ptr<Pin> pin = card->Get<Pin>(id.toStdString(), ReadBehaviour::CacheAndCard);
        if (!pin)
            throw std::runtime_error("no PIN object");
        // If a later step fails, the hide in the catch block follows this call and wins.
        WidgetCall(group, "show");
        // The two lengths may be absent and then show as 0.
        const std::pair<const char*, int> values[] = {
            {"MinLength", pin->MinLength ? *pin->MinLength : 0},
            {"MaxLength", pin->MaxLength ? *pin->MaxLength : 0},
            {"MaxTries", pin->MaxTries},
            {"RemTries", pin->RemainingTries},
        };
        for (const auto& [suffix, value] : values) {
            auto* box = group->findChild<QSpinBox*>("sb" + descriptor + suffix);
            if (box == nullptr)
                throw std::runtime_error("no spin box");
            WidgetCall(box, "setValue", value);
        }
    } catch (...) {
        // A PIN object this card does not have (or cannot give now) only hides its group.
        WidgetCall(group, "hide");
        return;
    }
    // Reached only once all four values are passed on. LoadData reads these flags right after each
    // call to set its check boxes; "03" has none.
    if (id == "01")
        _hasSignPin = true;
    else if (id == "02")
        _hasIdentPin = true;
    else if (id == "05")
        _hasPuk = true;
}
