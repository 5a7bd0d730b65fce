/*
 * Turns a department, a period and a few extra values into the command texts the batch commands
 * send. PeriodDateText and PreviousMonth prepare the date arguments, and the command functions
 * only join strings, so nothing is sent or checked here. Text arguments pass through QuotedValue,
 * by its short name q, before they go between quotes.
 */
#include "wqBatch.h"

#include "myprocDates.h"

#include "RegionalSettings.h"

#include <QDate>

QString QuotedValue(const QString& value)
{
    QString v = value;
    // O'Neil becomes O''Neil, which SQL reads back as one quote.
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return v;
}

QString PeriodDateText(int year, int month)
{
    return pay::RegionalSettings::instance().dateToText(LastDayOfMonth(QDate(year, month, 1)));
}

void PreviousMonth(int& year, int& month)
{
    // January 2024 gives December 2023; both arguments change in place.
    if (month == 1) {
        --year;
        month = 12;
    } else {
        --month;
    }
}

namespace {
QString q(const QString& v) { return QuotedValue(v); }
} // namespace

QString AddRowsCommand(const QString& deptId, const QString& period)
{
    return QStringLiteral("execute Wq_InsData '") + q(deptId) + QStringLiteral("','") + q(period) + QStringLiteral("'");
}

QString CopyDataCommand(const QString& deptId, const QString& period)
{
    return QStringLiteral("execute Wq_copyData '") + q(deptId) + QStringLiteral("','") + q(period) + QStringLiteral("'");
}

QString RenumberCommand(const QString& deptId, const QString& period)
{
    // The % goes inside the quotes after the department, so 01 is sent as '01%'.
    return QStringLiteral("exec wq_sortBH '") + q(deptId) + QStringLiteral("%','") + q(period) + QStringLiteral("'");
}

QString IncomeTaxCommand(const QString& field, const QString& deptId, const QString& period)
{
    return QStringLiteral("execute Wq_CountTax '") + q(field) + QStringLiteral("','") + q(deptId) + QStringLiteral("','")
           + q(period) + QStringLiteral("'");
}

QString PieceRateCommand(const QString& deptId, const QString& period, int year, int month)
{
    // Year and month are integers and go unquoted.
    return QStringLiteral("exec wq_SumErp '") + q(deptId) + QStringLiteral("%','") + q(period) + QStringLiteral("',")
           + QString::number(year) + QLatin1Char(',') + QString::number(month);
}

QString RecomputeFormulasCommand(const QString& deptId, const QString& period)
{
    return QStringLiteral("execute Wq_CountFormula '") + q(deptId) + QStringLiteral("','") + q(period) + QStringLiteral("'");
}
