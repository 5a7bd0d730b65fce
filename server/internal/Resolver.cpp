// Change resolution: a client's change log applied in one transaction, each
// update and delete guarded by the row's key and version.
#include "Connection.h"
#include "SaveRefusals.h"

#include "Errors.h"
#include "FormulaColumns.h"
#include "Money.h"
#include "WallClock.h"
#include "Recognizer.h"
#include "Texts.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

namespace payserver {

namespace {

using pay::ChangeKind;
using pay::ChangeResult;
using pay::FieldType;

const QString kChangedByOther = pay::T(refusal::kChangedByOther);

// A change the server declines; its message goes to the client's reconcile event.
// One of the platform's errors, so one that escapes its change is shown like any other.
class Refusal : public pay::EServerError {
public:
    using EServerError::EServerError;
};

using pay::T;

const QStringList& structureClasses()
{
    static const QStringList l{kClassPayment, kClassDeduction, kClassReward, kClassAuxiliary};
    return l;
}

QString amountOutOfRange(const QString& row, const QString& column, double v)
{
    return T(refusal::kAmountOutOfRange).arg(row, column, pay::amountText(v));
}

// “发放项”“扣除项”“奖励项”“辅助项”
QString quotedClasses()
{
    QString s;
    for (const QString& c : structureClasses())
        s += QStringLiteral("“%1”").arg(c);
    return s;
}

bool isBlank(const QVariant& v) { return !v.isValid() || v.isNull(); }

// A client value as the table stores it; Refusal when it cannot be.
template <class RowName>
QVariant storedValue(const TableColumn& c, const QVariant& v, const RowName& rowName)
{
    if (isBlank(v))
        // A flag left empty is "no": the column is NOT NULL and a raw constraint text helps nobody.
        return c.type == FieldType::Boolean ? QVariant(0) : QVariant();
    bool ok = true;
    switch (c.type) {
    case FieldType::Float: {
        // An emptied amount cell is no amount.
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            return QVariant();
        const double d = v.toDouble(&ok);
        if (ok && !pay::isStorableAmount(d))
            throw Refusal{amountOutOfRange(rowName(), c.name, d)};
        if (ok)
            return d;
        break;
    }
    case FieldType::Integer:
    case FieldType::AutoInc: {
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            return QVariant();
        const qint64 n = v.toLongLong(&ok);
        if (ok)
            return n;
        break;
    }
    case FieldType::Boolean: return v.toBool() ? 1 : 0;
    case FieldType::DateTime: {
        qint64 ms = 0;
        if (pay::wallclock::fromVariant(v, &ms))
            return pay::wallclock::toText(ms);
        ok = false;
        break;
    }
    case FieldType::String: {
        const QString s = v.toString();
        if (hasControlCharacter(s))
            throw Refusal{T(refusal::kControlCharacters).arg(rowName(), c.name)};
        if (c.size > 0 && s.size() > c.size)
            throw Refusal{T(refusal::kTooLong).arg(rowName(), c.name, s).arg(c.size)};
        return s;
    }
    }
    throw Refusal{T(refusal::kInvalidValue).arg(rowName(), c.name, v.toString())};
}

} // namespace

pay::ApplyResult Connection::applyUpdates(const QString& provider, const pay::ChangeLog& log, int maxErrors)
{
    const TableDef* table = nullptr;
    if (provider == QLatin1String(contract::kProviderSalary))
        table = &salaryTable();
    else if (provider == QLatin1String(contract::kProviderStructure))
        table = &structureTable();
    else if (isKnownProvider(provider))
        throw pay::EServerError(QStringLiteral("数据提供者“%1”不接受数据修改").arg(provider));
    else
        throw pay::EServerError(QStringLiteral("未知的数据提供者“%1”，修改未保存").arg(provider));
    const TableDef& t = *table;
    const bool structure = table == &structureTable();

    // Log fields to table columns; unknown fields (calculated on the client) are ignored.
    const int nf = int(log.fields.size());
    QVector<int> colOf(nf, -1);
    int keyField = -1, versionField = -1;
    for (int i = 0; i < nf; ++i) {
        const QString& name = log.fields[i].name;
        if (name.compare(QLatin1String(pay::kKeyField), Qt::CaseInsensitive) == 0)
            keyField = i;
        else if (name.compare(QLatin1String(pay::kVersionField), Qt::CaseInsensitive) == 0)
            versionField = i;
        else
            colOf[i] = t.indexOf(name);
    }
    auto fieldOf = [&](const QString& column) {
        for (int i = 0; i < nf; ++i)
            if (colOf[i] >= 0 && t.columns[colOf[i]].name == column)
                return i;
        return -1;
    };
    const int fnameField = fieldOf(QStringLiteral("fname"));
    const int cnameField = fieldOf(QStringLiteral("cname"));
    const int bhField = fieldOf(QStringLiteral("bh"));
    const int nameField = fieldOf(QStringLiteral("name"));
    const int numField = fieldOf(QStringLiteral("num"));
    const int classField = fieldOf(QStringLiteral("class"));
    const int lengthField = fieldOf(QStringLiteral("length"));
    const int digiteField = fieldOf(QStringLiteral("digite"));
    const int ndateField = fieldOf(QStringLiteral("ndate"));
    const int deptField = fieldOf(QStringLiteral("deptid"));

    auto at = [](const QVector<QVariant>& v, int i) { return i >= 0 && i < v.size() ? v[i] : QVariant(); };
    // How a refusal names its row.
    auto rowName = [&](const pay::RowChange& ch) {
        const QVector<QVariant>& v = ch.kind == ChangeKind::Delete ? ch.original : ch.values;
        if (structure)
            return QStringLiteral("列号“%1”（列名“%2”）").arg(at(v, fnameField).toString(), at(v, cnameField).toString());
        return QStringLiteral("编号“%1”（姓名“%2”）").arg(at(v, bhField).toString(), at(v, nameField).toString());
    };

    // A restricted user's changes: the stored department of each changed row, read
    // inside the save's transaction (a row moved meanwhile fails its version check).
    AccessRule access;
    QHash<qint64, QString> storedDept;
    auto readAccess = [&] {
        access = structure ? AccessRule() : accessRule();
        if (access.all)
            return;
        QVector<qint64> keys;
        for (const pay::RowChange& ch : log.changes)
            if (ch.kind != ChangeKind::Insert && !isBlank(at(ch.original, keyField)))
                keys << at(ch.original, keyField).toLongLong();
        for (qsizetype from = 0; from < keys.size(); from += 500) {
            const qsizetype count = std::min<qsizetype>(500, keys.size() - from);
            QString sql = QStringLiteral("SELECT key, deptid FROM wq WHERE key IN (?");
            sql += QStringLiteral(", ?").repeated(count - 1) + u')';
            QVariantList params;
            for (qsizetype k = from; k < from + count; ++k)
                params << keys[k];
            for (auto cur = m_driver->select(sql, params); cur->next();)
                storedDept.insert(cur->toInt(0), cur->toString(1));
        }
    };

    // One execution of the batch: its statement and values, and what it may change.
    struct Planned {
        Driver::Statement* st = nullptr;
        QVariantList params;
        qint64 key = 0, version = 0;
        QString fname; // structure rows: the column name as stored
        // Fields whose stored value is not what the client sent (recomputed formulas).
        QVector<QPair<int, QVariant>> serverValues;
    };
    const ChangeFormulas formulas = structure ? ChangeFormulas{} : changeFormulas(log);
    // A log without all thirty amounts: each stored row is recomputed after its write.
    const bool recomputeStored = !structure && formulas.rules && !formulas.rules->isEmpty() && !formulas.inLog;
    // The statements of the batch, by the set of columns an update writes.
    QHash<quint64, Driver::Statement*> updates;
    auto plan = [&](const pay::RowChange& ch) {
        Planned p;
        // Named only when refused: formatting the name costs more than the row's check.
        auto row = [&] { return rowName(ch); };
        const QVariant key = at(ch.original, keyField);
        const QVariant version = at(ch.original, versionField);
        if (ch.kind != ChangeKind::Insert) {
            if (keyField < 0 || versionField < 0 || isBlank(key) || isBlank(version))
                throw Refusal{T(refusal::kNoRowKey).arg(row())};
            p.key = key.toLongLong();
            p.version = version.toLongLong();
        }
        if (!access.all) {
            // The row's department before and after the change, as the window's row-change guard.
            const auto stored = ch.kind == ChangeKind::Insert ? storedDept.cend() : storedDept.constFind(p.key);
            const bool storedOk = stored == storedDept.cend() || access.allows(*stored);
            const bool newOk = ch.kind == ChangeKind::Delete || (deptField < 0 && ch.kind == ChangeKind::Update)
                               || access.allows(at(ch.values, deptField).toString());
            if (!storedOk || !newOk)
                throw Refusal{QStringLiteral("%1：%2").arg(row(), kNoDeptRight)};
        }
        if (ch.kind == ChangeKind::Delete) {
            if (structure) {
                if (const QString problem = structureFormulaProblem(log, ch, {}, p.key); !problem.isEmpty())
                    throw Refusal{problem};
            }
            p.st = &m_driver->cached(QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND row_version = ?").arg(t.table, t.keyColumn));
            p.params = {p.key, p.version};
            return p;
        }
        QVector<QVariant> values = ch.values;
        if (values.size() != nf)
            values.resize(nf);
        if (!structure && formulas.rules && !formulas.rules->isEmpty() && formulas.inLog) {
            // True totals whatever the client sent for them.
            recomputeChange(formulas, values);
            for (const int i : formulas.fieldOf)
                if (i >= 0 && !(values[i] == at(ch.values, i)))
                    p.serverValues.append({i, values[i]});
        }
        if (structure) {
            p.fname = structureNameKey(at(values, fnameField).toString());
            if (amountIndex(p.fname) < 0)
                throw Refusal{T(refusal::kColumnNumber).arg(row())};
            const QString cls = at(values, classField).toString();
            if (!structureClasses().contains(cls))
                throw Refusal{T(refusal::kColumnClass).arg(row(), cls, quotedClasses())};
            for (const int f : {lengthField, digiteField}) {
                const QVariant v = at(values, f);
                if (!isBlank(v) && v.toLongLong() < 0)
                    throw Refusal{T(refusal::kNegative).arg(row(), T(f == lengthField ? refusal::kWidth : refusal::kDecimals))};
            }
            // The same key as the unique index: a stored " f01" takes F01 as well.
            auto cur = m_driver->select(QStringLiteral("SELECT COUNT(*) FROM wqstru WHERE UPPER(TRIM(fname)) = ? AND num <> ?"),
                                        {p.fname, ch.kind == ChangeKind::Update ? p.key : qint64(-1)});
            if (cur->next() && cur->toInt(0) > 0)
                throw Refusal{T(refusal::kColumnTaken).arg(row(), p.fname)};
            // A formula the rule would refuse is never stored: the totals of every
            // salary row depend on it.
            if (const QString problem = structureFormulaProblem(log, ch, values, ch.kind == ChangeKind::Update ? p.key : qint64(-1));
                !problem.isEmpty())
                throw Refusal{problem};
        } else {
            if ((ndateField >= 0 || ch.kind == ChangeKind::Insert) && isBlank(at(values, ndateField)))
                throw Refusal{T(refusal::kNoDate).arg(row())};
            if ((deptField >= 0 || ch.kind == ChangeKind::Insert) && at(values, deptField).toString().isEmpty())
                throw Refusal{T(refusal::kNoDept).arg(row())};
        }
        // The columns to write: every writable one for an insert, the changed ones for an update.
        // Their names are spelled only when a statement for this set is first made.
        quint64 mask = 0;
        // Room for the values written and the key and version: an update the client
        // described writes its changed fields and the recomputed ones.
        const bool described = ch.kind == ChangeKind::Update && ch.changed != 0 && nf <= 64;
        p.params.reserve(described ? std::popcount(ch.changed) + int(p.serverValues.size()) + 2 : nf + 2);
        for (int i = 0; i < nf; ++i) {
            const int c = colOf[i];
            if (c < 0 || t.columns[c].readOnly)
                continue;
            // An update writes the fields that changed: as the client says (the
            // fields it wrote, those beyond its 64 bits compared) or by comparison.
            if (ch.kind == ChangeKind::Update && !(structure && i == fnameField)) {
                const bool told = ch.changed != 0 && i < 64;
                // A recomputed formula's value is the server's change, whatever the client wrote.
                const bool serverChanged = !p.serverValues.isEmpty()
                                           && std::any_of(p.serverValues.cbegin(), p.serverValues.cend(),
                                                          [i](const auto& sv) { return sv.first == i; });
                if (told ? !(ch.changed >> i & 1) && !serverChanged
                         : i < ch.original.size() && values.value(i) == ch.original[i])
                    continue;
            }
            const QVariant v = structure && i == fnameField ? QVariant(p.fname) : at(values, i);
            p.params << storedValue(t.columns[c], v, row);
            mask |= quint64(1) << c;
        }
        // In the order of the values: the log's field order.
        auto columnNames = [&] {
            QStringList cols;
            quint64 named = 0;
            for (int i = 0; i < nf; ++i) {
                const int c = colOf[i];
                if (c >= 0 && (mask >> c & 1) && !(named >> c & 1)) {
                    cols << t.columns[c].name;
                    named |= quint64(1) << c;
                }
            }
            return cols;
        };
        if (ch.kind == ChangeKind::Insert) {
            const QStringList cols = columnNames();
            QStringList marks;
            for (int k = 0; k < cols.size(); ++k)
                marks << QStringLiteral("?");
            p.st = &m_driver->cached(cols.isEmpty()
                                         ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2, row_version").arg(t.table, t.keyColumn)
                                         : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4, row_version")
                                               .arg(t.table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), t.keyColumn));
            return p;
        }
        Driver::Statement*& st = updates[mask];
        if (!st) {
            QString set;
            for (const QString& c : columnNames())
                set += c + QStringLiteral(" = ?, ");
            st = &m_driver->cached(QStringLiteral("UPDATE %1 SET %2row_version = row_version + 1 WHERE %3 = ? AND row_version = ?")
                                       .arg(t.table, set, t.keyColumn));
        }
        p.st = st;
        p.params << p.key << p.version;
        return p;
    };

    pay::ApplyResult result;
    const int n = int(log.changes.size());
    result.results.resize(size_t(n));
    if (n == 0)
        return result;

    // Updates and deletes go in key order, so that two batches over the same rows
    // take their row locks in the same order and never wait on each other in a
    // circle (a deadlock); inserts follow in the order they were made.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    auto sortKey = [&](int i) {
        const pay::RowChange& ch = log.changes[size_t(i)];
        if (ch.kind == ChangeKind::Insert)
            return std::numeric_limits<qint64>::max();
        const QVariant k = at(ch.original, keyField);
        return isBlank(k) ? std::numeric_limits<qint64>::min() : k.toLongLong();
    };
    std::vector<qint64> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        keys[size_t(i)] = sortKey(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });

    auto refuse = [&](int i, const QString& message) {
        ChangeResult& cr = result.results[size_t(i)];
        cr.state = ChangeResult::State::Refused;
        cr.message = message;
        cr.refreshed.clear();
        ++result.errorCount;
    };
    // The row as the server now has it, by field of the log: what the server gave
    // (key, version, auto-increment, normalised values); invalid where it kept what was sent.
    auto applied = [&](int i, const Planned& p, qint64 newKey, qint64 newVersion) {
        ChangeResult& cr = result.results[size_t(i)];
        cr.state = ChangeResult::State::Applied;
        const pay::RowChange& ch = log.changes[size_t(i)];
        if (ch.kind == ChangeKind::Delete)
            return;
        cr.stamped = true;
        cr.key = newKey;
        cr.version = newVersion;
        if (numField < 0 && !(structure && fnameField >= 0) && p.serverValues.isEmpty())
            return;
        cr.refreshed = QVector<QVariant>(nf);
        if (numField >= 0)
            cr.refreshed[numField] = newKey;
        if (structure && fnameField >= 0)
            cr.refreshed[fnameField] = p.fname;
        for (const auto& [f, v] : p.serverValues)
            cr.refreshed[f] = v;
    };
    auto abandon = [&] {
        // Nothing of the batch is stored: every change stays pending on the client.
        for (ChangeResult& cr : result.results)
            if (cr.state == ChangeResult::State::Applied) {
                cr.state = ChangeResult::State::NotApplied;
                cr.refreshed.clear();
            }
    };

    // PostgreSQL sends a whole batch of salary rows in one round trip; a batch that
    // goes on past refusals, and structure rows (checked against the table one by
    // one), run change by change.
    if (m_driver->kind() == Driver::Kind::Postgres && !structure && maxErrors == 0 && !recomputeStored) {
        m_driver->begin();
        try {
            m_driver->setHistorySource(QString::fromUtf16(kHistorySave));
            readAccess();
            std::vector<Planned> planned(static_cast<size_t>(n));
            for (const int i : order) {
                try {
                    planned[size_t(i)] = plan(log.changes[size_t(i)]);
                } catch (const Refusal& r) {
                    refuse(i, r.message());
                    m_driver->rollback();
                    return result; // nothing sent, nothing stored
                }
            }
            auto batch = m_driver->batch();
            std::vector<int> itemOf(static_cast<size_t>(n));
            for (const int i : order) {
                Planned& p = planned[size_t(i)];
                p.st->bindAll(p.params);
                itemOf[size_t(i)] = batch->add(*p.st);
            }
            try {
                batch->run();
            } catch (const DatabaseError& e) {
                if (e.kind() != DatabaseError::Kind::Constraint || batch->failedItem() < 0)
                    throw;
                const int i = order[size_t(batch->failedItem())];
                refuse(i, QStringLiteral("%1：%2").arg(rowName(log.changes[size_t(i)]), e.message()));
                m_driver->rollback();
                return result;
            }
            for (const int i : order) {
                const pay::RowChange& ch = log.changes[size_t(i)];
                const Planned& p = planned[size_t(i)];
                const int item = itemOf[size_t(i)];
                if (ch.kind == ChangeKind::Insert) {
                    applied(i, p, batch->returnedInt(item, 0), batch->returnedInt(item, 1));
                } else if (batch->affected(item) != 1) {
                    refuse(i, T(refusal::kRowChangedByOther).arg(rowName(ch), kChangedByOther));
                    break;
                } else {
                    applied(i, p, p.key, p.version + 1);
                }
            }
            if (result.errorCount > 0) {
                m_driver->rollback();
                abandon();
            } else {
                m_driver->commit();
            }
        } catch (...) {
            m_driver->rollback();
            throw;
        }
        return result;
    }

    // A refused change must not poison the transaction when the batch goes on.
    const bool savepoints = maxErrors != 0;
    bool abandoned = false;
    m_driver->begin();
    try {
        // The history of every row this batch writes names the save as its source.
        if (!structure)
            m_driver->setHistorySource(QString::fromUtf16(kHistorySave));
        readAccess();
        for (const int i : order) {
            if (abandoned)
                break;
            const pay::RowChange& ch = log.changes[size_t(i)];
            if (savepoints)
                m_driver->savepoint();
            try {
                Planned p = plan(ch);
                p.st->bindAll(p.params);
                p.st->exec();
                if (ch.kind == ChangeKind::Insert) {
                    if (!p.st->next())
                        throw DatabaseError(DatabaseError::Kind::Other, QStringLiteral("INSERT"));
                    const qint64 newKey = p.st->toInt(0);
                    qint64 newVersion = p.st->toInt(1);
                    while (p.st->next()) {
                    }
                    if (recomputeStored && recomputeStoredRow(newKey))
                        ++newVersion;
                    applied(i, p, newKey, newVersion);
                } else if (p.st->affected() != 1) {
                    throw Refusal{T(refusal::kRowChangedByOther).arg(rowName(ch), kChangedByOther)};
                } else {
                    qint64 newVersion = p.version + 1;
                    if (ch.kind == ChangeKind::Update && recomputeStored && recomputeStoredRow(p.key))
                        ++newVersion;
                    applied(i, p, p.key, newVersion);
                }
                if (savepoints)
                    m_driver->releaseSavepoint();
            } catch (const Refusal& r) {
                if (savepoints) {
                    m_driver->rollbackToSavepoint();
                    m_driver->releaseSavepoint();
                }
                refuse(i, r.message());
            } catch (const DatabaseError& e) {
                // The schema declined this row (a constraint): refuse this change.
                // Any other failure (busy, connection, disk) ends the whole save.
                if (e.kind() != DatabaseError::Kind::Constraint)
                    throw;
                if (savepoints) {
                    m_driver->rollbackToSavepoint();
                    m_driver->releaseSavepoint();
                }
                refuse(i, QStringLiteral("%1：%2").arg(rowName(ch), e.message()));
            } catch (const pay::EServerError& e) {
                // A rule of the server's own on this row (a recomputed formula's amount).
                if (dynamic_cast<const DatabaseError*>(&e))
                    throw;
                if (savepoints) {
                    m_driver->rollbackToSavepoint();
                    m_driver->releaseSavepoint();
                }
                // A message that names the row already is not named twice.
                refuse(i, e.message().startsWith(rowName(ch)) ? e.message() : QStringLiteral("%1：%2").arg(rowName(ch), e.message()));
            }
            if (maxErrors >= 0 && result.errorCount > maxErrors)
                abandoned = true;
        }
        if (abandoned)
            m_driver->rollback();
        else
            m_driver->commit();
    } catch (...) {
        m_driver->rollback();
        throw;
    }
    if (abandoned)
        abandon();
    return result;
}

} // namespace payserver
