/*
 * Takes the activation code from the operator and hands it on through the public member code.
 * ExecCodeEntry wires the widgets and runs the dialog; from then on each text change passes
 * through OnCodeChanged, which decides together what code holds and whether Continue can be
 * pressed.
 */
#include "QActivationCodeDialog.h"

#include <QIcon>
#include <QLineEdit>
#include <QRegularExpression>

#include "ActivationSession.h"
#include "Desktop.h"

QActivationCodeDialog::QActivationCodeDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
    setupUi(this);
    QIcon icon;
    icon.addFile(":/Velmoro/Images/pravenna32.png", QSize(32, 32), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);
}

QActivationCodeDialog::~QActivationCodeDialog()
{
    WipeText(code);
}

void QActivationCodeDialog::ExecCodeEntry(const QString& sentTo, const QDateTime& expiresAt)
{
    // textChanged fires on changes alone, so the button needs its starting state set here.
    bContinue->setEnabled(false);
    lSentTo->setText(QString("%1: %2").arg(tr("Activation code sent to"), sentTo));
    lExpiresAt->setText(QString("%1: %2").arg(tr("Activation code expires at"),
                                              expiresAt.toString("dd.MM.yyyy hh:mm:ss")));
    connect(bContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(leCode, &QLineEdit::textChanged, this, [this] { OnCodeChanged(leCode); });
    Desktop::Current().Exec(*this);
}

void QActivationCodeDialog::OnCodeChanged(QLineEdit* edit)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern("[0-9]*"));
    const QString text = edit->text();
    // The code of its own, not shared with the field's text: it is wiped
    // when replaced and when the dialog goes.
    WipeText(code);
    // "012345" passes and stays text, so its leading zero is kept; "12345" and "12a456" leave code
    // empty and Continue off.
    if (text.size() == 6 && digits.match(text).hasMatch()) {
        code = QString(text.constData(), text.size());
        bContinue->setEnabled(true);
    } else {
        bContinue->setEnabled(false);
    }
}
