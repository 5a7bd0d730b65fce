// Laying a sheet out into pages: rows per page, the page header on each page,
// the title once, the summary after the last row, sums equal to the data.
#include "ReportFixture.h"
#include "NumberFormat.h"
#include "ReportLayout.h"

#include <gtest/gtest.h>

using namespace payreport;

namespace {

// A report ready to prepare, with its rows and the variables the sheet needs. The set is declared
// before the report so that it is built first and destroyed last, as the report is given its
// address.
struct Sheet {
    MemoryDataSet set{QStringLiteral("frxDBDataset1"), {QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01")}};
    Report report;
    explicit Sheet(int rows)
    {
        fillRows(set, rows);
        report.registerDataSet(&set);
        report.setVariable(QStringLiteral(" vType"), QString());
        report.addVariable(QStringLiteral("vType"), QStringLiteral("Customer"), QStringLiteral("'演示公司'"));
        report.addVariable(QStringLiteral("vType"), QStringLiteral("TITLE"), QStringLiteral("'工资表'"));
        report.pages() << sheetPage();
    }
};

// Texts in the order the items were placed, which also lets two pages be compared as a whole.
QStringList texts(const PreparedPage& p)
{
    QStringList t;
    for (const PreparedItem& i : p.items)
        t << i.text;
    return t;
}

// Counts rows by their name column. This works because no other text on the sheet starts with 职员;
// a new title or heading that did would be counted as a row.
int rowsOn(const PreparedPage& p)
{
    int n = 0;
    for (const PreparedItem& i : p.items)
        if (i.text.startsWith(QStringLiteral("职员")))
            ++n;
    return n;
}

struct PagingCase {
    const char* name;
    int rows;
    // Its length is also the expected number of pages. A zero stands for a page without rows, such
    // as one that carries only the summary.
    QVector<int> rowsPerPage;
};

// Page 1 holds 47 rows (title, header, footer), later pages 51; the 8 mm summary
// needs room after the last row, or it goes to a page of its own.
const PagingCase kPaging[] = {
    {"no_rows", 0, {0}},
    {"one_row", 1, {1}},
    {"summary_fits_on_first_page", 45, {45}},
    {"summary_needs_8mm_more", 46, {46, 0}},
    {"first_page_full_summary_moves", 47, {47, 0}},
    {"two_pages", 60, {47, 13}},
    {"three_pages", 47 + 51 + 1, {47, 51, 1}},
};

class Paging : public ::testing::TestWithParam<PagingCase> {};

// The limit for the summary lies between 45 and 46 rows. Rows start at 40 mm on page 1 and the
// footer at 277 mm. After 45 rows the summary would end at 40 + 225 + 8 = 273 mm and fits; after
// 46 it would end at 278 mm and moves to the next page.
TEST_P(Paging, RowsHeadersAndSummary)
{
    const PagingCase& c = GetParam();
    Sheet s(c.rows);
    const PreparedReport out = prepareReport(s.report);
    // Must stop the test on a mismatch, since the loop below indexes rowsPerPage by page number.
    ASSERT_EQ(out.pages.size(), c.rowsPerPage.size());
    EXPECT_EQ(out.totalPages, c.rowsPerPage.size());
    for (int i = 0; i < out.pages.size(); ++i) {
        const QStringList t = texts(out.pages[i]);
        EXPECT_EQ(rowsOn(out.pages[i]), c.rowsPerPage[i]) << "page " << i + 1;
        EXPECT_EQ(t.count(QStringLiteral("姓名")), 1) << "page header on page " << i + 1;
        EXPECT_EQ(t.count(QStringLiteral("演示公司工资表")), i == 0 ? 1 : 0) << "title on page " << i + 1;
        EXPECT_TRUE(t.contains(QStringLiteral("第%1页 共%2页").arg(i + 1).arg(out.pages.size()))) << "footer on page " << i + 1;
        const bool last = i == out.pages.size() - 1;
        // Checks both ways: the last page must have the summary with the full row count, and an
        // earlier page must not.
        EXPECT_EQ(t.contains(QStringLiteral("合计%1人").arg(c.rows)), last) << "summary on page " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Paging, ::testing::ValuesIn(kPaging), [](const auto& info) { return std::string(info.param.name); });

TEST(ReportLayout, SumsEqualTheDataOnEveryPageAndInTotal)
{
    // 120 rows split into 47, 51 and 22.
    Sheet s(120);
    const PreparedReport out = prepareReport(s.report);
    ASSERT_EQ(out.pages.size(), 3);
    long double total = 0;
    int row = 0;
    for (const PreparedPage& p : out.pages) {
        long double pageSum = 0;
        // The row index runs on from page to page, so each page's sum covers just the rows printed
        // there. Page 1 has rows 1 to 47: 4700 + 11.28 gives 4,711.28 in its footer.
        for (int k = 0; k < rowsOn(p); ++k, ++row)
            pageSum += s.set.value(row, 2).toDouble();
        total += pageSum;
        EXPECT_TRUE(texts(p).contains(QStringLiteral("本页") + pay::formatFloat(double(pageSum), QStringLiteral("#,##0.00"))));
    }
    EXPECT_EQ(row, 120);
    // 120 * 100 + (1 + ... + 120) / 100 = 12,072.60
    EXPECT_TRUE(texts(out.pages.last()).contains(QStringLiteral("12,072.60")));
    EXPECT_DOUBLE_EQ(double(total), 12072.6);
}

TEST(ReportLayout, RowsInTheDataSetsOrderAndPlacedBelowTheHeader)
{
    Sheet s(60);
    const PreparedReport out = prepareReport(s.report);
    double lastTop = -1;
    QStringList numbers;
    // Picks the first column of the data rows. The style's rect is the template's, measured within
    // the band, so left is 0 there; a height of 5 rules out header and footer (10) and summary
    // (8).
    for (const PreparedItem& i : out.pages[1].items)
        if (i.style->rect.left() == 0 && i.rect.height() == 5) {
            EXPECT_GT(i.rect.top(), lastTop);
            lastTop = i.rect.top();
            numbers << i.text;
        }
    // Page 1 took rows 1 to 47.
    EXPECT_EQ(numbers.first(), QStringLiteral("048"));
    EXPECT_EQ(numbers.last(), QStringLiteral("060"));
    // On page 2 the first row sits right under the 10 mm header at the 10 mm margin.
    for (const PreparedItem& i : out.pages[1].items)
        if (i.text == u"048") {
            EXPECT_DOUBLE_EQ(i.rect.top(), 20.0);
        }
    // The footer sits at the bottom of the printable area.
    for (const PreparedItem& i : out.pages[1].items)
        if (i.text.startsWith(QStringLiteral("第"))) {
            // A4 is 297 mm high, less the 10 mm margin.
            EXPECT_DOUBLE_EQ(i.rect.bottom(), 287.0);
        }
}

// 190 rows make four pages: 47 + 51 + 51 leaves 41, and the summary still fits below them. The
// loop goes on until step returns zero, and only then is the result complete enough to compare
// with a single run.
TEST(ReportLayout, PagesLaidOutOneAtATimeMatchTheWholeRun)
{
    Sheet s(190);
    ReportPreparer p(s.report);
    EXPECT_EQ(p.totalPages(), 4); // known before any page is laid out
    EXPECT_EQ(p.step(1), 1);
    EXPECT_FALSE(p.done());
    EXPECT_EQ(p.result().pages.size(), 1);
    while (p.step(1)) {}
    EXPECT_TRUE(p.done());
    const PreparedReport whole = prepareReport(s.report);
    ASSERT_EQ(p.result().pages.size(), whole.pages.size());
    for (int i = 0; i < whole.pages.size(); ++i)
        EXPECT_EQ(texts(p.result().pages[i]), texts(whole.pages[i]));
}

// Even without a page template the result has one page, so a caller can show or export it without
// a special case.
TEST(ReportLayout, EmptyReportShowsOneBlankPage)
{
    Report r;
    const PreparedReport out = prepareReport(r);
    ASSERT_EQ(out.pages.size(), 1);
    EXPECT_TRUE(out.pages[0].items.isEmpty());
}

TEST(ReportLayout, MasterBoundToAMissingDataSetIsReported)
{
    Report r;
    // Both variables are defined as empty string literals, so the title can be evaluated and the
    // data set is the only thing left to report.
    r.setVariable(QStringLiteral("Customer"), QStringLiteral("''"));
    r.setVariable(QStringLiteral("TITLE"), QStringLiteral("''"));
    r.pages() << sheetPage();
    try {
        prepareReport(r);
        FAIL();
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("frxDBDataset1"))) << e.message().toStdString();
    }
}

TEST(ReportLayout, LandscapeSwapsThePaper)
{
    Sheet s(60);
    // The template keeps its bands; only the orientation changes, and it must be set before the
    // report is prepared.
    s.report.pages()[0].orientation = Orientation::Landscape;
    const PreparedReport out = prepareReport(s.report);
    EXPECT_DOUBLE_EQ(out.pages[0].width, 297);
    EXPECT_DOUBLE_EQ(out.pages[0].height, 210);
    // 190 mm printable: (190-10-20-10)/5 = 30 rows on page 1.
    EXPECT_EQ(rowsOn(out.pages[0]), 30);
}

} // namespace
