// The expression evaluator: grammar, limits, errors, functions, arithmetic failures.
#include "Parser10.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>
#include <typeinfo>

namespace {

// Value means the text compiles. Each other entry stands for one exception class, matched in the
// switch of the test below, so a new entry needs a case there too.
enum class Expect { Value, Syntax, Blanks, Brackets, Nestings, Complex };

struct CompileCase {
    const char* name;
    const char* text;
    Expect expect = Expect::Value;
    double value = 0;
    const char* message = nullptr; // exact what() for errors, when given
};

void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.text; }


class Compiles : public ::testing::TestWithParam<CompileCase> {};

// A text either compiles and gives its value, or throws the expected class and leaves the parser
// in a defined failed state. The checks after the catch block are reached only by the failing
// cases.
TEST_P(Compiles, GivesValueOrExactError)
{
    const CompileCase& c = GetParam();
    TParser p;
    const QString text = QString::fromUtf8(c.text);
    if (c.expect == Expect::Value) {
        ASSERT_NO_THROW(p.setExpression(text));
        EXPECT_FALSE(p.parserError());
        EXPECT_DOUBLE_EQ(double(p.value()), c.value);
        return;
    }
    try {
        p.setExpression(text);
        // FAIL() returns from the test, so a text that compiles by mistake does not go on to the
        // state checks. An exception outside EMathParserError is not caught here and fails the
        // test through the framework.
        FAIL() << "compiled";
    } catch (const EMathParserError& e) {
        bool rightClass = false;
        switch (c.expect) {
        case Expect::Syntax: rightClass = dynamic_cast<const ESyntaxError*>(&e) != nullptr; break;
        case Expect::Blanks: rightClass = dynamic_cast<const EExpressionHasBlanks*>(&e) != nullptr; break;
        case Expect::Brackets: rightClass = dynamic_cast<const EMissMatchingBracket*>(&e) != nullptr; break;
        case Expect::Nestings: rightClass = dynamic_cast<const ETooManyNestings*>(&e) != nullptr; break;
        case Expect::Complex: rightClass = dynamic_cast<const EExpressionTooComplex*>(&e) != nullptr; break;
        case Expect::Value: break;
        }
        EXPECT_TRUE(rightClass) << e.what();
        if (c.message) {
            EXPECT_EQ(std::string(e.what()), std::string(c.message));
        }
    }
    EXPECT_TRUE(p.parserError());
    // After a failed compile there are no steps left, so value() gives 0 instead of throwing or
    // using a partial list. The expression keeps the refused text exactly as it was set, outer
    // blanks included.
    EXPECT_TRUE(p.steps().empty());
    EXPECT_EQ(double(p.value()), 0.0);
    EXPECT_EQ(p.expression(), text);
}

// The result has terms - 1 plus signs, so 21 terms make 20 operators. Any count below 2 gives just
// "1".
std::string sumOf(int terms)
{
    std::string s = "1";
    for (int i = 1; i < terms; ++i)
        s += "+1";
    return s;
}

// A full binary tree of sums: 2^depth ones, operators on depth levels.
std::string fullTree(int depth)
{
    // Ends the recursion, so depth must not be negative. Depth 2 gives "((1+1)+(1+1))": four ones
    // and three sums on two levels.
    if (depth == 0)
        return "1";
    const std::string half = fullTree(depth - 1);
    return "(" + half + "+" + half + ")";
}

// The cases below keep only the c_str() pointers of these strings, so the strings must live as
// long as the tests and must not be changed. The two sums are long and deep, the two trees wide
// and shallow, which lets each limit be reached without the other.
const std::string kSum21 = sumOf(21);
const std::string kSum22 = sumOf(22);
const std::string kWide64 = fullTree(6);
const std::string kWide128 = fullTree(7);

const double kSqrt2 = std::sqrt(2.0);

// DIV binds tighter than *, so "3*5DIV2" is 3*2 = 6, and ^ binds tighter than a leading minus, so
// "-2^2" is -4. A chain of powers needs brackets. A sum nests one level per operator: 20 operators
// pass and 21 have too many nestings. The tree of 128 ones has only 7 levels but 127 operators, so
// it fails as too complex, while 63 operators still pass.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Compiles,
    ::testing::Values(
        CompileCase{"ProductBeforeSum", "1+2*3", Expect::Value, 7},
        CompileCase{"Brackets", "(1+2)*3", Expect::Value, 9},
        CompileCase{"Cube", "2^3", Expect::Value, 8},
        CompileCase{"RealPower", "2^0.5", Expect::Value, kSqrt2},
        CompileCase{"NegativeIntPower", "2^-1", Expect::Value, 0.5},
        CompileCase{"IntPower", "2^5", Expect::Value, 32},
        CompileCase{"PowerZero", "7^0", Expect::Value, 1},
        CompileCase{"BracketedExponent", "2^(-2)", Expect::Value, 0.25},
        CompileCase{"MinusBindsLooserThanPower", "-2^2", Expect::Value, -4},
        CompileCase{"BracketedBase", "(-2)^2", Expect::Value, 4},
        CompileCase{"OddPowerOfNegative", "(-2)^5", Expect::Value, -32},
        CompileCase{"NegativeNumberOnRight", "2*-3", Expect::Value, -6},
        CompileCase{"NegatedBracket", "-(2+3)", Expect::Value, -5},
        CompileCase{"NegatedFunction", "-ABS(-3)*2", Expect::Value, -6},
        CompileCase{"BracketedNegative", "(-5)-3", Expect::Value, -8},
        CompileCase{"LeadingNegativeNumber", "-5+3", Expect::Value, -2},
        CompileCase{"DifferenceGroupsLeft", "10-4-3", Expect::Value, 3},
        CompileCase{"QuotientGroupsLeft", "64/4/2", Expect::Value, 8},
        CompileCase{"DivGroupsLeft", "100DIV7DIV2", Expect::Value, 7},
        CompileCase{"MixedSumDifference", "10-4+3", Expect::Value, 9},
        CompileCase{"ProductLooserThanDiv", "3*5DIV2", Expect::Value, 6},
        CompileCase{"Mod", "7MOD3", Expect::Value, 1},
        CompileCase{"ModSignFollowsDividend", "-7MOD3", Expect::Value, -1},
        CompileCase{"DivTruncates", "7.9DIV2", Expect::Value, 3},
        CompileCase{"BracketedPowerChain", "2^(3^2)", Expect::Value, 512},
        CompileCase{"TrimmedBlanks", "   7 DIV2", Expect::Blanks, 0, "Expression has blanks"},
        CompileCase{"OnlyOuterBlanks", "  7DIV2  ", Expect::Value, 3},
        CompileCase{"LowerCase", "max(1,2)", Expect::Value, 2},
        CompileCase{"NestedFunctions", "MAX(MIN(1,5),3)", Expect::Value, 3},
        CompileCase{"FunctionArgumentsInBrackets", "MIN((2+3),(4))", Expect::Value, 4},
        CompileCase{"Pi", "pi", Expect::Value, std::numbers::pi},
        CompileCase{"MinusPi", "-PI", Expect::Value, -std::numbers::pi},
        CompileCase{"Exponent", "1E3", Expect::Value, 1000},
        CompileCase{"NegativeExponent", "25E-2", Expect::Value, 0.25},
        CompileCase{"LeadingPoint", ".5", Expect::Value, 0.5},
        CompileCase{"TrailingPoint", "5.", Expect::Value, 5},
        CompileCase{"LonePoint", ".", Expect::Value, 0},
        CompileCase{"ExponentWithoutMantissa", "E5", Expect::Value, 0},
        CompileCase{"PlusSign", "+5", Expect::Value, 5},
        CompileCase{"RedundantBrackets", "((7))", Expect::Value, 7},
        CompileCase{"Sum21", kSum21.c_str(), Expect::Value, 21},
        CompileCase{"Wide64", kWide64.c_str(), Expect::Value, 64},
        // Errors
        CompileCase{"BlanksInside", "7 DIV 2", Expect::Blanks, 0, "Expression has blanks"},
        CompileCase{"MissingBracket", "(1+2", Expect::Brackets, 0, "Missing brackets in expression"},
        CompileCase{"MinusAfterProduct", "X*-Y", Expect::Syntax, 0, "Error parsing expression:\rX\r-Y"},
        CompileCase{"MinusAfterSum", "X+-Y", Expect::Syntax, 0, "Error parsing expression:\rX+\rY"},
        CompileCase{"LeadingMinusDifference", "-5-3", Expect::Syntax, 0, "Error parsing expression:\r5-3\r "},
        CompileCase{"LeadingMinusVariables", "-A-B", Expect::Syntax, 0, "Error parsing expression:\rA-B\r "},
        CompileCase{"PowerChain", "2^3^2", Expect::Syntax, 0, "Error parsing expression:\r2^3\r2"},
        CompileCase{"ReversedBrackets", ")1+2(", Expect::Syntax, 0, "Error parsing expression:\r)1+2("},
        CompileCase{"EmptyArgument", "SIN()", Expect::Syntax, 0, "Error parsing expression:\r()\r "},
        CompileCase{"UnknownName", "abc", Expect::Syntax, 0, "Error parsing expression:\rABC"},
        CompileCase{"ExponentWithoutDigits", "2E", Expect::Syntax, 0, "Error parsing expression:\r2E"},
        CompileCase{"TrailingOperator", "1*", Expect::Syntax, 0, "Error parsing expression:\r1*"},
        CompileCase{"SignAlone", "-", Expect::Syntax, 0, "Error parsing expression:\r-"},
        CompileCase{"OnlyBlanks", "   ", Expect::Syntax, 0, "Error parsing expression:\r"},
        CompileCase{"DoubleNegation", "--X", Expect::Syntax},
        CompileCase{"MaxWithOneArgument", "MAX(1)", Expect::Syntax},
        CompileCase{"SinWithTwoArguments", "SIN(1,2)", Expect::Syntax},
        CompileCase{"DivAtStart", "DIV2", Expect::Syntax},
        CompileCase{"ConstantOutOfRange", "1E400", Expect::Syntax},
        CompileCase{"TabIsNoBlank", "1+\t2", Expect::Syntax},
        CompileCase{"Sum22", kSum22.c_str(), Expect::Nestings, 0, "Expression contains too many nestings"},
        CompileCase{"Wide128", kWide128.c_str(), Expect::Complex, 0, "Expression is too complex"}),
    [](const ::testing::TestParamInfo<CompileCase>& info) { return std::string(info.param.name); });

// ---- Functions -------------------------------------------------------------------

struct FunctionCase {
    const char* text;
    double value;
};

class Functions : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(Functions, ComputeTheirValue)
{
    TParser p;
    p.setExpression(QString::fromUtf8(GetParam().text));
    // The tolerance is absolute, not relative. It allows for the rounding of PI and of the library
    // functions, and suits these cases because their results are small.
    EXPECT_NEAR(double(p.value()), GetParam().value, 1e-12);
}

// Works out the expected PH value: the argument is divided by the first constant, the nearest
// whole number is taken away, and the rest, between -0.5 and 0.5, is scaled by the second
// constant. For x = 1 the quotient is about 1.5708, the rest about -0.4292 and the result about
// -2.697.
double ph(double x)
{
    // Kept in long double up to the return, because subtracting the whole number cancels leading
    // digits and would enlarge an earlier rounding error.
    const long double a = x / 0.6366197723675813431L;
    return double((a - std::nearbyint(a)) * 6.283185307179586477L);
}

// SIN and COS of 1E19 give 0 instead of an error, even though the true cosine and sine cannot both
// be 0. HEAV(0) is 1, but ZERO(0) is 0 and ZERO(-4) is 1. RND appears here only with 0.9, whose
// integer part 0 makes the result certain.
INSTANTIATE_TEST_SUITE_P(
    All, Functions,
    ::testing::Values(FunctionCase{"SIN(PI/2)", 1}, FunctionCase{"SIN(1E19)", 0}, FunctionCase{"SIN(-1E19)", 0},
                      FunctionCase{"COS(0)", 1}, FunctionCase{"COS(1E19)", 0}, FunctionCase{"TAN(PI/4)", 1},
                      FunctionCase{"ARCTAN(1)", std::numbers::pi / 4}, FunctionCase{"SINH(1)", std::sinh(1.0)},
                      FunctionCase{"COSH(1)", std::cosh(1.0)}, FunctionCase{"EXP(1)", std::numbers::e},
                      FunctionCase{"LN(EXP(2))", 2}, FunctionCase{"SQRT(16)", 4}, FunctionCase{"ABS(-3)", 3},
                      FunctionCase{"HEAV(0)", 1}, FunctionCase{"HEAV(-0.1)", 0}, FunctionCase{"SIGN(-2)", -1},
                      FunctionCase{"SIGN(0)", 0}, FunctionCase{"SIGN(3)", 1}, FunctionCase{"ZERO(0)", 0},
                      FunctionCase{"ZERO(-4)", 1}, FunctionCase{"RND(0.9)", 0}, FunctionCase{"PH(0)", 0},
                      FunctionCase{"PH(1)", ph(1)}, FunctionCase{"PH(-2.5)", ph(-2.5)}, FunctionCase{"MAX(2,1)", 2},
                      FunctionCase{"MAX(1,2)", 2}, FunctionCase{"MIN(2,1)", 1}, FunctionCase{"MIN(1,2)", 1},
                      FunctionCase{"MAX(-1,-1)", -1}));

TEST(Functions, RndScalesTheIntegerPart)
{
    TParser p;
    p.setExpression(QStringLiteral("RND(10.7)"));
    // Each call of value() draws a new number from the same compiled list. The limit is 10, not
    // 10.7. If the draws were spread evenly up to 10.7, all 100 would stay below 10 only about
    // once in a thousand runs.
    for (int i = 0; i < 100; ++i) {
        const double v = double(p.value());
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 10.0);
    }
}

// ---- Arithmetic failures ---------------------------------------------------------

struct FailureCase {
    const char* text;
    enum { ZeroDivide, InvalidOp, Overflow, Any } kind;
};

class ArithmeticFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ArithmeticFailures, CompileAndThrowFromValue)
{
    TParser p;
    // Compiling must succeed even for constants such as "1/0". The failure belongs to the
    // evaluation, so it may only come from value().
    ASSERT_NO_THROW(p.setExpression(QString::fromUtf8(GetParam().text)));
    try {
        (void)p.value();
        FAIL() << "no error";
    } catch (const EMathError& e) {
        // Starts as true so that Any accepts whichever arithmetic error is thrown. The other kinds
        // overwrite it with the result of their own cast.
        bool rightClass = true;
        switch (GetParam().kind) {
        case FailureCase::ZeroDivide: rightClass = dynamic_cast<const EZeroDivide*>(&e) != nullptr; break;
        case FailureCase::InvalidOp: rightClass = dynamic_cast<const EInvalidOp*>(&e) != nullptr; break;
        case FailureCase::Overflow: rightClass = dynamic_cast<const EOverflow*>(&e) != nullptr; break;
        case FailureCase::Any: break;
        }
        EXPECT_TRUE(rightClass) << e.what();
        // Arithmetic errors must not also be parser errors, or a handler meant for refused texts
        // would catch them too.
        EXPECT_EQ(dynamic_cast<const EMathParserError*>(static_cast<const pay::Exception*>(&e)), nullptr);
    }
}

// 1/0 is a division by zero but 0/0 is an invalid operation. Overflow is judged by the range of a
// double: "10^400" would still fit the extended format. If an infinity were passed on,
// "1/(1E300*1E300)" would give 0 and "MIN(1E300*1E300,1)" would give 1, both looking like valid
// results.
INSTANTIATE_TEST_SUITE_P(
    All, ArithmeticFailures,
    ::testing::Values(FailureCase{"1/0", FailureCase::ZeroDivide}, FailureCase{"0/0", FailureCase::InvalidOp},
                      FailureCase{"7DIV0", FailureCase::ZeroDivide}, FailureCase{"7MOD0", FailureCase::ZeroDivide},
                      FailureCase{"LN(-1)", FailureCase::InvalidOp}, FailureCase{"LN(0)", FailureCase::ZeroDivide},
                      FailureCase{"SQRT(-1)", FailureCase::InvalidOp}, FailureCase{"EXP(100000)", FailureCase::Overflow},
                      FailureCase{"SINH(1000)", FailureCase::Overflow}, FailureCase{"1E300*1E300", FailureCase::Overflow},
                      FailureCase{"1E308+1E308", FailureCase::Overflow}, FailureCase{"1E200^2", FailureCase::Overflow},
                      FailureCase{"10^400", FailureCase::Overflow}, FailureCase{"2^1E10", FailureCase::Overflow},
                      FailureCase{"0^-1", FailureCase::ZeroDivide}, FailureCase{"(-8)^(1/3)", FailureCase::InvalidOp},
                      FailureCase{"1E30DIV1", FailureCase::InvalidOp}, FailureCase{"7MOD1E30", FailureCase::InvalidOp},
                      // An overflow inside must not be hidden by what reads it.
                      FailureCase{"1/(1E300*1E300)", FailureCase::Overflow},
                      FailureCase{"ZERO(1E300*1E300)", FailureCase::Overflow},
                      FailureCase{"MIN(1E300*1E300,1)", FailureCase::Overflow},
                      FailureCase{"-(1E300*1E300)+1", FailureCase::Overflow},
                      FailureCase{"1E300*1E300-1E300*1E300", FailureCase::Any}));

TEST(ArithmeticFailures, TinyResultsAreNoError)
{
    // Both results are far below the smallest positive double, about 4.9E-324, so they become 0.
    // Only results that are too large are errors.
    TParser p;
    p.setExpression(QStringLiteral("2^-2000"));
    EXPECT_EQ(double(p.value()), 0.0);
    p.setExpression(QStringLiteral("EXP(-1000)"));
    EXPECT_EQ(double(p.value()), 0.0);
}

// ---- Extended precision -----------------------------------------------------------
// Each operation is computed in extended precision and its result stored as a
// double: the inner product of X^3 is not rounded to a double, and a sum whose
// extended result is a tie between two doubles rounds to the even one.

TEST(ExtendedPrecision, SumRoundsThroughExtended)
{
    TParser p;
    p.X = 1;
    // Near 1 the extended format has steps of 2^-63, so the 2^-70 part is lost and the sum becomes
    // exactly 1 + 2^-53, halfway between two doubles. The tie goes to the even one, 1.0. Rounding
    // straight to a double would still see the 2^-70 and go up.
    p.Y = std::ldexp(1.0, -53) + std::ldexp(1.0, -70); // 1 + Y lies just above a tie of doubles
    p.setExpression(QStringLiteral("X+Y"));
    EXPECT_EQ(double(p.value()), 1.0); // in double it would be 1 + 2^-52
    // Reaches the same sum through a negation and a difference, so those steps must round in the
    // same way.
    p.setExpression(QStringLiteral("X-(-Y)"));
    EXPECT_EQ(double(p.value()), 1.0);
}

TEST(ExtendedPrecision, EveryOperationMatchesExtendedThenDouble)
{
    // The fixed seed gives the same draws on each run, so a failure can be repeated. The range is
    // positive and moderate, which keeps SQRT and LN valid and X^7 at no more than about 1E21.
    std::mt19937_64 rnd(77);
    std::uniform_real_distribution<double> u(0.5, 1000.0);
    struct Op {
        const char* text;
        long double (*ref)(long double x, long double y);
    };
    // The order of the multiplications is part of the expected result, since each one rounds: X^4
    // squares twice, and X^7 takes x*x2 before x4. In the last entry the quotient is cut to a
    // double before expl, because a step hands its result to the next one as a double.
    const Op ops[] = {
        {"X^2", [](long double x, long double) { return x * x; }},
        {"X^3", [](long double x, long double) { return x * (x * x); }},
        {"X^4", [](long double x, long double) { const long double s = x * x; return s * s; }},
        {"X^7", [](long double x, long double) { const long double x2 = x * x, x4 = x2 * x2; return x * x2 * x4; }},
        {"X*Y", [](long double x, long double y) { return x * y; }},
        {"X/Y", [](long double x, long double y) { return x / y; }},
        {"X+Y", [](long double x, long double y) { return x + y; }},
        {"X-Y", [](long double x, long double y) { return x - y; }},
        {"SQRT(X)", [](long double x, long double) { return sqrtl(x); }},
        {"LN(X)", [](long double x, long double) { return logl(x); }},
        {"EXP(Y/100)", [](long double, long double y) { return expl(static_cast<long double>(double(y / 100))); }},
    };
    int cubesDifferingFromDouble = 0;
    for (const Op& op : ops) {
        TParser p;
        p.setExpression(QString::fromLatin1(op.text));
        for (int i = 0; i < 2000; ++i) {
            p.X = u(rnd);
            p.Y = u(rnd);
            const double want = double(op.ref(p.X, p.Y));
            const double got = double(p.value());
            // Compares the bits, so a difference in the last place or in the sign of a zero fails.
            // ASSERT stops at the first mismatch instead of reporting up to 2000 of them.
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << op.text << " X=" << p.X << " Y=" << p.Y;
            if (std::string(op.text) == "X^3")
                cubesDifferingFromDouble += got != p.X * (p.X * p.X);
        }
    }
    EXPECT_GT(cubesDifferingFromDouble, 100); // the test would not see a double-only evaluator otherwise
}

// ---- The component ---------------------------------------------------------------

TEST(TParser, VariablesAreReadAtEachEvaluationWithoutRecompiling)
{
    TParser p;
    p.setExpression(QStringLiteral("X"));
    // A variable that has not been set counts as 0.
    EXPECT_EQ(double(p.value()), 0.0);
    p.X = 4.5;
    EXPECT_EQ(double(p.value()), 4.5);

    p.setExpression(QStringLiteral("a+b*c-d/e+t*x-y"));
    p.A = 1;
    p.B = 2;
    p.C = 3;
    p.D = 8;
    p.E = 4;
    p.T = 5;
    p.X = 6;
    p.Y = 7;
    // The values give 1 + 6 - 2 + 30 - 7 = 28, and 35 once Y is 0. All are small whole numbers, so
    // an exact comparison is fine.
    EXPECT_EQ(double(p.value()), 1 + 2 * 3 - 8.0 / 4 + 5 * 6 - 7);
    p.Y = 0;
    EXPECT_EQ(double(p.value()), 1 + 2 * 3 - 8.0 / 4 + 5 * 6);
}

TEST(TParser, ELetterIsTheVariable)
{
    TParser p;
    p.E = 2.5;
    // A lone E is the variable, although "E5" in the grammar cases is read as a number with an
    // empty mantissa.
    p.setExpression(QStringLiteral("E"));
    EXPECT_EQ(double(p.value()), 2.5);
    p.setExpression(QStringLiteral("-E*2"));
    EXPECT_EQ(double(p.value()), -5.0);
}

TEST(TParser, MinusNumberOnTheRightOfAVariableProduct)
{
    TParser p;
    p.X = 3;
    // The minus is taken as part of the number 2. Before a variable it is refused, as "X*-Y" shows
    // in the grammar cases.
    p.setExpression(QStringLiteral("X*-2"));
    EXPECT_EQ(double(p.value()), -6.0);
}

TEST(TParser, EmptyTextCompilesNothing)
{
    TParser p;
    p.setExpression(QStringLiteral("1+1"));
    // An empty text clears the old list without an error, whereas a text of blanks only is a
    // syntax error.
    p.setExpression(QString());
    EXPECT_TRUE(p.steps().empty());
    EXPECT_FALSE(p.parserError());
    EXPECT_EQ(double(p.value()), 0.0);
}

TEST(TParser, FailedCompileDropsThePreviousList)
{
    TParser p;
    p.setExpression(QStringLiteral("1+1"));
    // The earlier list for "1+1" must not survive, or value() would return 2 for a text that was
    // refused. The later compile shows that the error flag is cleared again by a good text.
    EXPECT_THROW(p.setExpression(QStringLiteral("1+")), ESyntaxError);
    EXPECT_EQ(double(p.value()), 0.0);
    EXPECT_EQ(p.expression(), QStringLiteral("1+"));
    p.setExpression(QStringLiteral("2+2"));
    EXPECT_FALSE(p.parserError());
    EXPECT_EQ(double(p.value()), 4.0);
}

TEST(TParser, ErrorHandlerReceivesCompileErrorsInsteadOfAThrow)
{
    TParser p;
    TCustomParser* sender = nullptr;
    QString message;
    // The handler refers to the local variables above, so it must not be called after they are
    // gone. With a handler set, setExpression returns normally and the caller has to look at
    // parserError() or at what the handler stored.
    p.setOnParserError([&](TCustomParser* s, const EMathParserError& e) {
        sender = s;
        message = e.message();
    });
    EXPECT_NO_THROW(p.setExpression(QStringLiteral("(1")));
    EXPECT_EQ(sender, &p);
    EXPECT_EQ(message, QStringLiteral("Missing brackets in expression"));
    EXPECT_TRUE(p.parserError());
    EXPECT_EQ(double(p.value()), 0.0);
    // Arithmetic errors are no compile errors: still thrown.
    p.setExpression(QStringLiteral("1/0"));
    EXPECT_THROW((void)p.value(), EZeroDivide);
}

struct ShapeCase {
    const char* text;
    std::vector<StepKind> kinds;
};

class StepShapes : public ::testing::TestWithParam<ShapeCase> {};

// The compiled list: constant exponents pick their own steps, the placeholder
// survives only for a lone variable or number, deeper steps come first.
TEST_P(StepShapes, AreAsCompiled)
{
    TParser p;
    p.setExpression(QString::fromUtf8(GetParam().text));
    std::vector<StepKind> kinds;
    for (const EvalStep& s : p.steps())
        kinds.push_back(s.kind);
    EXPECT_EQ(kinds, GetParam().kinds);
}

// A whole exponent gets its own step only within limits: 2, 3 and 4 have special steps, 5 and -1
// use IntPower, but 1E10 falls back to RealPower. "-X^2" squares first and then negates. The order
// matters as well as the kinds, since a step needs the results of the deeper ones.
INSTANTIATE_TEST_SUITE_P(
    All, StepShapes,
    ::testing::Values(ShapeCase{"X", {StepKind::Variable}}, ShapeCase{"(2)", {StepKind::Constant}},
                      ShapeCase{"X+1", {StepKind::Sum}}, ShapeCase{"X^2", {StepKind::Square}},
                      ShapeCase{"X^3", {StepKind::Cube}}, ShapeCase{"X^4", {StepKind::FourthPower}},
                      ShapeCase{"X^5", {StepKind::IntPower}}, ShapeCase{"X^-1", {StepKind::IntPower}},
                      ShapeCase{"X^0.5", {StepKind::RealPower}}, ShapeCase{"X^Y", {StepKind::RealPower}},
                      ShapeCase{"X^1E10", {StepKind::RealPower}},
                      ShapeCase{"-X^2", {StepKind::Square, StepKind::Negate}},
                      ShapeCase{"SIN(X)*MAX(X,Y)", {StepKind::Function1, StepKind::Function2, StepKind::Product}},
                      ShapeCase{"1-2-3", {StepKind::Difference, StepKind::Difference}},
                      ShapeCase{"7DIV2+7MOD2", {StepKind::IntQuotient, StepKind::Remainder, StepKind::Sum}}));

TEST(TParser, AddingAnExistingFunctionIsAnError)
{
    TParser p;
    // The lower-case name clashes with the built-in SIN, so names are compared without regard to
    // case.
    EXPECT_THROW(p.addFunctionOneParam(QStringLiteral("sin"), [](double x) { return x; }), pay::Exception);
    // z differs from the value given to X below, so a result of 5 would show that the new variable
    // had replaced the built-in one.
    double z = 5;
    p.addVariable(QStringLiteral("x"), &z); // ignored: X stays the built-in one
    p.X = 1;
    p.setExpression(QStringLiteral("X"));
    EXPECT_EQ(double(p.value()), 1.0);
}

TEST(TParser, CustomVariablesAndFunctions)
{
    TParser p;
    double rate = 0.25;
    // The parser reads the variable through this pointer at each evaluation, so rate must live as
    // long as the compiled expression is used. With 0.25 the formula gives 2*0.25*4 = 2, and after
    // the change to 1 it gives 8 without a new compile.
    p.addVariable(QStringLiteral("Rate"), &rate);
    p.addFunctionOneParam(QStringLiteral("twice"), [](double x) { return 2 * x; });
    p.setExpression(QStringLiteral("TWICE(RATE)*4"));
    EXPECT_EQ(double(p.value()), 2.0);
    rate = 1;
    EXPECT_EQ(double(p.value()), 8.0);
}

} // namespace
