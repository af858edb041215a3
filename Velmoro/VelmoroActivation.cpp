// Online activation over the issuer's REST service: the card is identified
// to the service, the service sends the holder an activation code, the
// holder types it, and the service answers the initial PIN encrypted under a
// key made of card data and the code; the PIN dialog then activates the card
// with it. When the service cannot be reached or declines the card, the PIN
// dialog runs without an initial PIN (offline activation). The window also
// reports card states to the service. Everything runs on the GUI thread: the
// requests go out asynchronously, and each reply is handled in its slot.

#include "Velmoro.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <exception>

#include "ActivationCipher.h"
#include "CardBracket.h"
#include "Desktop.h"
#include "RestRequest.h"
#include "TaskOutcome.h"
#include "VelmoroLog.h"
#include "dialogs/QActivationCodeDialog.h"
#include "dialogs/QActivationInfoDialog.h"
#include "dialogs/QPinDialog.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// What the service is told about a card.
struct CardHolder
{
    std::string cardType;
    std::string cardNumber;
    std::string oib;
    std::string nationality;
};

// The card's data, from the card cache first, then from the card.
CardHolder ReadHolder(const std::shared_ptr<Terminal::Card>& card)
{
    if (!card)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    const std::shared_ptr<FileCardInfo> info = card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
    const std::shared_ptr<FileIdentity> identity = card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    if (!info || !identity)
        throw TerminalException(ErrorCode::InvalidState, "Card data not readable.", "");
    return {card->GetClassName(), info->CardNumber, identity->Oib, identity->Nationality};
}

// The same inside the card's transaction and best secure channel, closed
// again on every way out.
CardHolder ReadHolderInChannel(const std::shared_ptr<Terminal::Card>& card)
{
    if (!card)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    CardBracket bracket(card);
    bracket.OpenBest();
    return ReadHolder(card);
}

QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Text for a single-quoted HTML attribute and for the link's own text.
QString HtmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().replace("'", "&#39;");
}

// The code's bytes in its local 8-bit encoding, as the service digests them.
SecretBuffer CodeBytes(const QString& code)
{
    QByteArray bytes = code.toLocal8Bit();
    SecretBuffer buffer(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    WipeBytes(bytes.data(), size_t(bytes.size()));
    return buffer;
}

} // namespace

QString Velmoro::ActivationError(const QString& headline, const QString& detail)
{
    return ErrorParagraphs(headline, detail.isEmpty() ? tr("Please try again.\nIf the error persist please contact "
                                                           "your System Administrator.")
                                                      : detail);
}

void Velmoro::AbandonActivation(const QString& headline)
{
    _activation.Reset();
    if (headline.isEmpty())
        emit TaskFinished(false, "", "");
    else
        emit TaskFinished(true, ActivationError(headline), "");
}

bool Velmoro::ActivationCardChanged()
{
    if (!CardChangedSince(_activation.card))
        return false;
    _activation.Reset();
    emit TaskFinished(true, CardChangedText(), "");
    return true;
}

void Velmoro::PostRestRequest(const QString& endpoint, const QJsonObject& members,
                              void (Velmoro::*replySlot)(QNetworkReply*), const RestSecretMember& secret)
{
    RestRequest request(this, _baseUrl, endpoint);
    if (replySlot != nullptr)
        connect(request.Manager(), &QNetworkAccessManager::finished, this, replySlot);
    else
        connect(request.Manager(), &QNetworkAccessManager::finished, this, [](QNetworkReply* reply) {
            // Never read: only released.
            ReleaseRestReply(reply);
        });
    if (request.Post(members, secret))
        return;
    // Refused before sending: the reply slot sees a failed request, once
    // the caller has returned, as it would after a refusal by the network.
    if (replySlot != nullptr)
        QMetaObject::invokeMethod(this, [this, replySlot] { (this->*replySlot)(nullptr); }, Qt::QueuedConnection);
}

void Velmoro::StartActivationProcess()
{
    emit TaskStarting(tr("Activating card..."));
    _activation.Reset();
    _activation.card = _card;
    try {
        const CardHolder holder = ReadHolderInChannel(_activation.card);
        PostRestRequest("check_card",
                        QJsonObject{
                            {"card_type", Text(holder.cardType)},
                            {"card_serial", Text(holder.cardNumber)},
                            {"pin", Text(holder.oib)},
                            {"pin_country", Text(holder.nationality)},
                        },
                        &Velmoro::CheckCardReply);
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Card check not sent:", e);
        emit TaskFinished(true, ActivationError(tr("Unable to check card.")), "");
    }
}

void Velmoro::CheckCardReply(QNetworkReply* reply)
{
    const RestReplyRelease release(reply);
    bool offline = false;
    try {
        const RestReply answer = ReadRestReply(reply, "checkCardResponse");
        if (answer.failed) {
            emit TaskFinished(true,
                              ActivationError(tr("Card check request failed."),
                                              tr("Fallback to offline activation.\nIf the error persist please "
                                                 "contact your System Administrator.")),
                              "");
            offline = true;
        } else if (!answer.Flag("result")) {
            offline = true;
        } else {
            _activation.act_trans = answer.Text("act_trans");
            _activation.act_method_type = answer.Text("act_method_type");
            _activation.act_method_details = answer.Text("act_method_details");
            QActivationInfoDialog dialog(this);
            dialog.ExecMethodInfo(_activation.act_method_type, _activation.act_method_details);
            if (dialog.result() != QDialog::Accepted) {
                AbandonActivation();
                return;
            }
            if (ActivationCardChanged())
                return;
            PostRestRequest("start_card", QJsonObject{{"act_trans", _activation.act_trans}, {"lang", _language}},
                            &Velmoro::StartCardReply);
        }
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Card check reply not handled:", e);
        AbandonActivation(tr("Invalid check card data received."));
        return;
    }
    if (offline)
        ActivateCard(false, "");
}

void Velmoro::StartCardReply(QNetworkReply* reply)
{
    const RestReplyRelease release(reply);
    try {
        const RestReply answer = ReadRestReply(reply, "startCardResponse");
        if (answer.failed || !answer.Flag("result")) {
            AbandonActivation(answer.failed ? tr("Card activation start request failed.")
                                            : tr("Unable to send activation code."));
            return;
        }
        // An unreadable time stays invalid, which the dialog shows as no time.
        _activation.act_expire = QDateTime::fromString(answer.Text("act_expire"), "dd.MM.yyyy hh:mm:ss");
        QActivationCodeDialog dialog(this);
        dialog.ExecCodeEntry(_activation.act_method_details, _activation.act_expire);
        if (dialog.result() != QDialog::Accepted) {
            AbandonActivation();
            return;
        }
        if (ActivationCardChanged())
            return;
        // A copy of its own: the dialog wipes its code when it goes.
        WipeText(_activation.code);
        _activation.code = QString(dialog.code.constData(), dialog.code.size());
        const SecretBuffer code = CodeBytes(_activation.code);
        std::string digest = ActivationCipher::CodeDigest(code);
        const SecretBuffer value = SecretBuffer::FromText(digest);
        WipeBytes(digest);
        PostRestRequest("exec_card2", QJsonObject{{"act_trans", _activation.act_trans}}, &Velmoro::ExecCardReply,
                        {"value", &value});
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Card activation start reply not handled:", e);
        AbandonActivation(tr("Invalid start card activation data received."));
    }
}

void Velmoro::ExecCardReply(QNetworkReply* reply)
{
    const RestReplyRelease release(reply);
    std::string initialPin;
    try {
        const RestReply answer = ReadRestReply(reply, "execCardResponse");
        if (answer.failed || !answer.Flag("result")) {
            AbandonActivation(answer.failed ? tr("Card validation request failed.") : tr("Invalid activation code."));
            return;
        }
        if (ActivationCardChanged())
            return;
        const std::string encryptedValue = answer.Text("encryptedValue").toStdString();
        const CardHolder holder = ReadHolderInChannel(_activation.card);
        // The key lives only here, made of card data and the code; the code
        // has served once it is made.
        const SecretBuffer code = CodeBytes(_activation.code);
        WipeText(_activation.code);
        const SecretBuffer key = ActivationCipher::InitialPinKey(holder.oib, holder.cardNumber, code);
        const SecretBuffer pin = ActivationCipher::RecoverInitialPin(key, encryptedValue);
        initialPin.assign(pin.View().begin(), pin.View().end());
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Initial PIN not recovered:", e);
        WipeBytes(initialPin);
        AbandonActivation(tr("Unable to validate card."));
        return;
    }
    ActivateCard(false, initialPin);
    WipeBytes(initialPin);
}

void Velmoro::ActivateCard(bool standalone, std::string initialPin)
{
    if (standalone)
        emit TaskStarting(tr("Activating card..."));
    // An activation from the service goes on with the card it was started on.
    const std::shared_ptr<Terminal::Card> card = standalone ? _card : _activation.card;
    // An activation the card did not take; empty: none, or the dialog showed it.
    QString failure;
    bool changed = !standalone && CardChangedSince(card);
    try {
        QPinDialog dialog(this);
        dialog.SetCardCheck([this, card] { return !CardChangedSince(card); });
        try {
            if (!changed)
                dialog.ExecActivateCard(card, _hasIdentPin, _hasSignPin, _hasPuk, initialPin);
        } catch (...) {
            WipeBytes(initialPin);
            throw;
        }
        WipeBytes(initialPin);
        changed = changed || dialog.result() == QPinDialog::CardChanged;
        // Whatever the dialog did to the card, the view follows it, while it
        // still shows that card.
        const bool followed = !changed && !CardChangedSince(card);
        if (followed) {
            CardBracket bracket(card);
            bracket.OpenBest();
            RefreshStatus(card, true);
        }
        const bool accepted = followed && dialog.result() == QDialog::Accepted;
        if (accepted && _cardStatus != AppletStatus::Activated) {
            // Every command went through, yet the card does not read as
            // activated: the service hears of no activation.
            _activation.Reset();
            failure = ErrorParagraphs(tr("Card activation failed."),
                                      tr("The card has not taken the activated state.") + "\n" + TryAgainText());
        } else if (accepted) {
            SendFinishCardRequest(true);
            if (card && card->GetClassName() == "ZorEidCard") {
                const QString address = QSettings().value("zerakoServiceUrl").toString();
                const QString shown = HtmlEscaped(address);
                QMessageBox box(QMessageBox::Information, tr("Information"),
                                "<p>" + tr("The card has been successfully activated!") + "</p><p>"
                                    + tr("Please activate <b>Zerako</b> service. In case of issues with activation "
                                         "please try reinserting the card into reader.")
                                    + "</p>" + QString("<a href='%1'>%1</a>").arg(shown),
                                QMessageBox::Open | QMessageBox::Cancel, this);
                Desktop::Current().Exec(box);
                if (box.clickedButton() == box.button(QMessageBox::Open) && !address.isEmpty())
                    Desktop::Current().OpenUrl(QUrl(address));
            } else {
                QMessageBox::information(this, tr("Information"),
                                         "<p>"
                                             + tr("The card has been successfully activated! Please reinsert the "
                                                  "card into reader.")
                                             + "</p>",
                                         QMessageBox::Ok);
            }
        }
    } catch (const std::exception& e) {
        // The PIN dialog has shown the card's errors itself.
        VelmoroLog().LogException(Severity::Error, "Card activation failed:", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Error, "Card activation failed.");
    }
    if (!failure.isEmpty())
        VelmoroLog().Log(Severity::Error, "Card activation failed: the card's status reads "
                                              + std::to_string(_cardStatus.load()) + " after the PIN dialog.");
    // The activation is over: its card is not held beyond it.
    _activation.card.reset();
    if (changed) {
        _activation.Reset();
        failure = CardChangedText();
    }
    emit TaskFinished(!failure.isEmpty(), failure, "");
}

void Velmoro::SendFinishCardRequest(bool transaction)
{
    if (transaction) {
        PostRestRequest("finish_card", QJsonObject{{"act_trans", _activation.act_trans}}, nullptr);
        _activation.Reset();
        return;
    }
    CardHolder holder;
    try {
        holder = ReadHolder(_card);
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Warning, "Card status not reported:", e);
        return;
    }
    const int status = _cardStatus;
    PostRestRequest("finish_card",
                    QJsonObject{
                        {"card_type", Text(holder.cardType)},
                        {"card_status", status == 4 ? "activated" : status == 5 ? "locked" : "notActivated"},
                        {"card_serial", Text(holder.cardNumber)},
                        {"pin", Text(holder.oib)},
                        {"pin_country", Text(holder.nationality)},
                        {"platform", _platform},
                        {"version", Text(_version)},
                        {"machine_id", _machineId},
                    },
                    nullptr);
}
