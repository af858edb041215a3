// The certificates tab: each certificate slot of the card with its private
// key, validity, key type and the buttons the card allows.

#include "Velmoro.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <stdexcept>

#include "DateTexts.h"
#include "WidgetCalls.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/certificates/Certificate.h"

using namespace Zor::Middleware::Terminal;

namespace {

const char* const OkImage = ":/Velmoro/Images/Ok_16.png";
const char* const NokImage = ":/Velmoro/Images/Nok_16.png";

// The widgets of one certificate group, found below its group box.
struct CertificateGroup
{
    CertificateGroup(QGroupBox* box, const QString& descriptor)
        : group(box)
        , preview(Find<QPushButton>("b", descriptor, "Preview"))
        , browse(Find<QPushButton>("b", descriptor, "Browse"))
        , remove(Find<QPushButton>("b", descriptor, "Delete"))
        , enabled(Find<QCheckBox>("cb", descriptor, "Enabled"))
        , certificateIcon(Find<QLabel>("l", descriptor, "CertificateStatusIcon"))
        , certificateStatus(Find<QLabel>("l", descriptor, "CertificateStatus"))
        , validTo(Find<QLabel>("l", descriptor, "ValidTo"))
        , validToWarning(Find<QLabel>("l", descriptor, "ValidToWarning"))
        , keyIcon(Find<QLabel>("l", descriptor, "PrivateKeyStatusIcon"))
        , keyStatus(Find<QLabel>("l", descriptor, "PrivateKeyStatus"))
        , qualified(Find<QCheckBox>("cb", descriptor, "Qualified"))
        , type(Find<QLabel>("l", descriptor, "Type"))
    {
    }

    template <typename T>
    T* Find(const char* prefix, const QString& descriptor, const char* suffix) const
    {
        return group->findChild<T*>(prefix + descriptor + suffix);
    }

    // The slot holds no certificate.
    void ShowNoCertificate(bool slotEnabled) const
    {
        WidgetCall(enabled, "setChecked", slotEnabled);
        WidgetPicture(certificateIcon, NokImage);
        WidgetCall(certificateStatus, "setText", Velmoro::tr("Not Exists"));
        WidgetCall(preview, "setEnabled", false);
        WidgetCall(validTo, "setText", QString());
        WidgetCall(validToWarning, "hide");
    }

    void ShowNoKey() const
    {
        WidgetPicture(keyIcon, NokImage);
        WidgetCall(keyStatus, "setText", Velmoro::tr("Not Exists"));
        WidgetCall(qualified, "setChecked", false);
        WidgetCall(type, "setText", Velmoro::tr("?"));
    }

    QGroupBox* group;
    QPushButton* preview;
    QPushButton* browse;
    QPushButton* remove;
    QCheckBox* enabled;
    QLabel* certificateIcon;
    QLabel* certificateStatus;
    QLabel* validTo;
    QLabel* validToWarning;
    QLabel* keyIcon;
    QLabel* keyStatus;
    QCheckBox* qualified;
    QLabel* type;
};

// "RSA 2048", "EC 256 (prime256v1)", or "EC 256" for a curve without a name.
QString KeyTypeText(const Certificate& certificate)
{
    const QString size = QString::number(certificate.GetKeySize());
    if (certificate.GetKeyType() != Certificate::KeyTypeEc)
        return "RSA " + size;
    const std::string curve = certificate.GetCurveName();
    return curve.empty() ? "EC " + size : "EC " + size + " (" + QString::fromStdString(curve) + ")";
}

// The private key of a slot: the last two characters of the slot's file
// ("C000C002" has key "02").
std::string KeyIdentifier(const QString& slot)
{
    return (slot.size() <= 2 ? slot : slot.right(2)).toStdString();
}

} // namespace

bool Velmoro::LoadCertificate(QString id, QString descriptor, bool importEnabled)
{
    auto* box = _ui.tabCertificates->findChild<QGroupBox*>("gb" + descriptor);
    if (box == nullptr)
        return false;
    const CertificateGroup group(box, descriptor);
    const std::shared_ptr<Terminal::Card> card = _card;

    WidgetCall(group.preview, "hide");
    if (importEnabled)
        WidgetCall(group.browse, "setEnabled", true);

    bool hasCertificate = false;
    QString keyType;
    try {
        if (!card)
            throw std::runtime_error("no card");
        const std::shared_ptr<FileCertificate> file =
            card->Get<FileCertificate>(id.toStdString(), ReadBehaviour::CacheAndCard);
        if (!file)
            throw std::runtime_error("no certificate file");
        WidgetCall(group.group, "show");
        if (!file->Certificate.empty()) {
            Certificate certificate(file->Certificate);
            certificate.Parse();
            WidgetCall(group.enabled, "setChecked", true);
            WidgetPicture(group.certificateIcon, OkImage);
            WidgetCall(group.certificateStatus, "setText", tr("Exists"));
            WidgetCall(group.preview, "setEnabled", true);
            const QDateTime end = CertificateTimeUtc(certificate.GetNotAfter());
            WidgetCall(group.validTo, "setText", end.isValid() ? ShortDateText(end.toLocalTime().date()) : QString());
            // An end that could not be read orders before every valid time:
            // it is warned about as well.
            WidgetCall(group.validToWarning, QDateTime::currentDateTime().addMonths(1) > end ? "show" : "hide");
            keyType = KeyTypeText(certificate);
            hasCertificate = true;
        } else if (file->Size == 4) {
            // The slot was made empty and switched off; its key may still be there.
            group.ShowNoCertificate(false);
        } else {
            group.ShowNoCertificate(true);
            group.ShowNoKey();
            return false;
        }
    } catch (...) {
        WidgetCall(group.group, "hide");
        return false;
    }

    try {
        const std::shared_ptr<PrivateKey> key = card->Get<PrivateKey>(KeyIdentifier(id), ReadBehaviour::CacheAndCard);
        if (!key)
            throw std::runtime_error("no private key");
        WidgetPicture(group.keyIcon, OkImage);
        WidgetCall(group.keyStatus, "setText", tr("Exists"));
        WidgetCall(group.qualified, "setChecked", key->HeaderByte9E != 0);
        WidgetCall(group.type, "setText", keyType);
        if (importEnabled) {
            WidgetCall(group.remove, "setEnabled", true);
            WidgetCall(group.remove, "setVisible", true);
        }
    } catch (...) {
        group.ShowNoKey();
    }
    return hasCertificate;
}

// The preview buttons are never shown; a preview shows nothing.
void Velmoro::PreviewCertificate(QString, QString) {}

// Without effect: certificate import and removal reload the whole card view.
void Velmoro::ReloadCertificates() {}

// ------------------------------------------------------------------ import and removal
