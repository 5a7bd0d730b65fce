/*
 * Turns structure rows into the grid's columns: ReadStructureColumns copies them out of the row
 * set, and BuildColumnList filters them by the chosen entry behind two fixed columns. The filter
 * and the title colours compare with the same class constants, so a row's class text decides both
 * whether it is shown and how it is coloured. No state is kept between calls.
 */
#include "wqColumns.h"
#include "wqEditTexts.h"

#include "ClientRowSet.h"

QString ColumnSetClass(int listIndex)
{
    switch (listIndex) {
    case 1: return QString::fromUtf8(wqtext::kClassPayment);
    case 2: return QString::fromUtf8(wqtext::kClassDeduction);
    case 3: return QString::fromUtf8(wqtext::kClassReward);
    case 4: return QString::fromUtf8(wqtext::kClassAuxiliary);
    default: return QString();
    }
}

bool ColumnSetKeeps(int listIndex, const QString& cls)
{
    // Entry 0 keeps all rows. An entry outside 0 to 4 maps to an empty class and so keeps just the
    // rows without a class.
    return listIndex == 0 || cls == ColumnSetClass(listIndex);
}

QColor TitleColorOfClass(const QString& cls)
{
    if (cls == QString::fromUtf8(wqtext::kClassPayment))
        return QColor(0, 0, 128);
    if (cls == QString::fromUtf8(wqtext::kClassDeduction))
        return QColor(128, 0, 0);
    return QColor();
}

QVector<pay::GridColumn> BuildColumnList(const QVector<StructureColumn>& rows, int listIndex)
{
    QVector<pay::GridColumn> cols;
    pay::GridColumn bh;
    bh.field = QStringLiteral("BH");
    bh.title = QString::fromUtf8(wqtext::kTitleBH);
    bh.width = 48;
    bh.footer = pay::GridColumn::Text;
    bh.footerText = QString::fromUtf8(wqtext::kFooterTotal);
    bh.footerAlign = Qt::AlignCenter;
    cols << bh;

    pay::GridColumn name;
    name.field = QStringLiteral("name");
    name.title = QString::fromUtf8(wqtext::kTitleName);
    name.width = 72;
    name.footer = pay::GridColumn::Count;
    name.footerAlign = Qt::AlignCenter;
    cols << name;

    for (const StructureColumn& r : rows) {
        if (!ColumnSetKeeps(listIndex, r.cls))
            continue;
        pay::GridColumn c;
        c.field = r.fname;
        c.title = r.cname;
        // A negative length counts as 0; a length of 10 gives 70 pixels.
        c.width = qMax(0, r.length) * kPixelsPerChar;
        c.readOnly = r.readOnly;
        c.titleColor = TitleColorOfClass(r.cls);
        c.footer = pay::GridColumn::Sum;
        cols << c;
    }
    return cols;
}

int FrozenCountFor(int columnCount) { return columnCount > 2 ? 2 : 0; }

QString AmountFormat(bool zeroVisible)
{
    return zeroVisible ? QStringLiteral("0.00") : QStringLiteral("#,###.##");
}

QVector<StructureColumn> ReadStructureColumns(const pay::ClientRowSet& stru)
{
    const int fFname = stru.fieldIndex(QStringLiteral("fname"));
    const int fCname = stru.fieldIndex(QStringLiteral("cname"));
    const int fClass = stru.fieldIndex(QStringLiteral("class"));
    const int fLength = stru.fieldIndex(QStringLiteral("length"));
    const int fReadOnly = stru.fieldIndex(QStringLiteral("readonly"));
    // A field missing from the row set has index -1 and reads as empty text.
    auto text = [&stru](int r, int f) { return f < 0 ? QString() : stru.valueAt(r, f).toString(); };
    QVector<StructureColumn> rows;
    if (!stru.active())
        return rows;
    rows.reserve(stru.recordCount());
    for (int r = 0; r < stru.recordCount(); ++r) {
        StructureColumn c;
        c.fname = text(r, fFname).trimmed();
        c.cname = text(r, fCname);
        // Trimmed because the class is compared exactly later; padding would drop the row from its
        // column set and lose its title colour.
        c.cls = text(r, fClass).trimmed();
        c.length = fLength < 0 ? 0 : stru.valueAt(r, fLength).toInt();
        c.readOnly = fReadOnly >= 0 && stru.valueAt(r, fReadOnly).toBool();
        rows.push_back(c);
    }
    return rows;
}
