// The card's applet status in the basic data and what it allows in the Card
// menu; the card toolbar mirrors the visible Card menu actions.

#include "Velmoro.h"

#include <QLayout>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>

#include "WidgetCalls.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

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

void Velmoro::RefreshStatus(std::shared_ptr<Terminal::Card> card, bool checkCard)
{
    RefreshCardStatus(std::move(card), checkCard, true);
}

void Velmoro::RefreshCardStatus(std::shared_ptr<Terminal::Card> card, bool checkCard, bool mayRunCardActions)
{
    if (!card)
        return;
    for (QAction* action : _ui.menuCard->actions())
        WidgetCall(action, "setEnabled", false);

    const int previous = _cardStatus;
    if (checkCard)
        _cardStatus = card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus();

    // While the card view loads, the service's actions run for every card
    // that had a status before; once loaded, only when the status changed.
    const bool runCardActions = checkCard ? (_isDataLoaded ? _cardStatus != previous : previous != 0)
                                          : (!_isDataLoaded && previous != 0);
    const std::shared_ptr<Terminal::Card> current = _card;
    if (runCardActions && mayRunCardActions && current) {
        const std::shared_ptr<FileCardInfo> info = current->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
        if (ExecuteCardActions(QString::fromStdString(current->GetClassName()),
                               QString::fromStdString(info ? info->CardNumber : std::string())))
            RefreshCardStatus(current, true, false);
    }

    Enable(_ui.actionInitializeCard);

    const int status = _cardStatus;
    if (status < 0 || status > 5)
        throw TerminalException(ErrorCode::InternalError, "", "");
    WidgetCall(_ui.lCardStatusIconText, "setText", tr(StatusRows[status].text));
    WidgetPicture(_ui.lCardStatusIcon, StatusRows[status].icon);

    switch (status) {
    case 0:
    case 1:
    case 2:
        Enable(_ui.actionImportData);
        break;
    case 3:
        if (_hasIdentPin || _hasSignPin || _hasPuk)
            Enable(_ui.actionActivateCard);
        Enable(current && current->GetGeneration() == 2 ? _ui.actionUnlockCard : _ui.actionLockCard);
        break;
    case 4: {
        const auto remainingTries = [&card](const char* id, QSpinBox* box) {
            const std::shared_ptr<Pin> pin = card->Get<Pin>(id, ReadBehaviour::CacheAndCard);
            if (!pin)
                throw TerminalException(ErrorCode::InternalError, "", "");
            const int tries = pin->RemainingTries;
            WidgetCall(box, "setValue", tries);
            return tries;
        };
        if (_hasIdentPin) {
            if (remainingTries("02", _ui.sbAuthPinRemTries) > 0) {
                Enable(_ui.actionChangePin);
                Enable(_ui.actionChangeIdentPin);
            } else if (_hasPuk) {
                Enable(_ui.actionUnlockIdentPin);
            }
        }
        if (_hasSignPin) {
            if (remainingTries("01", _ui.sbSignPinRemTries) > 0)
                Enable(_ui.actionChangeSignPin);
            else if (_hasPuk)
                Enable(_ui.actionUnlockSignPin);
        }
        if (_hasPuk && remainingTries("05", _ui.sbPukRemTries) > 0)
            Enable(_ui.actionChangePuk);
        Enable(_ui.actionLockCard);
        Enable(_ui.actionChangeAdminPin);
        break;
    }
    case 5:
        Enable(_ui.actionUnlockCard);
        break;
    }
}

void Velmoro::PopulateToolbar()
{
    QLayout* layout = _ui.frameCardToolbar->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (QAction* action : _ui.menuCard->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        SetBold(action, false);
        auto* button = new QToolButton(this);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setDefaultAction(action);
        layout->addWidget(button);
    }
}
