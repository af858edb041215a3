// Certificate import and removal: the certificate and RSA private key of a
// PKCS#12 file written into one of the card's three certificate slots, or a
// slot's certificate file emptied. Both run as tasks under the secure channel
// whose authentication the card-management service computes, and end with a
// reload of the card data.

#include "Velmoro.h"

#include <QFileDialog>
#include <QStringEncoder>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CardBracket.h"
#include "Desktop.h"
#include "TaskOutcome.h"
#include "ThreadHandOff.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/certificates/ImportedCertificate.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

using namespace Zor::Middleware::Terminal;

namespace {

// A slot's private key has the last two characters of its certificate file's
// identifier ("C000C003" -> "03").
std::string KeyIdentifier(const std::string& certificateId)
{
    return certificateId.size() > 2 ? certificateId.substr(certificateId.size() - 2) : certificateId;
}

std::shared_ptr<Terminal::Card> RequireCard(std::shared_ptr<Terminal::Card> card)
{
    if (!card)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    return card;
}

template <typename T>
std::shared_ptr<T> Read(Terminal::Card& card, const std::string& identifier)
{
    std::shared_ptr<T> object = card.Get<T>(identifier, ReadBehaviour::CacheAndCard);
    if (!object)
        throw TerminalException(ErrorCode::InternalError, "The card gave no " + TypeName<T>() + " " + identifier, "");
    return object;
}

// A slot is written in status 3 (not activated): a card in any other status
// is set back to it, and the channel opened again for the writes.
void SetNotActivated(Terminal::Card& card, CardBracket& bracket)
{
    const auto status = Read<AppletStatus>(card, "");
    if (status->GetStatus() != AppletStatus::NotActivated) {
        status->SetStatus(AppletStatus::NotActivated);
        bracket.Open(SecureChannelType::Remote);
    }
}

// The parts of a private key that a failed write left in the card's cached
// key object are wiped, so that no copy of the key stays in memory.
void WipeKeyParts(PrivateKey& key)
{
    for (OptionalBytes* part : {&key.P, &key.Q, &key.QInv, &key.DP, &key.DQ}) {
        if (*part) {
            WipeBytes(**part);
            part->reset();
        }
    }
}

// The password of the file as the bytes of its UTF-8 text, encoded straight
// into a buffer that wipes them; the text itself is wiped as far as it is ours.
std::shared_ptr<SecretBuffer> PasswordBytes(QString& text)
{
    QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    auto password = std::make_shared<SecretBuffer>(static_cast<size_t>(utf8.requiredSpace(text.size())), 0x00);
    char* const start = reinterpret_cast<char*>(password->data());
    const char* const end = utf8.appendToBuffer(start, text);
    password->Resize(static_cast<size_t>(end - start));
    WipeBytes(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
    return password;
}

// Reads the file. The password is held only for the reading: it is wiped
// when this returns or throws.
void LoadFile(ImportedCertificate& imported, const std::string& path, CertificateFormat format,
              SecretBuffer& heldPassword)
{
    const SecretBuffer password = std::move(heldPassword);
    try {
        imported.Load(path, format, password);
    } catch (const TerminalException& e) {
        // Only PKCS#12 is read: a file chosen under another filter is not in a
        // format the import knows.
        if (format != CertificateFormat::Pkcs12 && e.GetCode() == static_cast<int>(ErrorCode::InvalidArgument))
            throw TerminalException(ErrorCode::InvalidFileFormat, e.GetMessage(), "");
        throw;
    }
    if (!imported.GetCertificate())
        throw TerminalException(ErrorCode::InvalidFileFormat, "The file holds no certificate to import.", "");
}

// The content of a filled slot: tag 03 over the DER certificate.
std::vector<uint8_t> SlotContent(const std::vector<uint8_t>& certificate)
{
    TlvBuilder content;
    content.AddTag("03", certificate);
    return content.TakeData();
}

TaskOutcome ImportIntoSlot(Velmoro* window, const std::shared_ptr<Terminal::Card>& card, const std::string& path,
                           SecretBuffer& password, CertificateFormat format, const std::string& id)
{
    ImportedCertificate imported;
    LoadFile(imported, path, format, password);
    const Certificate& certificate = *imported.GetCertificate();
    // Built before the card is touched: a certificate too large for one
    // record fails here.
    std::vector<uint8_t> content = SlotContent(certificate.GetDer());

    CardBracket bracket(RequireCard(card));
    bracket.Open(SecureChannelType::Remote);
    SetNotActivated(*card, bracket);

    const auto certFile = Read<FileCertificate>(*card, id);
    // The card's file has a fixed size: a certificate that does not fit would
    // be written only in part, after the key had been replaced.
    if (certFile->Size != 0 && content.size() > certFile->Size)
        throw TerminalException(ErrorCode::InvalidArgument, "The certificate does not fit the certificate file.", "");
    const auto key = Read<PrivateKey>(*card, KeyIdentifier(id));
    try {
        CryptoHelper::LoadRsaPrivateKey(imported.GetPrivateKey(), {}, *key,
                                        static_cast<unsigned int>(certificate.GetKeySize() / 8));
        // The key goes first. Card::Update drops a cached object whose write
        // failed, so that a later view does not show what the card lacks.
        card->Update<PrivateKey>(key);
    } catch (...) {
        WipeKeyParts(*key);
        throw;
    }
    certFile->Certificate = certificate.GetDer();
    certFile->Content = std::move(content);
    card->Update<FileCertificate>(certFile);

    bracket.Close();
    InvokeByName(window, "LoadData", Qt::AutoConnection, Q_ARG(QString, QString::fromStdString(card->GetReaderName())));
    return TaskOutcome::Information(Velmoro::tr("The certificate has been successfully imported."));
}

TaskOutcome EmptySlot(Velmoro* window, const std::shared_ptr<Terminal::Card>& card, const std::string& id)
{
    CardBracket bracket(RequireCard(card));
    bracket.Open(SecureChannelType::Remote);
    SetNotActivated(*card, bracket);

    const auto certFile = Read<FileCertificate>(*card, id);
    certFile->Certificate.clear();
    certFile->Content = {0x03, 0x00};
    // The slot's private key stays as it is.
    card->Update<FileCertificate>(certFile);

    bracket.Close();
    InvokeByName(window, "LoadData", Qt::AutoConnection, Q_ARG(QString, QString::fromStdString(card->GetReaderName())));
    return TaskOutcome::Information(Velmoro::tr("The certificate has been successfully removed."));
}

} // namespace

void Velmoro::ImportCertificate(QString id, QString)
{
    emit TaskStarting(tr("Importing Certificate..."));
    // The card of the user's choice, written only while it stays the current card.
    const std::shared_ptr<Terminal::Card> card = _card;

    QFileDialog dialog(this, tr("Select Certificate"), QString(), QString());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(tr("PKCS#12") + " (*.pfx *.p12)" + ";;" + tr("All Files") + " (*.*)");
    if (Desktop::Current().Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        emit TaskFinished(false, "", "");
        return;
    }
    const QString path = dialog.selectedFiles().first();
    const auto format = static_cast<CertificateFormat>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));

    bool confirmed = false;
    QString typed = Desktop::Current().GetText(this, tr("Input Password"),
                                               tr("Type the password for the private key.") + "\n\n"
                                                   + tr("Password") + ":",
                                               QLineEdit::Password, QString(), &confirmed);
    // Taken over into a buffer that wipes it; an empty password is used as it is.
    const std::shared_ptr<SecretBuffer> password = PasswordBytes(typed);
    if (!confirmed) {
        emit TaskFinished(false, "", "");
        return;
    }
    if (CardChangedSince(card)) {
        emit TaskFinished(true, CardChangedText(), "");
        return;
    }

    TaskFailureTexts failure;
    failure.headline = tr("Import of certificate failed.");
    failure.details = {
        {static_cast<int>(ErrorCode::InvalidPrivateKeySize), tr("The contained key size is not valid.")},
        {static_cast<int>(ErrorCode::InvalidPrivateKeyType), tr("The contained key type is not valid.")},
        {static_cast<int>(ErrorCode::UserCertificateNotFound), tr("The file does not contain user certificate.")},
        {static_cast<int>(ErrorCode::PrivateKeyMissing), tr("The file does not contain private key.")},
        {static_cast<int>(ErrorCode::InvalidPassword), tr("The password you entered is incorrect.")},
        {static_cast<int>(ErrorCode::InvalidFileFormat), tr("The file is not in correct format.")},
        {static_cast<int>(ErrorCode::OpenFileFailed), tr("Unable to open file.")},
        {static_cast<int>(ErrorCode::SecureChannelCorrupt), tr("Unable to open administrative access to card.")},
    };
    RunTask(
        "",
        [this, card, path = path.toStdString(), password, format, id = id.toStdString()] {
            return ImportIntoSlot(this, card, path, *password, format, id);
        },
        failure);
}

void Velmoro::DeleteCertificate(QString id, QString)
{
    const std::shared_ptr<Terminal::Card> card = _card;
    if (!Confirm(tr("Confirm Certificate Removal"), tr("Are you sure you want to remove the certificate from card?")))
        return;
    if (CardChangedSince(card)) {
        ShowError(CardChangedText());
        return;
    }

    TaskFailureTexts failure;
    failure.headline = tr("Remove of certificate failed.");
    failure.details = {
        {static_cast<int>(ErrorCode::SecureChannelCorrupt), tr("Unable to open administrative access to card.")},
    };
    RunTask(
        tr("Removing certificate..."),
        [this, card, id = id.toStdString()] { return EmptySlot(this, card, id); }, failure);
}
