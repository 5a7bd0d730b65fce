// The text functions of myproc and the substitution of a row's fields into a formula.
#include "Parser10.h"
#include "RegionalSettings.h"
#include "myproc.h"

#include <QMap>
#include <gtest/gtest.h>
#include <string>

namespace {

struct BracketCase {
    const char* text;
    const char* name;
};

// The position of the first closing bracket decides the result. "abc]def" has no opening bracket
// and still gives "abc", the text from the start. "x]y[z]" gives an empty name, because its first
// closing bracket stands before the first opening one, and the later pair [z] is not tried.
class BracketNames : public ::testing::TestWithParam<BracketCase> {};

TEST_P(BracketNames, AreTheTextBetweenTheFirstBrackets)
{
    EXPECT_EQ(BracketName(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(All, BracketNames,
                         ::testing::Values(BracketCase{"[F05]基本工资", "F05"}, BracketCase{"[BH]职员编号", "BH"},
                                           BracketCase{"abc]def", "abc"}, BracketCase{"a[b", ""},
                                           BracketCase{"x]y[z]", ""}, BracketCase{"[]", ""}, BracketCase{"", ""},
                                           BracketCase{"[a][b]", "a"}, BracketCase{"plain", ""},
                                           BracketCase{"x[F01]*2", "F01"}));

struct ReplaceCase {
    const char* text;
    const char* old;
    const char* new_;
    const char* result;
};

// An empty search text returns the input unchanged. Otherwise removal can join the two sides into
// a new match: "aabb" without "ab" becomes "ab", which is removed as well. With "ab" replaced by
// "a", "xaabb" goes through "xaab" to "xaa". This differs from a single pass from left to right,
// which would stop after the first step.
class Replacements : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacements, SearchAgainFromTheStartAfterEachReplacement)
{
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceAll(QString::fromUtf8(c.text), QString::fromUtf8(c.old), QString::fromUtf8(c.new_)),
              QString::fromUtf8(c.result));
}

INSTANTIATE_TEST_SUITE_P(All, Replacements,
                         ::testing::Values(ReplaceCase{"[F01]+[F01]", "[F01]", "7", "7+7"},
                                           ReplaceCase{"aXbXc", "X", "YY", "aYYbYYc"},
                                           ReplaceCase{"[f01]+1", "[F01]", "7", "[f01]+1"},
                                           ReplaceCase{"abc", "", "x", "abc"},
                                           ReplaceCase{"aaa", "aa", "b", "ba"},
                                           // A replacement that makes a new occurrence around it.
                                           ReplaceCase{"aabb", "ab", "", ""},
                                           ReplaceCase{"xaabb", "ab", "a", "xaa"},
                                           ReplaceCase{"[F0[F01]1]", "[F01]", "", ""},
                                           ReplaceCase{"abab", "ab", "b", "bb"},
                                           ReplaceCase{"[F01]", "[F01]", "", ""},
                                           // New text holding the old one is not searched again.
                                           ReplaceCase{"aXa", "X", "XX", "aXXa"},
                                           ReplaceCase{"[N]+[N]", "[N]", "[N]1", "[N]1+[N]1"}));

TEST(IfThen, PicksByFlag)
{
    EXPECT_EQ(IfThenInt(true, 1, 2), 1);
    EXPECT_EQ(IfThenInt(false, 1, 2), 2);
    EXPECT_EQ(IfThenStr(true, QStringLiteral("是"), QStringLiteral("否")), QStringLiteral("是"));
    EXPECT_EQ(IfThenStr(false, QStringLiteral("是"), QStringLiteral("否")), QStringLiteral("否"));
}

// A salary row as the formulas see it; names looked up without regard to case.
class FixtureRow {
public:
    // The values cover the ways a number can be written into a formula: a fraction, negatives, an
    // empty amount, and magnitudes that need an exponent. BH is text that reads as a number, NAME
    // is text that does not, and STAID has a blank inside.
    FixtureRow()
    {
        set("F01", FormulaField::amount(1200));
        set("F02", FormulaField::amount(300.5));
        set("F03", FormulaField::amount(-5));
        set("F04", FormulaField::amount(3));
        set("F05", FormulaField::amount(-2));
        set("F06", FormulaField::emptyAmount());
        set("F07", FormulaField::amount(1e20));
        set("F08", FormulaField::amount(1.5e-7));
        set("BH", FormulaField::textValue(QStringLiteral("0012")));
        set("NAME", FormulaField::textValue(QStringLiteral("张三")));
        set("STAID", FormulaField::textValue(QStringLiteral("2 1")));
    }
    // The name is stored as given while lookup() upper-cases the requested one, so a field set
    // under a lower-case name would not be found. Setting a name again replaces its value, which
    // the tests below use to turn NAME and BH into references.
    void set(const char* name, const FormulaField& f) { m_fields[QString::fromUtf8(name)] = f; }
    // The returned function keeps a pointer to this row, so the row must outlive it. An unknown
    // name gives nullopt, which is different from a known field holding an empty amount.
    FormulaFieldLookup lookup() const
    {
        return [this](const QString& name) -> std::optional<FormulaField> {
            auto it = m_fields.find(name.toUpper());
            if (it == m_fields.end())
                return std::nullopt;
            return *it;
        };
    }

private:
    QMap<QString, FormulaField> m_fields;
};

// A value of 0 may be a computed zero or the result of a formula that failed, since
// EvaluateFormula returns 0 for both. Such cases do not tell the two apart.
struct FormulaCase {
    const char* name;
    const char* formula;
    double value;
};

void PrintTo(const FormulaCase& c, std::ostream* os) { *os << c.formula; }

class Formulas : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(Formulas, EvaluateOnTheRow)
{
    FixtureRow row;
    TParser parser;
    EXPECT_DOUBLE_EQ(EvaluateFormula(parser, QString::fromUtf8(GetParam().formula), row.lookup()), GetParam().value);
}

// "[F01]*0.1+[F02]" is 1200*0.1+300.5 = 420.5. "2^[F05]" works because -2 goes in as (-2), giving
// 0.25. "[BH]+100" reads 0012 as 12 and gives 112. Blanks around the formula are dropped, but one
// inside makes the whole result 0.
INSTANTIATE_TEST_SUITE_P(
    All, Formulas,
    ::testing::Values(FormulaCase{"Example", "[F01]*0.1+[F02]", 420.5}, FormulaCase{"SameReferenceTwice", "[F01]+[F01]", 2400},
                      FormulaCase{"NoReferences", "100*2", 200}, FormulaCase{"Empty", "", 0},
                      FormulaCase{"BlankInside", "[F01] *2", 0}, FormulaCase{"OuterBlanks", "  [F01]*2 ", 2400},
                      FormulaCase{"UnknownField", "[XYZ]", 0}, FormulaCase{"UnknownAmongKnown", "[F01]+[XYZ]", 0},
                      FormulaCase{"EmptyAmountPlus", "[F06]+5", 5}, FormulaCase{"EmptyAmountTimes", "2*[F06]+1", 1},
                      FormulaCase{"NegativeMinus", "[F03]-[F04]", -8}, FormulaCase{"NegativeTimesNegative", "[F03]*[F05]", 10},
                      FormulaCase{"NegativeExponent", "2^[F05]", 0.25}, FormulaCase{"NegativeFirst", "-[F03]", 5},
                      FormulaCase{"CaseOfReferences", "[f01]+[F01]", 2400}, FormulaCase{"ReversedBrackets", "A]+[B", 0},
                      FormulaCase{"NameText", "[name]", 0}, FormulaCase{"TextWithBlank", "[staid]", 0},
                      FormulaCase{"NumericText", "[BH]+100", 112}, FormulaCase{"LargeNumber", "[F07]/1E18", 100},
                      FormulaCase{"SmallNumber", "[F08]*1E7", 1.5}, FormulaCase{"DivisionByZero", "[F01]/0", 0},
                      FormulaCase{"BracketWithoutOpening", "F01]*2", 0}, FormulaCase{"OnlyClosing", "]", 0}),
    [](const ::testing::TestParamInfo<FormulaCase>& info) { return std::string(info.param.name); });

TEST(SubstituteFields, WritesNegativesInBracketsAndEmptyAmountsAsZero)
{
    FixtureRow row;
    bool ok = false;
    // The brackets are needed because the parser refuses "-5-3" as a syntax error, while "(-5)-3"
    // gives -8.
    EXPECT_EQ(SubstituteFields(QStringLiteral("[F03]-[F04]"), row.lookup(), &ok), QStringLiteral("(-5)-3"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(SubstituteFields(QStringLiteral("[F06]+5"), row.lookup(), &ok), QStringLiteral("0+5"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(SubstituteFields(QStringLiteral("[F07]+[F08]"), row.lookup(), &ok), QStringLiteral("1E20+1.5E-7"));
    EXPECT_TRUE(ok);
    // The first closing bracket comes before the opening one, so there is no name to look up and
    // the text is returned as finished.
    EXPECT_EQ(SubstituteFields(QStringLiteral("A]+[B"), row.lookup(), &ok), QStringLiteral("A]+[B"));
    EXPECT_TRUE(ok); // nothing to substitute: the evaluator refuses it
}

TEST(SubstituteFields, EndsOnInputsThatWouldLoopForEver)
{
    FixtureRow row;
    // A text value holding its own reference.
    row.set("NAME", FormulaField::textValue(QStringLiteral("[name]1")));
    // ok starts as true so that the check below proves the call itself set it to false. Each
    // replacement here adds a 1 and leaves the reference in place: "[name]", "[name]1", "[name]11"
    // and so on.
    bool ok = true;
    SubstituteFields(QStringLiteral("[name]"), row.lookup(), &ok);
    EXPECT_FALSE(ok);
    TParser parser;
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[name]+1"), row.lookup()), 0.0);
    // A step that leaves the text unchanged.
    ok = true;
    // The text before the closing bracket reads as the name F01, but "[F01]" with both brackets
    // does not occur, so replacing it changes nothing. Unlike "A]+[B", where no name is found,
    // this reports false.
    EXPECT_EQ(SubstituteFields(QStringLiteral("F01]*2"), row.lookup(), &ok), QStringLiteral("F01]*2"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("F01]*2"), row.lookup()), 0.0);
}

TEST(SubstituteFields, AValueHoldingAReferenceIsSubstitutedInTurn)
{
    FixtureRow row;
    // Text values go in as they are, without brackets, and are then searched for references.
    // "[F01]+[name]" becomes "1200+[name]", "1200+[F01]" and last "1200+1200". A field already
    // replaced may therefore turn up again later, which must not count as a circle.
    row.set("NAME", FormulaField::textValue(QStringLiteral("[F01]")));
    TParser parser;
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[F01]+[name]"), row.lookup()), 2400.0);
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[name]+[F01]"), row.lookup()), 2400.0);
    // A chain through two texts.
    row.set("BH", FormulaField::textValue(QStringLiteral("[name]*2")));
    // The steps are "1200-[BH]", "1200-[name]*2", "1200-[F01]*2" and "1200-1200*2", which is
    // -1200.
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[F01]-[BH]"), row.lookup()), -1200.0);
}

TEST(SubstituteFields, EndsWhenValuesReferToEachOtherForEver)
{
    FixtureRow row;
    TParser parser;
    bool ok = true;
    // In a circle.
    row.set("NAME", FormulaField::textValue(QStringLiteral("[BH]")));
    // The text swaps between "[BH]+1" and "[name]+1". Each step changes it and its length has a
    // bound, so neither a check for unchanged text nor a limit on length alone would end this.
    row.set("BH", FormulaField::textValue(QStringLiteral("[name]")));
    SubstituteFields(QStringLiteral("[name]+1"), row.lookup(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[name]+1"), row.lookup()), 0.0);
    // Growing without end: each step doubles the text.
    row.set("BH", FormulaField::textValue(QStringLiteral("[name][name]")));
    ok = true;
    SubstituteFields(QStringLiteral("[BH]"), row.lookup(), &ok);
    EXPECT_FALSE(ok);
}

TEST(SubstituteFields, NumbersUseAPointWhateverTheRegionalSeparator)
{
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    // The settings object is shared by the whole process, so the separator is put back at the end
    // for later tests. The checks in between use EXPECT, which does not leave the function on
    // failure, so the restoring line is still reached.
    const QChar saved = rs.decimalSeparator();
    rs.setDecimalSeparator(QLatin1Char(','));
    FixtureRow row;
    bool ok = false;
    EXPECT_EQ(SubstituteFields(QStringLiteral("[F02]*2"), row.lookup(), &ok), QStringLiteral("300.5*2"));
    TParser parser;
    EXPECT_DOUBLE_EQ(EvaluateFormula(parser, QStringLiteral("[F02]*2"), row.lookup()), 601.0);
    rs.setDecimalSeparator(saved);
}

TEST(EvaluateFormula, LeavesTheParserUsableAfterAFailure)
{
    FixtureRow row;
    TParser parser;
    // The text becomes "1200*", which does not compile and gives 0. The same parser is then
    // reused, so an error state left behind would show in the second result.
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[F01]*"), row.lookup()), 0.0);
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[F01]/2"), row.lookup()), 600.0);
}

struct ValidateCase {
    const char* name;
    const char* formula;
    FormulaProblem problem;
    const char* message;
};

class Validation : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(Validation, RefusesFormulasThatFailOnEveryRow)
{
    // Validation gets only a test for known names and no row. The name is upper-cased here, which
    // is what lets "[f02]" pass in the first case.
    const auto isField = [](const QString& n) {
        const QString u = n.toUpper();
        return u == QLatin1String("F01") || u == QLatin1String("F02") || u == QLatin1String("BH");
    };
    const FormulaCheck check = ValidateFormula(QString::fromUtf8(GetParam().formula), isField);
    EXPECT_EQ(check.problem, GetParam().problem);
    EXPECT_EQ(check.message, QString::fromUtf8(GetParam().message));
}

// The messages show that a known reference is checked as the number 1: "[F01]*" is reported as
// "1*". "[F01]/0" passes because it compiles and fails only when evaluated. Blanks alone count as
// Empty, not as Blanks, and an unknown field is reported with its brackets.
INSTANTIATE_TEST_SUITE_P(
    All, Validation,
    ::testing::Values(ValidateCase{"Good", "[F01]*0.1+[f02]", FormulaProblem::None, ""},
                      ValidateCase{"DivisionByZeroIsRowDependent", "[F01]/0", FormulaProblem::None, ""},
                      ValidateCase{"Empty", "  ", FormulaProblem::Empty, ""},
                      ValidateCase{"Blank", "[F01] *2", FormulaProblem::Blanks, "Expression has blanks"},
                      ValidateCase{"UnknownField", "[F01]+[XYZ]", FormulaProblem::UnknownField, "[XYZ]"},
                      ValidateCase{"Syntax", "[F01]*", FormulaProblem::Syntax, "Error parsing expression:\r1*"},
                      ValidateCase{"LeftInPlace", "F01]*2", FormulaProblem::Syntax,
                                   "Error parsing expression:\rF01]\r2"}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

} // namespace
