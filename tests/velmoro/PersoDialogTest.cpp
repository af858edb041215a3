// The job-data dialog on its own: the cards of a job file in its table, the
// card each row yields in every sort order, the files it refuses with their
// message, the Ok button and the selection, and a cancelled chooser.

#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Desktop.h"
#include "cardtypes/ProfileJob.h"
#include "dialogs/QPersoDialog.h"
#include "resources/VelmoroResources.h"
#include "services/JobBinding.h"
#include "Terminal/foundation/TerminalException.h"

using Zor::Middleware::Terminal::TerminalException;

namespace {

// Answers the file chooser with a given path ("" for cancel) and records how it was asked.
struct ChooserDesktop : Desktop
{
    // Starts as a null string, so a desktop whose answer is never set behaves like a cancelled
    // chooser.
    QString answer;
    int calls = 0;
    // This and the three strings below hold only the latest request, since each call overwrites
    // them; read them before the next click on the browse button.
    QWidget* parent = nullptr;
    QString caption;
    QString start;
    QString filter;

    QString GetOpenFileName(QWidget* asking, const QString& title, const QString& directory,
                            const QString& filters) override
    {
        ++calls;
        parent = asking;
        caption = title;
        start = directory;
        filter = filters;
        return answer;
    }
};

// A card of the job: its Id and the three texts the table shows.
struct Holder
{
    std::string id;
    std::string number;
    std::string first;
    std::string last;
};

// Ids in the file's order B, A, C; each column sorts them differently.
const Holder Holders[] = {
    {"B", "300", "Ana", "Zorić"},
    {"A", "100", "Marko", "Horvat"},
    {"C", "200", "Šimun", "Babić"},
};

// Turns a Holder into the Card element of a job file. The Id also goes into the serial number and
// the Oib, so no two cards share them: for B they are "SN-B-0000-CRO0A0B0C0D" and "1234567890B".
std::string CardOf(const Holder& holder)
{
    ProfileTest::TestJob job;
    job.serialNumber = ProfileTest::TextBytes("SN-" + holder.id + "-0000-CRO0A0B0C0D");
    job.texts = {{"CardNumber", holder.number}, {"FirstName", holder.first}, {"LastName", holder.last},
                 {"Oib", "1234567890" + holder.id}};
    return job.CardXml(holder.id);
}

QString FromUtf8(const std::string& text)
{
    // The size counts bytes, not letters: "Zorić" is 6 bytes in UTF-8 and becomes 5 characters.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// What a row shows, and what the card it yields holds: Id, number, first and last name.
QStringList RowTexts(QTableWidget* table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->item(row, column);
        // A cell without an item gets a text of its own, so it can't pass for a cell whose item is
        // empty. The expected "D|||" therefore also requires items in the three blank columns.
        texts << (item != nullptr ? item->text() : QString("<no item>"));
    }
    return texts;
}

// Lists the card's values in the order of the table's columns, so the result can be compared
// directly with RowTexts. Absent chip data or an absent field becomes a null string, which QString
// treats as equal to the empty text of a cell.
QStringList CardTexts(const Job_Card& card)
{
    const auto text = [](const std::string* value) { return value != nullptr ? FromUtf8(*value) : QString(); };
    const Job_Card_ContactChipData* chip = card.ContactChipData;
    return {FromUtf8(card.Id), text(chip ? chip->CardNumber : nullptr), text(chip ? chip->FirstName : nullptr),
            text(chip ? chip->LastName : nullptr)};
}

// The message of what GetSelectedCard threw; empty when it returned a card.
QString SelectionFailure(const QPersoDialog& dialog)
{
    // Joins code and message with a space, as in "-1 No data selected.", so that one comparison
    // checks both.
    try {
        (void)dialog.GetSelectedCard();
        return {};
    } catch (const TerminalException& e) {
        return QString::number(e.GetCode()) + " " + FromUtf8(e.GetMessage());
    }
}

} // namespace

// Qt Test runs each private slot as a test, except that initTestCase runs once before them and a
// slot ending in _data supplies the rows for the test it is named after. Every test builds its own
// dialog and shares only the files written at the start.
class PersoDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        RegisterVelmoroResources();
        // A failure in initTestCase keeps the tests from running, so none of them has to check the
        // folder again.
        QVERIFY(_files.isValid());
        std::vector<std::string> cards;
        for (const Holder& holder : Holders)
            cards.push_back(CardOf(holder));
        // A card without chip data lists its Id alone.
        cards.push_back("<Card Id=\"D\"/>");
        Write("cards.xml", ProfileTest::JobXml(cards));
        Write("not-a-job.xml", "<?xml version=\"1.0\"?>\n<catalog><book id=\"1\"><title>T</title></book></catalog>\n");
        // The first card is a good one and only the second holds the unknown element, so the test
        // shows that the whole file is refused rather than the one card.
        Write("unknown-element.xml", ProfileTest::JobXml({CardOf(Holders[0]), "<Card Id=\"E\"><Thermo/></Card>"}));
        Write("no-card.xml", ProfileTest::JobXml({}));
        Write("broken.xml", "<Job Id=\"j\"><Card Id=\"A\">");
        // A folder with a file's name: the path exists, yet it can't be read as a file.
        QVERIFY(QDir(_files.path()).mkpath("folder.xml"));
        QVERIFY(QDir(_files.path()).mkpath(LongFolder));
        Write(LongFolder + "/cards.xml", ProfileTest::JobXml(cards));
    }

    // At the dialog's own size: a long path elided in the middle and whole
    // in the tool tip, and the four columns side by side within the table.
    void showsTheWholeFileAndEveryColumn()
    {
        QPersoDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Load(dialog, LongFolder + "/cards.xml");
        QLineEdit* field = Field(dialog);
        // Secures the premise of the test: if the path fitted into the field, nothing would need
        // eliding and the tool tip check would say little.
        QVERIFY(field->width() < field->fontMetrics().horizontalAdvance(Path(LongFolder + "/cards.xml")));
        QCOMPARE(field->text(), Path(LongFolder + "/cards.xml"));
        // Retries for a while, because the tool tip need not be set by the time Load returns.
        QTRY_COMPARE(field->toolTip(), Path(LongFolder + "/cards.xml"));

        QTableWidget* table = Table(dialog);
        QCOMPARE(table->rowCount(), 4);
        // Lets pending layout and resize events run, so that the section positions read below are
        // the final ones.
        QCoreApplication::processEvents();
        const QHeaderView* header = table->horizontalHeader();
        for (int column = 0; column < table->columnCount(); ++column) {
            // Both values are in viewport coordinates: a section at 100 that is 80 wide ends at
            // 180, which must not exceed the viewport's width. A negative position would mean the
            // column is scrolled out to the left.
            const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
            QVERIFY2(header->sectionViewportPosition(column) >= 0 && right <= table->viewport()->width(),
                     qPrintable(table->horizontalHeaderItem(column)->text()));
        }
        QVERIFY(!table->horizontalScrollBar()->isVisible());
    }

    void listsEveryCardWithItsOwnTexts()
    {
        QPersoDialog dialog;
        Load(dialog, "cards.xml");
        QTableWidget* table = Table(dialog);
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(Field(dialog)->text(), Path("cards.xml"));
        QStringList shown;
        for (int row = 0; row < table->rowCount(); ++row)
            shown << RowTexts(table, row).join("|");
        // Sorted here so that the check doesn't depend on the order in which the table shows the
        // rows.
        shown.sort();
        QCOMPARE(shown, (QStringList{"A|100|Marko|Horvat", "B|300|Ana|Zorić", "C|200|Šimun|Babić", "D|||"}));
        // Nothing is selected until the operator picks a row.
        QVERIFY(!Ok(dialog)->isEnabled());
        QCOMPARE(SelectionFailure(dialog), QString("-1 No data selected."));
    }

    void everyRowYieldsItsCardInEverySortOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        // Four columns in two orders give eight runs. The order travels as an int and is cast back
        // to Qt::SortOrder in the test.
        for (int column = 0; column < 4; ++column) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder})
                QTest::addRow("column %d %s", column, order == Qt::AscendingOrder ? "up" : "down")
                    << column << int(order);
        }
    }

    void everyRowYieldsItsCardInEverySortOrder()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QPersoDialog dialog;
        Load(dialog, "cards.xml");
        QTableWidget* table = Table(dialog);
        // Select the last row first: the sort moves it, the card must follow.
        table->setCurrentCell(table->rowCount() - 1, 0);
        // Copied before the sort, because afterwards this row number may belong to another card.
        const QStringList selected = RowTexts(table, table->rowCount() - 1);
        // In a table with sorting enabled, a change of the header's indicator sorts the rows, as a
        // click on the header does.
        table->horizontalHeader()->setSortIndicator(column, Qt::SortOrder(order));
        // Checked before another cell is picked. A dialog that remembered the old row number, or
        // used the row as an index into the file's cards, would return the wrong card here.
        QCOMPARE(CardTexts(dialog.GetSelectedCard()), selected);
        QStringList byColumn;
        for (int row = 0; row < table->rowCount(); ++row) {
            table->setCurrentCell(row, column);
            QVERIFY(Ok(dialog)->isEnabled());
            QCOMPARE(CardTexts(dialog.GetSelectedCard()), RowTexts(table, row));
            byColumn << RowTexts(table, row)[column];
        }
        QStringList sorted = byColumn;
        // Compares by character code, without a locale. For the first names, ascending order is
        // "", "Ana", "Marko", "Šimun": card D's blank comes first, and Š has a higher code than
        // any of the plain letters.
        std::sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
            return order == Qt::AscendingOrder ? a < b : b < a;
        });
        QCOMPARE(byColumn, sorted);
    }

    void refusedFileLeavesNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        // Every message expected below ends with the code, so it is appended once here for English
        // and once for Croatian.
        const QString code = " Error code [-1]";
        // The code's words too are the window's language's.
        const QString codeHr = QString::fromUtf8(" Šifra greške [-1]");
        QTest::newRow("missing") << "missing.xml" << "en"
                                 << "Unable to open file. The file is used by another process." + code;
        QTest::newRow("a folder") << "folder.xml" << "en"
                                  << "Unable to open file. The file is used by another process." + code;
        QTest::newRow("not a job") << "not-a-job.xml" << "en" << "Error while parsing XML file. Invalid XML file." + code;
        QTest::newRow("unknown element") << "unknown-element.xml" << "en"
                                         << "Error while parsing XML file. Invalid XML file." + code;
        QTest::newRow("not well-formed") << "broken.xml" << "en" << "Error while parsing XML file. Invalid XML file." + code;
        // This file parses as a job but lists no card, so it has a message of its own instead of
        // the parsing error.
        QTest::newRow("no card") << "no-card.xml" << "en" << "No cards defined in XML." + code;
        QTest::newRow("no card, Croatian") << "no-card.xml" << "hr"
                                           << "U XML datoteci nije zadana nijedna kartica." + codeHr;
        QTest::newRow("missing, Croatian") << "missing.xml" << "hr"
                                           << "Datoteku nije moguće otvoriti. Datoteku koristi drugi proces." + codeHr;
    }

    void refusedFileLeavesNothing()
    {
        QFETCH(QString, file);
        QFETCH(QString, language);
        QFETCH(QString, message);
        std::unique_ptr<QTranslator> catalogue = LoadCatalogue(language);
        QVERIFY(catalogue != nullptr);
        // Declared after the catalogue and therefore destroyed before it, so the translator still
        // exists when this object goes.
        InstalledTranslator installed(catalogue.get());
        QPersoDialog dialog;
        // A good file first: its rows must go too.
        Load(dialog, "cards.xml");
        // Picks a row so that Ok is enabled before the refused load; only then does finding it
        // disabled afterwards prove anything.
        Table(dialog)->setCurrentCell(1, 0);
        QVERIFY(Ok(dialog)->isEnabled());

        QString title;
        QString text;
        int buttons = 0;
        QWidget* parent = nullptr;
        // Must be set up before Load, which doesn't return until the message box is closed. The
        // handler copies what it needs into locals, because the box may be gone by the time the
        // checks run.
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            title = shown->windowTitle();
            text = shown->text();
            buttons = int(shown->buttons().size());
            parent = shown->parentWidget();
            if (file == "no-card.xml")
                SaveScreenshot(shown, language, "personalization-data-error");
            shown->button(QMessageBox::Ok)->click();
        });
        Load(dialog, file);
        // Comes first because, without a handled box, the locals below would still hold their
        // initial values and the failures would mislead.
        QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        QCOMPARE(parent, &dialog);
        QCOMPARE(title, language == "hr" ? QString("Greška") : QString("Error"));
        QCOMPARE(text, message);
        QCOMPARE(buttons, 1);
        QCOMPARE(Field(dialog)->text(), QString());
        QCOMPARE(Table(dialog)->rowCount(), 0);
        QVERIFY(!Ok(dialog)->isEnabled());
        // With the earlier choice gone, asking for the card fails just as it does in a dialog
        // where no row was ever picked.
        QCOMPARE(SelectionFailure(dialog), QString("-1 ")
                                               + (language == "hr" ? "Nisu odabrani podaci." : "No data selected."));
    }

    // The window builds the dialog before its catalogue is installed and keeps
    // it across switches: the form follows each switch, the loaded rows stay.
    void formFollowsTheLanguageInstalledLater()
    {
        QPersoDialog dialog;
        Load(dialog, "cards.xml");
        const int rows = Table(dialog)->rowCount();
        // Looks the header item up on every call, so it reads the current text even if a language
        // switch replaces the item.
        const auto header = [&](int column) { return Table(dialog)->horizontalHeaderItem(column)->text(); };
        {
            std::unique_ptr<QTranslator> catalogue = LoadCatalogue("hr");
            QVERIFY(catalogue != nullptr);
            InstalledTranslator installed(catalogue.get());
            // The change reaches the dialog as a posted event.
            QVERIFY(WaitFor([&] { return dialog.windowTitle() == "Uvoz podataka"; }));
            QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("Datoteka podataka:"));
            QCOMPARE(header(0), QString("Id kartice"));
            QCOMPARE(header(3), QString("Prezime"));
            QCOMPARE(dialog.findChild<QPushButton*>("bCancel")->text(), QString("Odustani"));
            QCOMPARE(Table(dialog)->rowCount(), rows);
            QVERIFY(!Field(dialog)->text().isEmpty());
        }
        // Leaving the block took the Croatian catalogue away, and the form must return to its
        // built-in English texts.
        QVERIFY(WaitFor([&] { return dialog.windowTitle() == "Import Data"; }));
        QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("Data File:"));
        QCOMPARE(header(0), QString("Card Id"));
        QCOMPARE(Ok(dialog)->text(), QString("Ok"));
    }

    // The chooser starts at the file shown; cancelled, it changes nothing.
    void cancelledChooserChangesNothing()
    {
        QPersoDialog dialog;
        ChooserDesktop desktop;
        // Declared after the desktop it refers to, so it is destroyed first and never outlives it.
        ReplacedDesktop replaced(desktop);
        Browse(dialog)->click();
        QCOMPARE(desktop.calls, 1);
        QCOMPARE(desktop.parent, &dialog);
        QCOMPARE(desktop.caption, QString("Select Data File"));
        QCOMPARE(desktop.filter, QString("XML files (*.xml)"));
        // No file has been loaded yet, so the chooser starts in the current directory.
        QCOMPARE(desktop.start, QDir::currentPath());

        desktop.answer = Path("cards.xml");
        Browse(dialog)->click();
        Table(dialog)->setCurrentCell(2, 1);
        const QStringList selected = RowTexts(Table(dialog), 2);

        // An empty answer stands for a cancelled chooser, this time with a file loaded and a row
        // selected.
        desktop.answer.clear();
        Browse(dialog)->click();
        QCOMPARE(desktop.calls, 3);
        QCOMPARE(desktop.start, Path("cards.xml"));
        QCOMPARE(Field(dialog)->text(), Path("cards.xml"));
        QCOMPARE(Table(dialog)->rowCount(), 4);
        QCOMPARE(Table(dialog)->currentRow(), 2);
        QVERIFY(Ok(dialog)->isEnabled());
        QCOMPARE(CardTexts(dialog.GetSelectedCard()), selected);
    }

    // The dialog as the window runs it: modal, Ok and Cancel close it with
    // their results, and what was chosen is there when it opens again.
    void buttonsCloseTheDialogAndTheChoiceStays()
    {
        QPersoDialog dialog;
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.windowTitle(), QString("Import Data"));
        QVERIFY(dialog.windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(!Field(dialog)->isEnabled());
        Load(dialog, "cards.xml");

        // Both start with values that the checks after exec() reject, so a handler that never ran
        // can't pass unnoticed.
        int shownRows = -1;
        bool okBeforeChoice = true;
        auto accepting = WhenModal<QPersoDialog>([&](QPersoDialog* shown) {
            shownRows = Table(*shown)->rowCount();
            okBeforeChoice = Ok(*shown)->isEnabled();
            // Item views take mouse events on their viewport, and visualItemRect gives viewport
            // coordinates, so the click goes there. It lands on the first name in row 0, which
            // shows that a click on any column but the first can choose a card too.
            QTest::mouseClick(Table(*shown)->viewport(), Qt::LeftButton, {},
                              Table(*shown)->visualItemRect(Table(*shown)->item(0, 2)).center());
            Ok(*shown)->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(shownRows, 4);
        QVERIFY(!okBeforeChoice);
        const QStringList chosen = RowTexts(Table(dialog), 0);
        QCOMPARE(CardTexts(dialog.GetSelectedCard()), chosen);

        // Set up anew for the second exec(), which blocks until the dialog is closed. Cancelling
        // must leave the card accepted earlier selected.
        auto cancelling =
            WhenModal<QPersoDialog>([](QPersoDialog* shown) { shown->findChild<QPushButton*>("bCancel")->click(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(CardTexts(dialog.GetSelectedCard()), chosen);
    }

private:
    // A failed QVERIFY leaves only this helper: the test is marked as failed, but its caller goes
    // on. The file is opened without text mode, so the UTF-8 bytes are written unchanged.
    void Write(const QString& name, const std::string& text)
    {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), qint64(text.size()));
    }
    // Only joins the names and doesn't look for the file, so it also serves for paths that must
    // not exist.
    QString Path(const QString& name) const { return _files.path() + "/" + name; }

    // Picks the file through the chooser, as the browse button does.
    void Load(QPersoDialog& dialog, const QString& name)
    {
        ChooserDesktop desktop;
        desktop.answer = Path(name);
        ReplacedDesktop replaced(desktop);
        dialog.BrowseDataFile();
    }

    // These four find widgets by their object names in the form. Renaming one there makes its
    // lookup return null, and the tests use the result without checking it.
    static QTableWidget* Table(QPersoDialog& dialog) { return dialog.findChild<QTableWidget*>("table"); }
    static QLineEdit* Field(QPersoDialog& dialog) { return dialog.findChild<QLineEdit*>("leDataFile"); }
    static QPushButton* Ok(QPersoDialog& dialog) { return dialog.findChild<QPushButton*>("bOk"); }
    static QPushButton* Browse(QPersoDialog& dialog) { return dialog.findChild<QPushButton*>("bBrowse"); }

    // Removed with its contents when the test object is destroyed.
    QTemporaryDir _files;
    // A folder whose path is longer than the dialog's field.
    const QString LongFolder = "personalisation/issuer-batches/2024-11/operator-workstation-07/incoming";
};

// Supplies a main that creates the application object the widgets need and then runs the slots.
// The moc file is included below because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_MAIN(PersoDialogTest)
#include "PersoDialogTest.moc"
