// The evaluator component, its errors, the step procedures and the functions.
#include "Parser10.h"

#include "P10Build.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <cstring>
#include <unordered_map>

// ---- Errors ----------------------------------------------------------------

EExpressionHasBlanks::EExpressionHasBlanks() : EMathParserError(QStringLiteral("Expression has blanks")) {}
EMissMatchingBracket::EMissMatchingBracket() : EMathParserError(QStringLiteral("Missing brackets in expression")) {}
ESyntaxError::ESyntaxError(const QString& term)
    : EMathParserError(QStringLiteral("Error parsing expression:\r") + term)
{
}
ESyntaxError::ESyntaxError(const QString& left, const QString& right)
    : EMathParserError(QStringLiteral("Error parsing expression:\r") + left + QLatin1Char('\r') + right)
{
}
ETooManyNestings::ETooManyNestings() : EMathParserError(QStringLiteral("Expression contains too many nestings")) {}
EExpressionTooComplex::EExpressionTooComplex() : EMathParserError(QStringLiteral("Expression is too complex")) {}
EParserInternalError::EParserInternalError() : EMathParserError(QStringLiteral("TParser internal error")) {}

EZeroDivide::EZeroDivide() : EMathError(QStringLiteral("Floating point division by zero")) {}
EInvalidOp::EInvalidOp() : EMathError(QStringLiteral("Invalid floating point operation")) {}
EOverflow::EOverflow() : EMathError(QStringLiteral("Floating point overflow")) {}

namespace {

[[noreturn]] __attribute__((noinline, cold)) void throwNonFinite(double r)
{
    if (std::isnan(r))
        throw EInvalidOp();
    throw EOverflow();
}

inline double checked(double r)
{
    if (!std::isfinite(r)) [[unlikely]]
        throwNonFinite(r);
    return r;
}

// Truncation toward zero to 64 bits; values outside that range (and NaN) are
// an invalid operation, as the hardware conversion would be.
inline std::int64_t truncate64(double x)
{
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) [[unlikely]]
        throw EInvalidOp();
    return std::int64_t(x);
}

double integerDivide(double a, double b)
{
    const std::int64_t x = truncate64(a);
    const std::int64_t y = truncate64(b);
    if (y == 0)
        throw EZeroDivide();
    if (y == -1)
        return -double(x); // INT64_MIN / -1 has no 64-bit quotient
    return double(x / y);
}

double integerRemainder(double a, double b)
{
    const std::int64_t x = truncate64(a);
    const std::int64_t y = truncate64(b);
    if (y == 0)
        throw EZeroDivide();
    if (y == -1)
        return 0;
    return double(x % y);
}

// By repeated squaring in extended precision, so that a negative exponent
// whose positive power exceeds the double range still gives its tiny result.
double integerPower(double base, std::int32_t n)
{
    long double r = 1;
    long double x = base;
    std::uint32_t m = n < 0 ? std::uint32_t(-(std::int64_t(n))) : std::uint32_t(n);
    while (m) {
        if (m & 1u)
            r *= x;
        m >>= 1;
        if (m)
            x *= x;
    }
    if (n < 0) {
        if (r == 0) {
            if (base == 0)
                throw EZeroDivide();
            throw EOverflow();
        }
        r = 1 / r;
    }
    return checked(double(r));
}

double realPower(double a, double b)
{
    if (b == 0)
        return 1;
    if (a == 0 && b > 0)
        return 0;
    if (b == std::trunc(b) && std::fabs(b) <= 2147483647.0)
        return integerPower(a, std::int32_t(b));
    // e^(b ln a): the logarithm decides the failures.
    if (a < 0)
        throw EInvalidOp();
    if (a == 0)
        throw EZeroDivide();
    return checked(double(expl(b * logl(a))));
}

double quotient(double a, double b)
{
    if (b == 0) [[unlikely]] {
        if (a == 0 || std::isnan(a))
            throw EInvalidOp();
        throw EZeroDivide();
    }
    return checked(double(static_cast<long double>(a) / b));
}

// ---- Functions ---------------------------------------------------------------

constexpr double kTwoTo63 = 9223372036854775808.0;

double fnSin(double x) { return std::fabs(x) >= kTwoTo63 ? 0.0 : double(sinl(x)); }
double fnCos(double x) { return std::fabs(x) >= kTwoTo63 ? 0.0 : double(cosl(x)); }
double fnTan(double x) { return double(tanl(x)); }
double fnArcTan(double x) { return double(atanl(x)); }
double fnSinh(double x) { return double(sinhl(x)); }
double fnCosh(double x) { return double(coshl(x)); }
double fnExp(double x) { return double(expl(x)); }
double fnLn(double x)
{
    if (x < 0)
        throw EInvalidOp();
    if (x == 0)
        throw EZeroDivide();
    return double(logl(x));
}
double fnSqrt(double x)
{
    if (x < 0)
        throw EInvalidOp();
    return double(sqrtl(x));
}
double fnAbs(double x) { return std::fabs(x); }
double fnHeav(double x) { return x >= 0 ? 1.0 : 0.0; }
double fnSign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
double fnZero(double x) { return x == 0 ? 0.0 : 1.0; }
double fnRnd(double x)
{
    static std::mt19937_64 generator{std::random_device{}()};
    double u = std::generate_canonical<double, 53>(generator);
    if (u >= 1.0) // rounding inside generate_canonical can reach 1
        u = std::nextafter(1.0, 0.0);
    return double(truncl(x) * static_cast<long double>(u));
}
double fnPh(double x)
{
    // The angle's distance from the nearest multiple of pi/2, as a full turn.
    const long double a = x / 0.6366197723675813431L;
    return double((a - std::nearbyint(a)) * 6.283185307179586477L);
}
double fnMax(double x, double y) { return x >= y ? x : y; }
double fnMin(double x, double y) { return x >= y ? y : x; }

template<typename T>
auto findIn(const std::vector<std::pair<QString, T>>& table, QStringView name)
{
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const std::pair<QString, T>& e, QStringView n) { return QStringView(e.first).compare(n) < 0; });
    return it;
}

QString upper(const QString& name)
{
    if (name.contains(u'(') || name.contains(u')'))
        throw pay::Exception(QStringLiteral("Bracket in a variable or function name: ") + name);
    return name.toUpper();
}

} // namespace

// ---- TCustomParser -----------------------------------------------------------

TCustomParser::TCustomParser() = default;
TCustomParser::~TCustomParser() = default;

void TCustomParser::release()
{
    m_steps.clear();
    m_cells.clear();
    m_fast.clear();
    m_links.clear();
    m_result = nullptr;
}

void TCustomParser::setExpression(const QString& text)
{
    release();
    m_expression = text;
    m_failed = false;
    if (text.isEmpty())
        return;
    try {
        p10::Program program = p10::Compile(text, *this);
        m_cells = std::move(program.cells); // moving keeps the cells where the steps point
        m_steps = std::move(program.steps);
        prepareEvaluation();
    } catch (const EMathParserError& e) {
        m_failed = true;
        release();
        if (!m_onParserError)
            throw;
        m_onParserError(this, e);
    }
}

namespace {

// a + b computed in extended precision and rounded to a double, without the
// x87 unit: the double sum s is that result unless the exact sum lies so close
// to the midpoint between s and its neighbour that the extended rounding lands
// on the midpoint, which then rounds to even. TwoSum gives the exact error of
// s; only an error within 2^-9 of half an ulp (about one sum in a thousand
// with random operands), or an s at the end of its binade, near the bottom of
// the range or not finite, takes the exact way through long double.
inline double addExtended(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    const std::uint64_t p2bits = bits & 0x7ff0000000000000ull;
    double p2; // 2^exponent of s
    std::memcpy(&p2, &p2bits, sizeof p2);
    // Half an ulp less 2^-9 of it; for an s not at the end of its binade and
    // far enough from the bottom of the range that the product is exact.
    constexpr double kBelowHalfUlp = 0x1p-53 - 0x1p-62;
    if ((std::fabs(err) < p2 * kBelowHalfUlp) & ((bits & 0xfffffffffffffull) != 0) & (p2bits > (100ull << 52))) [[likely]]
        return s;
    if (err == 0 && std::isfinite(s))
        return s;
    return double(static_cast<long double>(a) + b);
}

// The step list as the compiler laid it out, one step after the other.
long double runSteps(const std::vector<EvalStep>& steps)
{
    if (steps.empty())
        return 0;
    using namespace p10;
    double acc = 0; // the previous step's result
    for (const EvalStep& s : steps) {
        double a;
        double b;
        if (s.fromPrevious & 1)
            a = acc;
        else
            a = *s.arg1;
        if (s.fromPrevious & 2)
            b = acc;
        else
            b = *s.arg2;
        // Each operation in extended precision, its result stored as a double.
        const long double la = a;
        double r;
        switch (s.op) {
        case OpNop: r = a; break;
        case OpNeg: r = -a; break;
        case OpAdd: r = double(la + b); break;
        case OpAddChk: r = checked(double(la + b)); break;
        case OpSub: r = double(la - b); break;
        case OpSubChk: r = checked(double(la - b)); break;
        case OpMul: r = double(la * b); break;
        case OpMulChk: r = checked(double(la * b)); break;
        case OpSqr: r = double(la * la); break;
        case OpSqrChk: r = checked(double(la * la)); break;
        case OpCube: r = double(la * (la * la)); break;
        case OpCubeChk: r = checked(double(la * (la * la))); break;
        case OpPow4: {
            const long double a2 = la * la;
            r = double(a2 * a2);
            break;
        }
        case OpPow4Chk: {
            const long double a2 = la * la;
            r = checked(double(a2 * a2));
            break;
        }
        case OpQuo: r = quotient(a, b); break;
        case OpMod: r = integerRemainder(a, b); break;
        case OpDiv: r = integerDivide(a, b); break;
        case OpIntPow: r = integerPower(a, std::int32_t(b)); break;
        case OpRealPow: r = realPower(a, b); break;
        case OpFn1: r = checked(s.fn1(a)); break;
        case OpFn2: r = checked(s.fn2(a, b)); break;
        default: r = a; break;
        }
        if (s.op != OpNop)
            *s.dest = r;
        acc = r;
    }
    return checked(acc);
}


// Chain link modes: r = x + r (or r + x), r = x - r, r = r - x.
enum LinkMode : std::uint8_t { lmAdd, lmXMinusR, lmRMinusX };

// One step of the list outside a chain, with the sums through addExtended.
inline double computeStep(const EvalStep& s, double a, double b)
{
    using namespace p10;
    const long double la = a;
    switch (s.op) {
    case OpNop: return a;
    case OpNeg: return -a;
    case OpAdd: return addExtended(a, b);
    case OpAddChk: return checked(addExtended(a, b));
    case OpSub: return addExtended(a, -b);
    case OpSubChk: return checked(addExtended(a, -b));
    case OpMul: return double(la * b);
    case OpMulChk: return checked(double(la * b));
    case OpSqr: return double(la * la);
    case OpSqrChk: return checked(double(la * la));
    case OpCube: return double(la * (la * la));
    case OpCubeChk: return checked(double(la * (la * la)));
    case OpPow4: {
        const long double a2 = la * la;
        return double(a2 * a2);
    }
    case OpPow4Chk: {
        const long double a2 = la * la;
        return checked(double(a2 * a2));
    }
    case OpQuo: return quotient(a, b);
    case OpMod: return integerRemainder(a, b);
    case OpDiv: return integerDivide(a, b);
    case OpIntPow: return integerPower(a, std::int32_t(b));
    case OpRealPow: return realPower(a, b);
    case OpFn1: return checked(s.fn1(a));
    case OpFn2: return checked(s.fn2(a, b));
    default: return a;
    }
}

bool pureFunction(ParserFunction1 f)
{
    return f == fnSin || f == fnCos || f == fnTan || f == fnArcTan || f == fnSinh || f == fnCosh || f == fnExp ||
           f == fnLn || f == fnSqrt || f == fnAbs || f == fnHeav || f == fnSign || f == fnZero || f == fnPh;
}
bool pureFunction(ParserFunction2 f) { return f == fnMax || f == fnMin; }

} // namespace

long double TCustomParser::evaluate() const
{
    double acc = 0;
    for (const FastStep& f : m_fast) {
        const EvalStep& s = f.step;
        if (f.count) {
            const ChainLink* link = m_links.data() + f.first;
            const ChainLink* const end = link + f.count;
            double r = *link->x;
            ++link;
            if (f.onlySums) {
                for (; link != end; ++link)
                    r = addExtended(*link->x, r);
            } else {
                for (; link != end; ++link) {
                    const double x = *link->x;
                    r = link->mode == lmAdd ? addExtended(x, r) : link->mode == lmXMinusR ? addExtended(x, -r)
                                                                                           : addExtended(r, -x);
                }
            }
            if (s.op == p10::OpAddChk || s.op == p10::OpSubChk)
                r = checked(r);
            *s.dest = r;
            acc = r;
            continue;
        }
        const double a = (s.fromPrevious & 1) ? acc : *s.arg1;
        const double b = (s.fromPrevious & 2) ? acc : *s.arg2;
        acc = computeStep(s, a, b);
        *s.dest = acc;
    }
    return checked(*m_result);
}

// Folds every step whose arguments are all known at compile time (constants,
// or steps folded before) and that computes without an error; a step with an
// error stays, so that the error still surfaces from value(). Then each chain
// of sums and differences whose inner links only feed the next becomes one
// step at the place of its outermost link: the inner links cannot fail (their
// overflow is left to the outermost one's reader), so computing them later
// changes nothing.
void TCustomParser::prepareEvaluation()
{
    using namespace p10;
    m_fast.clear();
    m_links.clear();
    m_result = nullptr;
    if (m_steps.empty())
        return;
    m_result = m_steps.back().dest;
    // Results and constants live in m_cells; anything else is a variable's cell.
    const double* const cells = m_cells.data();
    const std::size_t ncells = m_cells.size();
    auto cellOf = [cells, ncells](const double* p) -> std::ptrdiff_t {
        return p >= cells && p < cells + ncells ? p - cells : -1;
    };
    std::vector<int> producerOf(ncells, -1);
    for (std::size_t i = 0; i < m_steps.size(); ++i)
        if (m_steps[i].op != OpNop)
            producerOf[std::size_t(cellOf(m_steps[i].dest))] = int(i);
    std::vector<char> folded(m_steps.size(), 0);
    std::vector<char> known(ncells, 0);
    for (std::size_t c = 0; c < ncells; ++c)
        known[c] = producerOf[c] < 0; // a constant's own cell
    auto isKnown = [&](const double* p) {
        const std::ptrdiff_t c = cellOf(p);
        return c >= 0 && known[std::size_t(c)];
    };
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const EvalStep& s = m_steps[i];
        if (s.op == OpNop)
            continue;
        if ((s.op == OpFn1 && !pureFunction(s.fn1)) || (s.op == OpFn2 && !pureFunction(s.fn2)))
            continue;
        if (!isKnown(s.arg1) || !isKnown(s.arg2))
            continue;
        try {
            *s.dest = computeStep(s, *s.arg1, *s.arg2);
        } catch (const EMathError&) {
            continue;
        }
        folded[i] = 1;
        known[std::size_t(cellOf(s.dest))] = 1;
    }
    // Readers of each result among the steps left.
    std::vector<int> readersOf(ncells, 0);
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const EvalStep& s = m_steps[i];
        if (folded[i] || s.op == OpNop)
            continue;
        if (const std::ptrdiff_t c = cellOf(s.arg1); c >= 0)
            ++readersOf[std::size_t(c)];
        if (const std::ptrdiff_t c = cellOf(s.arg2); c >= 0 && s.arg2 != s.arg1)
            ++readersOf[std::size_t(c)];
    }
    auto isLinkOp = [](std::uint8_t op) { return op == OpAdd || op == OpSub || op == OpAddChk || op == OpSubChk; };
    // An inner link: an unchecked sum or difference read by exactly one step.
    auto innerLink = [&](const double* p) -> int {
        const std::ptrdiff_t cell = cellOf(p);
        if (cell < 0)
            return -1;
        const int step = producerOf[std::size_t(cell)];
        if (step < 0 || folded[std::size_t(step)])
            return -1;
        const EvalStep& c = m_steps[std::size_t(step)];
        if ((c.op != OpAdd && c.op != OpSub) || readersOf[std::size_t(cell)] != 1)
            return -1;
        return step;
    };
    std::vector<char> absorbed(m_steps.size(), 0);
    // Outermost links first (the list ends with the outermost step).
    std::vector<std::vector<ChainLink>> chains(m_steps.size());
    for (std::size_t k = m_steps.size(); k-- > 0;) {
        const EvalStep& s = m_steps[k];
        if (folded[k] || absorbed[k] || !isLinkOp(s.op))
            continue;
        std::vector<ChainLink> topDown; // from the outermost link inwards
        int at = int(k);
        for (;;) {
            const EvalStep& l = m_steps[std::size_t(at)];
            const bool sum = l.op == OpAdd || l.op == OpAddChk;
            const int in2 = innerLink(l.arg2);
            const int in1 = in2 < 0 ? innerLink(l.arg1) : -1;
            if (at != int(k) && in1 < 0 && in2 < 0) {
                // The innermost link: r = a, then r + b or r - b.
                topDown.push_back(ChainLink{l.arg2, std::uint8_t(sum ? lmAdd : lmRMinusX)});
                topDown.push_back(ChainLink{l.arg1, lmAdd});
                break;
            }
            if (in1 < 0 && in2 < 0)
                break; // no inner link: not a chain
            if (in2 >= 0)
                topDown.push_back(ChainLink{l.arg1, std::uint8_t(sum ? lmAdd : lmXMinusR)});
            else
                topDown.push_back(ChainLink{l.arg2, std::uint8_t(sum ? lmAdd : lmRMinusX)});
            at = in2 >= 0 ? in2 : in1;
            absorbed[std::size_t(at)] = 1;
        }
        if (!topDown.empty())
            chains[k].assign(topDown.rbegin(), topDown.rend());
    }
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        if (folded[i] || absorbed[i] || m_steps[i].op == OpNop)
            continue;
        FastStep f;
        f.step = m_steps[i];
        f.step.fromPrevious = 0;
        if (!chains[i].empty()) {
            f.first = std::uint32_t(m_links.size());
            f.count = std::uint32_t(chains[i].size());
            f.onlySums = true;
            for (std::size_t j = 1; j < chains[i].size(); ++j)
                f.onlySums = f.onlySums && chains[i][j].mode == lmAdd;
            m_links.insert(m_links.end(), chains[i].begin(), chains[i].end());
        }
        m_fast.push_back(f);
    }
    for (std::size_t i = 1; i < m_fast.size(); ++i) {
        EvalStep& e = m_fast[i].step;
        if (m_fast[i].count)
            continue;
        const double* previous = m_fast[i - 1].step.dest;
        if (e.arg1 == previous)
            e.fromPrevious |= 1;
        if (e.arg2 == previous)
            e.fromPrevious |= 2;
    }
}

long double TCustomParser::valueOfSteps() const { return runSteps(m_steps); }

void TCustomParser::addVariable(const QString& name, double* cell)
{
    const QString key = upper(name);
    auto it = findIn(m_variables, key);
    if (it != m_variables.end() && it->first == key)
        return;
    m_variables.insert(it, {key, cell});
    m_longestVariable = std::max(m_longestVariable, key.size());
}

void TCustomParser::addFunctionOneParam(const QString& name, ParserFunction1 fn)
{
    const QString key = upper(name);
    auto it = findIn(m_functions1, key);
    if (it != m_functions1.end() && it->first == key)
        throw pay::Exception(QStringLiteral("Duplicate function name: ") + key);
    m_functions1.insert(it, {key, fn});
    m_longestFunction = std::max(m_longestFunction, key.size());
}

void TCustomParser::addFunctionTwoParam(const QString& name, ParserFunction2 fn)
{
    const QString key = upper(name);
    auto it = findIn(m_functions2, key);
    if (it != m_functions2.end() && it->first == key)
        throw pay::Exception(QStringLiteral("Duplicate function name: ") + key);
    m_functions2.insert(it, {key, fn});
    m_longestFunction = std::max(m_longestFunction, key.size());
}

double* TCustomParser::findVariable(QStringView upperName) const
{
    if (upperName.size() > m_longestVariable)
        return nullptr;
    auto it = findIn(m_variables, upperName);
    return it != m_variables.end() && it->first == upperName ? it->second : nullptr;
}

ParserFunction1 TCustomParser::findFunctionOneParam(QStringView upperName) const
{
    auto it = findIn(m_functions1, upperName);
    return it != m_functions1.end() && it->first == upperName ? it->second : nullptr;
}

ParserFunction2 TCustomParser::findFunctionTwoParam(QStringView upperName) const
{
    auto it = findIn(m_functions2, upperName);
    return it != m_functions2.end() && it->first == upperName ? it->second : nullptr;
}

// ---- TParser -------------------------------------------------------------------

TParser::TParser()
{
    addVariable(QStringLiteral("A"), &A);
    addVariable(QStringLiteral("B"), &B);
    addVariable(QStringLiteral("C"), &C);
    addVariable(QStringLiteral("D"), &D);
    addVariable(QStringLiteral("E"), &E);
    addVariable(QStringLiteral("T"), &T);
    addVariable(QStringLiteral("X"), &X);
    addVariable(QStringLiteral("Y"), &Y);

    addFunctionOneParam(QStringLiteral("SIN"), fnSin);
    addFunctionOneParam(QStringLiteral("COS"), fnCos);
    addFunctionOneParam(QStringLiteral("TAN"), fnTan);
    addFunctionOneParam(QStringLiteral("ARCTAN"), fnArcTan);
    addFunctionOneParam(QStringLiteral("SINH"), fnSinh);
    addFunctionOneParam(QStringLiteral("COSH"), fnCosh);
    addFunctionOneParam(QStringLiteral("EXP"), fnExp);
    addFunctionOneParam(QStringLiteral("LN"), fnLn);
    addFunctionOneParam(QStringLiteral("SQRT"), fnSqrt);
    addFunctionOneParam(QStringLiteral("ABS"), fnAbs);
    addFunctionOneParam(QStringLiteral("HEAV"), fnHeav);
    addFunctionOneParam(QStringLiteral("SIGN"), fnSign);
    addFunctionOneParam(QStringLiteral("ZERO"), fnZero);
    addFunctionOneParam(QStringLiteral("RND"), fnRnd);
    addFunctionOneParam(QStringLiteral("PH"), fnPh);

    addFunctionTwoParam(QStringLiteral("MAX"), fnMax);
    addFunctionTwoParam(QStringLiteral("MIN"), fnMin);
}
