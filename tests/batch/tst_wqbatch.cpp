// The period argument and the command texts, without a window.
#include "wqBatch.h"

#include "RegionalSettings.h"

#include <gtest/gtest.h>

namespace {

// `name` becomes the last part of the test's name, so it must be unique in the list and hold only
// letters, digits or underscores.
struct PeriodCase {
    const char* name;
    int year, month;
    const char* text;
};

// Carries the parameter only. Its cases run under the suite name Months/PeriodText, so the plain
// TEST further down can use PeriodText too.
class PeriodText : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodText, IsTheMonthsLastDay)
{
    const PeriodCase& c = GetParam();
    // The expected texts are in yyyy-MM-dd form, so they hold only while the regional short date
    // has that format.
    EXPECT_EQ(PeriodDateText(c.year, c.month).toStdString(), c.text);
}

// The February years cover the leap rule: 2008 divides by 4, 2005 does not, 2100 divides by 100
// but not by 400, and 2000 divides by 400.
INSTANTIATE_TEST_SUITE_P(Months, PeriodText,
                         ::testing::Values(PeriodCase{"Feb2008Leap", 2008, 2, "2008-02-29"},
                                           PeriodCase{"Feb2005", 2005, 2, "2005-02-28"},
                                           PeriodCase{"Feb2000Leap", 2000, 2, "2000-02-29"},
                                           PeriodCase{"Feb2100", 2100, 2, "2100-02-28"},
                                           PeriodCase{"April", 2006, 4, "2006-04-30"},
                                           PeriodCase{"November", 2005, 11, "2005-11-30"},
                                           PeriodCase{"December", 2006, 12, "2006-12-31"},
                                           PeriodCase{"January", 2006, 1, "2006-01-31"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeriodText, FollowsTheRegionalShortDate)
{
    // One instance serves the whole process, so a format set here reaches every later test until
    // it is put back.
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    const QString saved = rs.shortDateFormat();
    rs.setShortDateFormat(QStringLiteral("dd/MM/yyyy"));
    const QString text = PeriodDateText(2008, 2);
    // Put back before the check, right after the one call that needs the other format.
    rs.setShortDateFormat(saved);
    EXPECT_EQ(text.toStdString(), "29/02/2008");
}

TEST(PreviousMonthTest, StepsBackOverTheYear)
{
    // January goes to month 12 of the year before, other months keep their year. 2000-01 gives
    // 1999-12: the lower bound 2000 of the dialog's year box does not apply here.
    struct {
        int y, m, py, pm;
    } cases[] = {{2006, 1, 2005, 12}, {2006, 3, 2006, 2}, {2000, 1, 1999, 12}, {2006, 12, 2006, 11}};
    for (const auto& c : cases) {
        int y = c.y, m = c.m;
        PreviousMonth(y, m);
        EXPECT_EQ(y, c.py) << c.y << "-" << c.m;
        EXPECT_EQ(m, c.pm) << c.y << "-" << c.m;
    }
}

// The commands treat the department differently: wq_sortBH and wq_SumErp get it as a prefix
// pattern, '01' as '01%' and an empty one as '%', while the others get it as it is, an empty one
// as ''. Year and month go in as bare numbers.
TEST(CommandTexts, AreJoinedAsWrittenWithQuotesDoubled)
{
    const QString p = QStringLiteral("2006-01-31");
    struct {
        QString got;
        const char* want;
    } cases[] = {
        {AddRowsCommand(QStringLiteral("0102"), p), "execute Wq_InsData '0102','2006-01-31'"},
        {AddRowsCommand(QString(), p), "execute Wq_InsData '','2006-01-31'"},
        {CopyDataCommand(QStringLiteral("01"), p), "execute Wq_copyData '01','2006-01-31'"},
        {RenumberCommand(QStringLiteral("01"), p), "exec wq_sortBH '01%','2006-01-31'"},
        {RenumberCommand(QString(), p), "exec wq_sortBH '%','2006-01-31'"},
        {IncomeTaxCommand(QStringLiteral("F23"), QStringLiteral("0102"), p), "execute Wq_CountTax 'F23','0102','2006-01-31'"},
        {IncomeTaxCommand(QStringLiteral("F23"), QString(), p), "execute Wq_CountTax 'F23','','2006-01-31'"},
        {PieceRateCommand(QStringLiteral("02"), p, 2005, 5), "exec wq_SumErp '02%','2006-01-31',2005,5"},
        {PieceRateCommand(QString(), p, 2005, 12), "exec wq_SumErp '%','2006-01-31',2005,12"},
        // A quote in any value stays inside its literal.
        {AddRowsCommand(QStringLiteral("0'1"), QStringLiteral("x'y")), "execute Wq_InsData '0''1','x''y'"},
        {IncomeTaxCommand(QStringLiteral("F'; drop table wq; --"), QStringLiteral("01"), p),
         "execute Wq_CountTax 'F''; drop table wq; --','01','2006-01-31'"},
        {PieceRateCommand(QStringLiteral("a'b"), p, 2005, 5), "exec wq_SumErp 'a''b%','2006-01-31',2005,5"},
    };
    // A mismatch does not stop the loop, so one run reports every command text that differs.
    for (const auto& c : cases)
        EXPECT_EQ(c.got.toStdString(), c.want);
}

} // namespace
