#pragma once
// Excel 97-2003 workbooks: read with freexl (cells) and our own scan of the
// workbook globals (defined names), written as BIFF8 records inside an OLE2
// compound file made with libgsf. The whole workbook is held in memory and the
// file is written once, so n rows cost O(n).
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

namespace pay {

// Cell values: invalid QVariant (empty), QString, double (also qint64 and
// int when writing), bool, QDate, QDateTime.
struct XlsSheet {
    QString name;
    QVector<QVector<QVariant>> rows; // ragged: a short row has empty cells after its end

    int columnCount() const;
};

// A workbook-level name of a cell area, e.g. the exchange table "数据库".
struct XlsDefinedName {
    QString name;
    int sheet = 0;
    int firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0; // inclusive, 0-based
};

struct XlsWorkbook {
    QVector<XlsSheet> sheets;
    QVector<XlsDefinedName> names;

    // Reads every sheet and every defined name. Throws EDatabaseError on a file
    // that is missing, not a workbook or damaged.
    static XlsWorkbook read(const QString& path);
    // Writes the workbook (through a temporary file renamed over `path`).
    void write(const QString& path) const;

    // Where the table of that name lies: a defined name first, then a sheet of
    // that name (letter case ignored). The first row holds the column names.
    struct Area {
        int sheet = -1;
        int firstRow = 0, lastRow = -1, firstCol = 0, lastCol = -1;
    };
    Area tableArea(const QString& table) const; // throws naming the table
};

// The BIFF8 "Workbook" stream of a workbook, without its OLE2 container.
QByteArray xlsWorkbookStream(const XlsWorkbook& book);
// Wraps a stream into an OLE2 compound file named `path`.
void writeOle2Workbook(const QString& path, const QByteArray& stream);

// libgsf once per process, its warnings about damaged files silenced (we raise our own).
void initGsf();

// Excel's serial day numbers (1900 date system) and back.
double xlsSerialOf(const QDateTime& dt);

} // namespace pay
