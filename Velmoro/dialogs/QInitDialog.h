#pragma once

#include <QDialog>
#include <QString>

#include "ui_InitDialog.h"

class QEvent;

// The dialog in which the operator picks the directory of the applet CAP
// files before a chip is initialised; created once by the main window and
// kept for its life, so the next initialisation starts with the last
// directory. It does no card work.
class QInitDialog : public QDialog
{
    Q_OBJECT

public:
    // The field starts with [ChipInitialization] AppletDirectory of the
    // settings file beside the program (empty when it is not set).
    explicit QInitDialog(QWidget* parent = nullptr);
    ~QInitDialog() override;

    // The chosen directory: the text of the directory field.
    QString GetAppletDirectory() const;
    // Asks for a directory, starting at the current one; a choice replaces
    // the field's text, a cancelled chooser changes nothing.
    void BrowseAppletDirectory();

protected:
    // The form's texts follow the catalogue the window installs.
    void changeEvent(QEvent* event) override;

private:
    Ui::InitDialog _ui;
};
