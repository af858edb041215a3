// The PIN-reset letter: one A4 page on the default printer, the letter
// template with five text blocks laid over it (the action identifier; date,
// time and request identifier; the office; the card and its holder; the new
// PIN).

#include "Velmoro.h"

#include <algorithm>

#include <QDateTime>
#include <QtMath>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>

#include "Desktop.h"
#include "VelmoroLog.h"
#include "services/EIDWebServiceBinding.h"
#include "Terminal/foundation/SecretBuffer.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The blocks are placed in this space (the A4 proportion), scaled onto the page.
constexpr qreal DesignWidth = 892;
constexpr qreal DesignHeight = 1262;
constexpr int PrinterResolution = 300;
// Where the office starts, right of the date line.
constexpr int OfficeLeft = 92;
const char* const TemplateResource = ":/Velmoro/ResourceFiles/Pravenna_ResetPinTemplate.png";

// The fonts of the letter, registered once for the process: Carlito, which
// lays out as "Calibri" does and stands in for it, so that the blocks look
// alike on every machine, and the monospaced font of the PIN, whose family
// is returned (empty when it cannot be registered).
const QString& PinFontFamily()
{
    static const QString family = [] {
        for (const char* file : {"Carlito-Regular.ttf", "Carlito-Bold.ttf"})
            QFontDatabase::addApplicationFont(QString(":/Velmoro/ResourceFiles/") + file);
        QFont::insertSubstitution("Calibri", "Carlito");
        const int id = QFontDatabase::addApplicationFont(":/Velmoro/ResourceFiles/MesloLGL-Regular.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// One block: a table of one cell, placed by its margin in the design space.
// The text is HTML-escaped, so that what the service sent is printed as it is.
QString Block(const QString& margin, int width, const char* cellStyle, bool bold, const QString& escapedText)
{
    QString html;
    html.reserve(400 + escapedText.size());
    html += QString("<table style=\"position:absolute; margin:%1;\"").arg(margin);
    if (width > 0)
        html += QString(" width=\"%1\"").arg(width);
    html += QString(" cellpadding=\"0\" cellspacing=\"0\"><tr><td style=\"%1\">").arg(cellStyle);
    html += bold ? "<b>" : "";
    html += escapedText;
    html += bold ? "</b>" : "";
    html += "</td></tr></table>";
    return html;
}

QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toHtmlEscaped();
}

void Wipe(QString& text)
{
    if (!text.isEmpty())
        WipeBytes(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// Whether the printer can take a page: a printer of the system that Qt
// knows, or a PDF writer with a file to write. Without a print queue Qt
// makes a PDF writer without a file, on which painting fails.
bool CanTakePage(const QPrinter& printer)
{
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return !printer.outputFileName().isEmpty();
    return printer.isValid();
}

} // namespace

std::unique_ptr<QPrinter> Velmoro::LetterPrinter()
{
    Desktop& desktop = Desktop::Current();
    const QPrinterInfo info = desktop.DefaultPrinter();
    std::unique_ptr<QPrinter> printer = desktop.CreatePrinter(info, QPrinter::ScreenResolution);
    const bool usable = printer && CanTakePage(*printer);
    if (!usable)
        VelmoroLog().Log(Severity::Error, "dPrinter isNull");
    VelmoroLog().Log(Severity::Info, "dPrinter is" + (printer ? printer->printerName() : info.printerName()).toStdString());
    if (!usable)
        return nullptr;
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setResolution(PrinterResolution);
    printer->setPageOrientation(QPageLayout::Portrait);
    return printer;
}

bool Velmoro::PrintResetPinLetter(QPrinter& printer, const EIDWebService::cardActionRequest& request,
                                  const std::string& actionId, const SecretBuffer& pin)
{
    const QString pinFamily = PinFontFamily();
    QPainter painter;
    if (!painter.begin(&printer))
        return false;

    const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
    const QImage letterTemplate(TemplateResource);
    if (!letterTemplate.isNull())
        painter.drawImage(page, letterTemplate);

    // The document lays out in the design space: bound to the printer, Qt
    // would scale the blocks' margins by its resolution but not their pixel
    // font sizes, and the blocks would leave the template's free areas.
    QTextDocument document;
    painter.scale(page.width() / DesignWidth, page.height() / DesignHeight);
    const auto draw = [&](const QString& html) {
        document.setHtml(html);
        document.drawContents(&painter, QRectF(page));
    };

    const QDateTime now = QDateTime::currentDateTime();
    const QString separator = ", ";
    draw(Block("75px 0px 0px 74px", 0, "font-size:18px; font-family:Calibri; color:black", true, Text(actionId)));
    draw(Block("360px 0px 0px 40px", 80,
               "margin:10px 0px 0px 0px; font-size:12px; font-family:Calibri; color:#4f81bc", true,
               now.toString("dd.MM.yyyy") + separator + now.toString("HH:mm") + separator + Text(request.id)));
    // The document does not wrap, so the date line runs on past the office's
    // place: the office then follows it on the same line instead of being
    // printed over it.
    const int officeLeft = std::max(OfficeLeft, qCeil(document.idealWidth()));
    draw(Block(QString("360px 0px 0px %1px").arg(officeLeft), 0, "font-size:12px; font-family:Calibri; color:black",
               false, Text(request.officeName) + separator + Text(request.officeContact)));
    draw(Block("97px 0px 0px 0px", 275, "text-align:center; font-size:20px; font-family:Calibri; color:black", true,
               Text(request.cardId) + separator + Text(request.userName) + separator + Text(request.userOib)));

    if (!pinFamily.isEmpty())
        document.setDefaultFont(QFont(pinFamily, 22, QFont::Normal, false));
    // The PIN's texts are wiped once the document has taken them; the
    // document's own copy goes with it.
    QString pinText = QString::fromLatin1(reinterpret_cast<const char*>(pin.data()), qsizetype(pin.size()));
    QString escaped = pinText.toHtmlEscaped();
    QString html = Block("260px 0px 0px 0px", 275, "text-align:center; font-size:24px; color:black; font-weight: 900",
                         false, escaped);
    draw(html);
    Wipe(html);
    Wipe(escaped);
    Wipe(pinText);
    document.clear();

    return painter.end();
}
