// Wq_InsData and Wq_copyData: a month's salary rows generated from the staff
// table, or copied from the previous month.
#include "ProcedureSupport.h"

namespace payserver {

using pay::roundCents;

int Connection::insData(const QString& dept, const QString& period)
{
    const QDate e = periodDate(period);
    checkDepartment(dept);
    const MonthRange r = monthRange(e.year(), e.month());
    return inTransaction(*m_driver, "Wq_InsData", [&] {
        qint64 lastKey = 0;
        if (auto cur = m_driver->select(QStringLiteral("SELECT MAX(key) FROM wq"), {}); cur->next() && !cur->isNull(0))
            lastKey = cur->toInt(0);
        // Active staff of the department tree without a row in the month, added
        // by one statement inside the database (the staff never travel through the server).
        QString sql = QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name)"
                                     " SELECT CAST(? AS {{DATETIME}}), s.deptid, s.bh, s.staid, s.name FROM staff s WHERE s.active = 1");
        QVariantList params{Driver::dateParam(e)};
        addDeptCondition(sql, params, {dept, true}, "s.deptid");
        sql += QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM wq w WHERE w.staid = s.staid AND w.ndate >= ? AND w.ndate < ?)"
                              " ORDER BY s.deptid, s.bh, s.staid");
        params << r.from << r.to;
        const int added = int(m_driver->execute(m_driver->schemaText(sql), params));
        // The new rows' totals as their formulas give them (0 for sums of nothing).
        updateAmounts(QStringLiteral("key > ?"), {lastKey}, {}, {});
        return added;
    });
}

int Connection::copyData(const QString& dept, const QString& period)
{
    const QDate e = periodDate(period);
    checkDepartment(dept);
    const QDate prev = QDate(e.year(), e.month(), 1).addMonths(-1);
    const MonthRange from = monthRange(prev.year(), prev.month());
    const MonthRange to = monthRange(e.year(), e.month());
    const TableDef& t = salaryTable();
    return inTransaction(*m_driver, "Wq_CopyData", [&] {
        QString cond;
        QVariantList condParams;
        addDeptCondition(cond, condParams, {dept, true});
        int rows = 0;
        {
            auto cur = m_driver->select(QStringLiteral("SELECT COUNT(*) FROM wq WHERE ndate >= ? AND ndate < ?") + cond,
                                        QVariantList{from.from, from.to} + condParams);
            rows = cur->next() ? int(cur->toInt(0)) : 0;
        }
        // Copying from an empty month would only delete this month's rows.
        if (rows == 0)
            throw pay::EServerError(QStringLiteral("%1本部门没有工资数据，未复制，本月数据保持不变").arg(monthText(prev)));
        {
            // An amount the table cannot hold (old data, another tool) is not copied on.
            QString sql = QStringLiteral("SELECT bh, name");
            QStringList far;
            for (int i = 0; i < 30; ++i) {
                sql += QStringLiteral(", ") + amountColumn(i);
                far << QStringLiteral("ABS(%1) >= 9999999999999.99").arg(amountColumn(i));
            }
            sql += QStringLiteral(" FROM wq WHERE ndate >= ? AND ndate < ?") + cond + QStringLiteral(" AND (%1)").arg(far.join(QStringLiteral(" OR ")));
            for (auto cur = m_driver->select(sql, QVariantList{from.from, from.to} + condParams); cur->next();)
                for (int i = 0; i < 30; ++i)
                    if (!cur->isNull(i + 2) && !pay::isStorableAmount(cur->toDouble(i + 2)))
                        refuseAmount(monthText(prev) + rowLabel(cur->toString(0), cur->toString(1)), amountColumn(i),
                                     cur->toDouble(i + 2), QString());
        }
        m_driver->execute(QStringLiteral("DELETE FROM wq WHERE ndate >= ? AND ndate < ?") + cond,
                          QVariantList{to.from, to.to} + condParams);

        // One statement inside the database: the rows never travel through the
        // server (10,000 rows cost a fraction of reading and inserting them one by one).
        QStringList cols, rest;
        for (const TableColumn& c : t.columns) {
            cols << c.name;
            if (cols.size() > 1) // ndate (column 0) becomes the period
                rest << c.name;
        }
        m_driver->execute(m_driver->schemaText(
                              QStringLiteral("INSERT INTO wq (%1) SELECT CAST(? AS {{DATETIME}}), %2 FROM wq WHERE ndate >= ? AND ndate < ?%3"
                                             " ORDER BY deptid, bh, key")
                                  .arg(cols.join(u','), rest.join(u','), cond)),
                          QVariantList{Driver::dateParam(e), from.from, from.to} + condParams);
        // Totals under the structure as it is now, which may have changed since.
        updateAmounts(QStringLiteral("ndate >= ? AND ndate < ?") + cond, QVariantList{to.from, to.to} + condParams, {}, {});
        return rows;
    });
}

} // namespace payserver
