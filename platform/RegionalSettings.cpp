#include "RegionalSettings.h"
#include "Errors.h"

#include <cmath>

namespace pay {

RegionalSettings& RegionalSettings::instance()
{
    static RegionalSettings s;
    return s;
}

QString RegionalSettings::dateToText(const QDate& d) const { return d.toString(m_shortDate); }

QDate RegionalSettings::textToDate(const QString& text) const
{
    QDate d = QDate::fromString(text.trimmed(), m_shortDate);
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
