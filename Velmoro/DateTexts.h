#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <string>

// Dates as the window shows them, and the times certificates carry.

// The locale's short date format, with a four-digit year where the locale
// writes two digits: a date shown so reads back into its own century.
QString ShortDateFormat(const QLocale& locale = QLocale::system());
// The date in that format; empty for an invalid date.
QString ShortDateText(const QDate& date, const QLocale& locale = QLocale::system());

// The instant of an X.509 validity time as the certificate stores it:
// UTCTime "YYMMDDhhmmssZ", whose years below 50 are 20YY and the others
// 19YY, or GeneralizedTime "YYYYMMDDhhmmssZ" (the form for years from 2050
// on), both in UTC. Any other text gives an invalid date-time.
QDateTime CertificateTimeUtc(const std::string& text);
