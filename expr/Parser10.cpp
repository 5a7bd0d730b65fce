// The evaluator component, its errors, the step procedures and the functions.
#include "Parser10.h"

#include "P10Build.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstdint>
#include <random>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unordered_map>
#include <utility>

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
    m_chainCells.clear();
    m_result = nullptr;
    m_evaluate = nullptr;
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

// One step of the list as the compiler laid it out: each operation in
// extended precision, its result stored as a double. This is the definition
// the evaluation's shortcuts are held to, and what folding computes.
inline double plainStep(const EvalStep& s, double a, double b)
{
    using namespace p10;
    const long double la = a;
    switch (s.op) {
    case OpNop: return a;
    case OpNeg: return -a;
    case OpAdd: return double(la + b);
    case OpAddChk: return checked(double(la + b));
    case OpSub: return double(la - b);
    case OpSubChk: return checked(double(la - b));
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

// The step list as the compiler laid it out, one step after the other.
long double runSteps(const std::vector<EvalStep>& steps)
{
    if (steps.empty())
        return 0;
    double acc = 0; // the previous step's result
    for (const EvalStep& s : steps) {
        const double a = (s.fromPrevious & 1) ? acc : *s.arg1;
        const double b = (s.fromPrevious & 2) ? acc : *s.arg2;
        const double r = plainStep(s, a, b);
        if (s.op != p10::OpNop)
            *s.dest = r;
        acc = r;
    }
    return checked(acc);
}

// The evaluation's operations. The chains come first.
enum FastOp : std::uint8_t {
    fChainSums, // every link a sum
    fChain,     // sums and differences
    fAdd,
    fSub,
    fMul,
    fMulExact, // by a power of two: the double product is exact
    fSqr,
    fCube,
    fPow4,
    fNeg,
    fQuo,
    fMod,
    fDiv,
    fIntPow,
    fRealPow,
    fFn1,
    fFn2,
    fAbs,
    fMax,
    fMin,
    fHeav,
    fSign,
    fZero,
};
enum : std::uint8_t { kCheck = 1, kPrev1 = 2, kPrev2 = 4 };

inline double flipSign(double v, std::uint64_t mask) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ mask); }

// A chain r = x0, r = ±x + ±r for its other operands, each sum computed in
// extended precision and stored as a double, needs no extended arithmetic
// when its operands span few binades. Let 2^e <= m < 2^(e+1) for the smallest
// nonzero operand magnitude m, and q = 2^(e-52). Every operand is a multiple
// of q (for a subnormal m, q is below 2^-1074), and so, by induction, is every
// partial result: an exact sum of multiples of q is one, and rounding it to a
// double gives a multiple of the double's ulp, which is q or a larger power
// of two. While an exact sum stays below 2^64 q it fits the 64-bit
// significand of the extended format, so the extended result is exact and
// rounding it to a double rounds the exact sum once, just as the double sum
// does. Every partial result is at most the sum of the operand magnitudes
// (times 1 + 2^-48 for the roundings), so that sum below 2^10 m < 2^63 q is
// enough, with room for its own rounding. Zeros add exactly and are left out
// of m; an infinity or NaN fails the test.
constexpr double kChainSpan = 0x1p10;

// The chain when the quick test failed: with the zeros left out of the
// smallest operand, or else sum by sum through addExtended.
__attribute__((noinline)) double runChainSlowly(const ChainLink* link, const ChainLink* end)
{
    double total = 0;
    double least = std::numeric_limits<double>::infinity();
    for (const ChainLink* l = link; l != end; ++l) {
        const double ax = std::fabs(*l->x);
        total += ax;
        if (ax != 0 && ax < least)
            least = ax;
    }
    double r = *link->x;
    if (total < kChainSpan * least) {
        for (const ChainLink* l = link + 1; l != end; ++l)
            r = flipSign(*l->x, l->negateX) + flipSign(r, l->negateR);
        return r;
    }
    for (const ChainLink* l = link + 1; l != end; ++l)
        r = addExtended(flipSign(*l->x, l->negateX), flipSign(r, l->negateR));
    return r;
}

// The magnitudes of a chain's operands not known when compiling: their sum
// and the smallest, starting from the known ones. Two cells at a time.
inline void operandSpan(const double* const* c, std::size_t n, double& total, double& least)
{
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
    __m128d t = _mm_setzero_pd();
    __m128d m = _mm_set1_pd(least);
    for (; n >= 2; n -= 2, c += 2) {
        const __m128d v = _mm_and_pd(_mm_loadh_pd(_mm_load_sd(c[0]), c[1]), magnitude);
        t = _mm_add_pd(t, v);
        m = _mm_min_pd(m, v); // a NaN keeps the other: the total is NaN then and fails
    }
    if (n) {
        const __m128d v = _mm_and_pd(_mm_load_sd(c[0]), magnitude);
        t = _mm_add_sd(t, v);
        m = _mm_min_sd(m, v);
    }
    total = _mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t)));
    least = _mm_cvtsd_f64(_mm_min_sd(m, _mm_unpackhi_pd(m, m)));
#else
    total = 0;
    for (; n; --n, ++c) {
        const double ax = std::fabs(**c);
        total += ax;
        least = least < ax ? least : ax;
    }
#endif
}

template<bool OnlySums>
inline double runChain(const FastStep& f, const ChainLink* links, const double* const* cells)
{
    // The test first: it reads only the operands, so it is done while the
    // sums wait for each other.
    double total;
    double least = f.knownLeast;
    operandSpan(cells + f.cellsFirst, f.cellsCount, total, least);
    const double* const* const x = cells + f.first;
    const std::size_t n = f.count;
    double r = *x[0];
    if constexpr (OnlySums) {
#pragma GCC unroll 4
        for (std::size_t i = 1; i < n; ++i)
            r = *x[i] + r;
        if (total * f.weight + f.knownTotal < kChainSpan * least) [[likely]]
            return r;
    } else {
        // Negating r would lengthen every link by an operation: the links add
        // to r' = r or -r instead, with the sign of each operand set to suit,
        // and the last r' gets the chain's sign. As rounding to nearest is
        // symmetric, that is the same up to the sign of a zero; a zero result
        // is therefore taken the exact way.
        const ChainLink* const l = links + f.first;
        for (std::size_t i = 1; i < n; ++i)
            r = r + flipSign(*x[i], l[i].negateCarried);
        r = flipSign(r, f.negateResult);
        if ((total * f.weight + f.knownTotal < kChainSpan * least) & (r != 0)) [[likely]]
            return r;
    }
    return runChainSlowly(links + f.first, links + f.first + n);
}

// A sum of two as a chain of two: in double when the operands are close
// enough in magnitude, which costs less than finding the double sum's error.
inline double addTwo(double a, double b)
{
    const double aa = std::fabs(a);
    const double ab = std::fabs(b);
    if (aa + ab < kChainSpan * (aa < ab ? aa : ab)) [[likely]]
        return a + b;
    return addExtended(a, b);
}

// With a fused multiply-add the exact error of a double product or quotient
// is one operation away, and the same reasoning as for addExtended gives the
// extended result rounded to a double without the x87 unit: only an error
// within 2^-9 of half an ulp, a result at the end of its binade, near the
// bottom of the range or not finite takes the exact way.
constexpr double kBelowHalfUlp = 0x1p-53 - 0x1p-62;
constexpr std::uint64_t kExponentBits = 0x7ff0000000000000ull;
constexpr std::uint64_t kMantissaBits = 0x000fffffffffffffull;
constexpr std::uint64_t kLowestSafe = 100ull << 52;

__attribute__((always_inline)) inline double mulExtendedFma(double a, double b)
{
    const double p = a * b;
    const double err = __builtin_fma(a, b, -p);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(p);
    const std::uint64_t p2bits = bits & kExponentBits;
    if ((std::fabs(err) < std::bit_cast<double>(p2bits) * kBelowHalfUlp) & ((bits & kMantissaBits) != 0) &
        (p2bits > kLowestSafe) & (p2bits != kExponentBits)) [[likely]]
        return p;
    if ((a == 0) | (b == 0)) // an exact zero, or a NaN for an infinity, as in extended
        return p;
    return double(static_cast<long double>(a) * b);
}

__attribute__((always_inline)) inline double quotientFma(double a, double b)
{
    const double q = a / b;
    const double rem = __builtin_fma(-q, b, a); // exact while nothing is near the bottom of the range
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(q);
    const std::uint64_t q2bits = bits & kExponentBits;
    const std::uint64_t a2bits = std::bit_cast<std::uint64_t>(a) & kExponentBits;
    // The exact quotient is q + rem/b: rem/b must stay clear of half an ulp of q.
    if ((std::fabs(rem) < std::fabs(b) * (std::bit_cast<double>(q2bits) * kBelowHalfUlp)) &
        ((bits & kMantissaBits) != 0) & (q2bits > kLowestSafe) & (q2bits != kExponentBits) &
        (a2bits > kLowestSafe + (60ull << 52))) [[likely]]
        return q;
    return quotient(a, b);
}

// One step outside a chain; the result check is the caller's.
template<bool Fma>
__attribute__((always_inline)) inline double fastStep(const FastStep& f, double a, double b)
{
    switch (f.op) {
    case fAdd: return addTwo(a, b);
    case fSub: return addTwo(a, -b);
    case fMul:
        if constexpr (Fma)
            return mulExtendedFma(a, b);
        else
            return double(static_cast<long double>(a) * b);
    case fMulExact: return a * b;
    case fSqr:
        if constexpr (Fma)
            return mulExtendedFma(a, a);
        else
            return double(static_cast<long double>(a) * a);
    case fCube: {
        const long double la = a;
        return double(la * (la * la));
    }
    case fPow4: {
        const long double la = a;
        const long double a2 = la * la;
        return double(a2 * a2);
    }
    case fNeg: return -a;
    case fQuo:
        if constexpr (Fma)
            return quotientFma(a, b);
        else
            return quotient(a, b);
    case fMod: return integerRemainder(a, b);
    case fDiv: return integerDivide(a, b);
    case fIntPow: return integerPower(a, std::int32_t(b));
    case fRealPow: return realPower(a, b);
    case fFn1: return f.fn1(a);
    case fFn2: return f.fn2(a, b);
    case fAbs: return std::fabs(a);
    case fMax: return a >= b ? a : b;
    case fMin: return a >= b ? b : a;
    case fHeav: return a >= 0 ? 1.0 : 0.0;
    case fSign: return a > 0 ? 1.0 : a < 0 ? -1.0 : 0.0;
    case fZero: return a == 0 ? 0.0 : 1.0;
    default: return a;
    }
}

bool pureFunction(ParserFunction1 f)
{
    return f == fnSin || f == fnCos || f == fnTan || f == fnArcTan || f == fnSinh || f == fnCosh || f == fnExp ||
           f == fnLn || f == fnSqrt || f == fnAbs || f == fnHeav || f == fnSign || f == fnZero || f == fnPh;
}
bool pureFunction(ParserFunction2 f) { return f == fnMax || f == fnMin; }

// A power of two whose product with any double is exact in double.
bool exactFactor(double v)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t exponent = (bits >> 52) & 0x7ff;
    return (bits & 0xfffffffffffffull) == 0 && exponent != 0 && exponent != 0x7ff;
}

} // namespace

// A text of one cell whose value is an infinity or NaN.
double TCustomParser::evaluateCell(const TCustomParser& p) { return checked(*p.m_result); }

// A plain sum, the commonest formula, on the shortest way: the span test over
// the operands' cells first (it waits for nothing the sums compute), then the
// sums one after the other. The test also bounds the result: when the sum of
// the magnitudes stays below 2^1020, no partial result can overflow, and the
// result needs no check of its own.
template<int N>
double TCustomParser::evaluateSum(const TCustomParser& p)
{
    static_assert(N >= 2 && N <= Sum::kMax);
    const Sum& s = p.m_sum;
    double total;
    double least = s.knownLeast;
#if defined(__SSE2__)
    {
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
        __m128d t = _mm_setzero_pd();
        __m128d m = _mm_set1_pd(least);
        for (const double* const* c = s.cells; c != s.cells + s.cellsCount; c += 2) {
            const __m128d v = _mm_and_pd(_mm_loadh_pd(_mm_load_sd(c[0]), c[1]), magnitude);
            t = _mm_add_pd(t, v);
            m = _mm_min_pd(m, v); // a NaN keeps the other: the total is NaN then and fails
        }
        total = _mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t)));
        least = _mm_cvtsd_f64(_mm_min_sd(m, _mm_unpackhi_pd(m, m)));
    }
#else
    operandSpan(s.cells, s.cellsCount, total, least);
#endif
    const double* const* const x = s.x;
    double r = *x[0];
    [&]<int... I>(std::integer_sequence<int, I...>) {
        ((r = *x[I + 1] + r), ...);
    }(std::make_integer_sequence<int, N - 1>{});
    constexpr double kNoOverflow = 0x1p1020;
    if (total * s.weight + s.knownTotal < std::min(kChainSpan * least, kNoOverflow)) [[likely]]
        return r;
    const ChainLink* const links = p.m_links.data() + p.m_fast.front().first;
    return checked(runChainSlowly(links, links + N));
}

template<bool Fma>
__attribute__((always_inline)) inline double evaluateSteps(const std::vector<FastStep>& steps, const ChainLink* links,
                                                          const double* const* cells)
{
    double acc = 0;
    for (const FastStep& f : steps) {
        double r;
        if (f.op <= fChain) {
            r = f.op == fChainSums ? runChain<true>(f, links, cells) : runChain<false>(f, links, cells);
        } else {
            const double a = (f.flags & kPrev1) ? acc : *f.a;
            const double b = (f.flags & kPrev2) ? acc : *f.b;
            r = fastStep<Fma>(f, a, b);
        }
        if (f.flags & kCheck)
            r = checked(r);
        *f.dest = r;
        acc = r;
    }
    return checked(acc);
}

double TCustomParser::evaluate(const TCustomParser& p)
{
    return evaluateSteps<false>(p.m_fast, p.m_links.data(), p.m_chainCells.data());
}

__attribute__((target("fma"))) double TCustomParser::evaluateFma(const TCustomParser& p)
{
    return evaluateSteps<true>(p.m_fast, p.m_links.data(), p.m_chainCells.data());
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
    m_chainCells.clear();
    m_result = nullptr;
    m_evaluate = nullptr;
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
            *s.dest = plainStep(s, *s.arg1, *s.arg2);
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
    constexpr std::uint64_t kSign = 0x8000000000000000ull;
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
                topDown.push_back(ChainLink{l.arg2, sum ? 0 : kSign, 0});
                topDown.push_back(ChainLink{l.arg1, 0, 0});
                break;
            }
            if (in1 < 0 && in2 < 0)
                break; // no inner link: not a chain
            if (in2 >= 0) // x + r or x - r
                topDown.push_back(ChainLink{l.arg1, 0, sum ? 0 : kSign});
            else // r + x or r - x
                topDown.push_back(ChainLink{l.arg2, sum ? 0 : kSign, 0});
            at = in2 >= 0 ? in2 : in1;
            absorbed[std::size_t(at)] = 1;
        }
        if (!topDown.empty())
            chains[k].assign(topDown.rbegin(), topDown.rend());
    }
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const EvalStep& s = m_steps[i];
        if (folded[i] || absorbed[i] || s.op == OpNop)
            continue;
        FastStep f;
        f.a = s.arg1;
        f.b = s.arg2;
        f.dest = s.dest;
        if (!chains[i].empty()) {
            f.first = std::uint32_t(m_chainCells.size());
            for (const ChainLink& l : chains[i])
                m_chainCells.push_back(l.x);
            f.count = std::uint16_t(chains[i].size());
            bool onlySums = true;
            for (const ChainLink& l : chains[i])
                onlySums = onlySums && l.negateX == 0 && l.negateR == 0;
            f.op = onlySums ? fChainSums : fChain;
            // The sign r carries: r = sign * r'.
            std::uint64_t sign = 0;
            for (std::size_t k = 1; k < chains[i].size(); ++k) {
                ChainLink& l = chains[i][k];
                sign ^= l.negateR;
                l.negateCarried = sign ^ l.negateX;
            }
            f.negateResult = sign;
            // The operands known now count once and for all.
            f.cellsFirst = std::uint32_t(m_chainCells.size());
            f.knownLeast = std::numeric_limits<double>::infinity();
            std::vector<std::pair<const double*, int>> unknown;
            for (const ChainLink& l : chains[i]) {
                if (isKnown(l.x)) {
                    const double ax = std::fabs(*l.x);
                    f.knownTotal += ax;
                    if (ax != 0 && ax < f.knownLeast)
                        f.knownLeast = ax;
                    continue;
                }
                auto u = std::find_if(unknown.begin(), unknown.end(), [&l](const auto& e) { return e.first == l.x; });
                if (u == unknown.end())
                    unknown.emplace_back(l.x, 1);
                else
                    ++u->second;
            }
            for (const auto& [cell, times] : unknown) {
                m_chainCells.push_back(cell);
                f.weight = std::max<std::uint16_t>(f.weight, std::uint16_t(times));
            }
            f.cellsCount = std::uint16_t(unknown.size());
            f.flags = (s.op == OpAddChk || s.op == OpSubChk) ? kCheck : 0;
            m_links.resize(f.first);
            m_links.insert(m_links.end(), chains[i].begin(), chains[i].end());
            m_links.resize(m_chainCells.size());
            m_fast.push_back(f);
            continue;
        }
        switch (s.op) {
        case OpAdd: f.op = fAdd; break;
        case OpAddChk: f.op = fAdd; f.flags = kCheck; break;
        case OpSub: f.op = fSub; break;
        case OpSubChk: f.op = fSub; f.flags = kCheck; break;
        case OpMul:
        case OpMulChk:
            f.op = fMul;
            if (isKnown(s.arg2) && exactFactor(*s.arg2)) {
                f.op = fMulExact;
            } else if (isKnown(s.arg1) && exactFactor(*s.arg1)) {
                f.op = fMulExact;
                std::swap(f.a, f.b);
            }
            f.flags = s.op == OpMulChk ? kCheck : 0;
            break;
        case OpSqr: f.op = fSqr; break;
        case OpSqrChk: f.op = fSqr; f.flags = kCheck; break;
        case OpCube: f.op = fCube; break;
        case OpCubeChk: f.op = fCube; f.flags = kCheck; break;
        case OpPow4: f.op = fPow4; break;
        case OpPow4Chk: f.op = fPow4; f.flags = kCheck; break;
        case OpNeg: f.op = fNeg; break;
        case OpQuo: f.op = fQuo; break;
        case OpMod: f.op = fMod; break;
        case OpDiv: f.op = fDiv; break;
        case OpIntPow: f.op = fIntPow; break;
        case OpRealPow: f.op = fRealPow; break;
        case OpFn1:
            f.flags = kCheck;
            if (s.fn1 == fnAbs) {
                f.op = fAbs;
            } else if (s.fn1 == fnHeav) {
                f.op = fHeav;
            } else if (s.fn1 == fnSign) {
                f.op = fSign;
            } else if (s.fn1 == fnZero) {
                f.op = fZero;
            } else {
                f.op = fFn1;
                f.fn1 = s.fn1;
            }
            break;
        case OpFn2:
            f.flags = kCheck;
            if (s.fn2 == fnMax) {
                f.op = fMax;
            } else if (s.fn2 == fnMin) {
                f.op = fMin;
            } else {
                f.op = fFn2;
                f.fn2 = s.fn2;
            }
            break;
        default: continue;
        }
        m_fast.push_back(f);
    }
    static const bool fma = __builtin_cpu_supports("fma");
    m_evaluate = m_fast.empty() ? nullptr : fma ? &evaluateFma : &evaluate;
    if (m_fast.size() == 1 && m_fast.front().op == fChainSums && m_fast.front().count <= Sum::kMax) {
        const FastStep& f = m_fast.front();
        m_sum.count = std::uint8_t(f.count);
        m_sum.cellsCount = std::uint8_t(f.cellsCount + (f.cellsCount & 1));
        m_sum.weight = f.weight;
        m_sum.knownTotal = f.knownTotal;
        m_sum.knownLeast = f.knownLeast;
        std::copy_n(m_chainCells.begin() + f.first, f.count, m_sum.x);
        std::copy_n(m_chainCells.begin() + f.cellsFirst, f.cellsCount, m_sum.cells);
        if (f.cellsCount & 1) // the last one again: its magnitude counts twice, which only errs to safety
            m_sum.cells[f.cellsCount] = m_sum.cells[f.cellsCount - 1];
        static double (*const sums[])(const TCustomParser&) = {
            nullptr,           nullptr,           &evaluateSum<2>,  &evaluateSum<3>,  &evaluateSum<4>,  &evaluateSum<5>,
            &evaluateSum<6>,   &evaluateSum<7>,   &evaluateSum<8>,  &evaluateSum<9>,  &evaluateSum<10>, &evaluateSum<11>,
            &evaluateSum<12>,  &evaluateSum<13>,  &evaluateSum<14>, &evaluateSum<15>, &evaluateSum<16>, &evaluateSum<17>,
            &evaluateSum<18>,  &evaluateSum<19>,  &evaluateSum<20>, &evaluateSum<21>};
        static_assert(std::size(sums) == Sum::kMax + 1);
        if (f.count >= 2)
            m_evaluate = sums[f.count];
    }
    for (std::size_t i = 1; i < m_fast.size(); ++i) {
        FastStep& e = m_fast[i];
        if (e.op <= fChain)
            continue;
        const double* previous = m_fast[i - 1].dest;
        if (e.a == previous)
            e.flags |= kPrev1;
        if (e.b == previous)
            e.flags |= kPrev2;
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
