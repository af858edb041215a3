#pragma once

#include <QDialog>

// The dialog in which the operator picks the job file and the card of the
// job to personalise; created once by the main window and kept for its life.
class QPersoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QPersoDialog(QWidget* parent = nullptr);
};
