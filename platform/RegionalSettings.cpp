#include "RegionalSettings.h"
#include "Errors.h"

#include <QLocale>
#include <cmath>

namespace pay {

RegionalSettings& RegionalSettings::instance()
{
    static RegionalSettings s;
    return s;
}

QString RegionalSettings::dateToText(const QDate& d) const { return d.toString(m_shortDate); }

namespace {

// A two-digit year read as the one nearest today: within 50 years before or
// 49 after this year ("31.01.06" is 2006, "31.01.76" is 1976 in 2026).
int fullYear(int yy)
{
    const int now = QDate::currentDate().year();
    int y = now - now % 100 + yy;
    if (y > now + 49)
        y -= 100;
    else if (y < now - 50)
        y += 100;
    return y;
}

// Reads `text` by the numeric fields of a short-date format (d, dd, M, MM, yy,
// yyyy, quoted and other literal text); false when it does not fit or the format
// holds names (MMM, ddd…), which Qt reads instead.
bool readNumericDate(const QString& text, const QString& format, QDate* out, bool* handled)
{
    *handled = false;
    int day = -1, month = -1, year = -1, weekday = -1;
    qsizetype t = 0;
    const qsizetype n = format.size();
    auto number = [&](int minDigits, int maxDigits, int* value) {
        int v = 0, k = 0;
        while (k < maxDigits && t < text.size() && text[t].isDigit() && text[t].unicode() < 128) {
            v = v * 10 + (text[t].unicode() - '0');
            ++t;
            ++k;
        }
        *value = v;
        return k >= minDigits;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = format[i];
        if (c == u'\'') {
            // Quoted text stands for itself; '' is a quote, inside quotes or alone.
            QString lit;
            if (i + 1 < n && format[i + 1] == u'\'') {
                lit = QStringLiteral("'");
                i += 2;
            } else {
                qsizetype j = i + 1;
                while (j < n) {
                    if (format[j] == u'\'') {
                        if (j + 1 < n && format[j + 1] == u'\'') {
                            lit += u'\'';
                            j += 2;
                            continue;
                        }
                        break;
                    }
                    lit += format[j++];
                }
                i = j + 1;
            }
            if (!QStringView(text).mid(t).startsWith(lit))
                return *handled = true, false;
            t += lit.size();
            continue;
        }
        qsizetype run = 1;
        while (i + run < n && format[i + run] == c)
            ++run;
        if ((c == u'd' || c == u'M') && run >= 3) {
            // Day and month names, as dateToText writes them (English, the C locale).
            const QLocale::FormatType form = run == 3 ? QLocale::ShortFormat : QLocale::LongFormat;
            const QLocale c0 = QLocale::c();
            int found = -1;
            qsizetype length = 0;
            for (int k = 1; k <= (c == u'M' ? 12 : 7); ++k) {
                const QString name = c == u'M' ? c0.monthName(k, form) : c0.dayName(k, form);
                if (name.size() > length && QStringView(text).mid(t).startsWith(name, Qt::CaseInsensitive)) {
                    found = k;
                    length = name.size();
                }
            }
            if (found < 0 || run > 4)
                return *handled = true, false;
            (c == u'M' ? month : weekday) = found;
            t += length;
            i += run;
            continue;
        }
        if (c == u'd' || c == u'M') {
            int v = 0;
            if (!number(run, 2, &v))
                return *handled = true, false;
            (c == u'd' ? day : month) = v;
        } else if (c == u'y') {
            if (run != 2 && run != 4)
                return false;
            int v = 0;
            if (!number(run, run, &v))
                return *handled = true, false;
            year = run == 2 ? fullYear(v) : v;
        } else if (c.isLetter() && c.unicode() < 128) {
            return false; // times or other fields: Qt's reader
        } else {
            for (qsizetype k = 0; k < run; ++k, ++t)
                if (t >= text.size() || text[t] != c)
                    return *handled = true, false;
        }
        i += run;
    }
    *handled = true;
    if (t != text.size() || day < 0 || month < 0 || year < 0)
        return false;
    *out = QDate(year, month, day);
    return out->isValid() && (weekday < 0 || out->dayOfWeek() == weekday);
}

} // namespace

QDate RegionalSettings::textToDate(const QString& text) const
{
    const QString s = text.trimmed();
    QDate d;
    bool handled = false;
    if (!readNumericDate(s, m_shortDate, &d, &handled) && !handled) {
        d = QDate::fromString(s, m_shortDate);
        // Qt reads a two-digit year in the 1900s.
        if (d.isValid() && m_shortDate.contains(QLatin1String("yy")) && !m_shortDate.contains(QLatin1String("yyyy")))
            d = QDate(fullYear(d.year() % 100), d.month(), d.day());
    }
    if (!d.isValid())
        throw EConvertError(QStringLiteral("'%1' 不是有效的日期").arg(text));
    return d;
}

QString RegionalSettings::floatToTextC(double v)
{
    if (v == 0 || !std::isfinite(v))
        return std::isnan(v) ? QStringLiteral("NAN") : v == 0 ? QStringLiteral("0") : (v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"));
    // QString::number is C-locale whatever the process locale says (snprintf is not).
    QString s = QString::number(v, 'g', 15);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e < 0)
        return s;
    // 1e+20 -> 1E20, 1.5e-07 -> 1.5E-7
    QString mant = s.left(e);
    int exp = s.mid(e + 1).toInt();
    return mant + QLatin1Char('E') + QString::number(exp);
}

QString RegionalSettings::floatToText(double v) const
{
    QString s = floatToTextC(v);
    if (m_decimal != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), m_decimal);
    return s;
}

bool RegionalSettings::tryTextToFloat(const QString& text, double* out) const
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (m_decimal != QLatin1Char('.')) {
        if (t.contains(QLatin1Char('.')))
            return false;
        t.replace(m_decimal, QLatin1Char('.'));
    }
    // Digits, one point, an optional exponent: nothing locale-dependent, no grouping.
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v) || t.contains(QLatin1Char(',')) || t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return false;
    if (out)
        *out = v;
    return true;
}

double RegionalSettings::textToFloat(const QString& text) const
{
    double v = 0;
    if (!tryTextToFloat(text, &v))
        throw EConvertError(QStringLiteral("'%1' 不是有效的数值").arg(text));
    return v;
}

} // namespace pay
