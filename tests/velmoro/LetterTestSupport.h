#pragma once

// What the PIN-reset letter tests share: a desktop whose default printer
// writes PDF files (or is the printer Qt makes when there is no print queue),
// and the poppler tools that read a printed page back.

#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

#include "Desktop.h"

class PdfDesktop : public Desktop
{
public:
    // The letter goes to this file; empty: Qt's printer for a missing default printer.
    QString pdfFile;
    std::atomic<int> printersMade{0};

    QPrinterInfo DefaultPrinter() override { return QPrinterInfo(); }
    std::unique_ptr<QPrinter> CreatePrinter(const QPrinterInfo& printer, QPrinter::PrinterMode mode) override
    {
        ++printersMade;
        auto made = std::make_unique<QPrinter>(printer, mode);
        if (!pdfFile.isEmpty()) {
            made->setOutputFormat(QPrinter::PdfFormat);
            made->setOutputFileName(pdfFile);
        }
        return made;
    }
};

// Runs a poppler tool, bounded; its standard output, nothing when it failed.
inline std::optional<QString> RunPopplerTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(2000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString RunPoppler(const QString& program, const QStringList& arguments)
{
    return RunPopplerTool(program, arguments).value_or(QString());
}

// The text of the PDF in the order it was drawn, its white space folded to single blanks.
inline QString PdfText(const QString& pdf)
{
    return RunPoppler("pdftotext", {"-raw", "-enc", "UTF-8", pdf, "-"}).simplified();
}

// The words of the first page with their boxes, in PDF points from the top left.
struct PdfWord
{
    QString text;
    QRectF box;
};

inline QList<PdfWord> PdfWords(const QString& pdf)
{
    const QString html = RunPoppler("pdftotext", {"-bbox", "-enc", "UTF-8", "-l", "1", pdf, "-"});
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    QList<PdfWord> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QPointF topLeft(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF bottomRight(m.captured(3).toDouble(), m.captured(4).toDouble());
        words.append({m.captured(5), QRectF(topLeft, bottomRight)});
    }
    return words;
}

inline int PdfPages(const QString& pdf)
{
    const QString info = RunPoppler("pdfinfo", {pdf});
    for (const QString& line : info.split('\n')) {
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    }
    return -1;
}

// The first page as a PNG of that resolution (pdftoppm); false when it failed.
inline bool PdfPageImage(const QString& pdf, const QString& pngWithoutSuffix, int dpi)
{
    return RunPopplerTool("pdftoppm", {"-png", "-r", QString::number(dpi), "-singlefile", pdf, pngWithoutSuffix})
        .has_value();
}
