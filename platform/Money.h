#pragma once
// Money: the one cent-rounding rule, the range an amount may be stored in, and an
// exact running sum. Footers, the tax, the column replace and the exports all
// round through here, so an amount reads the same wherever it is shown or stored.
#include "PayGlobal.h"

#include <QString>
#include <string>

namespace pay {

// Amounts are stored as N(15,2): at most 13 digits before the decimal point.
inline constexpr double kAmountLimit = 1e13;

// The decimal digits of |v| rounded half away from zero to `decimals` places
// (0 … 6). The rule is decided on the decimal a person reads: v at 15 significant
// digits, which strips the binary noise of sums and products (90.005, stored as
// 90.00499999…, rounds to 90.01); beyond the storable range, where 15 digits no
// longer reach the cents, on the shortest decimal that reads back as v.
PAY_PLATFORM_EXPORT void roundedDecimal(double v, int decimals, std::string& intPart, std::string& decPart);

// v rounded to cents by that rule; ±0 gives 0, a non-finite value is returned as it is.
PAY_PLATFORM_EXPORT double roundCentsByDecimal(double v);
// The cents of roundCents(v) as an integer when its quick rule below gives them
// (nearly every amount): roundCents(v) is then exactly cents / 100.0, or 0.0.
inline bool quickCents(double v, qint64& cents)
{
    // Nearly every amount is already a whole number of cents with a little binary
    // noise. Below 10^12 its decimal at 15 digits is then within a thousandth of
    // those cents, so the rule gives them, and the division gives the very double
    // the decimal text reads back as (both operands exact, one correct rounding).
    // The nearest integer is found as nearbyint finds it (ties to even) without
    // its library call: below 2^52, adding 2^52 leaves no fraction bits.
    if (v > -1e12 && v < 1e12) {
        const double scaled = v * 100;
        const double whole = scaled >= 0 ? (scaled + 0x1p52) - 0x1p52 : (scaled - 0x1p52) + 0x1p52;
        const double off = scaled - whole;
        if (off < 1e-6 && off > -1e-6) {
            cents = qint64(whole);
            return true;
        }
    }
    return false;
}
inline double roundCents(double v)
{
    qint64 cents;
    if (quickCents(v, cents))
        return cents == 0 ? 0.0 : double(cents) / 100;
    return roundCentsByDecimal(v);
}

// True when v may be stored as an amount: finite, and within ±10^13 once rounded
// to cents, so that it fits N(15,2).
PAY_PLATFORM_EXPORT bool isStorableAmount(double v);

// The amount as a refusal message shows it ("1e+308", "inf", "12345678901234.5").
PAY_PLATFORM_EXPORT QString amountText(double v);

// An exact running sum of amounts: each amount counts as its decimal to the
// micro-unit (so any sequence of adds and removes returns to the same total),
// in 128 bits, which never overflows for any storable amount and row count.
// Amounts beyond the storable range (old data, other tools) are summed apart in
// floating point and drop out exactly when the last of them is removed;
// non-finite values count as nothing.
class PAY_PLATFORM_EXPORT AmountSum {
public:
    void add(double v) { change(v, +1); }
    void remove(double v) { change(v, -1); }
    void clear() { *this = AmountSum(); }
    // The total rounded to cents, half away from zero.
    double cents() const;
    // The unrounded total (to the micro-unit while every amount is storable).
    long double exact() const;
    // The total to the cent as decimal text ("-1234.50"), exact for any number of storable amounts.
    QString centsText() const;

private:
    void change(double v, int sign);
    __extension__ __int128 m_micro = 0;
    long double m_outside = 0;
    long long m_outsideCount = 0;
};

} // namespace pay
