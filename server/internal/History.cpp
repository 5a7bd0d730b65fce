// The change history of the salary rows as the workspace reads it, and its
// purge. The recording itself happens inside the database (DriverHistory.cpp
// and the migration's triggers), in the transaction of the write it records.
#include "Connection.h"

#include "Errors.h"

#include <QDate>

namespace payserver {

namespace {

// Stored numbers come back as each backend spells them ("2.5", "3.0", "3"):
// shown alike, to the digits a double holds for money.
QString historyValue(const QString& field, const QString& text, bool null)
{
    if (null)
        return QString();
    if (field == u"staid" || amountIndex(field) >= 0) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok)
            return QString::number(v, 'g', 15);
    }
    return text;
}

pay::FieldDef historyField(const char* name, pay::FieldType type, int size = 0)
{
    pay::FieldDef f;
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.size = size;
    f.readOnly = true;
    return f;
}

void runOnce(Driver& d, const QString& sql, const QVariantList& params)
{
    auto c = d.select(sql, params);
    while (c->next()) {
    }
}

} // namespace

pay::DataPacket Connection::historyPacket(const QString& where, const QVariantList& params, const AccessRule* filter)
{
    using pay::FieldType;
    pay::DataPacket p;
    p.addField(historyField("changed_at", FieldType::DateTime));
    p.addField(historyField("user_name", FieldType::String, 30));
    p.addField(historyField("workstation", FieldType::String, 64));
    p.addField(historyField("key", FieldType::Integer));
    p.addField(historyField("ndate", FieldType::DateTime));
    p.addField(historyField("deptid", FieldType::String, 10));
    p.addField(historyField("bh", FieldType::String, 20));
    p.addField(historyField("name", FieldType::String, 20));
    p.addField(historyField("action", FieldType::String, 1));
    p.addField(historyField("field", FieldType::String, 10));
    p.addField(historyField("old_value", FieldType::String));
    p.addField(historyField("new_value", FieldType::String));
    p.addField(historyField("source", FieldType::String, 40));
    auto cur = m_driver->select(QStringLiteral("SELECT changed_at, user_name, workstation, key, ndate, deptid, bh, name, action,"
                                               " field, old_value, new_value, source FROM wq_history WHERE ")
                                    + where + QStringLiteral(" ORDER BY changed_at DESC, id DESC"),
                                params);
    while (cur->next()) {
        const QString dept = cur->toString(5);
        if (filter && !filter->allows(dept))
            continue;
        auto str = [&](int c) { return cur->isNull(c) ? QString() : cur->toString(c); };
        p.columns[0].appendInt(cur->toDateMSecs(0));
        p.columns[1].appendString(str(1));
        p.columns[2].appendString(str(2));
        p.columns[3].appendInt(cur->toInt(3));
        if (cur->isNull(4))
            p.columns[4].appendNull();
        else
            p.columns[4].appendInt(cur->toDateMSecs(4));
        p.columns[5].appendString(dept);
        p.columns[6].appendString(str(6));
        p.columns[7].appendString(str(7));
        p.columns[8].appendString(str(8));
        const QString field = str(9);
        p.columns[9].appendString(field);
        p.columns[10].appendString(historyValue(field, str(10), cur->isNull(10)));
        p.columns[11].appendString(historyValue(field, str(11), cur->isNull(11)));
        p.columns[12].appendString(str(12));
    }
    return p;
}

pay::DataPacket Connection::selectRowHistory(qint64 key)
{
    // A restricted user sees a row's history only in the departments of the
    // scope (a row may have moved in from another); none at all when the row,
    // or its last recorded department, lies outside.
    const AccessRule access = accessRule();
    if (!access.all) {
        QString dept;
        bool found = false;
        if (auto cur = m_driver->select(QStringLiteral("SELECT deptid FROM wq WHERE key = ?"), {key}); cur->next()) {
            dept = cur->toString(0);
            found = true;
        } else if (auto h = m_driver->select(QStringLiteral("SELECT deptid FROM wq_history WHERE key = ? ORDER BY changed_at DESC, id DESC"),
                                             {key});
                   h->next()) {
            dept = h->toString(0);
            found = true;
        }
        if (found && !access.allows(dept))
            throw pay::EServerError(kNoDeptRight);
    }
    return historyPacket(QStringLiteral("key = ?"), {key}, access.all ? nullptr : &access);
}

pay::DataPacket Connection::selectMonthHistory(const Command& c)
{
    if (c.month < 1 || c.month > 12 || c.year < 1 || c.year > 9999)
        throw pay::EServerError(QStringLiteral("工资月份 %1 年 %2 月不正确").arg(c.year).arg(c.month));
    const DeptPattern d = c.hasDept ? parseDeptPattern(c.dept) : DeptPattern{QString(), true};
    // The same rule as the department's rows: the root only for a user who passes everywhere.
    checkDeptScope(d.id);
    const MonthRange r = monthRange(c.year, c.month);
    // The keys of the month's rows of the department, and of those deleted from
    // it (007_history_month_by_key.sql): each key's history through its index.
    QString month = QStringLiteral("ndate >= ? AND ndate < ?");
    QVariantList monthParams{r.from, r.to};
    if (!(d.prefix && d.id.isEmpty())) {
        month += QStringLiteral(" AND deptid LIKE ? ESCAPE '\\'");
        monthParams << likePattern(d);
    }
    const QString where = QStringLiteral("key IN (SELECT key FROM wq WHERE %1 UNION SELECT key FROM wq_history WHERE action = 'D' AND %1)")
                              .arg(month);
    const QVariantList params = monthParams + monthParams;
    const AccessRule access = accessRule();
    return historyPacket(where, params, access.all ? nullptr : &access);
}

int Connection::purgeHistory(const QDate& before, int retentionYears)
{
    checkFullAccess();
    if (!before.isValid())
        throw pay::EServerError(QStringLiteral("删除修改记录的日期无效"));
    if (retentionYears < 0)
        throw pay::EServerError(QStringLiteral("修改记录的保留年数不能为负数"));
    const QDate latest = QDate::currentDate().addYears(-retentionYears);
    if (before > latest)
        throw pay::EServerError(QStringLiteral("修改记录须保留 %1 年：只能删除 %2 以前的记录")
                                    .arg(retentionYears)
                                    .arg(latest.toString(QStringLiteral("yyyy-MM-dd"))));
    const QVariant cut = Driver::dateParam(before);
    m_driver->begin();
    try {
        int n = 0;
        if (auto cur = m_driver->select(QStringLiteral("SELECT COUNT(*) FROM wq_history WHERE changed_at < ?"), {cut}); cur->next())
            n = int(cur->toInt(0));
        runOnce(*m_driver, QStringLiteral("DELETE FROM wq_history WHERE changed_at < ?"), {cut});
        m_driver->commit();
        return n;
    } catch (...) {
        m_driver->rollback();
        throw;
    }
}

} // namespace payserver
