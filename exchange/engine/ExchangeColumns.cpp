/*
 * Builds the list of exchange columns once and derives both empty templates from it, so the DBF
 * table and the workbook agree on names and order.
 */
#include "ExchangeColumns.h"

namespace pay {

const QStringList& exchangeColumns()
{
    static const QStringList cols = [] {
        QStringList c{QStringLiteral("ndate"), QStringLiteral("deptid"), QStringLiteral("bh"), QStringLiteral("staid"),
                      QStringLiteral("name")};
        // Pads the number to two digits: 1 gives f01 and 30 gives f30, so 5 + 30 = 35 names.
        for (int i = 1; i <= 30; ++i)
            c << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        return c;
    }();
    return cols;
}

QVector<DbfFieldSpec> exchangeDbfFields()
{
    const QStringList& c = exchangeColumns();
    QVector<DbfFieldSpec> f{{c[0], 'D', 8, 0}, {c[1], 'C', 10, 0}, {c[2], 'C', 20, 0}, {c[3], 'N', 10, 0}, {c[4], 'C', 20, 0}};
    for (int i = 5; i < c.size(); ++i)
        f.push_back({c[i], 'N', 15, 2});
    return f;
}

XlsWorkbook exchangeTemplateWorkbook()
{
    XlsWorkbook b;
    XlsSheet s;
    s.name = kExchangeXlsTable;
    QVector<QVariant> head;
    for (const QString& c : exchangeColumns())
        head << c;
    s.rows = {head};
    b.sheets = {s};
    // The last column is inclusive, so 35 columns end at index 34.
    b.names = {{kExchangeXlsTable, 0, 0, 0, 0, kExchangeColumnCount - 1}};
    return b;
}

} // namespace pay
