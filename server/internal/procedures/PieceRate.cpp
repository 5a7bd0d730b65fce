// wq_SumErp: piece-rate amounts from the piece-work table into the column captioned "计件工资".
#include "ProcedureSupport.h"

namespace payserver {

using pay::roundCents;

int Connection::sumErp(const QString& pattern, const QString& period, int year, int month)
{
    const DeptPattern p = parseDeptPattern(pattern);
    const QDate e = periodDate(period);
    checkDepartment(p.id);
    if (year < 1900 || year > 9999 || month < 1 || month > 12)
        throw pay::EServerError(QStringLiteral("计件工资月份 %1 年 %2 月不正确").arg(year).arg(month));
    int target = -1;
    for (auto cur = m_driver->select(QStringLiteral("SELECT fname FROM wqstru WHERE cname = ? ORDER BY fname"), {kPieceWorkCaption});
         cur->next() && target < 0;)
        target = amountIndex(structureNameKey(cur->toString(0)));
    if (target < 0)
        throw pay::EServerError(QStringLiteral("工资结构中没有列名为“%1”的列，无法导入计件工资").arg(kPieceWorkCaption));
    if (formulaColumns()->isFormulaColumn(target))
        throw pay::EServerError(QStringLiteral("列名为“%1”的列是公式列，不能填入计件工资").arg(kPieceWorkCaption));
    const MonthRange work = monthRange(year, month);
    const MonthRange r = monthRange(e.year(), e.month());
    return inTransaction(*m_driver, "Wq_SumErp", [&] {
        // Quantity × price summed here rather than in SQL: PostgreSQL refuses an
        // overflowing product with its own text, SQLite stores an infinity.
        QHash<qint64, long double> sums;
        for (auto cur = m_driver->select(QStringLiteral("SELECT staid, quantity, price FROM piecework"
                                                        " WHERE workdate >= ? AND workdate < ?"),
                                         {work.from, work.to});
             cur->next();)
            sums[cur->toInt(0)] += static_cast<long double>(cur->toDouble(1)) * static_cast<long double>(cur->toDouble(2));
        QString where = QStringLiteral("ndate >= ? AND ndate < ?");
        QVariantList params{r.from, r.to};
        addDeptCondition(where, params, p);
        const AmountUpdate u = updateAmounts(where, params, {target},
                                             [&](FormulaRow& row, const StoredRow& info, const FormulaColumns&) {
            // A row without piece-work that month gets 0, not a stale amount of another month.
            const long double sum = info.staid ? sums.value(*info.staid, 0.0L) : 0.0L;
            // Beyond any double (or not a number): refused below as an infinity.
            const double amount = std::fabs(sum) <= 1e300L ? roundCents(double(sum)) : (sum < 0 ? -HUGE_VAL : HUGE_VAL);
            if (!pay::isStorableAmount(amount))
                refuseAmount(rowLabel(info.bh, info.name), amountColumn(target), amount, QStringLiteral("计件工资"));
            row.setAmount(target, amount);
        });
        return u.rows;
    });
}

} // namespace payserver
