#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include "ui_ActivationCodeDialog.h"

class QLineEdit;

// The second dialog of an online activation: where the code was sent and
// until when it is valid, and the field for the six-digit code. "Continue"
// is enabled exactly while the field holds six decimal digits, so an
// accepted dialog always holds a well-formed code. Built on the stack of the
// window's reply slot, run once and destroyed.
class QActivationCodeDialog : public QDialog, public Ui::ActivationCodeDialog
{
    Q_OBJECT

public:
    explicit QActivationCodeDialog(QWidget* parent = nullptr);
    ~QActivationCodeDialog() override;

    // Runs the dialog modally and returns when it closes; the caller reads
    // result() and, after Accepted, code. An invalid expiry shows no time.
    void ExecCodeEntry(const QString& sentTo, const QDateTime& expiresAt);
    // The code rule, run on every change of the field's text.
    void OnCodeChanged(QLineEdit* edit);

    // The last well-formed code typed; empty while the text is not one. Wiped
    // when replaced and with the dialog.
    QString code;
};
