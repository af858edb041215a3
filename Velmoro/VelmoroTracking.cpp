// Reader and card tracking: one checkable action per reader in the Reader
// menu telling whether a card of a known type is in it, the selected reader's
// card as the window's current card and its data loaded, and the information
// box while no reader or no card is there. The middleware's events arrive
// here as queued calls (ReaderEvents); every handler holds the window's
// recursive lock, which checking or unchecking an action takes again through
// OnReaderSelected.

#include "Velmoro.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include <string>

#include "ThreadHandOff.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

namespace {

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Closes, as if cancelled, every dialog that has the window as an ancestor
// (the job-file and applet-directory dialogs, file dialogs, the window's
// message boxes). A box without a parent stays.
void CloseDialogs(QWidget* window)
{
    // Closing one may delete another (a box that deletes itself on close).
    QList<QPointer<QDialog>> dialogs;
    for (QDialog* dialog : window->findChildren<QDialog*>())
        dialogs << dialog;
    for (const QPointer<QDialog>& dialog : dialogs) {
        if (dialog && dialog->isVisible())
            dialog->close();
    }
}

void HideCardActions(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            action->setVisible(false);
    }
}

} // namespace

void Velmoro::ForgetCard()
{
    _objectChanged.disconnect();
    _card.reset();
}

bool Velmoro::CardChangedSince(const std::shared_ptr<Card>& chosen)
{
    if (!chosen)
        return false;
    // A card that was pulled, or pulled and put back, is another object once
    // its events have been handled; until then its own connection tells it
    // is gone.
    if (chosen != _card)
        return true;
    try {
        return !chosen->IsCardPresent();
    } catch (const std::exception&) {
        return true;
    }
}

void Velmoro::OnReaderInserted(QString readerName)
{
    std::lock_guard lock(_mutex);
    for (const QAction* known : _ui.menuReader->actions()) {
        if (known->objectName() == readerName)
            return;
    }

    auto* action = new QAction(readerName, this);
    action->setObjectName(readerName);
    action->setCheckable(true);
    // Enabled only once a card of a known type is seen in the reader: one that
    // went before its event arrived is never selected.
    action->setEnabled(false);
    // The count shrinks when readers go, so a new reader may get the key of
    // one still present.
    action->setShortcut(QKeySequence(Qt::Key_F1 + int(_readerActions.size())));
    _readerGroup->addAction(action);
    connect(action, SIGNAL(toggled(bool)), this, SLOT(OnReaderSelected(bool)));
    _ui.menuReader->addAction(action);
    _readerActions.insert(readerName, action);

    const std::shared_ptr<WinSCard::CardReader> reader = _cardContext.GetReader(Utf8(readerName));
    if (!reader)
        return;
    _readerEvents.WatchCards(*reader);
    if (reader->IsCardPresent())
        OnCardInserted(readerName);
    else
        OnCardRemoved(readerName);
}

void Velmoro::OnReaderRemoved(QString readerName)
{
    std::lock_guard lock(_mutex);
    QAction* action = _readerActions.value(readerName);
    // Only the selected reader takes the current card with it: another
    // reader going leaves the card being worked with as it is.
    const bool wasSelected = (action != nullptr && action->isChecked())
                             || (_card && _card->GetReaderName() == Utf8(readerName));
    if (action != nullptr) {
        _ui.menuReader->removeAction(action);
        delete action;
    }
    if (wasSelected) {
        // Let go first: clearing the holder fields would edit the card's identity.
        ForgetCard();
        HideCardActions(_ui.menuCard);
        PopulateToolbar();
        ClearLayout(true);
    }
    _readerActions.remove(readerName);
    SelectReader();
}

void Velmoro::OnCardInserted(QString readerName)
{
    std::lock_guard lock(_mutex);
    if (QAction* action = _readerActions.value(readerName)) {
        try {
            const std::shared_ptr<WinSCard::CardReader> reader = _cardContext.GetReader(Utf8(readerName));
            action->setIconVisibleInMenu(true);
            if (!reader)
                throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
            const std::shared_ptr<Card> card = reader->GetCard();
            // Every card of a known type is announced alike.
            const bool known = !card->GetClassName().empty();
            action->setEnabled(known);
            action->setStatusTip(tr("Reader") + " " + readerName + " - "
                                 + (known ? tr("ZOR eID Card") : tr("Card not known")));
            if (_cardIcon.isNull())
                _cardIcon = QIcon(":/Velmoro/Images/Card_16.png");
            action->setIcon(_cardIcon);
            action->setIconVisibleInMenu(true);
        } catch (const std::exception&) {
            // The card went again, or its reader did: the removal follows.
        }
    }
    SelectReader();
}

void Velmoro::OnCardRemoved(QString readerName)
{
    std::lock_guard lock(_mutex);
    if (QAction* action = _readerActions.value(readerName)) {
        try {
            action->setIconVisibleInMenu(false);
            action->setEnabled(false);
            action->setStatusTip(tr("Reader") + " " + readerName + " - " + tr("Card not present"));
            if (action->isChecked()) {
                // No holder data stays behind in the hidden panel. The card is
                // let go first: clearing the holder fields would otherwise
                // edit the departing card's identity.
                ForgetCard();
                ClearLayout(true);
                HideCardActions(_ui.menuCard);
                PopulateToolbar();
                action->setChecked(false);
            }
        } catch (const std::exception&) {
        }
    }
    SelectReader();
}

void Velmoro::OnReaderSelected(bool isSelected)
{
    std::lock_guard lock(_mutex);
    auto* action = qobject_cast<QAction*>(sender());
    if (action == nullptr)
        return;
    if (!isSelected) {
        SetBold(action, false);
        SelectReader();
        return;
    }
    try {
        SetBold(action, true);
        SetInfo(false, "");
        const std::shared_ptr<WinSCard::CardReader> reader = _cardContext.GetReader(Utf8(action->objectName()));
        if (!reader)
            throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
        const std::shared_ptr<Card> selected = reader->GetCard();
        // The status the window holds is another card's: it must not make the
        // first status read of this one run the service's card actions, which
        // read card data a fresh card or a blank chip does not have.
        if (selected != _card)
            _cardStatus = 0;
        _card = selected;
        // Any change of one of the card's objects (an edited identity field)
        // makes the card ready to be personalised; queued from a pool thread.
        QAction* personalize = _ui.actionPersonalizeCard;
        _objectChanged = _card->ObjectChanged.connect([personalize](std::string, std::string) {
            InvokeByName(personalize, "setEnabled", Qt::AutoConnection, Q_ARG(bool, true));
        });
        LoadData(action->text());
    } catch (const std::exception&) {
        SetBold(action, false);
        SelectReader();
    }
}

void Velmoro::SelectReader()
{
    std::lock_guard lock(_mutex);
    _ui.actionImportCertificates->setEnabled(false);
    if (_readerActions.isEmpty()) {
        SetInfo(true, tr("Please connect smart card reader to the workstation"));
        CloseDialogs(this);
        return;
    }
    // The user is choosing in the open menu.
    if (_ui.menuReader->activeAction() != nullptr && !_card)
        return;
    const QList<QAction*> actions = _ui.menuReader->actions();
    for (const QAction* action : actions) {
        if (action->isChecked()) {
            _ui.actionImportCertificates->setEnabled(true);
            return;
        }
    }
    for (QAction* action : actions) {
        if (action->isEnabled()) {
            // toggled(true) selects it before setChecked returns.
            action->setChecked(true);
            break;
        }
    }
    if (_card) {
        _ui.actionImportCertificates->setEnabled(true);
    } else {
        CloseDialogs(this);
        SetInfo(true, tr("Please insert the card into reader"));
    }
}
