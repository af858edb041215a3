/*
 * Tells the operator how and where the activation code will be sent and asks for consent:
 * ExecMethodInfo fills in the form, ties the send button to accept and blocks until the dialog
 * closes.
 */
#include "QActivationInfoDialog.h"

#include <QIcon>

#include "Desktop.h"

QActivationInfoDialog::QActivationInfoDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
    setupUi(this);
    QIcon icon;
    icon.addFile(":/Velmoro/Images/pravenna32.png", QSize(32, 32), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);
}

QActivationInfoDialog::~QActivationInfoDialog() = default;

void QActivationInfoDialog::ExecMethodInfo(const QString& methodType, const QString& details)
{
    if (methodType == "sms")
        lInfoText->setText(tr("Your card has been configured for SMS activation"));
    else if (methodType == "email")
        lInfoText->setText(tr("Your card has been configured for E-Mail activation"));
    // Both values go in with one arg call, so a "%1" within details is shown as it is and not
    // replaced.
    lInfoReceiverText->setText(QString("%1 %2").arg(tr("Activation code will be sent to"), details));
    connect(bSendCode, &QPushButton::clicked, this, &QDialog::accept);
    Desktop::Current().Exec(*this);
}
