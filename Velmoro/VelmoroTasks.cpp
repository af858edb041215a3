// The task frame: the busy and idle states around a task, the message and
// question boxes, the secure-channel bracket slots and the helper that runs a
// task on the global thread pool.

#include "Velmoro.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>

#include <stdexcept>

#include "CardBracket.h"
#include "Desktop.h"
#include "ThreadHandOff.h"
#include "VelmoroLog.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QInfoBox.h"

using namespace Zor::Middleware::Terminal;

void Velmoro::SetBusy(bool isBusy, QString busyMessage)
{
    setEnabled(!isBusy);
    _busyIndicator->setBusyText(busyMessage);
    _busyIndicator->setIsBusy(isBusy);
}

void Velmoro::SetInfo(bool isInfo, QString infoMessage)
{
    _infoBox->setVisible(isInfo);
    _infoBox->setText(infoMessage);
    _ui.frameMain->setVisible(!isInfo);
}

void Velmoro::ShowError(QString errorMessage)
{
    QMessageBox::critical(this, tr("Error"), errorMessage, QMessageBox::Ok);
}

QString Velmoro::CardChangedText()
{
    return tr("The card was removed or changed in the meantime. Nothing was done.");
}

void Velmoro::ShowInformation(QString message)
{
    QMessageBox::information(this, tr("Information"), message, QMessageBox::Ok);
}

bool Velmoro::Confirm(QString title, QString content)
{
    // No parent: the box stays open when the window closes its own dialogs.
    QMessageBox box(QMessageBox::Question, title, content, QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(tr("Yes"));
    box.button(QMessageBox::No)->setText(tr("No"));
    Desktop::Current().Exec(box);
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void Velmoro::OnTaskStarting(QString message)
{
    SetBusy(true, message);
    VelmoroLog().Log(Severity::Info, "Task starting: " + message.toStdString());
}

void Velmoro::OnTaskFinished(bool hasError, QString errorMessage, QString additionalInfo)
{
    if (hasError)
        VelmoroLog().Log(Severity::Error, "Task finished with error: " + errorMessage.toStdString());
    else
        VelmoroLog().Log(Severity::Info, "Task finished. " + additionalInfo.toStdString());
    // A load started before this task finished (certificate import and chip
    // initialisation reload the card first) keeps the flag until its own end.
    if (_loadsRunning == 0)
        _isLoading = false;
    // The boxes are modal: the window stays busy until they are closed. A
    // task that finishes meanwhile (the reload of a certificate import) has
    // its end handled inside the box's event loop.
    ++_reportsShown;
    if (hasError)
        ShowError(errorMessage);
    else if (!additionalInfo.isEmpty())
        QMessageBox::information(this, tr("Information"), additionalInfo, QMessageBox::Ok);
    --_reportsShown;
    // A task may have started work that is still queued or running (a
    // certificate import and a chip initialisation reload the card): the
    // window stays busy until the last of it has ended and its box is closed.
    if (_runningTasks > 0 || _loadsRunning > 0 || _reportsShown > 0)
        return;
    SetBusy(false, "");
    for (QAction* action : _ui.menuCard->actions())
        SetBold(action, action->isEnabled());
}

void Velmoro::OpenSecureChannel(std::shared_ptr<Terminal::Card> card)
{
    if (!card)
        return;
    // The transaction stays open also when no channel opens: the caller ends it.
    card->BeginTransaction();
    OpenBestSecureChannel(*card);
}

void Velmoro::CloseSecureChannel(std::shared_ptr<Terminal::Card> card)
{
    if (!card)
        return;
    try {
        card->SetSecureChannel(SecureChannelType::None);
    } catch (...) {
        // The transaction is ended all the same, so that the card is not left
        // held; the failure goes on to the caller.
        try {
            card->EndTransaction();
        } catch (const std::exception& e) {
            VelmoroLog().LogException(Severity::Error, "Ending the card transaction failed:", e);
        }
        throw;
    }
    card->EndTransaction();
}

void Velmoro::RunTask(const QString& startingText, std::function<TaskOutcome()> work,
                      std::function<TaskOutcome(const std::exception&)> failure)
{
    ++_runningTasks;
    auto task = [this, startingText, work = std::move(work), failure = std::move(failure)] {
        if (!startingText.isEmpty()) {
            HandOver(GuiQueue());
            emit TaskStarting(startingText);
        }
        TaskOutcome outcome;
        try {
            try {
                outcome = work();
            } catch (const std::exception& e) {
                outcome = failure(e);
            } catch (...) {
                outcome = failure(std::runtime_error("unknown exception"));
            }
        } catch (...) {
            outcome = TaskOutcome::Error(ErrorParagraphs(tr("Unknown error has occured."), TryAgainText()));
        }
        // Queued just before TaskFinished: when its slot runs, the count holds
        // the other tasks alone, and until then the window is busy and cannot
        // be closed.
        CallInThreadOf(
            this, [this] { --_runningTasks; }, Qt::QueuedConnection);
        HandOver(GuiQueue());
        emit TaskFinished(outcome.hasError, outcome.errorMessage, outcome.additionalInfo);
    };
    // Nobody waits for the task's future; the destructor waits for the pool.
    (void)RunOnPool(std::move(task));
}
