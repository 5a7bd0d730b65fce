// Formula columns on the server: every procedure that writes amounts and every
// applied change of a salary row leaves the read-only formula columns (the
// totals and the net pay) as their formulas give them, in the same transaction.
#include "Connection.h"

#include "Errors.h"
#include "Money.h"
#include "FormulaColumns.h"

#include <bitset>

namespace payserver {

namespace {

// One salary row's amounts as read from the table.
struct StoredAmounts final : FormulaRow {
    // The key addresses the UPDATE; bh and name label the row in a refusal or in the list of
    // failed rows.
    Connection::StoredRow info;
    // Holds 0.0 where the null bit is set, so the bit has to be consulted before the number.
    std::array<double, 30> v{};
    std::bitset<30> null;
    // Any bit here sends the row to the UPDATE, which then binds all writable columns and not just
    // the marked ones.
    std::bitset<30> written; // changed since read

    std::optional<double> amount(int i) const override
    {
        if (null[size_t(i)])
            return std::nullopt;
        return v[size_t(i)];
    }
    void setAmount(int i, double x) override
    {
        // Setting the value already held is no change, so the row can stay unwritten. 0.0 == -0.0
        // is true in C++, hence the separate sign test: replacing -0.0 by 0.0 does count. So does
        // giving a null column the value 0.
        if (!null[size_t(i)] && v[size_t(i)] == x && std::signbit(v[size_t(i)]) == std::signbit(x))
            return;
        v[size_t(i)] = x;
        null[size_t(i)] = false;
        written.set(size_t(i));
    }
};

// The amounts of a change's values, by the log's fields.
struct ChangeAmounts final : FormulaRow {
    // Both pointers are borrowed from the caller and must outlive this object; a computed amount
    // goes straight into the caller's vector.
    QVector<QVariant>* values = nullptr;
    const std::array<int, 30>* fieldOf = nullptr;

    std::optional<double> amount(int i) const override
    {
        // Indexes without a check, so all 30 entries of fieldOf must be valid positions in values.
        // recomputeChange ensures the entries are not -1 by testing inLog first.
        const QVariant& x = (*values)[(*fieldOf)[size_t(i)]];
        if (!x.isValid() || x.isNull())
            return std::nullopt;
        // Blank text counts as no amount, like null; text that does not parse as a number ends the
        // same way below.
        if (x.typeId() == QMetaType::QString && x.toString().trimmed().isEmpty())
            return std::nullopt;
        bool ok = false;
        const double d = x.toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    }
    void setAmount(int i, double x) override { (*values)[(*fieldOf)[size_t(i)]] = x; }
};

} // namespace

std::shared_ptr<const FormulaColumns> Connection::formulaColumns()
{
    // Read afresh on each call, so a change made to wqstru earlier on this connection is already
    // reflected in the rules.
    std::vector<FormulaStructureRow> rows;
    for (auto cur = m_driver->select(QStringLiteral("SELECT fname, cname, readonly, expressions FROM wqstru ORDER BY fname"), {});
         cur->next();)
        rows.push_back({cur->toString(0), cur->toString(1), cur->toInt(2) != 0, cur->isNull(3) ? QString() : cur->toString(3)});
    return std::make_shared<const FormulaColumns>(rows);
}

// Reads the matching rows, lets `change` edit each one, recomputes its formulas and batches the
// UPDATE of those that differ. It opens no transaction: the caller must hold one, so that a
// refusal halfway leaves nothing stored.
Connection::AmountUpdate Connection::updateAmounts(const QString& where, const QVariantList& params,
                                                   const QVector<int>& changedColumns,
                                                   const AmountChange& change)
{
    const std::shared_ptr<const FormulaColumns> rules = formulaColumns();
    // Every column this call may write, in one statement shape.
    std::bitset<30> writable;
    // A column that `change` sets must be listed in changedColumns. One that is neither listed nor
    // a formula target is missing from the SET list, and its new value would be lost.
    for (int c : changedColumns)
        writable.set(size_t(c));
    for (int c : rules->targets())
        writable.set(size_t(c));
    AmountUpdate result;
    if (writable.none())
        return result;

    QString sql = QStringLiteral("SELECT key, bh, staid, name");
    for (int i = 0; i < 30; ++i)
        sql += QStringLiteral(", ") + amountColumn(i);
    // The condition is spliced in as SQL text, so it must be built from fixed text with its values
    // passed through params.
    sql += QStringLiteral(" FROM wq WHERE ") + where + QStringLiteral(" ORDER BY bh, key");
    std::vector<StoredAmounts> rows;
    for (auto cur = m_driver->select(sql, params); cur->next();) {
        StoredAmounts& r = rows.emplace_back();
        r.info.key = cur->toInt(0);
        r.info.bh = cur->toString(1);
        if (!cur->isNull(2))
            r.info.staid = cur->toInt(2);
        r.info.name = cur->toString(3);
        for (int i = 0; i < 30; ++i) {
            // Amount i sits at result column i + 4, after key, bh, staid and name.
            r.null[size_t(i)] = cur->isNull(i + 4);
            r.v[size_t(i)] = r.null[size_t(i)] ? 0.0 : cur->toDouble(i + 4);
        }
    }
    result.rows = int(rows.size());

    QString set;
    QVector<int> cols;
    for (int i = 0; i < 30; ++i)
        if (writable[size_t(i)]) {
            set += amountColumn(i) + QStringLiteral(" = ?, ");
            cols << i;
        }
    // Each column leaves a trailing comma in `set`, which row_version then follows. Writable
    // columns a and b give "SET a = ?, b = ?, row_version = row_version + 1".
    Driver::Statement& up = m_driver->cached(QStringLiteral("UPDATE wq SET %1row_version = row_version + 1 WHERE key = ?").arg(set));
    auto batch = m_driver->batch();
    for (StoredAmounts& r : rows) {
        // Runs before the recompute so that totals depending on the changed amount pick it up.
        if (change)
            change(r, r.info, *rules);
        const FormulaRecompute rc = rules->recompute(r);
        // A failing formula does not stop the run: the row is reported by its bh, and whatever
        // else changed in it is still written.
        if (!rc.ok())
            result.failedBh << r.info.bh;
        // An untouched row is skipped entirely, which also keeps its row_version as it was.
        if (r.written.none())
            continue;
        // Checks every column about to be bound, including those only being written back
        // unchanged.
        for (int c : cols)
            if (!r.null[size_t(c)] && !pay::isStorableAmount(r.v[size_t(c)]))
                refuseAmount(rowLabel(r.info.bh, r.info.name), amountColumn(c), r.v[size_t(c)], QString());
        int k = 0;
        for (int c : cols) {
            if (r.null[size_t(c)])
                up.bindNull(k++);
            else
                up.bindDouble(k++, r.v[size_t(c)]);
        }
        // After the loop k equals the number of columns, the place of the key's parameter: with
        // two columns they take 0 and 1, the key 2.
        up.bindInt(k, r.info.key);
        batch->add(up);
        ++result.written;
    }
    batch->run();
    return result;
}

Connection::AmountUpdate Connection::recomputeFormulaRows(const QString& dept, const QString& period)
{
    const QDate e = periodDate(period);
    checkDepartment(dept);
    const MonthRange r = monthRange(e.year(), e.month());
    QString where = QStringLiteral("ndate >= ? AND ndate < ?");
    QVariantList params{r.from, r.to};
    if (!dept.isEmpty()) {
        where += QStringLiteral(" AND deptid LIKE ? ESCAPE '\\'");
        params << likePattern({dept, true});
    }
    m_driver->begin();
    try {
        m_driver->setHistorySource(QStringLiteral("Wq_CountFormula"));
        // With no changed columns and no callback, only formula targets can be written.
        AmountUpdate u = updateAmounts(where, params, {}, {});
        m_driver->commit();
        return u;
    } catch (...) {
        m_driver->rollback();
        throw;
    }
}

pay::DataPacket Connection::recomputeFormulas(const QString& dept, const QString& period)
{
    const AmountUpdate u = recomputeFormulaRows(dept, period);
    // Counts the rows actually changed, not the rows the condition matched.
    pay::DataPacket p = countPacket(QStringLiteral("recomputed"), u.written);
    pay::FieldDef f;
    f.name = QStringLiteral("failed");
    f.type = pay::FieldType::String;
    f.readOnly = true;
    p.addField(f);
    p.columns[1].appendString(u.failedBh.join(QStringLiteral(", ")));
    return p;
}

// Maps the 30 amounts to their positions in the log's fields, so that recomputeChange can work on
// the values of a change in place.
Connection::ChangeFormulas Connection::changeFormulas(const pay::ChangeLog& log)
{
    ChangeFormulas cf;
    cf.rules = formulaColumns();
    if (cf.rules->isEmpty())
        return cf;
    cf.fieldOf.fill(-1);
    const TableDef& t = salaryTable();
    for (int i = 0; i < int(log.fields.size()); ++i) {
        const int a = amountIndex(log.fields[i].name);
        // If the log names an amount twice, the first field is the one used.
        if (a >= 0 && t.indexOf(log.fields[i].name) >= 0 && cf.fieldOf[size_t(a)] < 0)
            cf.fieldOf[size_t(a)] = i;
    }
    // One absent amount turns recomputing off for the log, because its -1 would be used as an
    // index.
    cf.inLog = std::all_of(cf.fieldOf.begin(), cf.fieldOf.end(), [](int f) { return f >= 0; });
    return cf;
}

void Connection::recomputeChange(const ChangeFormulas& cf, QVector<QVariant>& values)
{
    if (!cf.rules || cf.rules->isEmpty() || !cf.inLog)
        return;
    ChangeAmounts row;
    row.values = &values;
    row.fieldOf = &cf.fieldOf;
    // A formula that fails here keeps the value the client sent, which its own
    // recompute left as it was and reported.
    cf.rules->recompute(row);
}

bool Connection::recomputeStoredRow(qint64 key)
{
    // Runs in the caller's transaction; true means that a formula column of the row really
    // changed.
    return updateAmounts(QStringLiteral("key = ?"), {key}, {}, {}).written > 0;
}

// Returns the message of the first formula error the change would introduce, or an empty string
// when it adds none.
QString Connection::structureFormulaProblem(const pay::ChangeLog& log, const pay::RowChange& change,
                                            const QVector<QVariant>& values, qint64 key)
{
    // The structure as stored (with this batch's earlier changes), then with this change.
    struct Stored {
        qint64 num;
        FormulaStructureRow row;
    };
    std::vector<Stored> stored;
    for (auto cur = m_driver->select(QStringLiteral("SELECT num, fname, cname, readonly, expressions FROM wqstru ORDER BY fname"), {});
         cur->next();)
        stored.push_back({cur->toInt(0),
                          {cur->toString(1), cur->toString(2), cur->toInt(3) != 0, cur->isNull(4) ? QString() : cur->toString(4)}});
    std::vector<FormulaStructureRow> before, after;
    for (const Stored& s : stored) {
        before.push_back(s.row);
        // Leaves out the row being changed. A delete ends there, while an update has its new
        // version appended below.
        if (s.num != key)
            after.push_back(s.row);
    }
    if (change.kind != pay::ChangeKind::Delete) {
        auto field = [&](const char* name) {
            // A field beyond the end of values reads as an invalid QVariant, which becomes empty
            // text or false.
            for (int i = 0; i < int(log.fields.size()); ++i)
                if (log.fields[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    return i < values.size() ? values[i] : QVariant();
            return QVariant();
        };
        after.push_back({field("fname").toString(), field("cname").toString(), field("readonly").toBool(),
                         field("expressions").toString()});
    }
    const std::vector<FormulaColumnError> was = CheckFormulaColumns(before);
    for (const FormulaColumnError& e : CheckFormulaColumns(after)) {
        // Only errors absent before the change count, so a structure that already has a bad
        // formula can still be edited elsewhere. If one column had an error before and two have
        // errors after, only the second is reported.
        const bool old = std::any_of(was.begin(), was.end(), [&e](const FormulaColumnError& w) {
            return w.fname == e.fname && w.problem == e.problem && w.detail == e.detail;
        });
        if (!old)
            return e.message();
    }
    return QString();
}

} // namespace payserver
