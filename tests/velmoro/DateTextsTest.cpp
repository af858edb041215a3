// Dates as the window shows them (the short format with its year in full)
// and the validity times of certificates read by the ASN.1 rules.

#include <QtTest>

#include "DateTexts.h"

// Checks, row by row, the date texts shown to users and the reading of certificate validity times.
// Qt Test runs each slot ending in _data first and then calls the slot of the same name once per
// row, with QFETCH picking the columns up by name. So the column names and types in the two slots
// must agree.
class DateTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void shortFormatWritesTheYearInFull_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("shown");
        // The row names give the year digits of the locale's own short format: two digits must be
        // widened to four, and four must stay as they are.
        QTest::newRow("en_US, two digits") << "en_US" << "M/d/yyyy" << "3/1/2005";
        QTest::newRow("de_DE, two digits") << "de_DE" << "dd.MM.yyyy" << "01.03.2005";
        QTest::newRow("ko_KR, two digits first") << "ko_KR" << "yyyy. M. d." << "2005. 3. 1.";
        QTest::newRow("hr_HR, four digits") << "hr_HR" << "dd. MM. yyyy." << "01. 03. 2005.";
        QTest::newRow("C, four digits") << "C" << "d MMM yyyy" << "1 Mar 2005";
    }

    void shortFormatWritesTheYearInFull()
    {
        QFETCH(QString, locale);
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QCOMPARE(ShortDateFormat(QLocale(locale)), format);
        QCOMPARE(ShortDateText(QDate(2005, 3, 1), QLocale(locale)), shown);
        // What is shown reads back into its own century.
        QCOMPARE(QLocale(locale).toDate(shown, format), QDate(2005, 3, 1));
        // A null date gives an empty text in each locale.
        QCOMPARE(ShortDateText(QDate(), QLocale(locale)), QString());
    }

    void certificateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("instant");
        // Expected instants are fixed in UTC, so the results do not depend on the time zone of the
        // machine.
        const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        };
        QTest::newRow("UTCTime 49 is 2049") << "491231235959Z" << utc(2049, 12, 31, 23, 59, 59);
        QTest::newRow("UTCTime 50 is 1950") << "500101000000Z" << utc(1950, 1, 1, 0, 0, 0);
        QTest::newRow("UTCTime 99 is 1999") << "991231050000Z" << utc(1999, 12, 31, 5, 0, 0);
        // 2000 is a leap year and 1900 is not, so a wrong century would make this date invalid.
        QTest::newRow("UTCTime 00 is 2000, leap day") << "000229120000Z" << utc(2000, 2, 29, 12, 0, 0);
        QTest::newRow("GeneralizedTime from 2050") << "20510101230000Z" << utc(2051, 1, 1, 23, 0, 0);
        QTest::newRow("GeneralizedTime before 1950") << "19491231235959Z" << utc(1949, 12, 31, 23, 59, 59);
        // A time in a spring gap of many local clocks is still the time written.
        QTest::newRow("GeneralizedTime at 02:30 on a spring day") << "20510326023000Z" << utc(2051, 3, 26, 2, 30, 0);
        // A default-constructed QDateTime is invalid; the rows that carry it expect the text to be
        // rejected.
        const QDateTime invalid;
        QTest::newRow("empty") << "" << invalid;
        QTest::newRow("UTCTime without Z") << "991231120000" << invalid;
        QTest::newRow("UTCTime with an offset") << "991231120000+0100" << invalid;
        QTest::newRow("UTCTime without seconds") << "9912311200Z" << invalid;
        QTest::newRow("GeneralizedTime with a fraction") << "20510101120000.5Z" << invalid;
        QTest::newRow("month 13") << "991331120000Z" << invalid;
        QTest::newRow("30 February") << "20510230120000Z" << invalid;
        QTest::newRow("hour 24") << "991231240000Z" << invalid;
        QTest::newRow("a letter among the digits") << "99123112000aZ" << invalid;
        // The length and the final Z fit a GeneralizedTime, but a number parser that accepts signs
        // would read "+051" as the year 51.
        QTest::newRow("a sign for the year") << "+0510101120000Z" << invalid;
        QTest::newRow("fourteen digits without Z") << "20991231120000" << invalid;
    }

    void certificateTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, instant);
        const QDateTime read = CertificateTimeUtc(text.toStdString());
        // For a rejected text this is the whole check.
        QCOMPARE(read.isValid(), instant.isValid());
        if (instant.isValid()) {
            QCOMPARE(read, instant);
            // QDateTime equality compares instants, so a local time for the same moment would pass
            // the line above.
            QCOMPARE(read.timeSpec(), Qt::UTC);
        }
    }
};

QTEST_GUILESS_MAIN(DateTextsTest)
#include "DateTextsTest.moc"
