// The expression language: literals, fields, variables (their values are
// expressions themselves), aggregates, formats, and the errors it reports.
#include "ReportExpr.h"
#include "ReportFixture.h"
#include "ReportLayout.h"

#include <gtest/gtest.h>

using namespace payreport;

namespace {

struct ExprCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* text;   // a text object's text
    const char* format; // its display format
    const char* expected;
};

// Row 0 of the fixture: bh "001", name "张三", f01 1234.5, f02 0.
const ExprCase kCases[] = {
    {"literal_only", "工资表", "", "工资表"},
    {"string_literal", "['abc']", "", "abc"},
    {"doubled_quote", "['O''Brien']", "", "O'Brien"},
    {"bracket_inside_string", "['a]b']", "", "a]b"},
    {"field_quoted", "[frxDBDataset1.\"name\"]", "", "张三"},
    {"field_angle", "[<frxDBDataset1.\"bh\">]", "", "001"},
    {"field_bare_case", "[FRXDBDATASET1.F01]", "", "1234.5"},
    {"field_format_grouped", "[frxDBDataset1.\"f01\"]", "#,##0.00", "1,234.50"},
    {"field_format_zero_empty", "[frxDBDataset1.\"f02\"]", "#,###.##", ""},
    {"arithmetic", "[frxDBDataset1.\"f01\" * 2 - (1 + 0.5) / 3]", "0.00", "2468.50"},
    {"concat", "[frxDBDataset1.\"bh\" + '-' + frxDBDataset1.\"name\"]", "", "001-张三"},
    {"variable_string", "[Customer]", "", "演示公司"},
    {"variable_angle", "[<TITLE>]", "", "工资表"},
    {"variable_quotes_doubled", "[username]", "", "O'Neil"},
    {"variable_of_variable", "[Heading]", "", "演示公司工资表"},
    {"mixed_text", "单位: [Customer] 制表: [username]", "", "单位: 演示公司 制表: O'Neil"},
    {"sum", "[SUM(<frxDBDataset1.\"f01\">,MasterData1)]", "0.00", "1335.50"},
    {"sum_expression", "[SUM(frxDBDataset1.\"f01\" * 2)]", "0.00", "2671.00"},
    {"count", "[COUNT(MasterData1)]", "", "3"},
    {"count_empty_args", "[COUNT()]", "", "3"},
    {"format_float", "[FormatFloat('0.0', 2.25)]", "", "2.3"},
    {"page", "[Page#]/[TotalPages#]", "", "1/1"},
    {"line", "[Line#]", "", "1"},
};

// Holds no state of its own; it only hands each case to the test body.
class ExprTable : public ::testing::TestWithParam<ExprCase> {};

// One text object in the master data band; the text of the first row's item.
QString firstRowText(const QString& text, const QString& format)
{
    // The report is given the set's address, so the set is declared first and outlives the report
    // within this function.
    MemoryDataSet set(QStringLiteral("frxDBDataset1"), {QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01"), QStringLiteral("f02")});
    // The three f01 values add up to 1234.5 + 100 + 1 = 1335.5, which the sum cases expect;
    // doubled inside SUM they give 2671. The count cases expect 3 for the same rows.
    set.addRow({QStringLiteral("001"), QStringLiteral("张三"), 1234.5, 0.0});
    set.addRow({QStringLiteral("002"), QStringLiteral("李四"), 100.0, 0.0});
    set.addRow({QStringLiteral("003"), QStringLiteral("王五"), 1.0, 0.0});
    Report r;
    r.registerDataSet(&set);
    // The leading blank marks a category entry rather than a variable; addVariable then names the
    // category without it.
    r.setVariable(QStringLiteral(" vType"), QString());
    // A variable's value is compiled as an expression, so plain text has to arrive as a string
    // literal. quotedString adds the quotes and turns O'Neil into 'O''Neil', while TITLE below is
    // quoted by hand.
    r.addVariable(QStringLiteral("vType"), QStringLiteral("Customer"), quotedString(QStringLiteral("演示公司")));
    r.addVariable(QStringLiteral("vType"), QStringLiteral("TITLE"), QStringLiteral("'工资表'"));
    r.addVariable(QStringLiteral("vType"), QStringLiteral("username"), quotedString(QStringLiteral("O'Neil")));
    // Unquoted on purpose: the value refers to two other variables, and joining them gives
    // 演示公司工资表.
    r.addVariable(QStringLiteral("vType"), QStringLiteral("Heading"), QStringLiteral("Customer + TITLE"));
    PageSpec p;
    Band data{BandKind::MasterData, QStringLiteral("MasterData1"), 5, QStringLiteral("frxDBDataset1"), {}};
    data.objects << textObject(0, 0, 50, 5, text, format);
    p.bands << data;
    r.pages() << p;
    const PreparedReport out = prepareReport(r);
    // The band prints once per row, so the first item on the first page belongs to row 001,
    // whatever the later rows hold.
    return out.pages.at(0).items.at(0).text;
}

// The tables hold UTF-8 bytes, so text, format and expected result all go through fromUtf8 before
// they are compared.
TEST_P(ExprTable, Evaluates)
{
    const ExprCase& c = GetParam();
    EXPECT_EQ(firstRowText(QString::fromUtf8(c.text), QString::fromUtf8(c.format)), QString::fromUtf8(c.expected)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExprTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* text;
    const char* culprit; // the message names it
};

// Where a string is left open, the closing bracket counts as part of it, so the text to look for
// is 'abc] with the bracket. For the division the culprit is the message's own wording, as there
// is no name to quote.
const ErrorCase kErrors[] = {
    {"unknown_field", "[frxDBDataset1.\"nosuch\"]", "nosuch"},
    {"unknown_dataset", "[frxDBDataset9.\"name\"]", "frxDBDataset9"},
    {"unknown_variable", "[Nobody]", "Nobody"},
    {"open_string", "['abc]", "'abc]"},
    {"missing_bracket", "[Customer", "[Customer"},
    {"trailing", "[1 2]", "1 2"},
    {"division_by_zero", "[1/0]", "除数为零"},
};

// Compiles directly, without a report, so the limit is tested in the compiler itself. Brackets and
// minus signs nest in the text; the sum of 100001 ones has no brackets at all, yet it must be
// refused too. Fifty levels of brackets still have to compile, so a tighter limit must stay above
// that.
TEST(ExprLimits, DeepNestingIsAnErrorNotAStackOverflow)
{
    ExprScope scope;
    const QString deep = QString(100000, u'(') + u'1' + QString(100000, u')');
    EXPECT_THROW(compileExpr(deep, scope), ReportError);
    const QString minus = QString(100000, u'-') + u'1';
    EXPECT_THROW(compileExpr(minus, scope), ReportError);
    QString sum = QStringLiteral("1");
    for (int i = 0; i < 100000; ++i)
        sum += QStringLiteral("+1");
    EXPECT_THROW(compileExpr(sum, scope), ReportError);
    const QString fine = QString(50, u'(') + u'1' + QString(50, u')');
    // A constant needs neither fields nor variables, so an empty scope and context are enough to
    // evaluate it.
    EXPECT_EQ(evalExpr(compileExpr(fine, scope), ExprContext()).toDouble(), 1.0);
}

// Separate from ExprTable because its cases carry a culprit instead of a format and a result.
class ExprErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExprErrors, ReportedByTheEngine)
{
    const ErrorCase& c = GetParam();
    try {
        firstRowText(QString::fromUtf8(c.text), QString());
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test;
        // an exception of another type is not caught below and fails the test as well.
        FAIL() << "no error for " << c.text;
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.culprit))) << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExprErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportVariables, QuotedStringDoublesEveryQuoteAndNeverCuts)
{
    // The text holds three quotes, which become six, and one more is put at each end.
    EXPECT_EQ(quotedString(QStringLiteral("a'b''c")), QStringLiteral("'a''b''''c'"));
    const QString longName(100, QChar(0x516C)); // 100 Chinese characters: 200 bytes in GBK
    EXPECT_EQ(quotedString(longName), QLatin1Char('\'') + longName + QLatin1Char('\''));
    // And it reads back as the one string it was.
    ExprScope scope;
    // The quoted form is 'x''y''': of the last three quotes two stand for the one in the text and
    // the third closes the literal.
    EXPECT_EQ(evalExpr(compileExpr(quotedString(QStringLiteral("x'y'")), scope), ExprContext()).toString(), QStringLiteral("x'y'"));
}

// Entries keep a fixed order: a category, then its variables. Setting the category twice leaves
// one entry, and a category not seen before gets its own at the end. The second Customer does not
// replace the first but goes behind it, ahead of " Other". Lookup ignores case and takes the later
// of the two.
TEST(ReportVariables, CategoryEntryCreatedOnceAndVariablesKeptInIt)
{
    Report r;
    r.setVariable(QStringLiteral(" vType"), QString());
    r.setVariable(QStringLiteral(" vType"), QString());
    r.addVariable(QStringLiteral("vType"), QStringLiteral("Customer"), QStringLiteral("'旧'"));
    r.addVariable(QStringLiteral("Other"), QStringLiteral("x"), QStringLiteral("1"));
    r.addVariable(QStringLiteral("vType"), QStringLiteral("Customer"), QStringLiteral("'新'"));
    QStringList names;
    for (const Variable& v : r.variables())
        names << v.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral(" vType"), QStringLiteral("Customer"), QStringLiteral("Customer"),
                                  QStringLiteral(" Other"), QStringLiteral("x")}));
    // The one added last, after the template's, is the one the report uses.
    EXPECT_EQ(r.variableExpression(QStringLiteral("customer")), QStringLiteral("'新'"));
}

// The chain v0, v1 and so on up to v5000 has no loop and would end in 1, so it is refused for its
// length alone. The variables are set outside the EXPECT_THROW because the error belongs to
// preparing the report, not to defining them.
TEST(ReportVariables, LongChainsOfVariablesAreAnErrorNotAStackOverflow)
{
    Report r;
    for (int i = 0; i < 5000; ++i)
        r.setVariable(QStringLiteral("v%1").arg(i), QStringLiteral("v%1").arg(i + 1));
    r.setVariable(QStringLiteral("v5000"), QStringLiteral("1"));
    PageSpec p;
    Band title{BandKind::ReportTitle, QStringLiteral("t"), 5, {}, {}};
    title.objects << textObject(0, 0, 10, 5, QStringLiteral("[v0]"));
    p.bands << title;
    r.pages() << p;
    EXPECT_THROW(prepareReport(r), ReportError);
}

// Here A leads to B and B back to A. Both definitions are accepted, and the loop is reported when
// the title band evaluates [A].
TEST(ReportVariables, SelfReferenceIsAnErrorNotAHang)
{
    Report r;
    r.setVariable(QStringLiteral("A"), QStringLiteral("B"));
    r.setVariable(QStringLiteral("B"), QStringLiteral("A"));
    PageSpec p;
    Band title{BandKind::ReportTitle, QStringLiteral("t"), 5, {}, {}};
    title.objects << textObject(0, 0, 10, 5, QStringLiteral("[A]"));
    p.bands << title;
    r.pages() << p;
    EXPECT_THROW(prepareReport(r), ReportError);
}

} // namespace
