#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QUrl>

#include <memory>

class QDialog;
class QWidget;

// What the window uses of the desktop that is not a widget of its own or has
// no parent: the question box of Confirm and other dialogs it runs modally,
// the file, directory and text choosers, the desktop's handler of an address
// and the printer. The program uses Qt's own. A test puts another in place to
// watch and answer these calls (Replace); only one is current at a time.
class Desktop
{
public:
    virtual ~Desktop();

    static Desktop& Current();
    // Makes desktop the current one (the caller keeps it); null brings back Qt's own.
    static void Replace(Desktop* desktop);

    // Runs the dialog modally (exec) and returns its result.
    virtual int Exec(QDialog& dialog);
    virtual QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter);
    virtual QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory,
                                         QFileDialog::Options options);
    virtual QString GetText(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo,
                            const QString& text, bool* ok);
    // The desktop's default handler for the address (a web browser for https).
    virtual bool OpenUrl(const QUrl& url);
    virtual QPrinterInfo DefaultPrinter();
    virtual std::unique_ptr<QPrinter> CreatePrinter(const QPrinterInfo& printer, QPrinter::PrinterMode mode);
};
