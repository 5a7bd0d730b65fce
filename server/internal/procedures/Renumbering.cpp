// wq_sortBH: the month's numbers renumbered, zero-padded within each department.
#include "ProcedureSupport.h"

namespace payserver {

using pay::roundCents;

// Gives the month's rows that match the pattern new numbers from 1 upwards, ordered by department
// and then by old number. One counter runs through the whole sorted list. The result counts every
// matched row, including those whose number already fitted.
int Connection::sortBH(const QString& pattern, const QString& period)
{
    const DeptPattern p = parseDeptPattern(pattern);
    const QDate e = periodDate(period);
    checkDepartment(p.id);
    const MonthRange r = monthRange(e.year(), e.month());
    return inTransaction(*m_driver, "Wq_SortBH", [&] {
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
            // std::sort is not stable, so the key decides between rows that share department and
            // number.
            return a.key < b.key;
        });
        // At least three digits, more once the row count needs them: 12 rows run from 001 to 012,
        // 1000 rows from 0001 to 1000. Equal widths keep text order equal to numeric order for the
        // next run's sort.
        const int width = std::max(3, int(QString::number(rows.size()).size()));
        Driver::Statement& up = m_driver->cached(QStringLiteral("UPDATE wq SET bh = ?, row_version = row_version + 1 WHERE key = ?"));
        auto batch = m_driver->batch();
        for (size_t i = 0; i < rows.size(); ++i) {
            const QString bh = QStringLiteral("%1").arg(qulonglong(i + 1), width, 10, QLatin1Char('0'));
            // A row that already has its number is not written, so its row_version stays.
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

} // namespace payserver
