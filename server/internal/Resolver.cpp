// Change resolution: a client's change log applied in one transaction, each
// update and delete guarded by the row's key and version.
#include "Connection.h"

#include "Errors.h"
#include "FormulaColumns.h"
#include "Money.h"

#include <QSet>

#include <algorithm>

namespace payserver {

namespace {

using pay::ChangeKind;
using pay::ChangeResult;
using pay::FieldType;

const QString kChangedByOther = QStringLiteral("该记录已被其他用户修改或删除");

// A change the server declines; its message goes to the client's reconcile event.
// One of the platform's errors, so one that escapes its change is shown like any other.
class Refusal : public pay::EServerError {
public:
    using EServerError::EServerError;
};

const QStringList& structureClasses()
{
    static const QStringList l{kClassPayment, kClassDeduction, kClassReward, kClassAuxiliary};
    return l;
}

QString amountOutOfRange(const QString& row, const QString& column, double v)
{
    return QStringLiteral("%1：“%2”的金额 %3 超出可保存的范围（绝对值须小于 10000000000000）").arg(row, column, pay::amountText(v));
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
QVariant storedValue(const TableColumn& c, const QVariant& v, const QString& row)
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
            throw Refusal{amountOutOfRange(row, c.name, d)};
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
        const QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
        if (dt.isValid())
            return Driver::dateParam(dt);
        ok = false;
        break;
    }
    case FieldType::String: {
        const QString s = v.toString();
        if (c.size > 0 && s.size() > c.size)
            throw Refusal{QStringLiteral("%1：“%2”的内容“%3”超过 %4 个字符").arg(row, c.name, s).arg(c.size)};
        return s;
    }
    }
    throw Refusal{QStringLiteral("%1：“%2”的值“%3”无效").arg(row, c.name, v.toString())};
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

    auto at = [](const QVector<QVariant>& v, int i) { return i >= 0 && i < v.size() ? v[i] : QVariant(); };
    // How a refusal names its row.
    auto rowName = [&](const pay::RowChange& ch) {
        const QVector<QVariant>& v = ch.kind == ChangeKind::Delete ? ch.original : ch.values;
        if (structure)
            return QStringLiteral("列号“%1”（列名“%2”）").arg(at(v, fnameField).toString(), at(v, cnameField).toString());
        return QStringLiteral("编号“%1”（姓名“%2”）").arg(at(v, bhField).toString(), at(v, nameField).toString());
    };

    // Validates and converts the row's values; fills `cols` and `params` with the
    // columns to write (all writable ones for an insert, the changed ones for an update).
    auto prepareValues = [&](const pay::RowChange& ch, QVector<QVariant>& values, QStringList& cols, QVariantList& params,
                             qint64 key) {
        const QString row = rowName(ch);
        if (structure) {
            const QString fname = at(values, fnameField).toString().trimmed().toUpper();
            if (amountIndex(fname) < 0)
                throw Refusal{QStringLiteral("%1：列号必须是 F01 到 F30 之一").arg(row)};
            if (fnameField >= 0)
                values[fnameField] = fname;
            const QString cls = at(values, fieldOf(QStringLiteral("class"))).toString();
            if (!structureClasses().contains(cls))
                throw Refusal{QStringLiteral("%1：列类别“%2”不是%3之一").arg(row, cls, quotedClasses())};
            for (const char* f : {"length", "digite"}) {
                const QVariant v = at(values, fieldOf(QLatin1String(f)));
                if (!isBlank(v) && v.toLongLong() < 0)
                    throw Refusal{QStringLiteral("%1：%2 不能为负数").arg(row, QString::fromLatin1(f) == u"length"
                                                                              ? QStringLiteral("列宽") : QStringLiteral("小数位"))};
            }
            // The same key as the unique index: a stored " f01" takes F01 as well.
            auto cur = m_driver->select(QStringLiteral("SELECT COUNT(*) FROM wqstru WHERE UPPER(TRIM(fname)) = ? AND num <> ?"),
                                        {fname, key});
            if (cur->next() && cur->toInt(0) > 0)
                throw Refusal{QStringLiteral("%1：列号 %2 已被其他结构行使用").arg(row, fname)};
            // A formula the rule would refuse is never stored: the totals of every
            // salary row depend on it.
            if (const QString problem = structureFormulaProblem(log, ch, values, key); !problem.isEmpty())
                throw Refusal{problem};
        } else {
            const int nd = fieldOf(QStringLiteral("ndate"));
            const int dp = fieldOf(QStringLiteral("deptid"));
            if ((nd >= 0 || ch.kind == ChangeKind::Insert) && isBlank(at(values, nd)))
                throw Refusal{QStringLiteral("%1：缺少工资日期").arg(row)};
            if ((dp >= 0 || ch.kind == ChangeKind::Insert) && at(values, dp).toString().isEmpty())
                throw Refusal{QStringLiteral("%1：缺少部门编号").arg(row)};
        }
        for (int i = 0; i < nf; ++i) {
            const int c = colOf[i];
            if (c < 0 || t.columns[c].readOnly)
                continue;
            if (ch.kind == ChangeKind::Update && i < ch.original.size() && at(values, i) == ch.original[i]
                && !(structure && i == fnameField))
                continue;
            cols << t.columns[c].name;
            params << storedValue(t.columns[c], at(values, i), row);
        }
    };

    pay::ApplyResult result;
    const int n = int(log.changes.size());
    result.results.resize(size_t(n));
    // A refused change must not poison the transaction when the batch goes on.
    const bool savepoints = maxErrors != 0;
    bool abandoned = false;

    m_driver->begin();
    try {
        // A restricted user's changes: the stored department of each changed row,
        // read inside the transaction (a row moved meanwhile fails its version check).
        const AccessRule access = structure ? AccessRule() : accessRule();
        const int deptField = fieldOf(QStringLiteral("deptid"));
        QHash<qint64, QString> storedDept;
        if (!access.all) {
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
        }
        const ChangeFormulas formulas = structure ? ChangeFormulas{} : changeFormulas(log);
        for (int i = 0; i < n && !abandoned; ++i) {
            const pay::RowChange& ch = log.changes[size_t(i)];
            ChangeResult& cr = result.results[size_t(i)];
            if (savepoints)
                m_driver->savepoint();
            try {
                QVector<QVariant> values = ch.values;
                values.resize(nf);
                const QVariant key = at(ch.original, keyField);
                const QVariant version = at(ch.original, versionField);
                if (ch.kind != ChangeKind::Insert && (keyField < 0 || versionField < 0 || isBlank(key) || isBlank(version)))
                    throw Refusal{QStringLiteral("%1：修改记录缺少行标识，无法保存").arg(rowName(ch))};
                if (!access.all) {
                    // The row's department before and after the change, as the window's row-change guard.
                    const auto stored = ch.kind == ChangeKind::Insert ? storedDept.cend() : storedDept.constFind(key.toLongLong());
                    const bool storedOk = stored == storedDept.cend() || access.allows(*stored);
                    const bool newOk = ch.kind == ChangeKind::Delete || (deptField < 0 && ch.kind == ChangeKind::Update)
                                       || access.allows(at(values, deptField).toString());
                    if (!storedOk || !newOk)
                        throw Refusal{QStringLiteral("%1：%2").arg(rowName(ch), kNoDeptRight)};
                }
                if (ch.kind == ChangeKind::Delete) {
                    if (structure) {
                        if (const QString problem = structureFormulaProblem(log, ch, {}, key.toLongLong()); !problem.isEmpty())
                            throw Refusal{problem};
                    }
                    QSqlQuery& q = cached(QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND row_version = ?").arg(t.table, t.keyColumn));
                    q.bindValue(0, key.toLongLong());
                    q.bindValue(1, version.toLongLong());
                    m_driver->run(q);
                    if (q.numRowsAffected() != 1)
                        throw Refusal{QStringLiteral("%1：%2").arg(rowName(ch), kChangedByOther)};
                } else {
                    // True totals whatever the client sent for them.
                    if (!structure)
                        recomputeChange(formulas, values);
                    QStringList cols;
                    QVariantList params;
                    prepareValues(ch, values, cols, params, ch.kind == ChangeKind::Update ? key.toLongLong() : -1);
                    qint64 newKey = 0, newVersion = 0;
                    if (ch.kind == ChangeKind::Insert) {
                        QStringList marks;
                        for (int k = 0; k < cols.size(); ++k)
                            marks << QStringLiteral("?");
                        QSqlQuery& q = cached(cols.isEmpty()
                                                  ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2, row_version").arg(t.table, t.keyColumn)
                                                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4, row_version")
                                                        .arg(t.table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), t.keyColumn));
                        for (int k = 0; k < params.size(); ++k)
                            q.bindValue(k, params[k]);
                        m_driver->run(q);
                        if (!q.next())
                            m_driver->fail(q, QStringLiteral("INSERT %1").arg(t.table));
                        newKey = q.value(0).toLongLong();
                        newVersion = q.value(1).toLongLong();
                        q.finish();
                    } else {
                        QString set;
                        for (const QString& c : cols)
                            set += c + QStringLiteral(" = ?, ");
                        QSqlQuery& q = cached(QStringLiteral("UPDATE %1 SET %2row_version = row_version + 1 WHERE %3 = ? AND row_version = ?")
                                                  .arg(t.table, set, t.keyColumn));
                        int k = 0;
                        for (; k < params.size(); ++k)
                            q.bindValue(k, params[k]);
                        q.bindValue(k++, key.toLongLong());
                        q.bindValue(k, version.toLongLong());
                        m_driver->run(q);
                        if (q.numRowsAffected() != 1)
                            throw Refusal{QStringLiteral("%1：%2").arg(rowName(ch), kChangedByOther)};
                        newKey = key.toLongLong();
                        newVersion = version.toLongLong() + 1;
                    }
                    // A log without all amounts: the stored row is recomputed instead.
                    if (!structure && formulas.rules && !formulas.rules->isEmpty() && !formulas.inLog &&
                        recomputeStoredRow(newKey))
                        ++newVersion;
                    // The row as the server now has it, by field of the log.
                    cr.refreshed = values;
                    if (keyField >= 0)
                        cr.refreshed[keyField] = newKey;
                    if (versionField >= 0)
                        cr.refreshed[versionField] = newVersion;
                    if (numField >= 0)
                        cr.refreshed[numField] = newKey;
                }
                if (savepoints)
                    m_driver->releaseSavepoint();
                cr.state = ChangeResult::State::Applied;
            } catch (const Refusal& r) {
                if (savepoints) {
                    m_driver->rollbackToSavepoint();
                    m_driver->releaseSavepoint();
                }
                cr.state = ChangeResult::State::Refused;
                cr.message = r.message();
                ++result.errorCount;
            } catch (const pay::Exception& e) {
                // The database declined the statement (a constraint): refuse this change.
                if (savepoints) {
                    m_driver->rollbackToSavepoint();
                    m_driver->releaseSavepoint();
                }
                cr.state = ChangeResult::State::Refused;
                // A message that names the row already (a formula's amount) is not named twice.
                cr.message = e.message().startsWith(rowName(ch)) ? e.message() : QStringLiteral("%1：%2").arg(rowName(ch), e.message());
                ++result.errorCount;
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
    if (abandoned) {
        // Nothing of the batch is stored: every change stays pending on the client.
        for (ChangeResult& cr : result.results)
            if (cr.state == ChangeResult::State::Applied) {
                cr.state = ChangeResult::State::NotApplied;
                cr.refreshed.clear();
            }
    }
    return result;
}

} // namespace payserver
