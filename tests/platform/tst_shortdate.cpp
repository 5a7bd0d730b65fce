// Short-date texts read back as the dates they were written from, in every
// format the regional settings can hold, two-digit years included.
#include "Errors.h"
#include "RegionalSettings.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* format;
};

const FormatCase kFormats[] = {
    {"yyyy-MM-dd"}, {"yyyy/M/d"}, {"dd.MM.yyyy"}, {"d.M.yyyy"}, {"MM/dd/yyyy"}, {"dd.MM.yy"}, {"d/M/yy"},
    {"yy-MM-dd"},   {"yyyyMMdd"}, {"yyyy年M月d日"}, {"yy年M月d日"}, {"dd-MMM-yyyy"}, {"dd MMMM yy"}, {"'D'dd'M'MM'Y'yy"},
    {"dd''MM''yy"},
};

class ShortDate : public ::testing::Test {
protected:
    void TearDown() override { pay::RegionalSettings::instance().setShortDateFormat(m_saved); }
    QString m_saved = pay::RegionalSettings::instance().shortDateFormat();
};

TEST_F(ShortDate, EveryFormatReadsBackWhatItWrote)
{
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    const int year = QDate::currentDate().year();
    // Dates a payroll meets: last days of months, a leap day, the turn of the
    // century and the ends of the two-digit window (50 years back, 49 ahead).
    const QDate dates[] = {QDate(2006, 1, 31), QDate(2000, 2, 29), QDate(1999, 12, 31), QDate(2024, 2, 29),
                           QDate(year - 50, 7, 1), QDate(year + 49, 12, 31), QDate(year, 1, 1)};
    for (const FormatCase& c : kFormats) {
        rs.setShortDateFormat(QString::fromUtf8(c.format));
        for (const QDate& d : dates) {
            const QString text = rs.dateToText(d);
            QDate back;
            ASSERT_NO_THROW(back = rs.textToDate(text)) << c.format << " " << text.toStdString();
            EXPECT_EQ(back, d) << c.format << ": " << text.toStdString() << " read as " << back.toString(Qt::ISODate).toStdString();
        }
    }
}

TEST_F(ShortDate, TwoDigitYearsAreTheNearestCentury)
{
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    rs.setShortDateFormat(QStringLiteral("dd.MM.yy"));
    EXPECT_EQ(rs.textToDate(QStringLiteral("31.01.06")), QDate(2006, 1, 31));
    EXPECT_EQ(rs.textToDate(QStringLiteral("29.02.00")), QDate(2000, 2, 29)); // 1900 had no 29 February
    const int year = QDate::currentDate().year();
    const int back = (year - 50) % 100, ahead = (year + 49) % 100;
    EXPECT_EQ(rs.textToDate(QStringLiteral("01.07.%1").arg(back, 2, 10, QLatin1Char('0'))).year(), year - 50);
    EXPECT_EQ(rs.textToDate(QStringLiteral("01.07.%1").arg(ahead, 2, 10, QLatin1Char('0'))).year(), year + 49);
}

TEST_F(ShortDate, TextsThatAreNoDateOfTheFormatAreRefused)
{
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    rs.setShortDateFormat(QStringLiteral("dd.MM.yy"));
    for (const char* bad : {"", "31.02.06", "31-01-06", "31.01.2006", "31.01.6", "a1.01.06", "31.13.06", "31.01.06x"})
        EXPECT_THROW(rs.textToDate(QString::fromUtf8(bad)), pay::EConvertError) << bad;
    rs.setShortDateFormat(QStringLiteral("yyyy-MM-dd"));
    for (const char* bad : {"2024-5-31", "2024-05-32", "24-05-31", "2024/05/31"})
        EXPECT_THROW(rs.textToDate(QString::fromUtf8(bad)), pay::EConvertError) << bad;
    // Surrounding blanks are no part of the date.
    EXPECT_EQ(rs.textToDate(QStringLiteral(" 2024-05-31 ")), QDate(2024, 5, 31));
}

} // namespace
