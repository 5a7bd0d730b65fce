#pragma once
#include "PayGlobal.h"

#include <QChar>
#include <QDate>
#include <QString>

namespace pay {

// The workstation's conversions between numbers, dates and text. One object,
// set by the host and read by the plug-ins and the server alike, so that a date
// written by a client is read back the same way.
class PAY_PLATFORM_EXPORT RegionalSettings {
public:
    static RegionalSettings& instance();

    QString shortDateFormat() const { return m_shortDate; }
    void setShortDateFormat(const QString& f) { m_shortDate = f; }
    QChar decimalSeparator() const { return m_decimal; }
    void setDecimalSeparator(QChar c) { m_decimal = c; }

    QString dateToText(const QDate& d) const;
    // Throws EConvertError when the text is no date of the short-date format.
    QDate textToDate(const QString& text) const;

    // General format: up to 15 significant digits, no grouping, the decimal
    // separator of the settings, exponent form only for very large or small values.
    QString floatToText(double v) const;
    // The same with "." whatever the settings (formula texts).
    static QString floatToTextC(double v);
    // Throws EConvertError for a text that is no number.
    double textToFloat(const QString& text) const;
    bool tryTextToFloat(const QString& text, double* out) const;

private:
    QString m_shortDate = QStringLiteral("yyyy-MM-dd");
    QChar m_decimal = QLatin1Char('.');
};

} // namespace pay
