#include "QPersoDialog.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>
#include <QTableWidgetItem>

#include <exception>
#include <string>

#include "Desktop.h"
#include "TaskOutcome.h"
#include "services/JobBinding.h"
#include "widgets/TextElision.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The job file loader's failures, shown in the window's language.
[[maybe_unused]] const char* const LoadFailures[] = {
    QT_TRANSLATE_NOOP("QPersoDialog", "Unable to open file. The file is used by another process."),
    QT_TRANSLATE_NOOP("QPersoDialog", "Error while parsing XML file. Invalid XML file."),
    QT_TRANSLATE_NOOP("QPersoDialog", "No cards defined in XML."),
};

// The row's place of its card in the job, kept by the first cell.
constexpr int CardIndexRole = Qt::UserRole;

QString Text(const std::string* value)
{
    return value != nullptr ? QString::fromUtf8(value->data(), qsizetype(value->size())) : QString();
}

// What the error box says: a middleware failure in full, in the window's
// language (the exception's own text, which the logs use, stays English).
QString FailureText(const std::exception& failure)
{
    if (const auto* terminal = dynamic_cast<const TerminalException*>(&failure))
        return FailureWithCode(QCoreApplication::translate("QPersoDialog", terminal->GetMessage().c_str()), failure);
    return QString::fromUtf8(failure.what());
}

} // namespace

QPersoDialog::QPersoDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
{
    _ui.setupUi(this);
    setModal(true);
    _ui.bOk->setEnabled(false);
    // The start of a long path and its file name stay in sight, the whole path in the tool tip.
    ElideWhenNarrow(_ui.leDataFile, Qt::ElideMiddle);
    // The four columns share the table's width: none hides behind its edge.
    _ui.table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    QIcon icon;
    icon.addFile(":/Velmoro/Images/pravenna32.png", QSize(32, 32), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);

    connect(_ui.bBrowse, &QPushButton::clicked, this, [this] { BrowseDataFile(); });
    connect(_ui.bOk, &QPushButton::clicked, this, [this] { accept(); });
    connect(_ui.bCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(_ui.table, &QTableWidget::currentCellChanged, this,
            [this](int currentRow, int, int, int) { _ui.bOk->setEnabled(currentRow >= 0); });
}

QPersoDialog::~QPersoDialog() = default;

void QPersoDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        _ui.retranslateUi(this);
    QDialog::changeEvent(event);
}

const Job_Card& QPersoDialog::GetSelectedCard() const
{
    const int row = _ui.table->currentRow();
    const QTableWidgetItem* first = row >= 0 ? _ui.table->item(row, 0) : nullptr;
    const Job* job = _loader.GetJob();
    if (first == nullptr || job == nullptr)
        throw TerminalException(ErrorCode::InternalError, tr("No data selected.").toUtf8().toStdString(), "");
    const qsizetype index = first->data(CardIndexRole).toLongLong();
    if (index < 0 || size_t(index) >= job->Card.size())
        throw TerminalException(ErrorCode::InternalError, tr("No data selected.").toUtf8().toStdString(), "");
    return job->Card[size_t(index)];
}

void QPersoDialog::BrowseDataFile()
{
    // An empty field starts in the process's current directory.
    const QString start = QDir(_ui.leDataFile->text()).absolutePath();
    const QString chosen =
        Desktop::Current().GetOpenFileName(this, tr("Select Data File"), start, tr("XML files (*.xml)"));
    if (chosen.isEmpty())
        return;

    _ui.leDataFile->setText(chosen);
    _ui.table->setRowCount(0);
    try {
        _loader.Load(chosen.toUtf8().toStdString());
        ShowCards();
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, tr("Error"), FailureText(failure), QMessageBox::Ok);
        _ui.leDataFile->clear();
        _ui.table->setRowCount(0);
    }
}

void QPersoDialog::ShowCards()
{
    const Job* job = _loader.GetJob();
    if (job == nullptr)
        return;
    // Sorting waits until every row holds the values of its own card.
    _ui.table->setSortingEnabled(false);
    _ui.table->setRowCount(int(job->Card.size()));
    for (size_t index = 0; index < job->Card.size(); ++index) {
        const Job_Card& card = job->Card[index];
        const Job_Card_ContactChipData* chip = card.ContactChipData;
        const QString cells[] = {Text(&card.Id), Text(chip != nullptr ? chip->CardNumber : nullptr),
                                 Text(chip != nullptr ? chip->FirstName : nullptr),
                                 Text(chip != nullptr ? chip->LastName : nullptr)};
        for (int column = 0; column < int(std::size(cells)); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 0)
                item->setData(CardIndexRole, qlonglong(index));
            _ui.table->setItem(int(index), column, item);
        }
    }
    _ui.table->setSortingEnabled(true);
}
