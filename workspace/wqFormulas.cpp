/*
 * Turns the structure rows into formula rules and runs them on workspace rows through two
 * FormulaRow adapters: one writes into the current row, the other only reads loaded rows. The
 * numbers of rows that cannot be computed gather in m_failed until a report shows and clears them.
 * Inside a command that report waits for the outermost endCommand; outside one, reportIfAlone
 * queues a single report on the event loop. Recomputing and checking do nothing while the rules
 * are empty, so rebuild has to come first.
 */
#include "wqFormulas.h"
#include "wqEditFrm.h"
#include "wqEditTexts.h"

#include "Application.h"
#include "ClientRowSet.h"

#include <QTimer>
#include <exception>

namespace {

// Index 0 gives f01 and index 29 gives f30. The names are built once, on the first call; an index
// outside 0 to 29 would read past the array.
const QString& amountName(int i)
{
    static const std::array<QString, 30> names = [] {
        std::array<QString, 30> n;
        for (int k = 0; k < 30; ++k)
            n[size_t(k)] = QStringLiteral("f%1").arg(k + 1, 2, 10, QLatin1Char('0'));
        return n;
    }();
    return names[size_t(i)];
}

// The current row of wq as the rule sees it; the amounts by field index.
class CurrentRow final : public FormulaRow {
public:
    // Both references are kept, not copied, so the row set and the index table must outlive this
    // object.
    CurrentRow(pay::ClientRowSet& set, const std::array<int, 30>& fields) : m_set(set), m_field(fields) {}
    // A column that is absent (index -1) and a null cell both give no value, which keeps a missing
    // amount distinct from a stored 0.
    std::optional<double> amount(int i) const override
    {
        const int f = m_field[size_t(i)];
        if (f < 0)
            return std::nullopt;
        const QVariant v = m_set.value(f);
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toDouble();
    }
    void setAmount(int i, double x) override
    {
        const int f = m_field[size_t(i)];
        if (f < 0)
            return;
        // A formula column may be read-only for the user; its formula still writes it.
        const bool readOnly = m_set.fieldReadOnly(f);
        // Lifted for this one write only. The flag is put back on the error path too, or a failed
        // write would leave the column writable.
        m_set.setFieldReadOnly(f, false);
        try {
            m_set.setValue(f, x);
        } catch (...) {
            m_set.setFieldReadOnly(f, readOnly);
            throw;
        }
        m_set.setFieldReadOnly(f, readOnly);
    }

private:
    pay::ClientRowSet& m_set;
    const std::array<int, 30>& m_field;
};

// A loaded row of wq, read only.
class LoadedRow final : public FormulaRow {
public:
    LoadedRow(const pay::ClientRowSet& set, const std::array<int, 30>& fields) : m_set(set), m_field(fields) {}
    int row = 0;
    std::optional<double> amount(int i) const override
    {
        const int f = m_field[size_t(i)];
        if (f < 0)
            return std::nullopt;
        const QVariant v = m_set.valueAt(row, f);
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toDouble();
    }
    // Checking a loaded row must not change it, so a write is dropped.
    void setAmount(int, double) override {}

private:
    const pay::ClientRowSet& m_set;
    const std::array<int, 30>& m_field;
};

} // namespace

// Maps each amount index to its column in wq, with -1 where the column is missing or not a Float.
// The result refers to the member table, so a later call can change its contents.
const std::array<int, 30>& WorkspaceFormulas::amountFields(const pay::ClientRowSet& wq)
{
    // Posted rows come one after another: the fields are looked up again only
    // when the rows were reloaded with other fields.
    const QVector<pay::FieldDef>& defs = wq.fieldDefs();
    bool valid = m_fieldsCached;
    // If f03 was cached at column 7 and column 7 now has another name, the whole table is looked
    // up again. The size test comes first, so a shortened field list is not read past its end.
    for (const int i : m_rules.fieldsUsed()) {
        if (!valid)
            break;
        const int f = m_fields[size_t(i)];
        if (f >= defs.size() || (f >= 0 && defs[f].name.compare(amountName(i), Qt::CaseInsensitive) != 0))
            valid = false;
    }
    if (!valid || m_fieldCount != defs.size()) {
        for (int i = 0; i < 30; ++i) {
            const int f = wq.fieldIndex(amountName(i));
            m_fields[size_t(i)] = f >= 0 && defs[f].type == pay::FieldType::Float ? f : -1;
        }
        m_fieldCount = int(defs.size());
        m_fieldsCached = true;
    }
    return m_fields;
}

// Evaluates the target formulas on each loaded row without storing results, and lists a row once,
// at its first failure. Being const, it cannot refresh the cached table and builds its own.
QStringList WorkspaceFormulas::failingRows(const pay::ClientRowSet& wq) const
{
    QStringList out;
    if (m_rules.isEmpty() || !wq.active())
        return out;
    std::array<int, 30> fields{};
    for (int i = 0; i < 30; ++i) {
        const int f = wq.fieldIndex(amountName(i));
        fields[size_t(i)] = f >= 0 && wq.fieldDefs()[f].type == pay::FieldType::Float ? f : -1;
    }
    const int bh = wq.fieldIndex(QStringLiteral("bh"));
    const std::vector<int> targets = m_rules.targets();
    LoadedRow row(wq, fields);
    for (int r = 0; r < wq.recordCount(); ++r) {
        row.row = r;
        for (int t : targets)
            if (!m_rules.evaluate(t, row)) {
                out << (bh < 0 ? QString() : wq.valueAt(r, bh).toString());
                break;
            }
    }
    return out;
}

WorkspaceFormulas::WorkspaceFormulas(TwqeditForm* window) : QObject(window), m_window(window) {}

void WorkspaceFormulas::rebuild(const pay::ClientRowSet& stru)
{
    std::vector<FormulaStructureRow> rows;
    const int fname = stru.fieldIndex(QStringLiteral("fname"));
    const int cname = stru.fieldIndex(QStringLiteral("cname"));
    const int readOnly = stru.fieldIndex(QStringLiteral("readonly"));
    const int expressions = stru.fieldIndex(QStringLiteral("expressions"));
    // Only cname may be missing. Without the other columns, or with stru closed, the list stays
    // empty and the old rules are still replaced.
    if (stru.active() && fname >= 0 && readOnly >= 0 && expressions >= 0) {
        for (int r = 0; r < stru.recordCount(); ++r)
            rows.push_back({stru.valueAt(r, fname).toString(), cname < 0 ? QString() : stru.valueAt(r, cname).toString(),
                            stru.valueAt(r, readOnly).toBool(), stru.valueAt(r, expressions).toString()});
    }
    m_rules = FormulaColumns(rows);
}

void WorkspaceFormulas::recomputeCurrent(pay::ClientRowSet& wq)
{
    if (m_rules.isEmpty() || wq.isEmpty())
        return;
    CurrentRow row(wq, amountFields(wq));
    const FormulaRecompute r = m_rules.recompute(row);
    if (r.ok())
        return;
    const int bh = wq.fieldIndex(QStringLiteral("bh"));
    const QString number = bh < 0 ? QString() : wq.value(bh).toString();
    // A row that fails on several posts is noted once.
    if (!m_failed.contains(number))
        m_failed << number;
}

void WorkspaceFormulas::reportIfAlone()
{
    // A failure that arrives while a report is queued needs no second timer, because the report
    // reads m_failed when it fires.
    if (m_commands > 0 || m_failed.isEmpty() || m_scheduled)
        return;
    // Once the handler that posted returns to the event loop: a typed cell
    // reports at once, an import of many rows once at its end.
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        if (m_commands > 0)
            return; // a command that began since reports for itself
        try {
            report();
        } catch (...) {
            // Nothing may leave a timer's slot.
        }
    });
}

// Must pair with beginCommand. With two nested commands the count goes 2, 1, 0, and only the last
// end reports or discards the failures.
void WorkspaceFormulas::endCommand(bool reportNow)
{
    if (--m_commands > 0)
        return;
    if (reportNow)
        report();
    else
        m_failed.clear();
}

void WorkspaceFormulas::report()
{
    if (m_failed.isEmpty())
        return;
    const QString text = FormulaFailureReport(m_failed);
    // Emptied before the box is shown, so these numbers do not come back if showing it throws.
    m_failed.clear();
    m_window->app()->messageBox(text, QString::fromUtf8(wqtext::kHint));
}

FormulaReportScope::FormulaReportScope(WorkspaceFormulas* formulas)
    : m_formulas(formulas), m_exceptions(std::uncaught_exceptions())
{
    if (m_formulas)
        m_formulas->beginCommand();
}

FormulaReportScope::~FormulaReportScope()
{
    if (!m_formulas)
        return;
    try {
        // An equal count means a normal end. A higher one means an exception is leaving this
        // scope; comparing with the starting count keeps this right even when the scope was
        // created during another unwinding.
        m_formulas->endCommand(std::uncaught_exceptions() == m_exceptions);
    } catch (...) {
        // A message box that cannot be shown must not end the program here.
    }
}
