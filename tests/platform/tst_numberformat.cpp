// Display formats of amounts: grouping, decimals, zero display, rounding as a clerk expects.
#include "NumberFormat.h"
#include "RegionalSettings.h"

#include <gtest/gtest.h>

using pay::formatFloat;

namespace {

// One amount with the text wanted under each of the three formats, so a row shows how they differ
// for the same value.
struct FormatCase {
    double value;
    const char* grouped;  // "#,###.##"
    const char* fixed;    // "0.00"
    const char* grouped0; // "#,##0.00"
};

const FormatCase kCases[] = {
    {0, "", "0.00", "0.00"},
    {1234.5, "1,234.5", "1234.50", "1,234.50"},
    {-1234.567, "-1,234.57", "-1234.57", "-1,234.57"},
    {-0.004, "", "0.00", "0.00"}, // rounds to zero: no sign
    {1e9, "1,000,000,000", "1000000000.00", "1,000,000,000.00"},
    {0.125, ".13", "0.13", "0.13"}, // half away from zero on the decimal value
    {1.005, "1.01", "1.01", "1.01"},
    {-2.675, "-2.68", "-2.68", "-2.68"},
    {999.995, "1,000", "1000.00", "1,000.00"},
    {100, "100", "100.00", "100.00"},
    {123456.1, "123,456.1", "123456.10", "123,456.10"},
    {0.5, ".5", "0.50", "0.50"},
};

} // namespace

TEST(NumberFormat, Table)
{
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatFloat(c.value, QStringLiteral("#,###.##")), QString::fromUtf8(c.grouped));
        EXPECT_EQ(formatFloat(c.value, QStringLiteral("0.00")), QString::fromUtf8(c.fixed));
        EXPECT_EQ(formatFloat(c.value, QStringLiteral("#,##0.00")), QString::fromUtf8(c.grouped0));
    }
}

TEST(NumberFormat, EmptyFormatIsTheGeneralText)
{
    EXPECT_EQ(formatFloat(1234.5, QString()), u"1234.5");
    EXPECT_EQ(formatFloat(0, QString()), u"0");
    // The double sum is slightly above 0.3; the general text does not show that noise.
    EXPECT_EQ(formatFloat(0.1 + 0.2, QString()), u"0.3");
}

TEST(NumberFormat, FollowsTheRegionalDecimalSeparator)
{
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    // The settings object is shared by the whole process, so the separator is put back at the end
    // for the tests that follow.
    const QChar before = rs.decimalSeparator();
    rs.setDecimalSeparator(QLatin1Char(','));
    // Setting a comma for decimals turns the grouping mark into a point, so the two cannot be
    // confused: 1.234,5.
    EXPECT_EQ(formatFloat(1234.5, QStringLiteral("#,###.##")), u"1.234,5");
    EXPECT_EQ(formatFloat(1234.5, QStringLiteral("0.00")), u"1234,50");
    rs.setDecimalSeparator(before);
}
