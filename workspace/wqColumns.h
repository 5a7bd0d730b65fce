#pragma once
// The grid's column list built from the structure rows, and the display
// formats of the amounts; no window needed.
#include "GridColumn.h"

#include <QColor>
#include <QString>
#include <QVector>

struct StructureColumn {
    QString fname;
    QString cname;
    QString cls;
    int length = 0;
    bool readOnly = false;
};

namespace pay {
class ClientRowSet;
}

// The structure rows of an open row set, in its order (the cursor is not moved).
QVector<StructureColumn> ReadStructureColumns(const pay::ClientRowSet& stru);

inline constexpr int kPixelsPerChar = 7;
inline constexpr int kColumnSetCount = 5;
inline constexpr int kInitialColumnSet = 2; // deductions only

// The class a column-set entry keeps; empty for entry 0 (all rows).
QString ColumnSetClass(int listIndex);
bool ColumnSetKeeps(int listIndex, const QString& cls);
// Navy for payments, maroon for deductions, invalid (the grid's own) otherwise.
QColor TitleColorOfClass(const QString& cls);

// BH and name first, then one column per kept structure row, in row order.
QVector<pay::GridColumn> BuildColumnList(const QVector<StructureColumn>& rows, int listIndex);
// The first two columns freeze once there is anything to scroll past them.
int FrozenCountFor(int columnCount);

// "0.00" with zeros visible, "#,###.##" (zero shown empty) without.
QString AmountFormat(bool zeroVisible);
