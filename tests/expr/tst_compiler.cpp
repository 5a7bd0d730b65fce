// The compiler of the evaluator on inputs of any size and shape: bounded stack,
// work that grows at most with the square of the length, and the same result
// as the grammar's plain recursive search (the former compiler) on every text
// that one can handle.
#include "CompileCompare.h"
#include "Parser10.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <functional>
#include <limits>
#include <memory>
#include <vector>
#include <random>
#include <string>

namespace {

using compilecompare::outcome;

// Runs f on a thread with a small stack, as a deep recursion would overflow it.
void onSmallStack(const std::function<void()>& f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto call = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    r.reserve(s.size() * std::size_t(n));
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// 2^depth ones summed as a full binary tree: 2^(depth-1) steps on the deepest level.
std::string fullTree(int depth)
{
    if (depth == 0)
        return "1";
    const std::string half = fullTree(depth - 1);
    return "(" + half + "+" + half + ")";
}

enum class Want { Value, Nestings, Syntax, Complex };

struct DeepCase {
    const char* name;
    std::string text;
    Want want;
    double value = 0;
};

class DeepTexts : public ::testing::TestWithParam<DeepCase> {};

// 100,000 nested brackets and their kin: a value or the grammar's error, on a
// 256 KB stack.
TEST_P(DeepTexts, GiveTheirValueOrErrorOnASmallStack)
{
    const DeepCase& c = GetParam();
    std::string result;
    double value = 0;
    onSmallStack([&] {
        TParser p;
        try {
            p.setExpression(QString::fromLatin1(c.text.c_str()));
            value = double(p.value());
            result = "value";
        } catch (const ETooManyNestings&) {
            result = "nestings";
        } catch (const ESyntaxError&) {
            result = "syntax";
        } catch (const EExpressionTooComplex&) {
            result = "complex";
        }
    });
    const char* names[] = {"value", "nestings", "syntax", "complex"};
    ASSERT_EQ(result, names[int(c.want)]);
    if (c.want == Want::Value) {
        EXPECT_EQ(value, c.value);
    }
}

const int kDeep = 100000;

INSTANTIATE_TEST_SUITE_P(
    All, DeepTexts,
    ::testing::Values(DeepCase{"Brackets", repeat("(", kDeep) + "1" + repeat(")", kDeep), Want::Value, 1},
                      DeepCase{"BracketsAroundASum", repeat("(", kDeep) + "2+X*3" + repeat(")", kDeep), Want::Value, 2},
                      DeepCase{"BracketsInASum", "1+" + repeat("(", kDeep) + "2" + repeat(")", kDeep), Want::Value, 3},
                      DeepCase{"FunctionCalls", repeat("ABS(", kDeep) + "-4" + repeat(")", kDeep), Want::Nestings},
                      DeepCase{"TwoArgumentCalls", repeat("MAX(1,", kDeep) + "2" + repeat(")", kDeep), Want::Nestings},
                      DeepCase{"Negations", repeat("-(", kDeep) + "1" + repeat(")", kDeep), Want::Nestings},
                      DeepCase{"LongSum", "1" + repeat("+1", kDeep), Want::Nestings},
                      DeepCase{"LongDifference", "1" + repeat("-1", kDeep), Want::Nestings},
                      DeepCase{"LongProduct", "1" + repeat("*X", kDeep), Want::Nestings},
                      DeepCase{"WideAndFlat", repeat("(1)+", kDeep) + "1", Want::Nestings},
                      DeepCase{"BracketsMissingAnOperand", repeat("(", kDeep) + "1+" + repeat(")", kDeep), Want::Syntax},
                      DeepCase{"LongSumEndingBadly", "1" + repeat("+1", kDeep) + "*", Want::Syntax},
                      DeepCase{"ReversedBrackets", repeat(")(", kDeep), Want::Syntax},
                      // Found by the fuzz target: runs of the same shape met at every
                      // position once made the join table quadratic.
                      DeepCase{"LongSumAfterExponent", "E1" + repeat("+1", kDeep / 2) + "++1" + repeat("+1", kDeep / 2), Want::Syntax},
                      DeepCase{"ManyShallowTerms", fullTree(7), Want::Complex}),
    [](const ::testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

// A long formula that fails on its depth fails without first spending the
// cube of its length on it: the chain of 1,999 and 3,999 characters that took
// 0.2 s and 1.5 s, and one of 60,000 that would have taken hours.
TEST(Compiler, LongRefusedChainsFailEarly)
{
    for (int terms : {1000, 2000, 30000}) {
        std::string t = "X";
        for (int i = 1; i < terms; ++i)
            t += i % 2 ? "-X" : "*Y";
        TParser p;
        EXPECT_THROW(p.setExpression(QString::fromLatin1(t.c_str())), ETooManyNestings) << terms;
    }
}

// ---- The same result as the grammar's plain search ---------------------------------

// Random texts from the grammar's pieces, valid and broken alike.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : m_rnd(seed) {}

    std::string text()
    {
        return (m_rnd() % 3 == 0) ? noise(1 + int(m_rnd() % 24)) : mutate(term(0));
    }

private:
    unsigned pick(unsigned n) { return unsigned(m_rnd() % n); }

    std::string number()
    {
        static const char* const forms[] = {"1", "2", "0", "7", "12.5", ".5", "5.", ".", "1E3", "2E-2", "E5",
                                            "3E+1", "PI", "0.1", "1E400", "-2", "+3", "-PI", "1E", "0.3"};
        return forms[pick(sizeof forms / sizeof *forms)];
    }

    std::string operand()
    {
        static const char* const vars[] = {"X", "Y", "A", "E", "T"};
        switch (pick(4)) {
        case 0: return vars[pick(5)];
        default: return number();
        }
    }

    std::string term(int depth)
    {
        const unsigned k = depth > 4 ? pick(2) : pick(14);
        static const char* const ops[] = {"+", "-", "*", "/", "^", "DIV", "MOD"};
        static const char* const f1[] = {"SIN", "ABS", "SQRT", "LN", "SIGN", "ZERO", "EXP"};
        switch (k) {
        case 0:
        case 1: return operand();
        case 2: return "(" + term(depth + 1) + ")";
        case 3: return "-" + term(depth + 1);
        case 4: return std::string(f1[pick(7)]) + "(" + term(depth + 1) + ")";
        case 5: return std::string(pick(2) ? "MAX(" : "MIN(") + term(depth + 1) + "," + term(depth + 1) + ")";
        default: return term(depth + 1) + ops[pick(7)] + term(depth + 1);
        }
    }

    std::string mutate(std::string t)
    {
        static const char* const bits[] = {"+", "-", "*", "(", ")", ",", "^", "DIV", "E", "1", ".", "X", "SIN("};
        const unsigned n = pick(4);
        for (unsigned i = 0; i < n && !t.empty(); ++i) {
            const std::size_t at = pick(unsigned(t.size()));
            switch (pick(3)) {
            case 0: t.erase(at, 1); break;
            case 1: t.insert(at, bits[pick(13)]); break;
            default: t[at] = bits[pick(13)][0]; break;
            }
        }
        return t;
    }

    std::string noise(int n)
    {
        static const char chars[] = "0123456789.E+-*/^(),XYADIVMOPSNpx";
        std::string t;
        for (int i = 0; i < n; ++i)
            t += chars[pick(sizeof chars - 1)];
        return t;
    }

    std::mt19937 m_rnd;
};

TEST(Compiler, GivesTheSameStepsAndErrorsAsThePlainSearch)
{
    TextMaker maker(20261224);
    int compiled = 0;
    for (int i = 0; i < 50000; ++i) {
        const std::string t = maker.text();
        const QString text = QString::fromLatin1(t.c_str());
        const std::string ours = outcome(text, false);
        const std::string reference = outcome(text, true);
        ASSERT_EQ(ours, reference) << t;
        compiled += ours.rfind("ok:", 0) == 0;
    }
    EXPECT_GT(compiled, 5000); // the comparison sees many valid formulas, not only errors
}

// Folded constants and chains of sums run as one step give, bit for bit, what
// the plain step list gives (each operation in extended precision, stored as a
// double), also for sums whose extended result is a tie of doubles.
TEST(Evaluation, ShortcutsGiveThePlainStepListsResult)
{
    TextMaker maker(4711);
    std::mt19937_64 rnd(99);
    auto value = [&rnd]() -> double {
        switch (rnd() % 6) {
        case 0: return double(std::int64_t(rnd() % 2000000) - 1000000) / 100; // amounts
        case 1: return std::ldexp(1.0 + double(rnd() % 1024) * 0x1p-10, int(rnd() % 200) - 100);
        case 2: return std::ldexp(1.0, int(rnd() % 60) - 30) * (rnd() % 2 ? 1 : -1);
        case 3: // the other half of a near tie with 1
            return std::ldexp(1.0, -53) * (1 + std::ldexp(double(rnd() % 16) - 8, -int(rnd() % 12) - 1));
        case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rnd);
        default: return 1.0;
        }
    };
    auto result = [](const TParser& p, bool plain) -> std::string {
        try {
            const double d = double(plain ? p.valueOfSteps() : p.value());
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return std::to_string(bits);
        } catch (const EMathError& e) {
            return typeid(e).name();
        }
    };
    TParser p;
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string t = maker.text();
        try {
            p.setExpression(QString::fromLatin1(t.c_str()));
        } catch (const EMathParserError&) {
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            p.A = value();
            p.B = value();
            p.C = value();
            p.X = value();
            p.Y = value();
            p.E = value();
            p.T = value();
            ASSERT_EQ(result(p, false), result(p, true)) << t << " X=" << p.X << " Y=" << p.Y;
            ++compared;
        }
    }
    // Long chains with near ties, where the extended rounding differs from the double one.
    for (int i = 0; i < 2000; ++i) {
        p.setExpression(QStringLiteral("X+Y+A-B+C-Y+X+E+T-A"));
        p.X = 1;
        p.Y = value();
        p.A = value();
        p.B = value();
        p.C = value();
        p.E = value();
        p.T = value();
        ASSERT_EQ(result(p, false), result(p, true));
    }
    EXPECT_GT(compared, 15000);
}

// The value's bits, or the class of its arithmetic error.
std::string outcomeOf(const std::function<long double()>& read)
{
    try {
        const double d = double(read());
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return std::to_string(bits);
    } catch (const EMathError& e) {
        return typeid(e).name();
    }
}

// Doubles that make sums hard: operands a few binades apart (where a chain
// runs in double) or far apart (where it must not), halves of an ulp beside
// ties, small whole numbers that cancel, zeros of both signs, subnormals, the
// ends of the range, infinities and NaN.
class NastyDoubles {
public:
    explicit NastyDoubles(std::uint64_t seed) : m_rnd(seed) {}

    // A new binade window for the next values.
    void newWindow()
    {
        switch (m_rnd() % 6) {
        case 0: m_low = -1074 + int(m_rnd() % 60); break; // subnormals and the bottom of the normals
        case 1: m_low = 1010 + int(m_rnd() % 13); break;  // near overflow
        default: m_low = int(m_rnd() % 80) - 40; break;
        }
        m_width = int(m_rnd() % 16);
    }

    double next()
    {
        const double sign = m_rnd() % 2 ? -1.0 : 1.0;
        switch (m_rnd() % 40) {
        case 0: return sign * 0.0;
        case 1: return sign * std::numeric_limits<double>::infinity();
        case 2: return std::numeric_limits<double>::quiet_NaN();
        case 3: return sign * std::numeric_limits<double>::denorm_min() * double(1 + m_rnd() % 1000);
        case 4: return sign * std::numeric_limits<double>::max();
        case 5: // half an ulp of 1, a little more or less
        case 6: return sign * std::ldexp(1.0 + std::ldexp(double(m_rnd() % 64) - 32, -int(m_rnd() % 20) - 1), -53);
        case 7: return sign * (1.0 + std::ldexp(double(m_rnd() % 8), -52));
        case 8: return sign * double(std::int64_t(m_rnd() % 2000000)) / 100; // amounts
        case 9:
        case 10:
        case 11: return sign * double(m_rnd() % 4); // sums that cancel to a zero of either sign
        default: {
            const double mantissa = 1.0 + std::ldexp(double(m_rnd() >> 12), -52);
            return sign * std::ldexp(mantissa, m_low + int(m_rnd() % unsigned(m_width + 1)));
        }
        }
    }

private:
    std::mt19937_64 m_rnd;
    int m_low = 0;
    int m_width = 0;
};

// One operation on two doubles, done without the x87 unit where it can be, is
// the extended result rounded to a double, with its errors: a sum and a
// difference against long double itself, every operation against the plain
// step list.
TEST(Evaluation, OneOperationIsTheExtendedResultRoundedToADouble)
{
    NastyDoubles values(2026);
    static const char* const texts[] = {"X+Y", "X-Y", "X*Y", "X/Y", "X^2", "X*Y+1"};
    std::vector<std::unique_ptr<TParser>> parsers;
    for (const char* t : texts) {
        parsers.push_back(std::make_unique<TParser>());
        parsers.back()->setExpression(QString::fromLatin1(t));
    }
    auto extended = [](long double v) -> long double {
        const double d = double(v);
        if (std::isnan(d))
            throw EInvalidOp();
        if (std::isinf(d))
            throw EOverflow();
        return d;
    };
    for (int i = 0; i < 100000; ++i) {
        if (i % 16 == 0)
            values.newWindow();
        const double x = values.next();
        const double y = values.next();
        for (std::size_t k = 0; k < parsers.size(); ++k) {
            TParser& p = *parsers[k];
            p.X = x;
            p.Y = y;
            const std::string got = outcomeOf([&] { return p.value(); });
            ASSERT_EQ(got, outcomeOf([&] { return p.valueOfSteps(); })) << texts[k] << std::hexfloat << " X=" << x << " Y=" << y;
            if (k == 0) {
                ASSERT_EQ(got, outcomeOf([&] { return extended(static_cast<long double>(x) + y); }));
            } else if (k == 1) {
                ASSERT_EQ(got, outcomeOf([&] { return extended(static_cast<long double>(x) - y); }));
            }
        }
    }
}

// Chains of sums and differences run in double when their operands span few
// binades, and sum by sum in extended precision otherwise: either way the
// plain step list's result, bit for bit, or its error.
TEST(Evaluation, ChainsGiveThePlainStepListsResult)
{
    std::mt19937 rnd(1207);
    NastyDoubles values(1208);
    static const char* const operands[] = {"A", "B", "C", "D", "E", "T", "X", "Y", "1.5", "0.1", "0"};
    TParser p;
    double* cells[] = {&p.A, &p.B, &p.C, &p.D, &p.E, &p.T, &p.X, &p.Y};
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        const int n = 2 + int(rnd() % 20);
        std::string t = operands[rnd() % 8];
        for (int k = 1; k < n; ++k) {
            t += rnd() % 3 ? "+" : "-";
            t += operands[rnd() % (rnd() % 4 ? 8 : 11)];
        }
        // A chain on the right of a difference: the links then subtract r.
        for (int k = n; k < 21 && rnd() % 2; ++k)
            t = std::string(operands[rnd() % 8]) + (rnd() % 2 ? "-(" : "+(") + t + ")";
        if (rnd() % 4 == 0) // the chain as the operand of another step
            t = "(" + t + ")*" + operands[rnd() % 8];
        p.setExpression(QString::fromLatin1(t.c_str()));
        for (int k = 0; k < 40; ++k) {
            values.newWindow();
            for (double* c : cells)
                *c = values.next();
            ASSERT_EQ(outcomeOf([&] { return p.value(); }), outcomeOf([&] { return p.valueOfSteps(); }))
                << t << std::hexfloat << " A=" << p.A << " B=" << p.B << " C=" << p.C << " D=" << p.D
                << " E=" << p.E << " T=" << p.T << " X=" << p.X << " Y=" << p.Y;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 160000);
}

// A formula that is one sum runs on its own way for each count of operands;
// its test bounds the result too, so no check follows it. Every count, with
// repeated cells and known operands, on hard doubles and at the edges of
// that test: magnitudes summing to either side of 2^1020 (where a partial
// result may overflow) and of 2^10 times the least operand.
TEST(Evaluation, EverySumLengthGivesThePlainStepListsResult)
{
    NastyDoubles values(1209);
    std::mt19937 rnd(1210);
    static const char* const names[] = {"A", "B", "C", "D", "E", "T", "X", "Y"};
    TParser p;
    double* cells[] = {&p.A, &p.B, &p.C, &p.D, &p.E, &p.T, &p.X, &p.Y};
    auto compare = [&p] {
        return outcomeOf([&] { return p.value(); }) == outcomeOf([&] { return p.valueOfSteps(); });
    };
    int compared = 0;
    for (int n = 2; n <= 21; ++n) {
        for (int shape = 0; shape < 4; ++shape) {
            // The cells in order, the cells at random (some counted several
            // times), a known operand among them, or one cell all the time
            // but once.
            std::string t;
            for (int k = 0; k < n; ++k) {
                if (k)
                    t += '+';
                t += shape == 0   ? names[k % 8]
                     : shape == 2 && k == n / 2 ? "0.1"
                     : shape == 3 ? (k == 0 ? "B" : "A")
                                  : names[rnd() % 8];
            }
            p.setExpression(QString::fromLatin1(t.c_str()));
            for (int k = 0; k < 600; ++k) {
                values.newWindow();
                for (double* c : cells)
                    *c = values.next();
                if (k % 4 == 3) {
                    // Whole numbers up to 2^14 and one operand near 1 whose
                    // bits reach 2^-52: a sum in [2^13, 2^14) with it is a hair
                    // from a double's midpoint, which the extended sum rounds
                    // onto. Past the span the two ways round differently.
                    for (double* c : cells)
                        *c = double(1 + rnd() % (16384 / n)) * (rnd() % 4 ? 1 : -1);
                    *cells[rnd() % 8] = 1 + std::ldexp(double(rnd() % 1048576), -39) + 0x1p-40 +
                                        (rnd() % 2 ? 0x1p-52 : -0x1p-52);
                } else if (k % 3 == 0) { // the same magnitude: either side of the overflow bound
                    const double v = std::ldexp(1.0 + std::ldexp(double(rnd() % 1024), -10), 1014 + int(rnd() % 6));
                    for (double* c : cells)
                        *c = rnd() % 8 ? v : -v;
                } else if (k % 3 == 1) { // one small operand, the rest near the span's edge
                    const double least = std::ldexp(1.0, int(rnd() % 100) - 50);
                    const double rest = least * 1024 / n * (1 + std::ldexp(double(int(rnd() % 64) - 32), -8));
                    for (double* c : cells)
                        *c = rnd() % 2 ? rest : -rest;
                    *cells[rnd() % 8] = rnd() % 2 ? least : -least;
                }
                ASSERT_TRUE(compare()) << t << std::hexfloat << " A=" << p.A << " B=" << p.B << " C=" << p.C
                                        << " D=" << p.D << " E=" << p.E << " T=" << p.T << " X=" << p.X
                                        << " Y=" << p.Y;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 20 * 4 * 600);
    // Past the bound the sum overflows and says so; just below it does not.
    p.setExpression(QStringLiteral("A+B+C+D+E+T+X+Y+A+B+C+D+E+T+X+Y+A+B+C+D+E"));
    for (double* c : cells)
        *c = 0x1p1020;
    EXPECT_THROW((void)p.value(), EOverflow);
    EXPECT_THROW((void)p.valueOfSteps(), EOverflow);
    for (double* c : cells)
        *c = 0x1p1015;
    EXPECT_EQ(double(p.value()), 21 * 0x1p1015);
}

TEST(Evaluation, ConstantsAreFoldedAndSumsFused)
{
    TParser p;
    p.setExpression(QStringLiteral("1200.5+300.25*2-SQRT(16)+MAX(1,2)"));
    EXPECT_EQ(double(p.value()), double(p.valueOfSteps()));
    EXPECT_EQ(double(p.value()), 1200.5 + 600.5 - 4 + 2);
    // An error of a constant part still surfaces when the value is read.
    p.setExpression(QStringLiteral("1/0+X"));
    EXPECT_THROW((void)p.value(), EZeroDivide);
    p.setExpression(QStringLiteral("A+B+C+D+E+T+X+Y+A+B+C+D+E+T+X+Y+A+B+C+D+E"));
    p.A = 1;
    p.E = 1e308;
    p.D = 1e308;
    EXPECT_THROW((void)p.value(), EOverflow);
    EXPECT_THROW((void)p.valueOfSteps(), EOverflow);
}

TEST(Compiler, CornersOfTheGrammarAsThePlainSearch)
{
    const char* const texts[] = {"X*-Y*Z", "X+-Y+Z", "X--5", "A--X*Y", "2*E-5", "E-5", "-5-3", "-5+3", "+5+3",
                                 "+5-3+2", "1++2", "1++2+3", "--5^2", "-2^2", "2^-X", "2^-2", "-X^2^2", "X*-2",
                                 "7DIV-2", "-7MOD3", "XDIVY", "PIDIV2", "2DIVPI", "DIVX", "E+1*E", "2*E+1*E+1",
                                 "(1,2)", "MAX((1),(2))", "MAX(1,2,3)", "MAX(,1)", "SIN(1,2)", "SIN()", "MAX()",
                                 ")1+2(", "(1)(2)", "((1)+(2))*((3))", "1E400+1", "-PI*-PI", "+PI", "-.", "+.E1",
                                 "ABS-1", "-ABS(1)^2", "MIN(-X,-Y)", "X^(-1)", "1*2DIV3MOD4/5^6", "1-2-3+4-5"};
    for (const char* t : texts) {
        const QString text = QString::fromLatin1(t);
        EXPECT_EQ(outcome(text, false), outcome(text, true)) << t;
    }
}

} // namespace
