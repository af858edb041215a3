// Card data loading: LoadData prepares the panel on the GUI thread and hands
// the reading to one task on the global pool, which reads the card object by
// object inside one transaction and secure channel and changes widgets only
// through queued calls. Also the conversions of card data into what the
// widgets show.

#include "Velmoro.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>

#include <cstdlib>
#include <stdexcept>

#include "CardBracket.h"
#include "CardDataText.h"
#include "DateTexts.h"
#include "ThreadHandOff.h"
#include "WidgetCalls.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

const char* const PlaceholderPicture = ":/Velmoro/Images/Delete_32.png";
constexpr int PortraitSide = 142;

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Pictures cross to the GUI thread as images; the pixmap is made there.
void SetPicture(QLabel* label, const QImage& image)
{
    CallInThreadOf(label, [label, image] { label->setPixmap(QPixmap::fromImage(image)); });
}

template <typename T>
std::shared_ptr<T> Read(Card& card, const std::string& identifier)
{
    std::shared_ptr<T> object = card.Get<T>(identifier, ReadBehaviour::CacheAndCard);
    if (!object)
        throw TerminalException(ErrorCode::InternalError, "The card gave no object.", "");
    return object;
}

// Integer value of a part of a date text as a standard string-to-integer
// conversion reads it: leading blanks and a sign allowed, reading stops at the
// first non-digit. False when the part holds no number.
bool DatePart(const std::string& text, std::size_t offset, std::size_t length, int& value)
{
    const std::string part = text.substr(offset, length);
    char* end = nullptr;
    const long number = std::strtol(part.c_str(), &end, 10);
    if (end == part.c_str())
        return false;
    value = int(number);
    return true;
}

} // namespace

QString PictureSizeText(std::size_t bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 2) + " KB";
}

QImage PortraitImage(const std::vector<uint8_t>& data)
{
    QImage image;
    image.loadFromData(data.data(), int(data.size()));
    if (image.isNull()) {
        throw TerminalException(
            ErrorCode::InternalError,
            QCoreApplication::translate("Velmoro", "Unable to display picture. Picture format not supported.")
                .toUtf8()
                .toStdString(),
            "");
    }
    return image.scaledToHeight(PortraitSide, Qt::SmoothTransformation)
        .scaledToWidth(PortraitSide, Qt::SmoothTransformation);
}

namespace {

// The portrait's failure as its box shows it: the message PortraitImage
// wrote in the window's language, and the code through the catalogue.
QString PictureFailureText(const std::exception& failure)
{
    const auto* terminal = dynamic_cast<const TerminalException*>(&failure);
    return FailureWithCode(QString::fromUtf8(terminal != nullptr ? terminal->GetMessage().c_str() : failure.what()),
                           failure);
}

} // namespace

void Velmoro::LoadData(QString readerName)
{
    // A late queued call after the card has gone has nothing to load.
    if (!_card)
        return;
    _isLoading = true;
    ClearLayout(true);
    _isDataLoaded = false;
    _hasIdentPin = false;
    _hasSignPin = false;
    _hasPuk = false;
    _authCertImportEnabled = false;
    _signCertImportEnabled = false;
    _addCertImportEnabled = false;
    _ui.lReaderName->setText(readerName);
    SetProfile(FromUtf8(_card->GetClassName()));

    ++_loadsRunning;
    const auto work = [this] {
        // Queued after every widget update of this load, on every way out:
        // the identity fields' edit handlers ignore the load's own texts until
        // then. Declared first, so it is posted after the bracket has closed
        // and the lock has gone.
        const auto ended = qScopeGuard([this] {
            CallInThreadOf(
                this,
                [this] {
                    if (--_loadsRunning == 0)
                        _isLoading = false;
                },
                Qt::QueuedConnection);
        });
        // The reader and card handlers wait while the load runs, so _card
        // stays this card until the end.
        std::lock_guard lock(_mutex);
        const std::shared_ptr<Card> card = _card;
        if (!card)
            return TaskOutcome::Silent();

        const auto read = [&] {
            // Each step's widget changes go to the GUI thread together, before
            // the next step waits for the card.
            GuiBatch updates;
            WidgetCall(_ui.lCardAtr, "setText", FromUtf8(card->GetAtr()));
            for (QAction* action : {_ui.actionInitializeCard, _ui.actionImportData, _ui.actionPersonalizeCard,
                                    _ui.actionLockCard, _ui.actionUnlockCard})
                WidgetCall(action, "setVisible", true);
            GuiBatch::Flush();

            CardBracket bracket(card);
            try {
                bracket.OpenBest();
            } catch (const TerminalException& e) {
                // A freshly installed applet holds no channel keys until its
                // configuration writes them: what a card before its
                // configuration shows is read in plain. A configured card must
                // open its channel.
                if (e.GetCode() == int(ErrorCode::CardRemoved)
                    || card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus()
                           > AppletStatus::NotConfigured)
                    throw;
            }
            RefreshStatus(card, true);
            InvokeByName(this, "PopulateToolbar", Qt::AutoConnection);
            if (_cardStatus == 0)
                return TaskOutcome::Silent();

            LoadPin("01", "SignPin");
            WidgetCall(_ui.cbSignPinEnabled, "setChecked", bool(_hasSignPin));
            LoadPin("02", "AuthPin");
            WidgetCall(_ui.cbAuthPinEnabled, "setChecked", bool(_hasIdentPin));
            LoadPin("03", "AdminPin");
            LoadPin("05", "Puk");
            WidgetCall(_ui.cbPukEnabled, "setChecked", bool(_hasPuk));
            GuiBatch::Flush();

            WidgetCall(_ui.lCardSerialNumber, "setText", FromUtf8(BytesToString(Read<File>(*card, "D003")->Content, Encoding::Hex)));
            WidgetCall(_ui.lCardVersion, "setText", FromUtf8(Read<AppletVersion>(*card, "")->Value.ToString()));
            const QString uid = FromUtf8(card->GetUid()).toUpper();
            WidgetCall(_ui.lCardUUID, "setText", uid.isEmpty() ? tr("N/A") : uid);
            GuiBatch::Flush();
            if (_cardStatus == 1)
                return TaskOutcome::Silent();

            const auto info = Read<FileCardInfo>(*card, "");
            const auto orNotAvailable = [this](const QString& text) { return text.isEmpty() ? tr("N/A") : text; };
            const auto dateOrNotAvailable = [&](const std::string& text) {
                return text.empty() ? tr("N/A") : ShortDateText(ToQDate(text));
            };
            WidgetCall(_ui.lCardNumber, "setText", orNotAvailable(FromUtf8(info->CardNumber)));
            WidgetCall(_ui.lIssueDate, "setText", dateOrNotAvailable(info->IssueDate));
            WidgetCall(_ui.lExpirationDate, "setText", dateOrNotAvailable(info->ExpirationDate));
            WidgetCall(_ui.lIssuer, "setText", orNotAvailable(FromUtf8(info->Issuer)));
            WidgetCall(_ui.lIssuingState, "setText", orNotAvailable(FromUtf8(info->IssuingState)));

            const auto identity = Read<FileIdentity>(*card, "");
            WidgetCall(_ui.leFirstName, "setText", FromUtf8(identity->FirstName));
            WidgetCall(_ui.leLastName, "setText", FromUtf8(identity->LastName));
            WidgetCall(_ui.leBirthDate, "setText", ShortDateText(ToQDate(identity->BirthDate)));
            WidgetCall(_ui.leGender, "setText", FromUtf8(identity->Gender));
            WidgetCall(_ui.leBirthPlace, "setText", FromUtf8(identity->BirthPlace));
            WidgetCall(_ui.leOib, "setText", FromUtf8(identity->Oib));
            WidgetCall(_ui.leResidence, "setText", FromUtf8(identity->Residence));
            if (!identity->Residence.empty()) {
                WidgetCall(_ui.lResidenceTitle, "setVisible", true);
                WidgetCall(_ui.leResidence, "setVisible", true);
            }
            WidgetCall(_ui.leNationality, "setText", FromUtf8(identity->Nationality));
            WidgetCall(_ui.leEmployer, "setText", FromUtf8(identity->Employer));
            WidgetCall(_ui.leDepartment, "setText", FromUtf8(identity->Department));
            WidgetCall(_ui.leFunction, "setText", FromUtf8(identity->Function));
            WidgetCall(_ui.leReferenceNumber, "setText", FromUtf8(identity->ReferenceNumber));
            if (!identity->Additional.empty()) {
                WidgetCall(_ui.leAdditional, "setText", FromUtf8(identity->Additional));
                WidgetCall(_ui.lAdditionalTitle, "setVisible", true);
                WidgetCall(_ui.leAdditional, "setVisible", true);
            }

            GuiBatch::Flush();

            // A second-generation card keeps its authentication certificate in
            // the signature slot's file and the other way round.
            const bool secondGeneration = card->GetGeneration() == 2;
            const bool hasAuthCertificate =
                LoadCertificate(secondGeneration ? "C000C002" : "C000C001", "AuthCert", _authCertImportEnabled);
            const bool hasSignCertificate =
                LoadCertificate(secondGeneration ? "C000C001" : "C000C002", "SignCert", _signCertImportEnabled);
            LoadCertificate("C000C003", "AddCert", _addCertImportEnabled);
            if (hasAuthCertificate) {
                WidgetCall(_ui.cbAuthPinEnabled, "setChecked", true);
                WidgetCall(_ui.cbPukEnabled, "setChecked", true);
            }
            if (hasSignCertificate)
                WidgetCall(_ui.cbSignPinEnabled, "setChecked", true);

            RefreshStatus(card, true);
            _isDataLoaded = true;
            if (_cardStatus >= 3 && _cardStatus <= 5)
                InvokeByName(this, "SendFinishCardRequest", Qt::AutoConnection);

            try {
                const auto picture = Read<FilePicture>(*card, "");
                WidgetCall(_ui.framePicture, "setVisible", true);
                if (picture->Image.empty()) {
                    WidgetPicture(_ui.lPicture, PlaceholderPicture);
                    WidgetCall(_ui.lPictureSize, "setText", QString("0 KB"));
                } else {
                    try {
                        SetPicture(_ui.lPicture, PortraitImage(picture->Image));
                    } catch (const std::exception& e) {
                        InvokeByName(this, "ShowError", Qt::AutoConnection, Q_ARG(QString, PictureFailureText(e)));
                        WidgetPicture(_ui.lPicture, PlaceholderPicture);
                    }
                    WidgetCall(_ui.lPictureSize, "setText", PictureSizeText(picture->Image.size()));
                }
            } catch (const std::exception&) {
                // A card without a portrait file (or one it will not give) shows none.
                WidgetCall(_ui.framePicture, "setVisible", false);
            }
            return TaskOutcome::Silent();
        };
        try {
            return read();
        } catch (const TerminalException& e) {
            // A card pulled out fails its commands as internal errors until its
            // reader notices it gone: a card that has gone ends the load
            // without a message all the same.
            if (e.GetCode() != int(ErrorCode::CardRemoved) && !CardStaysPresent(*card))
                throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
            throw;
        }
    };
    const auto failure = [](const std::exception& e) {
        // A card that has gone ends the load without a message.
        const auto* terminal = dynamic_cast<const TerminalException*>(&e);
        if (terminal != nullptr && terminal->GetCode() == int(ErrorCode::CardRemoved))
            return TaskOutcome::Silent();
        return TaskOutcome::Error(tr("Error loading data.") + " " + tr("Please reinsert the card into reader."));
    };
    RunTask(tr("Loading Data..."), work, failure);
}

void Velmoro::ClearLayout(bool clearBasicCardData)
{
    if (clearBasicCardData) {
        // Captions carry "Title" in their names; every other label shows a
        // value. A label that shows only a picture keeps it (its text is
        // empty already).
        for (QLabel* label : _ui.frameMain->findChildren<QLabel*>()) {
            if (!label->objectName().contains("Title"))
                label->setText("");
        }
        _ui.lCardStatusIcon->clear();
    }
    for (QDateEdit* edit : _ui.tabRoot->findChildren<QDateEdit*>()) {
        edit->setSpecialValueText(" ");
        edit->setDate(edit->minimumDate());
    }
    for (QLineEdit* edit : _ui.tabRoot->findChildren<QLineEdit*>())
        edit->setText("");
    _ui.lPicture->setPixmap(QPixmap(PlaceholderPicture));
    for (QGroupBox* group : _ui.tabRoot->findChildren<QGroupBox*>())
        group->hide();
}

QPixmap Velmoro::ToQPixmap(std::vector<uint8_t> data)
{
    try {
        return QPixmap::fromImage(PortraitImage(data));
    } catch (const std::exception& e) {
        InvokeByName(this, "ShowError", Qt::AutoConnection, Q_ARG(QString, PictureFailureText(e)));
        return QPixmap(PlaceholderPicture);
    }
}

QDate Velmoro::ToQDate(std::string data)
{
    if (data.size() != 10)
        return {};
    int year = 0;
    int month = 0;
    int day = 0;
    if (!DatePart(data, 0, 4, year) || !DatePart(data, 5, 2, month) || !DatePart(data, 8, 2, day))
        return {};
    return QDate(year, month, day);
}

std::string Velmoro::FromQDate(QString value)
{
    const QLocale system = QLocale::system();
    const QDate date = system.toDate(value, ShortDateFormat(system));
    if (!date.isValid())
        return {};
    return date.toString("yyyy-MM-dd").toStdString();
}
