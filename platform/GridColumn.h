#pragma once
// A grid column's description, apart from the grid itself, so units that only
// describe columns (the workspace's column builder, the print layout, models)
// need no view class.
#include <QColor>
#include <QString>
#include <QStringList>
#include <Qt>

namespace pay {

// One column of a DataGrid: which model field it shows and how.
struct GridColumn {
    enum Footer { None, Text, Count, Sum };

    QString field;                  // matched against the model's roles::FieldName header
    QString title;
    int width = 64;                 // pixels; 0 gives a column of width 0
    bool readOnly = false;          // the user cannot type into it
    QColor titleColor;              // invalid: the grid's own title colour
    Footer footer = None;
    QString footerText;             // the static text of a Text footer
    Qt::Alignment footerAlign = Qt::AlignRight | Qt::AlignVCenter;
    Qt::Alignment alignment = {};   // cells; empty: the model's own alignment
    QStringList pickList;           // fixed values offered by a combo editor
    bool autoDropDown = false;      // the pick list opens by itself when the cell is edited
    bool checkBox = false;          // a Boolean field shown and toggled as a check box
};

} // namespace pay
