// The evaluator component, its errors, the step procedures and the functions.
#include "Parser10.h"

#include "P10Build.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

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
    } catch (const EMathParserError& e) {
        m_failed = true;
        release();
        if (!m_onParserError)
            throw;
        m_onParserError(this, e);
    }
}

long double TCustomParser::value() const
{
    if (m_steps.empty())
        return 0;
    using namespace p10;
    double acc = 0; // the previous step's result
    for (const EvalStep& s : m_steps) {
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
