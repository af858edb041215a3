/*
 * Hands each desktop request to the matching Qt function and decides which object receives it.
 * Callers fetch that object through Current(), which reads one atomic pointer: null selects the
 * built-in instance, anything else is what Replace stored last. The virtual methods keep no state,
 * so a swap changes only where later calls go.
 */
#include "Desktop.h"

#include <QDesktopServices>
#include <QDialog>
#include <QInputDialog>

#include <atomic>

namespace {

Desktop& QtDesktop()
{
    // Built on the first call that finds no replacement; initialisation of a local static is
    // thread-safe.
    static Desktop desktop;
    return desktop;
}

std::atomic<Desktop*> current{nullptr};

} // namespace

Desktop::~Desktop() = default;

Desktop& Desktop::Current()
{
    // Read once into a local, so a Replace on another thread cannot make it null between test and
    // use.
    Desktop* desktop = current.load();
    return desktop != nullptr ? *desktop : QtDesktop();
}

void Desktop::Replace(Desktop* desktop)
{
    current.store(desktop);
}

int Desktop::Exec(QDialog& dialog)
{
    return dialog.exec();
}

QString Desktop::GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                 const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString Desktop::GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory,
                                      QFileDialog::Options options)
{
    return QFileDialog::getExistingDirectory(parent, caption, directory, options);
}

QString Desktop::GetText(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo,
                         const QString& text, bool* ok)
{
    return QInputDialog::getText(parent, title, label, echo, text, ok);
}

bool Desktop::OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QPrinterInfo Desktop::DefaultPrinter()
{
    return QPrinterInfo::defaultPrinter();
}

std::unique_ptr<QPrinter> Desktop::CreatePrinter(const QPrinterInfo& printer, QPrinter::PrinterMode mode)
{
    return std::make_unique<QPrinter>(printer, mode);
}
