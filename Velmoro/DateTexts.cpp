#include "DateTexts.h"

#include <QRegularExpression>
#include <QTime>

#include <algorithm>

QString ShortDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    static const QRegularExpression twoDigitYear("(?<!y)yy(?!y)");
    format.replace(twoDigitYear, "yyyy");
    return format;
}

QString ShortDateText(const QDate& date, const QLocale& locale)
{
    return date.isValid() ? locale.toString(date, ShortDateFormat(locale)) : QString();
}

QDateTime CertificateTimeUtc(const std::string& text)
{
    const size_t digits = text.size() - 1;
    if ((text.size() != 13 && text.size() != 15) || text.back() != 'Z'
        || !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(digits),
                        [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    QString full = QString::fromLatin1(text.data(), static_cast<qsizetype>(digits));
    if (text.size() == 13)
        full.prepend(full.left(2).toInt() < 50 ? "20" : "19");
    // Date and time apart, and then taken as UTC: read as one local date-time
    // first, a time in the local clock's spring gap would come out shifted.
    const QDate date = QDate::fromString(full.left(8), "yyyyMMdd");
    const QTime time = QTime::fromString(full.mid(8, 6), "HHmmss");
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}
