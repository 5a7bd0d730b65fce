// Formula columns: which structure rows are computed, in which order, what is
// refused, and that the compiled-once formulas give the very doubles of the
// substitution the column replace uses.
#include "FormulaColumns.h"
#include "Parser10.h"
#include "myproc.h"

#include <QStringList>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

// GoogleTest looks PrintTo up through the argument's own namespace, so this overload has to stand
// in the global namespace beside QString; inside the unnamed namespace below it would not be found
// and a failed comparison would not show readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The Chinese names and messages are UTF-8 literals, so they are decoded as such before any
// comparison with a QString.
QString U(const char* s) { return QString::fromUtf8(s); }

// A row of thirty amounts; NaN stands for an empty amount.
struct Amounts : FormulaRow {
    // Indexed from zero: F01 is v[0], F05 is v[4], F30 is v[29]. An empty optional is an empty
    // amount, which is not the same as a stored 0.
    std::array<std::optional<double>, 30> v{};
    std::optional<double> amount(int i) const override { return v[size_t(i)]; }
    // Storing a result makes an empty amount present, so a cell that still reads "null" after a
    // recompute was not written.
    void setAmount(int i, double x) override { v[size_t(i)] = x; }
};

// "F01=基本工资" rows; "*" marks read-only, "=formula" the formula.
std::vector<FormulaStructureRow> structure(const std::vector<const char*>& rows)
{
    // Splits each text at its first colon and first equals sign. "*F05:合计=[F01]+[F02]" gives
    // readOnly, fname F05, cname 合计 and the expression [F01]+[F02]. Without an equals sign the
    // expression is empty.
    std::vector<FormulaStructureRow> s;
    for (const char* r : rows) {
        QString t = U(r);
        FormulaStructureRow x;
        // The star is taken off before the split, as it would otherwise become part of fname.
        x.readOnly = t.startsWith(u'*');
        if (x.readOnly)
            t.remove(0, 1);
        x.fname = t.section(u':', 0, 0);
        x.cname = t.section(u':', 1, 1).section(u'=', 0, 0);
        // Takes everything after the first equals sign, so the formula arrives whole.
        x.expressions = t.section(u'=', 1);
        s.push_back(x);
    }
    return s;
}

// The demo company's columns that the totals use.
std::vector<FormulaStructureRow> payStructure()
{
    // F03 has a formula but no star, and F08 has neither: both must stay out of the targets. F07
    // reads F05 and F06, so it comes out right only if those two are computed first.
    return structure({"F01:基本工资", "F02:岗位工资", "F03:养老保险=[F01]*0.08", "F04:个人所得税",
                      "*F05:应发合计=[F01]+[F02]", "*F06:扣款合计=[F03]+[F04]", "*F07:实发工资=[F05]-[F06]",
                      "F08:备用"});
}

// Compares at two decimals, which hides binary noise: 0.1+0.2 is slightly more than 0.3 and still
// reads "0.30". An empty amount becomes "null", so it cannot pass for "0.00".
QString cents(const std::optional<double>& v) { return v ? QString::number(*v, 'f', 2) : QStringLiteral("null"); }

TEST(FormulaColumns, OnlyReadOnlyRowsWithAFormulaAreComputedInColumnOrder)
{
    const FormulaColumns rules(payStructure());
    EXPECT_TRUE(rules.problems().empty());
    // Targets are zero-based indices: 4, 5 and 6 stand for F05, F06 and F07.
    EXPECT_EQ(rules.targets(), (std::vector<int>{4, 5, 6}));
    EXPECT_FALSE(rules.isFormulaColumn(2)) << "a formula on a writable column is the column replace's, not a total";
    EXPECT_TRUE(rules.isFormulaColumn(6));

    // The structure rows come in any order; the columns are computed by number.
    auto shuffled = payStructure();
    // Reversed, F07 comes before the F05 and F06 it reads, so an order taken from the rows would
    // give 6, 5, 4.
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(FormulaColumns(shuffled).targets(), (std::vector<int>{4, 5, 6}));
}

struct RowCase {
    const char* name;
    // A fixed array of double has no empty state, hence NaN as the marker; the test turns it into
    // an empty optional and never stores it in the row.
    std::array<double, 4> input; // F01..F04; NaN: empty
    const char* gross;
    const char* deductions;
    const char* net;
};

class FormulaRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FormulaRows, TotalsUseEarlierTotalsAndEmptyAmountsCountAsZero)
{
    const RowCase& c = GetParam();
    const FormulaColumns rules(payStructure());
    Amounts row;
    for (int i = 0; i < 4; ++i)
        if (!std::isnan(c.input[size_t(i)]))
            row.v[size_t(i)] = c.input[size_t(i)];
    row.v[4] = 123; // stale totals are overwritten
    // One call computes all three totals, each from those before it. For the plain case, 5000+800
    // gives 5800, 400+35.5 gives 435.5, and the net is 5364.5.
    const FormulaRecompute r = rules.recompute(row);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(cents(row.v[4]), U(c.gross));
    EXPECT_EQ(cents(row.v[5]), U(c.deductions));
    EXPECT_EQ(cents(row.v[6]), U(c.net));
    // The net pay reads the totals as their texts denote them, so it is the
    // difference of the amounts shown.
    EXPECT_EQ(cents(row.v[6]), cents(*row.v[4] - *row.v[5]));
    // A NaN differs from itself, so the self-comparison picks out the empty input. F03 must keep
    // its input even though its own formula would give another amount in several cases.
    EXPECT_EQ(cents(row.v[2]), cents(c.input[2] != c.input[2] ? std::nullopt : std::optional<double>(c.input[2])))
        << "a writable column is never touched";
    // A second recompute finds nothing to change.
    EXPECT_EQ(rules.recompute(row).changed, 0);
}

const double E = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    All, FormulaRows,
    ::testing::Values(RowCase{"plain", {5000, 800, 400, 35.5}, "5800.00", "435.50", "5364.50"},
                      RowCase{"raise", {5200, 800, 416, 47.5}, "6000.00", "463.50", "5536.50"},
                      RowCase{"emptyAmounts", {5000, E, E, E}, "5000.00", "0.00", "5000.00"},
                      RowCase{"negativeDeduction", {3000, 0, -20.25, 0}, "3000.00", "-20.25", "3020.25"},
                      RowCase{"allEmpty", {E, E, E, E}, "0.00", "0.00", "0.00"},
                      RowCase{"cents", {0.1, 0.2, 0.3, 0}, "0.30", "0.30", "0.00"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProblemCase {
    const char* name;
    // Each case must hold exactly one faulty column, since the test demands a single problem.
    std::vector<const char*> rows;
    FormulaColumnProblem problem;
    // The complete message, compared character by character, so a change of wording or punctuation
    // in the checker has to be made here too.
    const char* message;
};

class FormulaProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(FormulaProblems, AreRefusedNamingTheColumnAndTheProblem)
{
    const ProblemCase& c = GetParam();
    const std::vector<FormulaColumnError> problems = CheckFormulaColumns(structure(c.rows));
    // Must be an ASSERT: the lines below read problems[0], which does not exist when nothing was
    // refused.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].problem, c.problem);
    EXPECT_EQ(problems[0].message(), U(c.message));
    // A refused column is never computed: it keeps its value.
    const FormulaColumns rules(structure(c.rows));
    Amounts row;
    row.v[0] = 100;
    // Gives F05, the column refused in each case, a value that a computation would replace;
    // finding 7.00 afterwards shows that it was skipped.
    row.v[4] = 7;
    rules.recompute(row);
    EXPECT_EQ(cents(row.v[FormulaAmountIndex(problems[0].fname)]),
              FormulaAmountIndex(problems[0].fname) == 4 ? QStringLiteral("7.00") : QStringLiteral("null"));
}

// The reference cases differ in where the name leads: F31 lies past the thirty amounts, F02 is an
// amount without a structure row, BH is no amount column, F06 is a later formula column and F05 is
// the column itself.
INSTANTIATE_TEST_SUITE_P(
    All, FormulaProblems,
    ::testing::Values(
        ProblemCase{"unknownField", {"F01:基本工资", "*F05:合计=[F01]+[F31]"}, FormulaColumnProblem::UnknownField,
                    "列号“F05”（列名“合计”）：计算公式中的[F31]不是工资结构中的列"},
        ProblemCase{"fieldNotInStructure", {"F01:基本工资", "*F05:合计=[F01]+[F02]"}, FormulaColumnProblem::UnknownField,
                    "列号“F05”（列名“合计”）：计算公式中的[F02]不是工资结构中的列"},
        ProblemCase{"textField", {"F01:基本工资", "*F05:合计=[BH]+1"}, FormulaColumnProblem::UnknownField,
                    "列号“F05”（列名“合计”）：计算公式中的[BH]不是工资结构中的列"},
        ProblemCase{"forward", {"F01:基本工资", "*F05:合计=[F06]+[F01]", "*F06:总计=[F01]*2"},
                    FormulaColumnProblem::ForwardReference,
                    "列号“F05”（列名“合计”）：计算公式引用了其后的公式列F06（总计）（公式列按列号顺序计算，只能引用前面的列）"},
        ProblemCase{"self", {"F01:基本工资", "*F05:合计=[F05]+[F01]"}, FormulaColumnProblem::Cycle,
                    "列号“F05”（列名“合计”）：计算公式循环引用公式列F05（合计）"},
        ProblemCase{"syntax", {"F01:基本工资", "*F05:合计=[F01]*/2"}, FormulaColumnProblem::NotCompiled,
                    "列号“F05”（列名“合计”）：计算公式不能编译：Error parsing expression: [F01]* 2"},
        ProblemCase{"blanks", {"F01:基本工资", "*F05:合计=[F01] + 2"}, FormulaColumnProblem::NotCompiled,
                    "列号“F05”（列名“合计”）：计算公式不能编译：Expression has blanks"},
        ProblemCase{"brackets", {"F01:基本工资", "*F05:合计=([F01]+2"}, FormulaColumnProblem::NotCompiled,
                    "列号“F05”（列名“合计”）：计算公式不能编译：Missing brackets in expression"},
        ProblemCase{"glued", {"F01:基本工资", "*F05:合计=2[F01]"}, FormulaColumnProblem::NotCompiled,
                    "列号“F05”（列名“合计”）：计算公式不能编译：Error parsing expression: 2[F01]"},
        // Compiles with a variable, but with a number put in, -[F01] becomes one signed number.
        ProblemCase{"leadingSign", {"F01:基本工资", "*F05:合计=-[F01]+2"}, FormulaColumnProblem::NotCompiled,
                    "列号“F05”（列名“合计”）：计算公式不能编译：[F01]必须是单独的运算数（前后只能是运算符、括号或逗号）"},
        ProblemCase{"strayBracket", {"F01:基本工资", "*F05:合计=F01]*2"}, FormulaColumnProblem::NotCompiled,
                    "列号“F05”（列名“合计”）：计算公式不能编译：多余的“]”"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormulaColumns, ACycleThroughALaterColumnIsACycleNotAForwardReference)
{
    // F05 reads F06 and F06 reads F05, so the reference closes a loop. In the "forward" case
    // above, F06 reads only F01, and the same kind of reference counts as a forward one.
    const auto problems = CheckFormulaColumns(
        structure({"F01:基本工资", "*F05:甲=[F06]+[F01]", "*F06:乙=[F05]*2", "*F07:丙=[F01]"}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].fname, QStringLiteral("F05"));
    EXPECT_EQ(problems[0].problem, FormulaColumnProblem::Cycle);
    // F06 names F05, an earlier column: that alone is allowed; only F05 is refused,
    // and the rest are computed.
    EXPECT_EQ(FormulaColumns(structure({"F01:基本工资", "*F05:甲=[F06]+[F01]", "*F06:乙=[F05]*2", "*F07:丙=[F01]"}))
                  .targets(),
              (std::vector<int>{5, 6}));
}

struct FailureCase {
    const char* name;
    // The text after the equals sign of F03; it may read F01, which the case sets, and F02, which
    // stays empty.
    const char* formula;
    double f01;
};

class FormulaFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FormulaFailures, KeepThePreviousValueAndAreListed)
{
    const FailureCase& c = GetParam();
    // The pointer from constData() lives until the end of this declaration, long enough because
    // structure() copies each text into QStrings.
    const FormulaColumns rules(structure({"F01:基本工资", "F02:天数", QString(U("*F03:日薪=") + U(c.formula)).toUtf8().constData(),
                                          "*F04:合计=[F01]+1"}));
    // The streamed message is evaluated only when the assertion fails, so problems()[0] is not
    // touched while the list is empty.
    ASSERT_TRUE(rules.problems().empty()) << rules.problems()[0].message().toStdString();
    Amounts row;
    row.v[0] = c.f01;
    row.v[2] = 42.5; // the value before
    const FormulaRecompute r = rules.recompute(row);
    // The list holds zero-based column indices, so 2 is F03.
    EXPECT_EQ(r.failed, (std::vector<int>{2}));
    EXPECT_EQ(cents(row.v[2]), QStringLiteral("42.50")) << "never a silent 0, never an infinity";
    EXPECT_EQ(cents(row.v[3]), cents(c.f01 + 1)) << "the other formula columns are still computed";
}

// F02 is empty and counts as zero, which makes the two divisions fail. 5000^400 is about 10^1479
// and the product 5*10^603, both far beyond a double's limit of about 1.8*10^308.
INSTANTIATE_TEST_SUITE_P(All, FormulaFailures,
                         ::testing::Values(FailureCase{"divisionByZero", "[F01]/[F02]", 5000},
                                           FailureCase{"overflow", "[F01]^400", 5000},
                                           FailureCase{"overflowProduct", "[F01]*1E300*1E300", 5000},
                                           FailureCase{"invalid", "SQRT([F01])", -4},
                                           FailureCase{"intDivisionByZero", "([F01])DIV([F02])", 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormulaColumns, FailureReportListsTheRowsOnce)
{
    EXPECT_EQ(FormulaFailureReport({QStringLiteral("001"), QStringLiteral("007")}),
              U("有 2 行的公式列无法计算（除数为零、溢出或无效运算），这些行的公式列保留原值:\n职员编号 001, 007"));
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString::number(i);
    // The list stops after thirty numbers, 0 to 29, and ends in an ellipsis, while the count in
    // the first line still gives all 40.
    EXPECT_TRUE(FormulaFailureReport(many).endsWith(U("28, 29, …")));
    EXPECT_TRUE(FormulaFailureReport(many).startsWith(U("有 40 行")));
}

// The compiled-once formula against the substitution of the column replace:
// the same doubles, bit for bit, on random rows of cents.
TEST(FormulaColumns, GiveTheSubstitutionsValueBitForBit)
{
    const QStringList formulas{
        QStringLiteral("[F01]+[F02]+[F03]+[F04]+[F05]"), QStringLiteral("[F01]*0.08"),
        QStringLiteral("[F01]-[F02]*0.5"),              QStringLiteral("([F01]+[F02])/3"),
        QStringLiteral("MAX([F01],[F02])-[F03]"),       QStringLiteral("[F04]*[F05]/100+[F01]"),
        QStringLiteral("ABS([F01]*0.105)"),           QStringLiteral("[F02]-[F01]"), QStringLiteral("[F01]^2/1000"),
    };
    // The fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 rng(12);
    // Whole cents from -5000.00 to 20000.00 once divided by 100. Within this test the name hides
    // the cents() function above.
    std::uniform_int_distribution<int> cents(-500000, 2000000);
    std::uniform_int_distribution<int> kind(0, 9);
    TParser textual;
    int compared = 0;
    for (const QString& f : formulas) {
        const FormulaColumns rules(structure({"F01:a", "F02:b", "F03:c", "F04:d", "F05:e",
                                              QString(QStringLiteral("*F06:t=") + f).toUtf8().constData()}));
        ASSERT_TRUE(rules.problems().empty()) << f.toStdString() << ": " << rules.problems()[0].message().toStdString();
        for (int n = 0; n < 500; ++n) {
            Amounts row;
            for (int i = 0; i < 5; ++i) {
                // One draw in ten leaves the amount empty and one in ten makes it an exact zero,
                // the two inputs that substitution could treat differently.
                const int k = kind(rng);
                if (k == 0)
                    continue; // empty
                row.v[size_t(i)] = k == 1 ? 0.0 : cents(rng) / 100.0;
            }
            // Tells three cases apart: nullopt for a name that is no amount column, emptyAmount()
            // for a column without a value, and the amount itself otherwise.
            const auto lookup = [&row](const QString& name) -> std::optional<FormulaField> {
                const int i = FormulaAmountIndex(name);
                if (i < 0)
                    return std::nullopt;
                return row.v[size_t(i)] ? FormulaField::amount(*row.v[size_t(i)]) : FormulaField::emptyAmount();
            };
            bool ok = false;
            const QString text = SubstituteFields(f, lookup, &ok);
            std::optional<double> expected;
            // A text that fails to compile or to evaluate leaves expected empty, and evaluate()
            // must then return no value either.
            try {
                textual.setExpression(text);
                expected = double(textual.value());
            } catch (const std::exception&) {
            }
            // Index 5 is F06, the formula under test. The result is returned, so row stays as the
            // substitution saw it.
            const std::optional<double> got = rules.evaluate(5, row);
            ASSERT_EQ(got.has_value(), expected.has_value()) << text.toStdString();
            if (got) {
                // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
                ASSERT_EQ(std::memcmp(&*got, &*expected, sizeof(double)), 0)
                    << text.toStdString() << ": " << *got << " vs " << *expected;
                ++compared;
            }
        }
    }
    // Nine formulas times 500 rows allow 4500 comparisons; the floor keeps the test from passing
    // when most rows merely fail on both sides.
    EXPECT_GT(compared, 3000);
}

} // namespace
