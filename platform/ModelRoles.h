#pragma once
// Roles through which the row set's table model talks to the grid, beyond Qt's own.
#include <Qt>

namespace pay::roles {
enum : int {
    // headerData(section, Qt::Horizontal, role):
    FieldName = Qt::UserRole + 1, // QString: the field shown in that model column
    FooterSum,                    // double: sum of the column over the loaded rows, kept incrementally
    FooterCount,                  // int: number of loaded rows (not deleted)
    FieldReadOnly,                // bool: the field itself cannot be changed
    FieldNumeric,                 // bool: an amount field (floating point)
    // data(index, role):
    RecordId = Qt::UserRole + 32, // qint64: stable identity of the row while the row set stays open
};
} // namespace pay::roles
