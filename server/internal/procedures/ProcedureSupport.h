#pragma once
// What the stored procedures share: one transaction per call, the department
// condition, the month's words in messages. Each procedure has its own file in
// this folder; all of them check their arguments first and run in one
// transaction, so a failure changes nothing.
#include "Connection.h"

#include "Errors.h"
#include "FormulaColumns.h"
#include "Money.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace payserver {

// `source` names the procedure in the change history of the rows it writes.
template <class F>
inline int inTransaction(Driver& d, const char* source, F&& body)
{
    d.begin();
    try {
        d.setHistorySource(QString::fromLatin1(source));
        const int n = body();
        d.commit();
        return n;
    } catch (...) {
        d.rollback();
        throw;
    }
}

// The condition and parameter of a department pattern; nothing for all departments.
inline void addDeptCondition(QString& sql, QVariantList& params, const DeptPattern& p, const char* column = "deptid")
{
    if (p.prefix && p.id.isEmpty())
        return;
    sql += QStringLiteral(" AND %1 LIKE ? ESCAPE '\\'").arg(QLatin1String(column));
    params << likePattern(p);
}

inline QString monthText(const QDate& d) { return QStringLiteral("%1年%2月").arg(d.year()).arg(d.month()); }


} // namespace payserver
