#pragma once

#include <QDialog>
#include <QString>

#include "ui_ActivationInfoDialog.h"

// The first dialog of an online activation: how the service will deliver the
// activation code (SMS or e-mail) and where to. "Send Code" accepts it;
// closing the window rejects it. Built on the stack of the window's reply
// slot, run once and destroyed.
class QActivationInfoDialog : public QDialog, public Ui::ActivationInfoDialog
{
    Q_OBJECT

public:
    explicit QActivationInfoDialog(QWidget* parent = nullptr);
    ~QActivationInfoDialog() override;

    // methodType "sms" or "email" (exactly) chooses the text; any other
    // keeps the form's. Runs the dialog modally and returns when it closes;
    // the caller reads result().
    void ExecMethodInfo(const QString& methodType, const QString& details);
};
