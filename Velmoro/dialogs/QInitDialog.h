#pragma once

#include <QDialog>

// The dialog in which the operator picks the applet directory for a chip
// initialisation; created once by the main window and kept for its life.
class QInitDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QInitDialog(QWidget* parent = nullptr);
};
