#include "Tables.h"

namespace payserver {

using pay::FieldType;

int TableDef::indexOf(const QString& name) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TableDef::selectList() const
{
    QStringList names{keyColumn, QStringLiteral("row_version")};
    for (const TableColumn& c : columns)
        names << c.name;
    return names.join(QStringLiteral(", "));
}

QVector<pay::FieldDef> TableDef::fields() const
{
    QVector<pay::FieldDef> out;
    for (const TableColumn& c : columns) {
        pay::FieldDef f;
        f.name = c.name;
        f.type = c.type;
        f.size = c.size;
        f.readOnly = c.readOnly;
        out << f;
    }
    if (!keyColumn.isEmpty()) {
        pay::FieldDef key;
        key.name = QString::fromLatin1(pay::kKeyField);
        key.type = FieldType::Integer;
        key.readOnly = key.hidden = key.key = true;
        pay::FieldDef version;
        version.name = QString::fromLatin1(pay::kVersionField);
        version.type = FieldType::Integer;
        version.readOnly = version.hidden = true;
        out << key << version;
    }
    return out;
}

const TableDef& salaryTable()
{
    static const TableDef t = [] {
        TableDef d;
        d.table = QStringLiteral("wq");
        d.keyColumn = QStringLiteral("key");
        d.columns = {{QStringLiteral("ndate"), FieldType::DateTime, 0, false},
                     {QStringLiteral("deptid"), FieldType::String, 10, false},
                     {QStringLiteral("bh"), FieldType::String, 20, false},
                     {QStringLiteral("staid"), FieldType::Integer, 0, false},
                     {QStringLiteral("name"), FieldType::String, 20, false}};
        for (int i = 0; i < 30; ++i)
            d.columns.push_back({amountColumn(i), FieldType::Float, 0, false});
        return d;
    }();
    return t;
}

const TableDef& structureTable()
{
    static const TableDef t = [] {
        TableDef d;
        d.table = QStringLiteral("wqstru");
        d.keyColumn = QStringLiteral("num");
        d.columns = {{QStringLiteral("num"), FieldType::AutoInc, 0, true},
                     {QStringLiteral("ndate"), FieldType::DateTime, 0, false},
                     {QStringLiteral("fname"), FieldType::String, 10, false},
                     {QStringLiteral("cname"), FieldType::String, 16, false},
                     {QStringLiteral("exemption"), FieldType::Boolean, 0, false},
                     {QStringLiteral("readonly"), FieldType::Boolean, 0, false},
                     {QStringLiteral("class"), FieldType::String, 10, false},
                     {QStringLiteral("length"), FieldType::Integer, 0, false},
                     {QStringLiteral("digite"), FieldType::Integer, 0, false},
                     {QStringLiteral("expressions"), FieldType::String, 256, false}};
        return d;
    }();
    return t;
}

const TableDef& departmentTable()
{
    static const TableDef t = [] {
        TableDef d;
        d.table = QStringLiteral("deptusers");
        d.columns = {{QStringLiteral("id"), FieldType::String, 10, false},
                     {QStringLiteral("name"), FieldType::String, 40, false},
                     {QStringLiteral("restype"), FieldType::String, 10, false}};
        return d;
    }();
    return t;
}

int amountIndex(const QString& fname)
{
    if (fname.size() != 3 || (fname[0] != u'f' && fname[0] != u'F') || !fname[1].isDigit() || !fname[2].isDigit()
        || fname[1].unicode() > '9' || fname[2].unicode() > '9')
        return -1;
    const int n = (fname[1].unicode() - '0') * 10 + (fname[2].unicode() - '0');
    return n >= 1 && n <= 30 ? n - 1 : -1;
}

QString amountColumn(int index) { return QStringLiteral("f%1").arg(index + 1, 2, 10, QLatin1Char('0')); }

} // namespace payserver
