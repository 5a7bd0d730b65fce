#pragma once
// The 35 columns of an exchange table, in their order, and the empty tables
// the export templates hold: a DBF table whose widths hold the salary data
// model and a workbook whose sheet and defined name "数据库" carry the names.
#include "Dbf.h"
#include "Xls.h"

#include <QStringList>

namespace pay {

inline constexpr int kExchangeColumnCount = 35;
inline const QString kExchangeXlsTable = QStringLiteral("数据库");

// ndate, deptid, bh, staid, name, f01 ... f30
const QStringList& exchangeColumns();
// ndate D, deptid C(10), bh C(20), staid N(10), name C(20), f01..f30 N(15,2).
// Blank numbers are nulls, so a null amount exports as a null.
QVector<DbfFieldSpec> exchangeDbfFields();
// One sheet "数据库" holding the column names in its first row, and the defined
// name "数据库" over that row (the table grows below it).
XlsWorkbook exchangeTemplateWorkbook();

} // namespace pay
