/*
 * Turns an amount into display text under a pattern. parsePattern reduces the pattern to digit
 * counts, a grouping flag and the literal text around it. formatFloat takes the rounded digits of
 * |v| from roundedDecimal, then trims, pads, groups and signs them.
 */
#include "NumberFormat.h"
#include "Money.h"
#include "RegionalSettings.h"

#include <charconv>
#include <cmath>
#include <string>

namespace pay {

namespace {

struct Pattern {
    bool group = false;
    int minInt = 0; // '0's before the point
    int minDec = 0; // '0's after the point
    int maxDec = 0; // '0's and '#'s after the point
    QString prefix, suffix;
};

Pattern parsePattern(const QString& f)
{
    Pattern p;
    // The first and last placeholder characters bound the number; what lies outside them is kept
    // as prefix and suffix.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c == u'#' || c == u'0' || c == u',' || c == u'.') {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        p.prefix = f;
        return p;
    }
    p.prefix = f.left(first);
    p.suffix = f.mid(last + 1);
    bool afterPoint = false;
    for (qsizetype i = first; i <= last; ++i) {
        const QChar c = f[i];
        if (c == u'.') {
            afterPoint = true;
        } else if (c == u',') {
            if (!afterPoint)
                p.group = true;
        } else if (c == u'0') {
            afterPoint ? (++p.minDec, ++p.maxDec) : ++p.minInt;
        } else if (c == u'#') {
            if (afterPoint)
                ++p.maxDec;
        }
    }
    return p;
}

} // namespace

QString formatFloat(double v, const QString& format)
{
    const RegionalSettings& rs = RegionalSettings::instance();
    if (format.isEmpty() || !std::isfinite(v))
        return rs.floatToText(v);
    const Pattern p = parsePattern(format);
    std::string ip, dp;
    roundedDecimal(v, p.maxDec, ip, dp);
    // Rounding gives maxDec digits, and zeros beyond minDec are dropped again: 1234.5 under
    // "#,###.##" arrives as "1234" and "50" and ends as "1,234.5".
    while (int(dp.size()) > p.minDec && dp.back() == '0')
        dp.pop_back();
    // Leading zeros of the integer part only as far as the pattern asks for them.
    size_t nz = 0;
    while (nz < ip.size() && ip[nz] == '0')
        ++nz;
    ip.erase(0, nz);
    // Tested on the rounded digits and before padding, so -0.001 under "0.00" prints "0.00"
    // without a minus sign.
    const bool zero = ip.empty() && dp.find_first_not_of('0') == std::string::npos;
    if (int(ip.size()) < p.minInt)
        ip.insert(0, size_t(p.minInt) - ip.size(), '0');

    const QChar decimal = rs.decimalSeparator();
    const QChar thousands = decimal == u',' ? QLatin1Char('.') : QLatin1Char(',');
    QString out;
    if (v < 0 && !zero)
        out += u'-';
    out += p.prefix;
    for (size_t i = 0; i < ip.size(); ++i) {
        // A separator goes in wherever the digits still to come are a multiple of three: for
        // "1234567" before the 2 and the 5.
        if (p.group && i > 0 && (ip.size() - i) % 3 == 0)
            out += thousands;
        out += QLatin1Char(ip[i]);
    }
    if (!dp.empty()) {
        out += decimal;
        out += QString::fromLatin1(dp.data(), qsizetype(dp.size()));
    }
    out += p.suffix;
    return out;
}

} // namespace pay
