#pragma once
// Excel 97-2003 workbooks: read by our own reader of the OLE2 compound file and
// its BIFF8 records (every worksheet and defined name), written as BIFF8
// records inside an OLE2 compound file made with libgsf. The file is read or
// written once, so n rows cost O(n): a workbook is held in memory whole, or (a
// table an import reads front to back) read as a stream a row at a time.
#include "ExchangeValue.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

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

// A workbook as read, its cells kept compact (12 bytes each, no variant) until
// one is asked for: what the import reads row by row. XlsWorkbook::read gives
// the same cells as variants.
#pragma pack(push, 4)
struct XlsCell {
    enum Kind : quint8 { Number = 0, Date = 1, Text = 2 };
    union {
        double number;     // Number and Date (a serial day): the value
        quint64 textIndex; // Text: the index of its characters
    };
    quint32 key; // row << 16 | column << 8 | kind

    quint32 position() const { return key >> 8; } // row << 8 | column
    int row() const { return int(key >> 16); }
    int column() const { return int((key >> 8) & 0xFF); }
    Kind kind() const { return Kind(key & 0xFF); }
    quint32 text() const { return quint32(textIndex); }
};
#pragma pack(pop)
static_assert(sizeof(XlsCell) == 12, "a cell in 12 bytes");

class XlsCellBook {
public:
    struct Sheet {
        QString name;
        std::vector<XlsCell> cells;    // by row, then column; empty cells are not kept
        std::vector<quint32> rowStart; // row r's cells: [rowStart[r], rowStart[r + 1])
        int columns = 0;               // one past the last column holding a cell

        int rowCount() const { return rowStart.empty() ? 0 : int(rowStart.size()) - 1; }
        const XlsCell* find(int row, int column) const;
        // Row r's cells: [b, e), empty past the last row.
        void rowCells(int r, const XlsCell*& b, const XlsCell*& e) const
        {
            if (unsigned(r) >= unsigned(rowCount())) {
                b = e = nullptr;
                return;
            }
            b = cells.data() + rowStart[size_t(r)];
            e = cells.data() + rowStart[size_t(r) + 1];
        }
    };
    QVector<Sheet> sheets; // the worksheets, in the workbook's order
    QVector<XlsDefinedName> names;

    // Throws EDatabaseError naming `path` on a file that is missing, not a
    // BIFF8 workbook or damaged.
    static XlsCellBook read(const QString& path);
    // The same from the file's bytes; `path` names it in errors.
    static XlsCellBook parse(const uchar* data, qint64 size, const QString& path);

    // A cell's value: double, QString, or QDateTime for numbers in a date format
    // (a serial day outside the years 1900 to 9999 stays the number: xlsSerialIsDay).
    QVariant value(const XlsCell& c) const { return c.kind() == XlsCell::Number ? QVariant(c.number) : otherValue(c); }
    QVariant value(int sheet, int row, int column) const;
    // A cell (nullptr: an empty one) as the typed reads of the exchange data
    // set take it: the same as from value(), without the variant.
    ExchangeNumber number(const XlsCell* c) const;
    bool readText(const XlsCell* c, QString& out) const;
    QString text(quint32 index) const;
    XlsWorkbook toWorkbook() const;
    XlsWorkbook::Area tableArea(const QString& table) const; // as XlsWorkbook::tableArea

    bool date1904 = false;
    std::vector<char16_t> chars;     // every text's characters, one after the other
    std::vector<quint32> textStart;  // text i: [textStart[i], textStart[i + 1])

private:
    QVariant otherValue(const XlsCell& c) const;

    mutable std::vector<QString> m_texts; // made on first use
    mutable QHash<double, QVariant> m_days;
    // The last date asked for (a column often holds one); none at first: NaN
    // equals no day (a starting -1 read a date cell of -1 as empty).
    mutable double m_lastDay = std::numeric_limits<double>::quiet_NaN();
    mutable QVariant m_lastDayValue;
};

// One table of a workbook read as a stream, row after row, as an import reads
// it: at open only the container, the globals (the shared strings measured, not
// decoded) and the table's first row are read; each row's records are decoded
// when the reading reaches it, into one row of cells kept for the table's
// columns. What it gives is what XlsCellBook gives for the same cells. A table
// it cannot serve so (a table not named by a defined name, a worksheet after
// the table's, cells of a row coming after a later row's, a move back other
// than to the first row) is left to XlsCellBook: open() gives nullptr, or
// seek() and rowsKnown() say so.
class XlsTableStream {
public:
    ~XlsTableStream();
    // Throws as XlsCellBook::read on a file that is missing or damaged.
    static std::unique_ptr<XlsTableStream> open(const QString& path, const QString& table);
    // The same from bytes in memory, which must outlive the stream.
    static std::unique_ptr<XlsTableStream> parse(const uchar* data, qint64 size, const QString& table,
                                                 const QString& path);

    const XlsWorkbook::Area& area() const; // firstRow: the row of the column names
    int width() const { return m_width; }
    // The value in the first row (the column names), column 0 being the area's first.
    QVariant headValue(int col);
    // The table's rows known so far, as ExchangeTableData::rowsKnown (row 0 being
    // the one below the names); -1 where the stream cannot tell (read it whole).
    int rowsKnown(int row);
    // Moves to table row `row`: forward, or back to row 0, which reads the
    // records again (throwing when the file changed meanwhile). False where
    // the stream cannot go there: read the table whole.
    bool seek(int row) { return row == m_row || seekFurther(row); }
    // The current row's cells, column 0 being the area's first (0 <= col < width()).
    QVariant value(int col) const;
    ExchangeNumber number(int col) const;
    // False, `out` left half-written, where a column lies outside the table.
    bool numbers(const int* cols, int count, ExchangeNumber* out) const;
    bool readText(int col, QString& out) const;
    // readText() of several columns into out[i], each buffer reused where it
    // can be (a null reads as empty); false, `out` half-written, where a
    // column lies outside the table.
    bool readTexts(const int* cols, int count, QString* out) const;
    // Whether the reading met a cell of a row it had passed: the rows read so
    // far may have read other values than the workbook holds.
    bool late() const;
    // Throws EDatabaseError when the file is no longer what was opened (its
    // size or time changed): rows read so far came from what it was.
    void checkUnchanged() const;

    // Whether runs of numbers are taken four records at a time where the
    // processor can (the default); tests turn it off to check the other way.
    static void setNumberBlocks(bool on);

    struct Impl;

private:
    explicit XlsTableStream(std::unique_ptr<Impl> d);
    bool seekSheetRow(int row);
    bool seekFurther(int row);
    std::unique_ptr<Impl> d;
    int m_width = 0;
    int m_row = -1; // the table row seek() went to, while the reading stays there
};

// Whether a serial number in a date format reads as a date (the years 1900 to
// 9999); any other stays the number it is.
inline bool xlsSerialIsDay(double serial)
{
    return serial >= 0 && serial <= 2958466; // false for NaN
}

// A workbook's numbers are binary doubles: each is given as the Double it is
// (finding whole cents in it would cost a division a value).
inline ExchangeNumber XlsCellBook::number(const XlsCell* c) const
{
    if (c == nullptr)
        return ExchangeNumber();
    const double d = c->number;
    if (c->kind() == XlsCell::Number || (c->kind() == XlsCell::Date && !xlsSerialIsDay(d)))
        return ExchangeNumber::ofDouble(d);
    return ExchangeNumber{ExchangeNumber::NotNumber};
}

// The cell at `column` is at most `column` places into its row (the columns
// only grow), fewer by the empty cells before it: a few steps back from there.
inline const XlsCell* XlsCellBook::Sheet::find(int row, int column) const
{
    if (unsigned(row) >= unsigned(rowCount()) || unsigned(column) > 255)
        return nullptr;
    const XlsCell* b = cells.data() + rowStart[size_t(row)];
    const qsizetype n = qsizetype(rowStart[size_t(row) + 1] - rowStart[size_t(row)]);
    const quint32 key = quint32(row) << 8 | quint32(column);
    qsizetype i = std::min<qsizetype>(column, n - 1);
    if (i < 0)
        return nullptr;
    for (int steps = 0; b[i].position() > key; ++steps) {
        if (i == 0)
            return nullptr;
        if (steps == 8) { // a sparse row
            const XlsCell* it =
                std::lower_bound(b, b + i, key, [](const XlsCell& c, quint32 k) { return c.position() < k; });
            return it->position() == key ? it : nullptr;
        }
        --i;
    }
    return b[i].position() == key ? b + i : nullptr;
}


// Rows an export adds below the table of one sheet, taken as they come and
// kept compact (a tag and 4 or 8 bytes a cell, no variant; a text goes into the
// shared string table at once), written out with the rest of the workbook by
// writeXlsWorkbook. What the file holds is what the same values put into the
// sheet's rows would give.
class XlsAppendedRows {
public:
    // Rows go to `sheet` from `firstRow` on, the value i of a row into column
    // columns[i] (the last value wins where a column is named twice); `width`
    // is the table's width, which the sheet's dimensions cover. No cell of the
    // book may lie at or below firstRow on that sheet.
    XlsAppendedRows(const XlsWorkbook& book, int sheet, int firstRow, int width, const QVector<int>& columns);
    ~XlsAppendedRows();
    XlsAppendedRows(const XlsAppendedRows&) = delete;
    XlsAppendedRows& operator=(const XlsAppendedRows&) = delete;

    // One row. Value i is numbers[i] where kind[i] is 1, texts[i] where it is 2,
    // cents[i] / 100 where it is 3, else values[i] (a value of XlsSheet's cells;
    // a QDate is a date). Throws EDatabaseError on a value a workbook cannot
    // hold (the row is then not added) and when the sheet is full.
    void append(const QVariant* values, const double* numbers, const QString* texts, const qint64* cents,
                const char* kind);
    int sheet() const;
    int rowCount() const;

    struct Data;

private:
    std::unique_ptr<Data> d;
    friend class XlsStreamBuilder;
};

// The BIFF8 "Workbook" stream of a workbook (with rows added below one of its
// sheets), without its OLE2 container.
QByteArray xlsWorkbookStream(const XlsWorkbook& book, const XlsAppendedRows* rows = nullptr);
// The same written into an OLE2 compound file, in large blocks, through a
// temporary file in the target's folder renamed over `path`.
void writeXlsWorkbook(const QString& path, const XlsWorkbook& book, const XlsAppendedRows* rows = nullptr);
// Wraps a stream into an OLE2 compound file named `path`.
void writeOle2Workbook(const QString& path, const QByteArray& stream);

// libgsf once per process, its warnings about damaged files silenced (we raise our own).
void initGsf();

// Excel's serial day numbers (1900 date system) and back.
double xlsSerialOf(const QDateTime& dt);

} // namespace pay
