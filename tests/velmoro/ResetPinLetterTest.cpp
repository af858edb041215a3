// The PIN-reset letter printed by the real window to a PDF file and read
// back with poppler: the five blocks with the request's texts as written,
// the fonts it embeds, and the default printer it needs.

#include "VelmoroRig.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "LetterTestSupport.h"
#include "Velmoro.h"
#include "VelmoroProbe.h"
#include "services/EIDWebServiceBinding.h"

namespace {

EIDWebService::cardActionRequest Request(const std::string& id, const std::string& office, const std::string& contact,
                                         const std::string& cardId, const std::string& userName,
                                         const std::string& userOib)
{
    EIDWebService::cardActionRequest request;
    request.id = id;
    request.officeName = office;
    request.officeContact = contact;
    request.officer = "Officer Not Printed";
    request.cardId = cardId;
    request.userName = userName;
    request.userOib = userOib;
    return request;
}

// "dd.MM.yyyy, HH:mm, " of the minute the letter may have been printed in.
bool HasDateLine(const QString& text, const QDateTime& before, const QDateTime& after, const QString& requestId)
{
    for (const QDateTime& at : {before, after}) {
        if (text.contains(at.toString("dd.MM.yyyy") + ", " + at.toString("HH:mm") + ", " + requestId))
            return true;
    }
    return false;
}

} // namespace

class ResetPinLetterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        _window = _rig->OpenWindow();
        QVERIFY(_files.isValid());
    }
    void cleanupTestCase()
    {
        _window.reset();
        _rig.reset();
    }

    void blocksCarryTheRequestAsWritten_data()
    {
        QTest::addColumn<QString>("office");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("cardId");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("userOib");
        QTest::addColumn<QString>("officeLine");
        QTest::addColumn<QString>("cardLine");
        QTest::newRow("all fields") << "PU Zagreb" << "01 2345 678" << "112233445" << QString::fromUtf8("Ana Kovačić")
                                    << "48151623425" << "PU Zagreb, 01 2345 678"
                                    << QString::fromUtf8("112233445, Ana Kovačić, 48151623425");
        QTest::newRow("empty fields keep their separators")
            << "" << "contact only" << "" << "Ana" << "" << ", contact only" << ", Ana,";
        QTest::newRow("markup printed as written")
            << "A<b>&" << "x&amp;y" << "<i>9</i>" << "\"Ana\"" << "'1'" << "A<b>&, x&amp;y" << "<i>9</i>, \"Ana\", '1'";
    }

    void blocksCarryTheRequestAsWritten()
    {
        QFETCH(QString, office);
        QFETCH(QString, contact);
        QFETCH(QString, cardId);
        QFETCH(QString, userName);
        QFETCH(QString, userOib);
        QFETCH(QString, officeLine);
        QFETCH(QString, cardLine);

        const QString pdf = _files.filePath(QString("letter-%1.pdf").arg(++_letters));
        const auto request = Request("REQ-2024/17", office.toStdString(), contact.toStdString(),
                                     cardId.toStdString(), userName.toStdString(), userOib.toStdString());
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(PrintToPdf(pdf, request, "UA-00042", "Xy7Qm2Zk"));
        const QDateTime after = QDateTime::currentDateTime();

        QCOMPARE(PdfPages(pdf), 1);
        const QString text = PdfText(pdf);
        QVERIFY2(text.contains("UA-00042"), qPrintable(text));
        QVERIFY2(HasDateLine(text, before, after, "REQ-2024/17"), qPrintable(text));
        QVERIFY2(text.contains(officeLine), qPrintable(text));
        QVERIFY2(text.contains(cardLine), qPrintable(text));
        QVERIFY2(text.contains("Xy7Qm2Zk"), qPrintable(text));
        QVERIFY2(!text.contains("Officer Not Printed"), qPrintable(text));
    }

    // Each block lies in the free area the template leaves for it (the
    // areas in the letter's design space of 892 x 1262 on the A4 sheet), and
    // the office follows the date line instead of being printed over it.
    void blocksLieInTheTemplatesFreeAreas()
    {
        const QString pdf = _files.filePath("areas.pdf");
        const auto request = Request("REQ-2024/17", "Zagreb", "Kontakt", "112233445", "Ana", "48151623425");
        QMarginsF margins;
        QVERIFY(PrintToPdf(pdf, request, "UA-00042", "Xy7Qm2Zk", &margins));

        const QList<PdfWord> words = PdfWords(pdf);
        const auto find = [&words](const QString& text) -> QRectF {
            for (const PdfWord& word : words) {
                if (word.text == text)
                    return word.box;
            }
            return {};
        };
        // The template and the blocks are drawn from the corner of the
        // printer's margins, the whole sheet scaled onto the design space.
        const double sx = 595.28 / 892, sy = 841.89 / 1262;
        const auto area = [&](double x, double y, double w, double h) {
            return QRectF(margins.left() + x * sx, margins.top() + y * sy, w * sx, h * sy);
        };
        const struct
        {
            const char* word;
            QRectF area;
        } blocks[] = {
            {"UA-00042", area(74, 70, 330, 27)},
            {"112233445,", area(0, 97, 540, 32)},
            {"48151623425", area(0, 97, 540, 32)},
            {"Xy7Qm2Zk", area(26, 252, 223, 50)},
            {"REQ-2024/17", area(30, 355, 816, 80)},
            {"Zagreb,", area(30, 355, 816, 80)},
            {"Kontakt", area(30, 355, 816, 80)},
        };
        for (const auto& block : blocks) {
            const QRectF box = find(block.word);
            QVERIFY2(!box.isNull(), block.word);
            QVERIFY2(block.area.contains(box.center()),
                     qPrintable(QString("%1 at %2, %3").arg(block.word).arg(box.center().x()).arg(box.center().y())));
        }
        QVERIFY(find("REQ-2024/17").right() < find("Zagreb,").left());
    }

    // "Calibri" is set in the embedded Carlito, the PIN in the embedded
    // monospaced font; the page is A4.
    void fontsAndPageOfTheLetter()
    {
        const QString pdf = _files.filePath("fonts.pdf");
        QVERIFY(PrintToPdf(pdf, Request("R", "O", "C", "1", "U", "2"), "A", "123456"));
        const QString fonts = RunPoppler("pdffonts", {pdf});
        QVERIFY2(fonts.contains("Carlito-Bold"), qPrintable(fonts));
        QVERIFY2(fonts.contains("Carlito") && fonts.count("Carlito") >= 2, qPrintable(fonts));
        QVERIFY2(fonts.contains("DejaVuSansMono"), qPrintable(fonts));
        const QString info = RunPoppler("pdfinfo", {pdf});
        QVERIFY2(info.contains("Page size:       595 x 842 pts (A4)"), qPrintable(info));
    }

    void withoutADefaultPrinterNothingIsPrinted()
    {
        PdfDesktop desktop; // no file: the printer Qt makes without a print queue
        ReplacedDesktop replaced(desktop);
        const std::string logBefore = _rig->ReadLog();
        QVERIFY(!VelmoroProbe::LetterPrinter(*_window));
        QCOMPARE(desktop.printersMade.load(), 1);
        const std::string log = _rig->ReadLog().substr(logBefore.size());
        const size_t isNull = log.find("Velmoro : dPrinter isNull");
        const size_t is = log.find("Velmoro : dPrinter is\n");
        QVERIFY2(isNull != std::string::npos && is != std::string::npos && isNull < is, log.c_str());
    }

    void aPrinterThatCannotStartPrintsNothing()
    {
        PdfDesktop desktop;
        desktop.pdfFile = _files.filePath("no-such-folder/letter.pdf");
        ReplacedDesktop replaced(desktop);
        std::unique_ptr<QPrinter> printer = VelmoroProbe::LetterPrinter(*_window);
        QVERIFY(printer); // a printer there is; the page cannot go out
        QVERIFY(!VelmoroProbe::PrintResetPinLetter(*_window, *printer, Request("R", "O", "C", "1", "U", "2"), "A",
                                                   "123456"));
        QVERIFY(!QFile::exists(desktop.pdfFile));
    }

    // The page as a person sees it.
    void screenshotOfTheLetter()
    {
        const QString pdf = _files.filePath("screenshot.pdf");
        const auto request = Request("REQ-2024/17", "PU Zagreb, Odjel za osobne isprave", "01 2345 678",
                                     "112233445", "Ana Kovačić", "48151623425");
        QVERIFY(PrintToPdf(pdf, request, "UA-00042", "Xy7Qm2Zk"));
        const QString png = _files.filePath("letter");
        QVERIFY(PdfPageImage(pdf, png, 100));
        const QImage page(png + ".png");
        QVERIFY(!page.isNull());
        for (const QString language : {"en", "hr"})
            QVERIFY(SaveScreenshot(QPixmap::fromImage(page), language, "reset-pin-letter"));
    }

private:
    // The window's letter on its default printer, a PDF writer to this file;
    // false when there was no printer or the page did not go out.
    bool PrintToPdf(const QString& file, const EIDWebService::cardActionRequest& request, const std::string& actionId,
                    const std::string& pin, QMarginsF* margins = nullptr)
    {
        PdfDesktop desktop;
        desktop.pdfFile = file;
        ReplacedDesktop replaced(desktop);
        std::unique_ptr<QPrinter> printer = VelmoroProbe::LetterPrinter(*_window);
        if (!printer)
            return false;
        if (margins != nullptr)
            *margins = printer->pageLayout().margins(QPageLayout::Point);
        return VelmoroProbe::PrintResetPinLetter(*_window, *printer, request, actionId, pin);
    }

    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
    QTemporaryDir _files;
    int _letters = 0;
};

QTEST_MAIN(ResetPinLetterTest)
#include "ResetPinLetterTest.moc"
