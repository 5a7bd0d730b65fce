#include "Connection.h"

#include "Errors.h"
#include "RegionalSettings.h"

namespace payserver {

using pay::DataPacket;
using pay::FieldType;

Connection::Connection(std::unique_ptr<Driver> driver, UserAccess access)
    : m_access(std::move(access)), m_driver(std::move(driver))
{
    m_driver->setHistoryUser(m_access.userName, m_access.workstation);
}

Connection::~Connection() = default;

DataPacket Connection::open(const QString& provider, const QString& commandText)
{
    return run(recognize(provider, commandText));
}

void Connection::execute(const QString& provider, const QString& commandText)
{
    run(recognize(provider, commandText));
}

DataPacket Connection::run(const Command& c)
{
    switch (c.kind) {
    case Command::Kind::SelectDepartments: return selectDepartments();
    case Command::Kind::SelectSalaryRows: return selectSalaryRows(c);
    case Command::Kind::SelectStructure: return selectStructure(c.ordered);
    case Command::Kind::SelectRowHistory: return selectRowHistory(c.key);
    case Command::Kind::SelectMonthHistory: return selectMonthHistory(c);
    // The procedures run against the user's rights as the window's commands do.
    case Command::Kind::InsData:
        checkDeptScope(c.dept);
        return countPacket(QStringLiteral("added"), insData(c.dept, c.period));
    case Command::Kind::CopyData:
        checkDeptScope(c.dept);
        return countPacket(QStringLiteral("copied"), copyData(c.dept, c.period));
    case Command::Kind::CountTax:
        checkDeptScope(c.dept);
        return countPacket(QStringLiteral("taxed"), countTax(c.field, c.dept, c.period));
    case Command::Kind::SortBH:
        checkFullAccess();
        return countPacket(QStringLiteral("numbered"), sortBH(c.dept, c.period));
    case Command::Kind::SumErp:
        checkFullAccess();
        return countPacket(QStringLiteral("filled"), sumErp(c.dept, c.period, c.year, c.month));
    case Command::Kind::RecomputeFormulas:
        checkDeptScope(c.dept);
        return recomputeFormulas(c.dept, c.period);
    }
    throw pay::EServerError(QStringLiteral("未知的命令"));
}

DataPacket countPacket(const QString& name, qint64 n)
{
    DataPacket p;
    pay::FieldDef f;
    f.name = name;
    f.type = FieldType::Integer;
    f.readOnly = true;
    p.addField(f);
    p.columns[0].appendInt(n);
    return p;
}

MonthRange monthRange(int year, int month)
{
    const QDate first(year, month, 1);
    return {Driver::dateParam(first), Driver::dateParam(first.addMonths(1))};
}

DataPacket Connection::selectDepartments()
{
    const TableDef& t = departmentTable();
    DataPacket p;
    for (const pay::FieldDef& f : t.fields())
        p.addField(f);
    auto cur = m_driver->select(QStringLiteral("SELECT id, name, restype FROM deptusers WHERE restype = ? ORDER BY id"),
                                {QStringLiteral("部门")});
    while (cur->next())
        for (int i = 0; i < 3; ++i)
            p.columns[size_t(i)].appendString(cur->toString(i));
    return p;
}

DataPacket Connection::selectSalaryRows(const Command& c)
{
    if (c.month < 1 || c.month > 12 || c.year < 1 || c.year > 9999)
        throw pay::EServerError(QStringLiteral("工资月份 %1 年 %2 月不正确").arg(c.year).arg(c.month));
    const MonthRange r = monthRange(c.year, c.month);
    QString sql = QStringLiteral("SELECT %1 FROM wq WHERE ndate >= ? AND ndate < ?").arg(salaryTable().selectList());
    QVariantList params{r.from, r.to};
    if (c.hasDept) {
        const DeptPattern d = parseDeptPattern(c.dept);
        if (d.prefix && d.id.isEmpty()) {
            // "%" alone: every department.
        } else {
            sql += QStringLiteral(" AND deptid LIKE ? ESCAPE '\\'");
            params << likePattern(d);
        }
    }
    sql += QStringLiteral(" ORDER BY bh, key");
    return readPacket(sql, params, salaryTable());
}

DataPacket Connection::selectStructure(bool ordered)
{
    QString sql = QStringLiteral("SELECT %1 FROM wqstru").arg(structureTable().selectList());
    sql += ordered ? QStringLiteral(" ORDER BY fname") : QStringLiteral(" ORDER BY num");
    return readPacket(sql, {}, structureTable());
}

DataPacket Connection::readPacket(const QString& sql, const QVariantList& params, const TableDef& t)
{
    DataPacket p;
    for (const pay::FieldDef& f : t.fields())
        p.addField(f);
    const int n = int(t.columns.size());
    auto cur = m_driver->select(sql, params);
    // Stored values that are not of their column's kind (SQLite keeps whatever was
    // written): the cell loads empty and the load names each such row and field.
    QStringList bad;
    int badCount = 0;
    const int bh = t.indexOf(QStringLiteral("bh")), name = t.indexOf(QStringLiteral("name"));
    const int fname = t.indexOf(QStringLiteral("fname"));
    // Result columns: key, row_version, then the visible columns; the packet has
    // the visible columns first, then _key and _version.
    while (cur->next()) {
        for (int i = 0; i < n; ++i) {
            pay::Column& col = p.columns[size_t(i)];
            const int rc = i + 2;
            if (t.columns[i].type == FieldType::Float) {
                double d = 0;
                const Driver::Cursor::Read r = cur->readDouble(rc, &d);
                if (r == Driver::Cursor::Read::Ok) {
                    col.appendDouble(d);
                    continue;
                }
                if (r == Driver::Cursor::Read::Null) {
                    col.appendNull();
                    continue;
                }
            } else if (cur->isNull(rc)) {
                col.appendNull();
                continue;
            }
            bool ok = true;
            switch (t.columns[i].type) {
            case FieldType::Float:
                if ((ok = cur->isNumber(rc)))
                    col.appendDouble(cur->toDouble(rc));
                break;
            case FieldType::String: col.appendString(cur->toString(rc)); break;
            case FieldType::DateTime:
                if ((ok = cur->isDate(rc)))
                    col.appendInt(cur->toDateMSecs(rc));
                break;
            case FieldType::Boolean:
                if ((ok = cur->isInteger(rc)))
                    col.appendInt(cur->toInt(rc) != 0 ? 1 : 0);
                break;
            case FieldType::Integer:
            case FieldType::AutoInc:
                if ((ok = cur->isInteger(rc)))
                    col.appendInt(cur->toInt(rc));
                break;
            }
            if (!ok) {
                col.appendNull();
                if (++badCount <= 20) {
                    QString row;
                    if (fname >= 0)
                        row = QStringLiteral("列号“%1”").arg(cur->toString(fname + 2));
                    else if (bh >= 0)
                        row = QStringLiteral("编号“%1”（姓名“%2”）").arg(cur->toString(bh + 2), name >= 0 ? cur->toString(name + 2) : QString());
                    else
                        row = QStringLiteral("第 %1 行").arg(p.columns[0].size());
                    bad << QStringLiteral("%1的“%2”（存储的内容是“%3”）").arg(row, t.columns[i].name, cur->toString(rc).left(40));
                }
            }
        }
        p.columns[size_t(n)].appendInt(cur->toInt(0));
        p.columns[size_t(n + 1)].appendInt(cur->toInt(1));
    }
    if (badCount > 0) {
        QString more;
        if (badCount > bad.size())
            more = QStringLiteral("等 %1 处").arg(badCount);
        p.warning = QStringLiteral("数据库中有无法识别的数据，这些单元格显示为空，修改前保持原样：%1%2")
                        .arg(bad.join(QStringLiteral("；")), more);
    }
    return p;
}

QDate Connection::periodDate(const QString& text) const
{
    try {
        return pay::RegionalSettings::instance().textToDate(text);
    } catch (const pay::EConvertError&) {
        throw pay::EServerError(QStringLiteral("工资期间“%1”不是有效的日期（应为 %2 格式）")
                                    .arg(text, pay::RegionalSettings::instance().shortDateFormat()));
    }
}

void Connection::checkDepartment(const QString& id)
{
    if (id.isEmpty())
        return;
    auto cur = m_driver->select(QStringLiteral("SELECT COUNT(*) FROM deptusers WHERE restype = ? AND id = ?"),
                                {QStringLiteral("部门"), id});
    if (!cur->next() || cur->toInt(0) == 0)
        throw pay::EServerError(QStringLiteral("部门“%1”不存在").arg(id));
}

} // namespace payserver
