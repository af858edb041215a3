// The user-data tab: the identity fields its line edits keep in the card's
// cached identity file, and the holder data and portrait of a job card
// imported through the personalisation-data dialog. GUI thread only; nothing
// here writes to the card.

#include "Velmoro.h"

#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DateTexts.h"
#include "Desktop.h"
#include "TaskOutcome.h"
#include "dialogs/QPersoDialog.h"
#include "services/JobBinding.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TlvBuilder.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The imported portrait's size: KB with two decimals, one of them dropped
// when both are zero ("2.0 KB", "2.50 KB", "2.93 KB").
QString ImportSizeText(size_t bytes)
{
    QString number = QString::number(double(bytes) / 1024.0, 'f', 2);
    const qsizetype lastNonZero = number.lastIndexOf(QRegularExpression("[^0]"));
    if (lastNonZero >= 0 && number[lastNonZero] == '.')
        number.chop(1);
    return number + " KB";
}

QString Text(const std::string& value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

std::vector<uint8_t> Bytes(const xsd__hexBinary& value)
{
    if (value.__ptr == nullptr || value.__size <= 0)
        return {};
    return std::vector<uint8_t>(value.__ptr, value.__ptr + value.__size);
}

} // namespace

void Velmoro::OnIdentityEdited(void (FileIdentity::*setter)(const std::string&), const QString& text)
{
    // The load, the import and the personalisation set texts of their own.
    if (_isLoading)
        return;
    // No failure may leave the handler into the event loop: without an
    // identity to keep in step (no card, or a read that failed) the change
    // stays in the tab only.
    try {
        if (!_card)
            return;
        const std::shared_ptr<FileIdentity> identity = _card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
        if (!identity)
            return;
        const std::string value = setter == &FileIdentity::SetBirthDate ? FromQDate(text) : text.toUtf8().toStdString();
        // Equal text: nothing happens; another text is stored, encoded and announced.
        ((*identity).*setter)(value);
    } catch (...) {
    }
}

void Velmoro::ImportData()
{
    emit TaskStarting(tr("Importing data..."));
    std::unique_lock<std::recursive_mutex> lock(_mutex);
    // The job card's data are shown over the card of the user's choice and
    // its portrait goes into that card's cache: only while it stays current.
    const std::shared_ptr<Card> card = _card;
    bool failed = false;
    bool changed = false;
    try {
        // A child of the window, which is disabled while busy.
        _persoDialog->setEnabled(true);
        const bool accepted = Desktop::Current().Exec(*_persoDialog) == QDialog::Accepted;
        changed = accepted && CardChangedSince(card);
        if (accepted && !changed) {
            _isLoading = true;
            const Job_Card& jobCard = _persoDialog->GetSelectedCard();
            ClearLayout(false);
            if (jobCard.ContactChipData != nullptr)
                ShowJobData(*jobCard.ContactChipData);
            _isLoading = false;
            _ui.actionPersonalizeCard->setEnabled(true);
        }
    } catch (const std::exception&) {
        _isLoading = false;
        failed = true;
    }
    lock.unlock();
    if (changed)
        emit TaskFinished(true, CardChangedText(), "");
    else if (failed)
        emit TaskFinished(true, ErrorParagraphs(tr("Import of data failed."), TryAgainText()), "");
    else
        emit TaskFinished(false, "", "");
}

void Velmoro::ShowJobData(const Job_Card_ContactChipData& chip)
{
    using Field = std::string* Job_Card_ContactChipData::*;
    const std::pair<Field, QLineEdit*> fields[] = {
        {&Job_Card_ContactChipData::FirstName, _ui.leFirstName},
        {&Job_Card_ContactChipData::LastName, _ui.leLastName},
        {&Job_Card_ContactChipData::BirthDate, _ui.leBirthDate},
        {&Job_Card_ContactChipData::Gender, _ui.leGender},
        {&Job_Card_ContactChipData::BirthPlace, _ui.leBirthPlace},
        {&Job_Card_ContactChipData::Oib, _ui.leOib},
        {&Job_Card_ContactChipData::Employer, _ui.leEmployer},
        {&Job_Card_ContactChipData::Department, _ui.leDepartment},
        {&Job_Card_ContactChipData::Function, _ui.leFunction},
        {&Job_Card_ContactChipData::ReferenceNumber, _ui.leReferenceNumber},
        {&Job_Card_ContactChipData::Additional, _ui.leAdditional},
    };
    for (const auto& [field, edit] : fields) {
        const std::string* value = chip.*field;
        if (value == nullptr)
            continue;
        edit->setText(field == &Job_Card_ContactChipData::BirthDate ? ShortDateText(ToQDate(*value)) : Text(*value));
    }

    if (chip.Picture == nullptr) {
        _ui.lPicture->setPixmap(QPixmap(":/Velmoro/Images/Delete_32.png"));
        _ui.lPictureSize->setText("0 KB");
        return;
    }
    const std::vector<uint8_t> picture = Bytes(*chip.Picture);
    // The portrait's frame is hidden for a card that has no portrait yet.
    _ui.framePicture->setVisible(true);
    _ui.lPicture->setPixmap(ToQPixmap(picture));
    _ui.lPictureSize->setText(ImportSizeText(picture.size()));
    // The card's cached portrait becomes the job's; a card whose portrait
    // cannot be read keeps none.
    try {
        if (!_card)
            return;
        const std::shared_ptr<FilePicture> cached = _card->Get<FilePicture>("", ReadBehaviour::CacheAndCard);
        if (!cached)
            return;
        TlvBuilder content;
        content.AddTag("02", picture);
        cached->Image = picture;
        cached->Content = content.TakeData();
    } catch (const std::exception&) {
    }
}
