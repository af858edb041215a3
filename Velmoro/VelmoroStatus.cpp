// The card's applet status in the basic data and what it allows in the Card
// menu; the card toolbar mirrors the visible Card menu actions.

#include "Velmoro.h"

#include <QLayout>
#include <QMenu>
#include <QScopeGuard>
#include <QSpinBox>
#include <QToolButton>

#include <utility>

#include "VelmoroLog.h"
#include "WidgetCalls.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// Turns a card's applet status into what the window offers: a text and icon, the enabled Card menu
// actions and the remaining tries of the PINs and PUK. Reading and showing are separate steps
// joined by a view: ReadCardStatus asks the card and fills it, ShowCardStatus applies it. Showing
// only ever enables actions, so DisableCardActions has to run first. The status kept in
// _cardStatus is what the next read compares against to decide whether the service's card actions
// run.
struct StatusRow
{
    const char* text;
    const char* icon;
};

// By applet status 0 to 5.
const StatusRow StatusRows[] = {
    {QT_TRANSLATE_NOOP("Velmoro", "Not Installed"), ":/Velmoro/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Velmoro", "Not Configured"), ":/Velmoro/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Velmoro", "Not Personalized"), ":/Velmoro/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Velmoro", "Not Activated"), ":/Velmoro/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Velmoro", "Activated"), ":/Velmoro/Images/Ok_16.png"},
    {QT_TRANSLATE_NOOP("Velmoro", "Locked"), ":/Velmoro/Images/Lock_16.png"},
};

void Enable(QAction* action)
{
    WidgetCall(action, "setEnabled", true);
}

} // namespace

// Set only while ExecuteCardActions runs inside ReadCardStatus, and separate for each thread. It
// points to a local of that call, so it must not be kept beyond it.
thread_local const Velmoro::RefreshedCard* Velmoro::_refreshedCard = nullptr;

// A copy of the fields a read depends on. It travels on in the view, so ShowCardStatus judges by
// the same PIN and PUK flags that decided which counters were read.
Velmoro::StatusBasis Velmoro::CurrentStatusBasis() const
{
    return {_cardStatus, _isDataLoaded, _hasIdentPin, _hasSignPin, _hasPuk};
}

void Velmoro::RefreshStatus(std::shared_ptr<Terminal::Card> card, bool checkCard)
{
    RefreshCardStatus(std::move(card), checkCard, true);
}

void Velmoro::RefreshCardStatus(std::shared_ptr<Terminal::Card> card, bool checkCard, bool mayRunCardActions)
{
    if (!card)
        return;
    // Sent to the GUI thread as two calls, not one for each action.
    GuiBatch updates;
    DisableCardActions();
    const CardStatusView view = ReadCardStatus(card, checkCard, mayRunCardActions, CurrentStatusBasis());
    // Reached only when the read succeeded; if it throws, the earlier status stays the basis for
    // the next comparison.
    _cardStatus = view.status;
    ShowCardStatus(view);
    GuiBatch::Flush();
}

Velmoro::CardStatusView Velmoro::ReadCardStatus(const std::shared_ptr<Terminal::Card>& card, bool checkCard,
                                                bool mayRunCardActions, const StatusBasis& basis)
{
    // What the caller has changed is shown before the card is waited for.
    GuiBatch::Flush();
    CardStatusView view;
    view.basis = basis;
    view.status = checkCard ? card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus()
                            : basis.shownStatus;

    // While the card view loads, the service's actions run for every card
    // that had a status before; once loaded, only when the status changed.
    const bool runCardActions = checkCard ? (basis.isDataLoaded ? view.status != basis.shownStatus
                                                                : basis.shownStatus != 0)
                                          : (!basis.isDataLoaded && basis.shownStatus != 0);
    // With data loaded and the card checked, 3 to 4 runs the actions and 4 to 4 does not. During
    // loading a shown status of 4 runs them even if unchanged, while 0, which OnReaderSelected
    // sets for a different card, does not.
    if (runCardActions && mayRunCardActions) {
        const std::shared_ptr<FileCardInfo> info = card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
        const RefreshedCard refreshed{card, view.status};
        // The outer pointer is put back even when an action throws, so nested refreshes on one
        // thread each see their own card again.
        const RefreshedCard* const outer = std::exchange(_refreshedCard, &refreshed);
        const auto restore = qScopeGuard([outer] { _refreshedCard = outer; });
        if (ExecuteCardActions(QString::fromStdString(card->GetClassName()),
                               QString::fromStdString(info ? info->CardNumber : std::string()))) {
            StatusBasis changed = basis;
            changed.shownStatus = view.status;
            // A true result means the status is read afresh from the card. Passing false for
            // mayRunCardActions limits this to one extra round.
            return ReadCardStatus(card, true, false, changed);
        }
    }

    view.secondGeneration = card->GetGeneration() == 2;
    if (view.status == AppletStatus::Activated) {
        // A PIN object that is announced by the flags but missing on the card fails the whole read
        // instead of showing a made-up count.
        const auto remainingTries = [&card](const char* id) {
            const std::shared_ptr<Pin> pin = card->Get<Pin>(id, ReadBehaviour::CacheAndCard);
            if (!pin)
                throw TerminalException(ErrorCode::InternalError, "", "");
            return int(pin->RemainingTries);
        };
        if (basis.hasIdentPin)
            view.identTries = remainingTries("02");
        if (basis.hasSignPin)
            view.signTries = remainingTries("01");
        if (basis.hasPuk)
            view.pukTries = remainingTries("05");
    }
    return view;
}

void Velmoro::DisableCardActions()
{
    for (QAction* action : _ui.menuCard->actions())
        WidgetCall(action, "setEnabled", false);
}

void Velmoro::ShowCardStatus(const CardStatusView& view)
{
    // Comes before the range check, so initialising is requested even for a status that then
    // throws.
    Enable(_ui.actionInitializeCard);

    const int status = view.status;
    // Guards the index into StatusRows, whose six rows cover exactly 0 to 5.
    if (status < 0 || status > 5)
        throw TerminalException(ErrorCode::InternalError, "", "");
    WidgetCall(_ui.lCardStatusIconText, "setText", tr(StatusRows[status].text));
    WidgetPicture(_ui.lCardStatusIcon, StatusRows[status].icon);

    const StatusBasis& has = view.basis;
    switch (status) {
    case 0:
    case 1:
    case 2:
        Enable(_ui.actionImportData);
        break;
    case 3:
        // Activation needs at least one PIN or PUK to be present.
        if (has.hasIdentPin || has.hasSignPin || has.hasPuk)
            Enable(_ui.actionActivateCard);
        Enable(view.secondGeneration ? _ui.actionUnlockCard : _ui.actionLockCard);
        break;
    case 4:
        if (has.hasIdentPin) {
            WidgetCall(_ui.sbAuthPinRemTries, "setValue", view.identTries);
            // With 2 tries left the PIN can be changed; with 0 it can only be unlocked, and
            // without a PUK neither is offered.
            if (view.identTries > 0) {
                Enable(_ui.actionChangePin);
                Enable(_ui.actionChangeIdentPin);
            } else if (has.hasPuk) {
                Enable(_ui.actionUnlockIdentPin);
            }
        }
        if (has.hasSignPin) {
            WidgetCall(_ui.sbSignPinRemTries, "setValue", view.signTries);
            if (view.signTries > 0)
                Enable(_ui.actionChangeSignPin);
            else if (has.hasPuk)
                Enable(_ui.actionUnlockSignPin);
        }
        if (has.hasPuk) {
            WidgetCall(_ui.sbPukRemTries, "setValue", view.pukTries);
            if (view.pukTries > 0)
                Enable(_ui.actionChangePuk);
        }
        Enable(_ui.actionLockCard);
        Enable(_ui.actionChangeAdminPin);
        break;
    case 5:
        Enable(_ui.actionUnlockCard);
        break;
    }
}

void Velmoro::ShowTaskCardStatus(const std::shared_ptr<Terminal::Card>& card, const CardStatusView& view)
{
    // Compared by object: a view read for a card that is no longer the current one is dropped, so
    // it cannot overwrite the status of its successor.
    if (!card || card != _card)
        return;
    DisableCardActions();
    // Stored before showing, so the next comparison uses it even when showing fails and is only
    // logged.
    _cardStatus = view.status;
    try {
        ShowCardStatus(view);
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Card status not shown:", e);
    }
}

void Velmoro::PopulateToolbar()
{
    QLayout* layout = _ui.frameCardToolbar->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so both are deleted; a null widget
        // does no harm.
        delete item->widget();
        delete item;
    }
    for (QAction* action : _ui.menuCard->actions()) {
        // Visibility is read only here, so the toolbar must be rebuilt after actions are shown or
        // hidden.
        if (action->isSeparator() || !action->isVisible())
            continue;
        SetBold(action, false);
        auto* button = new QToolButton(this);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // The button follows its action's text, icon and enabled state, so later status changes
        // need no rebuild.
        button->setDefaultAction(action);
        layout->addWidget(button);
    }
}
