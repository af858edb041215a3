#include "QInitDialog.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QIcon>

#include <string>

#include "Desktop.h"
#include "widgets/TextElision.h"
#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/Utilities.h"

namespace {

// The deployment's applet directory, from the settings file beside the program.
QString DefaultAppletDirectory()
{
    using namespace Zor::Middleware::Terminal;
    const IniFile settings = IniFile::Load(GetModulePath() + ".cfg");
    return QString::fromStdString(settings.GetLast("ChipInitialization", "AppletDirectory").value_or(""));
}

} // namespace

QInitDialog::QInitDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
    _ui.setupUi(this);
    setModal(true);
    // The start of a long path and its last folder stay in sight, the whole path in the tool tip.
    ElideWhenNarrow(_ui.leAppletDirectory, Qt::ElideMiddle);

    QIcon icon;
    icon.addFile(":/Velmoro/Images/pravenna32.png", QSize(32, 32), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);

    _ui.leAppletDirectory->setText(DefaultAppletDirectory());
    _ui.bOk->setEnabled(true);

    connect(_ui.bBrowseAppletDirectory, &QPushButton::clicked, this, [this] { BrowseAppletDirectory(); });
    connect(_ui.bOk, &QPushButton::clicked, this, [this] { accept(); });
    connect(_ui.bCancel, &QPushButton::clicked, this, [this] { reject(); });
}

QInitDialog::~QInitDialog() = default;

QString QInitDialog::GetAppletDirectory() const
{
    return _ui.leAppletDirectory->text();
}

void QInitDialog::BrowseAppletDirectory()
{
    // An empty field starts in the process's current directory.
    const QString start = QDir(_ui.leAppletDirectory->text()).absolutePath();
    const QString chosen = Desktop::Current().GetExistingDirectory(this, tr("Select Applet Directory"), start,
                                                                   QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    _ui.leAppletDirectory->setText(chosen);
    _ui.bOk->setEnabled(!_ui.leAppletDirectory->text().isEmpty());
}

void QInitDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        _ui.retranslateUi(this);
    QDialog::changeEvent(event);
}
