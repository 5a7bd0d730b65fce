#include "Money.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pay {

namespace {

__extension__ typedef __int128 Int128;

// |v| in fixed notation: at 15 significant digits below the storable range, else
// the shortest text that reads back as v.
std::string fixedText(double a)
{
    char buf[400];
    if (a < kAmountLimit) {
        // d.dddddddddddddde±XX → the fixed form of those 15 digits.
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
        const std::string sci(buf, r.ptr);
        const auto e = sci.find('e');
        const int exp10 = std::atoi(sci.c_str() + e + 1);
        std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2); // 15 digits
        if (exp10 >= 0) {
            if (int(digits.size()) <= exp10 + 1)
                digits.append(size_t(exp10 + 1) - digits.size(), '0');
            return digits.substr(0, size_t(exp10 + 1)) + '.' + digits.substr(size_t(exp10 + 1));
        }
        return "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// The micro-units of an amount below 10^15 from its decimal, exactly.
Int128 microOf(double v)
{
    const double a = std::fabs(v);
    // Below 10^9 the product with 10^6 in long double is within a hair of the
    // decimal's micro-units, so rounding it gives them exactly; above, the
    // double's own error can exceed half a micro-unit and the decimal decides.
    if (a < 1e9) {
        // Rounded half away from zero as roundl does, without its call or the
        // 128-bit conversion: below 10^15 the whole part fits 64 bits, and the
        // part after the point is exact in long double.
        const long double x = static_cast<long double>(v) * 1e6L;
        long long whole = static_cast<long long>(x);
        const long double rest = x - static_cast<long double>(whole);
        if (rest >= 0.5L)
            ++whole;
        else if (rest <= -0.5L)
            --whole;
        return Int128(whole);
    }
    std::string ip, dp;
    roundedDecimal(a, 6, ip, dp);
    Int128 m = 0;
    for (char c : ip)
        m = m * 10 + (c - '0');
    for (char c : dp)
        m = m * 10 + (c - '0');
    return v < 0 ? -m : m;
}

Int128 microToCentsInt(Int128 s)
{
    const Int128 half = 5000;
    return s >= 0 ? (s + half) / 10000 : -((-s + half) / 10000);
}

} // namespace

void roundedDecimal(double v, int decimals, std::string& intPart, std::string& decPart)
{
    decimals = decimals < 0 ? 0 : decimals;
    const double a = std::fabs(v);
    if (!std::isfinite(a) || a == 0) {
        intPart = "0";
        decPart.assign(size_t(decimals), '0');
        return;
    }
    const std::string s = fixedText(a);
    const auto dot = s.find('.');
    intPart = dot == std::string::npos ? s : s.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    const bool up = int(frac.size()) > decimals && frac[size_t(decimals)] >= '5';
    frac.resize(size_t(decimals), '0');
    std::string digits = intPart + frac;
    if (up) {
        int i = int(digits.size()) - 1;
        for (; i >= 0; --i) {
            if (digits[size_t(i)] == '9') {
                digits[size_t(i)] = '0';
            } else {
                ++digits[size_t(i)];
                break;
            }
        }
        if (i < 0)
            digits.insert(digits.begin(), '1');
    }
    intPart = digits.substr(0, digits.size() - size_t(decimals));
    decPart = digits.substr(digits.size() - size_t(decimals));
}

double roundCentsByDecimal(double v)
{
    if (!std::isfinite(v))
        return v;
    if (v == 0)
        return 0.0;
    std::string ip, dp;
    roundedDecimal(v, 2, ip, dp);
    const std::string text = ip + '.' + dp;
    double r = 0;
    std::from_chars(text.data(), text.data() + text.size(), r);
    return r == 0 ? 0.0 : (v < 0 ? -r : r);
}

bool isStorableAmount(double v)
{
    // Rounding to cents moves an amount by half a cent at most: only an amount
    // within a unit of the limit needs the rule itself (and a NaN fails both).
    if (std::fabs(v) < kAmountLimit - 1)
        return true;
    return std::isfinite(v) && std::fabs(roundCents(v)) < kAmountLimit;
}

QString amountText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, qsizetype(r.ptr - buf));
}

void AmountSum::change(double v, int sign)
{
    if (!std::isfinite(v))
        return;
    if (std::fabs(v) < 1e15) {
        const Int128 m = microOf(v);
        m_micro += sign > 0 ? m : -m;
        return;
    }
    m_outsideCount += sign;
    m_outside += sign * static_cast<long double>(v);
    if (m_outsideCount == 0)
        m_outside = 0;
}

double AmountSum::cents() const
{
    const Int128 c = microToCentsInt(m_micro);
    if (m_outsideCount == 0)
        return double(static_cast<long double>(c) / 100.0L);
    return double(static_cast<long double>(c) / 100.0L + m_outside);
}

long double AmountSum::exact() const
{
    return static_cast<long double>(m_micro) / 1e6L + (m_outsideCount == 0 ? 0.0L : m_outside);
}

QString AmountSum::centsText() const
{
    if (m_outsideCount != 0) {
        std::string ip, dp;
        const double t = double(exact());
        roundedDecimal(t, 2, ip, dp);
        return QString::fromLatin1((t < 0 ? "-" : "") + ip + '.' + dp);
    }
    Int128 c = microToCentsInt(m_micro);
    const bool neg = c < 0;
    if (neg)
        c = -c;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(c % 10)));
        c /= 10;
    } while (c != 0);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    digits.insert(digits.size() - 2, 1, '.');
    return QString::fromLatin1((neg ? "-" : "") + digits);
}

} // namespace pay
