/*
 * Converts between calendar fields and one signed count of milliseconds from 1970-01-01 00:00,
 * using its own day arithmetic instead of any zone rule. Dates, times and parsed text go through
 * daysFromCivil on the way in; toText runs the inverse arithmetic on the way out, so the two must
 * change together. fromVariant tries the strict parser first and Qt's ISO parser after it. No
 * state is kept between calls.
 */
#include "WallClock.h"

#include <cstdio>

namespace pay::wallclock {

namespace {

constexpr qint64 kDayMSecs = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // The year is taken to start in March, so the leap day falls at its end and January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 to round down to their
    // 400-year era.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // With March as month 0 the term gives the days before each month: 0, 31, 61, 92 and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m)
{
    static constexpr int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : k[m - 1];
}

// Reads exactly `width` digits at p[i].
bool digits(const char* p, qsizetype n, qsizetype& i, int width, int* out)
{
    // On failure neither i nor *out changes, as both are set only after the last digit has passed.
    if (i + width > n)
        return false;
    int v = 0;
    for (int k = 0; k < width; ++k) {
        const char c = p[i + k];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    i += width;
    *out = v;
    return true;
}

} // namespace

qint64 toMSecs(const QDate& d, const QTime& t)
{
    // An invalid date gives 0, the same value as 1970-01-01 00:00, so the number alone cannot tell
    // the two apart.
    if (!d.isValid())
        return 0;
    const qint64 days = daysFromCivil(d.year(), unsigned(d.month()), unsigned(d.day()));
    return days * kDayMSecs + (t.isValid() ? t.msecsSinceStartOfDay() : 0);
}

// By its fields, also for a local time that the zone skips (a summer-time gap),
// which Qt calls invalid but which is a wall-clock time like any other here.
qint64 toMSecs(const QDateTime& dt) { return dt.date().isValid() ? toMSecs(dt.date(), dt.time()) : 0; }

QDateTime fromMSecs(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }

// Callers must go by the result, not by *msecs: a null variant leaves it untouched, while an
// invalid date sets it to 0.
bool fromVariant(const QVariant& v, qint64* msecs)
{
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.typeId()) {
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        *msecs = toMSecs(d);
        return d.isValid();
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        *msecs = toMSecs(dt);
        return dt.date().isValid();
    }
    case QMetaType::QString: {
        const QString text = v.toString();
        if (parseText(text, msecs))
            return true;
        // Other ISO forms (a zone offset, "Z"): the wall-clock time they name.
        const QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
        *msecs = toMSecs(dt);
        return dt.isValid();
    }
    default: break;
    }
    const QDateTime dt = v.toDateTime();
    *msecs = toMSecs(dt);
    return dt.isValid();
}

QString toText(qint64 msecs)
{
    qint64 days = msecs / kDayMSecs;
    qint64 rest = msecs % kDayMSecs;
    // Brings times before 1970 back into a day's range: -1 becomes 86399999 of day -1, which is
    // 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += kDayMSecs;
        --days;
    }
    // civil_from_days
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the March-based year before, so the calendar year is
    // one higher.
    const qint64 y = qint64(yoe) + era * 400 + (m <= 2);
    const int ms = int(rest % 1000);
    const int s = int(rest / 1000 % 60), mi = int(rest / 60000 % 60), h = int(rest / 3600000);
    char buf[40];
    if (ms)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d.%03d", static_cast<long long>(y), m, d, h, mi, s, ms);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), m, d, h, mi, s);
    return QString::fromLatin1(buf);
}

bool parseText(const char* p, qsizetype n, qint64* msecs)
{
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        --n;
    qsizetype i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    // Each i >= n test must stand before its p[i++], or a text cut short would be read past its
    // end.
    if (!digits(p, n, i, 4, &y) || i >= n || p[i++] != '-' || !digits(p, n, i, 2, &mo) || i >= n || p[i++] != '-'
        || !digits(p, n, i, 2, &d))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo))
        return false;
    // A date with nothing behind it keeps the zeros set above and means midnight.
    if (i < n) {
        if (p[i] != ' ' && p[i] != 'T')
            return false;
        ++i;
        if (!digits(p, n, i, 2, &h) || i >= n || p[i++] != ':' || !digits(p, n, i, 2, &mi))
            return false;
        if (i < n && p[i] == ':') {
            ++i;
            if (!digits(p, n, i, 2, &s))
                return false;
            if (i < n && p[i] == '.') {
                ++i;
                int scale = 100, read = 0;
                // The first digit counts hundreds, so ".5" is 500 ms. After three digits scale is
                // 0: further digits are consumed but add nothing, and ".1239" gives 123.
                while (i < n && p[i] >= '0' && p[i] <= '9') {
                    ms += (p[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                    ++read;
                }
                if (read == 0)
                    return false;
            }
        }
        // i must have reached n, so text left over after the time makes the whole value invalid.
        if (i != n || h > 23 || mi > 59 || s > 59)
            return false;
    }
    *msecs = daysFromCivil(y, unsigned(mo), unsigned(d)) * kDayMSecs + ((h * 60 + mi) * 60 + s) * 1000LL + ms;
    return true;
}

bool parseText(const QString& text, qint64* msecs)
{
    const QByteArray b = text.toLatin1();
    return parseText(b.constData(), b.size(), msecs);
}

} // namespace pay::wallclock
