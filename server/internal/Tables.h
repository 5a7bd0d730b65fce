#pragma once
// The resolvable tables as the providers send them: columns, types, sizes.
#include "DataPacket.h"
#include "frame/ServerContract.h"

#include <QString>
#include <QVector>

namespace payserver {

struct TableColumn {
    QString name;
    pay::FieldType type = pay::FieldType::String;
    int size = 0;
    bool readOnly = false;
};

struct TableDef {
    QString table;
    QString keyColumn;             // the hidden integer key (also a visible column for wqstru)
    QVector<TableColumn> columns;  // the visible fields, in the order they are sent
    int indexOf(const QString& name) const; // case-insensitive; -1 when absent
    // "key, row_version, col1, col2, …" for a select whose packet fieldsFor() describes.
    QString selectList() const;
    QVector<pay::FieldDef> fields() const; // visible fields, then _key and _version
};

const TableDef& salaryTable();    // wq
const TableDef& structureTable(); // wqstru
const TableDef& departmentTable(); // deptusers (read only)

// Amount column names f01 … f30 and their index 0 … 29; -1 for anything else.
int amountIndex(const QString& fname);
QString amountColumn(int index); // "f01" …

// The four column classes, as QStrings.
inline const QString kClassPayment = QString::fromUtf8(contract::kClassPayment);
inline const QString kClassDeduction = QString::fromUtf8(contract::kClassDeduction);
inline const QString kClassReward = QString::fromUtf8(contract::kClassReward);
inline const QString kClassAuxiliary = QString::fromUtf8(contract::kClassAuxiliary);
inline const QString kPieceWorkCaption = QStringLiteral("计件工资");

} // namespace payserver
