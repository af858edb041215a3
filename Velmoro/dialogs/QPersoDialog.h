#pragma once

#include <QDialog>

#include "services/JobFileLoader.h"
#include "ui_PersoDialog.h"

class Job_Card;

// The dialog in which the operator picks an XML job file and one card of it:
// the card whose holder data the window imports and personalises. Created once
// by the main window and kept for its life; the loaded job and the selection
// stay between showings. Its form follows the language the window switches
// to; the texts of its code follow the catalogue installed when they are shown.
class QPersoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QPersoDialog(QWidget* parent = nullptr);
    ~QPersoDialog() override;

    // The job card of the table's current row, whatever the sort order. It
    // stays valid until the next file is loaded or the dialog goes. Without a
    // current row: TerminalException -1 "No data selected." (translated).
    // Reads the table: call it on the GUI thread.
    const Job_Card& GetSelectedCard() const;

    // Asks for a job file, starting at the one shown; a cancelled chooser
    // changes nothing. Otherwise the table lists the cards of the file, or,
    // when it cannot be read as a job, an error box says why and the field
    // and the table are emptied.
    void BrowseDataFile();

protected:
    // The window creates the dialog before it installs its catalogue, and
    // keeps it across language switches: the form is retranslated on each.
    void changeEvent(QEvent* event) override;

private:
    void ShowCards();

    Ui::PersoDialog _ui;
    // The loaded job and the parsing context its records live in.
    Zor::Middleware::Terminal::JobFileLoader _loader;
};
