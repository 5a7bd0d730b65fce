// The five stored procedures, as C++ over parameterised SQL. Each checks its
// arguments first and runs in one transaction, so a failure changes nothing.
#include "Connection.h"

#include "Errors.h"
#include "FormulaColumns.h"
#include "Money.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace payserver {

using pay::roundCents;

namespace {

template <class F>
int inTransaction(Driver& d, F&& body)
{
    d.begin();
    try {
        const int n = body();
        d.commit();
        return n;
    } catch (...) {
        d.rollback();
        throw;
    }
}

// The condition and parameter of a department pattern; nothing for all departments.
void addDeptCondition(QString& sql, QVariantList& params, const DeptPattern& p, const char* column = "deptid")
{
    if (p.prefix && p.id.isEmpty())
        return;
    sql += QStringLiteral(" AND %1 LIKE ? ESCAPE '\\'").arg(QLatin1String(column));
    params << likePattern(p);
}

QString monthText(const QDate& d) { return QStringLiteral("%1年%2月").arg(d.year()).arg(d.month()); }

} // namespace

// A salary row as the refusals name it, the same words as the save's.
QString rowLabel(const QString& bh, const QString& name)
{
    return QStringLiteral("编号“%1”（姓名“%2”）").arg(bh, name);
}

// The refusal of an amount the procedure would write but the table cannot hold;
// the procedure's transaction is rolled back, so nothing of the call is stored.
[[noreturn]] void refuseAmount(const QString& row, const QString& column, double v, const QString& what)
{
    throw pay::EServerError(QStringLiteral("%1：%2“%3”的金额 %4 超出可保存的范围（绝对值须小于 10000000000000），本次操作没有保存任何数据")
                                .arg(row, what, column.toUpper(), pay::amountText(v)));
}

int Connection::insData(const QString& dept, const QString& period)
{
    const QDate e = periodDate(period);
    checkDepartment(dept);
    const MonthRange r = monthRange(e.year(), e.month());
    return inTransaction(*m_driver, [&] {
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
    return inTransaction(*m_driver, [&] {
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

int Connection::countTax(const QString& field, const QString& dept, const QString& period)
{
    const int target = amountIndex(field.trimmed());
    if (target < 0)
        throw pay::EServerError(QStringLiteral("“%1”不是金额列（F01 到 F30），不能计算个人所得税").arg(field));
    const QDate e = periodDate(period);
    checkDepartment(dept);
    const MonthRange r = monthRange(e.year(), e.month());

    // taxable = Σ non-exempt 发放项 and 奖励项 columns
    //         − Σ exemption-flagged 扣除项 columns (social insurance, housing fund)
    //         − the monthly threshold,
    // never counting the target column itself; rounded to cents before the bracket
    // is chosen. tax = taxable × rate − quick deduction of the first bracket whose
    // upper bound (inclusive) holds it; none when taxable ≤ 0; rounded to cents.
    QVector<int> income, exempt;
    QSet<int> counted;
    for (auto cur = m_driver->select(QStringLiteral("SELECT fname, class, exemption FROM wqstru ORDER BY fname"), {}); cur->next();) {
        // Names compare as the unique index compares them; a column counts once.
        const int idx = amountIndex(structureNameKey(cur->toString(0)));
        if (idx < 0 || idx == target || counted.contains(idx))
            continue;
        counted.insert(idx);
        const QString cls = cur->toString(1);
        const bool isExempt = cur->toInt(2) != 0;
        if ((cls == kClassPayment || cls == kClassReward) && !isExempt)
            income << idx;
        else if (cls == kClassDeduction && isExempt)
            exempt << idx;
    }
    double threshold = 0;
    {
        auto cur = m_driver->select(QStringLiteral("SELECT threshold FROM tax_settings WHERE id = 1"), {});
        if (!cur->next())
            throw pay::EServerError(QStringLiteral("数据库中没有个人所得税起征点"));
        threshold = cur->toDouble(0);
    }
    struct Bracket {
        bool open;
        double upper, rate, quick;
    };
    std::vector<Bracket> brackets;
    for (auto cur = m_driver->select(QStringLiteral("SELECT upper_bound, rate, quick_deduction FROM tax_brackets ORDER BY seq"), {});
         cur->next();)
        brackets.push_back({cur->isNull(0), cur->isNull(0) ? 0 : cur->toDouble(0), cur->toDouble(1), cur->toDouble(2)});
    if (brackets.empty())
        throw pay::EServerError(QStringLiteral("数据库中没有个人所得税税率表"));

    if (formulaColumns()->isFormulaColumn(target))
        throw pay::EServerError(QStringLiteral("“%1”是公式列，不能填入个人所得税").arg(field));
    return inTransaction(*m_driver, [&] {
        QString where = QStringLiteral("ndate >= ? AND ndate < ?");
        QVariantList params{r.from, r.to};
        addDeptCondition(where, params, {dept, true});
        // The tax is computed from the row as it stands (its formula columns
        // true first), written, then the totals that depend on it recomputed.
        const AmountUpdate u = updateAmounts(where, params, {target},
                                             [&](FormulaRow& row, const StoredRow& info, const FormulaColumns& rules) {
            rules.recompute(row);
            auto amount = [&](int idx) { return row.amount(idx).value_or(0.0); };
            double gross = 0;
            for (int idx : income)
                gross += amount(idx);
            for (int idx : exempt)
                gross -= amount(idx);
            const double taxable = roundCents(gross - threshold);
            double tax = 0;
            if (taxable > 0) {
                const Bracket* b = &brackets.back();
                for (const Bracket& x : brackets)
                    if (x.open || taxable <= x.upper) {
                        b = &x;
                        break;
                    }
                tax = roundCents(taxable * b->rate - b->quick);
            }
            // Amounts near the limits make the tax infinite or too large to store.
            if (!pay::isStorableAmount(tax) || !std::isfinite(taxable))
                refuseAmount(rowLabel(info.bh, info.name), amountColumn(target), std::isfinite(taxable) ? tax : taxable,
                             QStringLiteral("所得税"));
            row.setAmount(target, tax);
        });
        return u.rows;
    });
}

int Connection::sortBH(const QString& pattern, const QString& period)
{
    const DeptPattern p = parseDeptPattern(pattern);
    const QDate e = periodDate(period);
    checkDepartment(p.id);
    const MonthRange r = monthRange(e.year(), e.month());
    return inTransaction(*m_driver, [&] {
        QString sql = QStringLiteral("SELECT key, deptid, bh FROM wq WHERE ndate >= ? AND ndate < ?");
        QVariantList params{r.from, r.to};
        addDeptCondition(sql, params, p);
        struct Row {
            qint64 key;
            QString deptid, bh;
        };
        std::vector<Row> rows;
        for (auto cur = m_driver->select(sql, params); cur->next();)
            rows.push_back({cur->toInt(0), cur->toString(1), cur->toString(2)});
        // Ordinal text order, the same on both backends whatever their collation.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (const int c = a.deptid.compare(b.deptid); c != 0)
                return c < 0;
            if (const int c = a.bh.compare(b.bh); c != 0)
                return c < 0;
            return a.key < b.key;
        });
        const int width = std::max(3, int(QString::number(rows.size()).size()));
        Driver::Statement& up = m_driver->cached(QStringLiteral("UPDATE wq SET bh = ?, row_version = row_version + 1 WHERE key = ?"));
        auto batch = m_driver->batch();
        for (size_t i = 0; i < rows.size(); ++i) {
            const QString bh = QStringLiteral("%1").arg(qulonglong(i + 1), width, 10, QLatin1Char('0'));
            if (bh == rows[i].bh)
                continue;
            up.bindText(0, bh);
            up.bindInt(1, rows[i].key);
            batch->add(up);
        }
        batch->run();
        return int(rows.size());
    });
}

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
    return inTransaction(*m_driver, [&] {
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
