// A workbook's table read as a stream, row by row (what an import reads),
// against the whole workbook as XlsCellBook reads it: the same names, rows and
// values through every typed read, on every fixture and on workbooks made
// record by record; what the stream cannot serve is read whole, and a damaged
// record met late is refused when the reading reaches it.
#include "BiffBuilder.h"
#include "EngineFixture.h"

#include "Dbf.h"
#include "Errors.h"
#include "ExchangeConnection.h"
#include "FuzzTargets.h"
#include "Xls.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <vector>

using namespace pay;
using enginetest::Biff;
using enginetest::fixture;
using enginetest::u;

namespace {

// XFs from 15 on: General, a built-in date.
enum : quint16 { General = 15, Date = 16 };

struct SheetSpec {
    QString name;
    std::function<void(Biff&)> cells;
};

struct NameSpec {
    QString name = QStringLiteral("数据库");
    int sheet = 0; // BOUNDSHEET index
    quint16 firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
};

// The globals (XFs, one BOUNDSHEET, EXTERNSHEET entry each, the defined
// names, the SST and its CONTINUE records as given), then the sheets'
// substreams, in the order `order` gives (default: as listed).
QByteArray workbook(const std::vector<SheetSpec>& sheets, const std::vector<NameSpec>& names,
                    const std::vector<QByteArray>& sst, std::vector<int> order = {})
{
    Biff b;
    b.bof(0x0005);
    for (int i = 0; i < 15; ++i)
        b.xf(0);
    b.xf(0).xf(14);
    std::vector<int> at;
    for (const SheetSpec& s : sheets)
        at.push_back(b.boundSheet(s.name));
    b.record(0x0017, [&](Biff& r) {
        r.u16(quint16(sheets.size()));
        for (size_t i = 0; i < sheets.size(); ++i)
            r.u16(0).u16(quint16(i)).u16(quint16(i));
    });
    for (const NameSpec& n : names)
        b.record(0x0018, [&](Biff& r) {
            r.u16(0).u8(0).u8(quint8(n.name.size())).u16(11).u16(0).u16(0).u8(0).u8(0).u8(0).u8(0);
            r.u8(Biff::fitsByte(n.name) ? 0 : 1).chars(n.name, !Biff::fitsByte(n.name));
            r.u8(0x3B).u16(quint16(n.sheet)).u16(n.firstRow).u16(n.lastRow).u16(n.firstCol).u16(n.lastCol);
        });
    for (size_t i = 0; i < sst.size(); ++i)
        b.raw(i == 0 ? 0x00FC : 0x003C, sst[i]);
    b.eof();
    if (order.empty())
        for (size_t i = 0; i < sheets.size(); ++i)
            order.push_back(int(i));
    for (int i : order) {
        b.patch32(at[size_t(i)], quint32(b.pos()));
        b.bof(0x0010);
        sheets[size_t(i)].cells(b);
        b.eof();
    }
    return b.data();
}

QByteArray plainSst(const QStringList& strings)
{
    Biff r;
    r.u32(quint32(strings.size())).u32(quint32(strings.size()));
    for (const QString& s : strings)
        r.string16(s);
    return r.data();
}

const QStringList kSst{QStringLiteral("deptid"), QStringLiteral("name"), QStringLiteral("f01"), QStringLiteral("f02"),
                       u("张三"), u("李四"), QStringLiteral("A01"), QString()};

// Names in row 0 (LABELSST), then `rows` rows: a department, a name, two amounts.
void plainTable(Biff& s, int rows, int firstRow = 1)
{
    for (quint16 c = 0; c < 4; ++c)
        s.labelSst(0, c, General, c);
    for (int r = firstRow; r < firstRow + rows; ++r) {
        s.labelSst(quint16(r), 0, General, 6);
        s.labelSst(quint16(r), 1, General, 4 + r % 2);
        s.number(quint16(r), 2, General, r * 1.25);
        s.number(quint16(r), 3, General, -r);
    }
}

NameSpec area(quint16 lastRow, quint16 lastCol = 3, quint16 firstRow = 0, quint16 firstCol = 0)
{
    NameSpec n;
    n.firstRow = firstRow;
    n.lastRow = lastRow;
    n.firstCol = firstCol;
    n.lastCol = lastCol;
    return n;
}

struct StreamCase {
    const char* name;
    std::function<QByteArray()> stream;
    bool streamed;      // the table is read as a stream (else whole from the start)
    bool refused;       // the workbook is damaged
    bool late = false;  // a cell comes after a later row's: the stream gives up there
};

const StreamCase kCases[] = {
    {"numbers_and_shared_strings", [] {
         return workbook({{u("数据库"), [](Biff& s) { plainTable(s, 40); }}}, {area(40)}, {plainSst(kSst)});
     }, true, false},
    {"every_kind_of_cell", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 0);
             s.rk(1, 0, General, (123u << 2) | 2);
             s.rk(1, 1, General, (12345u << 2) | 3);
             s.rk(1, 2, Date, (45000u << 2) | 2);
             s.label(1, 3, General, u("标签"));
             s.boolErr(2, 0, General, 1, false);
             s.boolErr(2, 1, General, 7, true);
             s.blank(2, 2, General);
             s.formula(2, 3, General, Biff::numberResult(42.5));
             s.formula(3, 0, General, Biff::specialResult(0));
             s.record(0x04BC, [](Biff& r) { r.u32(0).u16(0); }); // a shared formula between the two
             s.stringResult(QStringLiteral("fromformula"));
             s.formula(3, 1, General, Biff::specialResult(1, 1));
             s.formula(3, 2, General, Biff::specialResult(2, 7));
             s.formula(3, 3, Date, Biff::numberResult(45001.25));
             s.record(0x00BD, [](Biff& r) { // MULRK over columns 0..2 of row 4
                 r.u16(4).u16(0).u16(General).u32((7u << 2) | 2).u16(Date).u32((45100u << 2) | 2);
                 r.u16(General).u32((250u << 2) | 3).u16(2);
             });
             s.record(0x00BE, [](Biff& r) { r.u16(5).u16(0).u16(General).u16(General).u16(1); }); // MULBLANK
             s.number(6, 0, Date, -1);         // a date before 1900: the number (-1 the first date asked for)
             s.number(6, 1, Date, 3.0e6);      // past 9999: the number
             s.number(6, 2, General, 1e15);    // whole, as text without a point
             s.number(6, 3, General, 0.1);
             s.labelSst(7, 0, General, 7);     // an empty text is an empty cell
             s.label(7, 1, General, QString());
             s.number(7, 2, General, 2);
         }}}, {area(20)}, {plainSst(kSst)});
     }, true, false},
    {"area_inside_the_sheet", [] {
         // The table is C3:E7; cells around it, above the names and below the last row.
         return workbook({{QStringLiteral("S"), [](Biff& s) {
             s.number(0, 0, General, 99).number(1, 4, General, 98);
             s.labelSst(2, 1, General, 6).labelSst(2, 2, General, 0).labelSst(2, 3, General, 1).labelSst(2, 4, General, 2);
             for (quint16 r = 3; r < 12; ++r) {
                 s.number(r, 0, General, r).number(r, 2, General, r + 0.5).number(r, 5, General, -r);
                 if (r == 4)
                     s.number(4, 3, General, 7);
                 if (r == 6)
                     s.labelSst(6, 4, General, 5);
             }
         }}}, {area(6, 4, 2, 2)}, {plainSst(kSst)});
     }, true, false},
    {"empty_rows_between_and_after", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 2);
             s.number(5, 2, General, 5);
             s.blank(6, 0, General);
             s.number(9, 7, General, 9); // outside the columns
             s.number(12, 1, General, 12);
             s.blank(14, 1, General);   // a blank row at the end is no row
             s.number(30, 0, General, 1); // below the area
         }}}, {area(20)}, {plainSst(kSst)});
     }, true, false},
    {"cells_out_of_order_inside_a_row", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 0);
             s.number(1, 3, General, 3).number(1, 1, General, 1).number(1, 3, General, 4); // the last wins
             s.labelSst(1, 0, General, 4).number(1, 0, General, 2);
             s.number(2, 2, General, 1).labelSst(2, 2, General, 7); // an empty text does not replace it
         }}}, {area(10)}, {plainSst(kSst)});
     }, true, false},
    {"a_cell_after_a_later_rows", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 5);
             s.number(2, 3, General, 1000); // row 2 again, after row 5
             s.number(6, 0, General, 6);
         }}}, {area(10)}, {plainSst(kSst)});
     }, true, false, true},
    {"names_row_after_the_rows", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             s.number(1, 0, General, 1).number(2, 1, General, 2);
             for (quint16 c = 0; c < 4; ++c)
                 s.labelSst(0, c, General, c);
         }}}, {area(10)}, {plainSst(kSst)});
     }, true, false, true},
    {"strings_across_continue", [] {
         Biff sst;
         sst.u32(6).u32(6);
         sst.string16(QStringLiteral("deptid")).string16(QStringLiteral("name"));
         sst.u16(6).u8(0).chars(QStringLiteral("abc"), false); // "abc" + "数据库" in the next record
         Biff c1;
         c1.u8(1).chars(u("数据库"), true);
         c1.u16(2).u8(0x08).u16(2).chars(QStringLiteral("rt"), false).u32(0x00010000); // rich: 2 runs, 1 here
         Biff c2;
         c2.u32(0x00020001);
         c2.u16(3).u8(0x04).u32(5).chars(QStringLiteral("ext"), false).u8(1).u8(2); // far east: 5 bytes, 2 here
         Biff c3;
         c3.u8(3).u8(4).u8(5).u16(0).u8(0); // their rest, then an empty string
         return workbook({{u("数据库"), [](Biff& s) {
             s.labelSst(0, 0, General, 0).labelSst(0, 1, General, 1);
             for (quint16 r = 1; r < 5; ++r)
                 s.labelSst(r, 0, General, 2 + r % 4).labelSst(r, 1, General, 2 + (r + 1) % 4);
         }}}, {area(10, 1)}, {sst.data(), c1.data(), c2.data(), c3.data()});
     }, true, false},
    {"dimensions_that_say_less", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             s.dimensions(2, 2);
             plainTable(s, 6);
         }}}, {area(10)}, {plainSst(kSst)});
     }, true, false},
    {"chart_inside_the_sheet", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 2);
             s.bof(0x0020).number(1, 0, General, 77).eof(); // not cells of the sheet
             s.number(3, 2, General, 3);
         }}}, {area(10)}, {plainSst(kSst)});
     }, true, false},
    {"names_only", [] {
         return workbook({{u("数据库"), [](Biff& s) { plainTable(s, 0); }}}, {area(10)}, {plainSst(kSst)});
     }, true, false},
    {"table_sheet_last", [] {
         NameSpec n = area(10);
         n.sheet = 1;
         return workbook({{QStringLiteral("other"), [](Biff& s) { s.number(0, 0, General, 1).labelSst(3, 3, General, 5); }},
                          {u("数据库"), [](Biff& s) { plainTable(s, 3); }}},
                         {n}, {plainSst(kSst)});
     }, true, false},
    {"table_sheet_first", [] {
         return workbook({{u("数据库"), [](Biff& s) { plainTable(s, 3); }},
                          {QStringLiteral("other"), [](Biff& s) { s.number(0, 0, General, 1); }}},
                         {area(10)}, {plainSst(kSst)});
     }, false, false},
    {"table_by_sheet_name_only", [] {
         return workbook({{u("数据库"), [](Biff& s) { plainTable(s, 3); }}}, {}, {plainSst(kSst)});
     }, false, false},
    {"damaged_record_after_the_rows", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 30);
             s.number(40, 256, General, 1); // a column past BIFF8's
         }}}, {area(20)}, {plainSst(kSst)});
     }, true, true},
    {"damaged_record_in_a_row", [] {
         return workbook({{u("数据库"), [](Biff& s) {
             plainTable(s, 10);
             s.labelSst(11, 0, General, 200); // past the table of strings
         }}}, {area(20)}, {plainSst(kSst)});
     }, true, true},
    {"damaged_other_sheet", [] {
         NameSpec n = area(10);
         n.sheet = 1;
         return workbook({{QStringLiteral("other"), [](Biff& s) { s.number(0, 0, 40, 1); }}, // XF past the table
                          {u("数据库"), [](Biff& s) { plainTable(s, 3); }}},
                         {n}, {plainSst(kSst)});
     }, false, true},
    {"sheet_without_eof", [] {
         Biff b;
         b.bof(0x0005);
         for (int i = 0; i < 17; ++i)
             b.xf(0);
         const int at = b.boundSheet(u("数据库"));
         b.record(0x0017, [](Biff& r) { r.u16(1).u16(0).u16(0).u16(0); });
         b.record(0x0018, [](Biff& r) {
             r.u16(0).u8(0).u8(3).u16(11).u16(0).u16(0).u8(0).u8(0).u8(0).u8(0).u8(1).chars(u("数据库"), true);
             r.u8(0x3B).u16(0).u16(0).u16(10).u16(0).u16(3);
         });
         b.raw(0x00FC, plainSst(kSst)).eof();
         b.patch32(at, quint32(b.pos()));
         b.bof(0x0010);
         plainTable(b, 5);
         return b.data();
     }, true, true},
};

QString writeCase(const QTemporaryDir& dir, const StreamCase& c)
{
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".xls"));
    writeOle2Workbook(path, c.stream());
    return path;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class XlsStreamBooks : public ::testing::TestWithParam<StreamCase> {};

// The stream against the whole workbook, value by value in two passes.
TEST_P(XlsStreamBooks, ReadAsTheWholeWorkbook)
{
    const StreamCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = writeCase(dir, c);
    const QByteArray b = bytesOf(path);
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
    EXPECT_EQ(compareXlsStream(p, size_t(b.size()), u("数据库")).toStdString(), "");
    EXPECT_EQ(fuzzXls(p, size_t(b.size())), 0);
    std::unique_ptr<XlsTableStream> st;
    try {
        st = XlsTableStream::open(path, u("数据库"));
    } catch (const EDatabaseError&) {
        EXPECT_TRUE(c.refused);
        return;
    }
    EXPECT_EQ(st != nullptr, c.streamed);
}

// Through the data set, as the import reads: the rows read front to back twice
// give what the whole workbook gives (recordCount() reads it whole first); a
// damaged record is refused at open or when the reading reaches it.
TEST_P(XlsStreamBooks, DataSetReadsWhatTheWholeWorkbookHolds)
{
    const StreamCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = writeCase(dir, c);
    const QString conn = QStringLiteral("DSN=Excel Files;DBQ=%1;DriverId=790;").arg(path);
    auto rowsOf = [&](ExchangeDataSet& q, bool whole, int passes, bool* again) {
        QStringList out;
        q.setConnectionString(conn);
        q.setSql({QStringLiteral("select * from \"数据库\"")});
        q.open();
        if (whole)
            out << QString::number(q.recordCount());
        out << q.fieldNames().join(QLatin1Char('|'));
        const int n = q.fieldNames().size();
        std::vector<int> cols(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            cols[static_cast<size_t>(i)] = i;
        std::vector<ExchangeNumber> nums(static_cast<size_t>(n));
        std::vector<int> back(cols.rbegin(), cols.rend());
        std::vector<QString> texts(static_cast<size_t>(n)); // kept from row to row, as the import keeps its buffers
        for (int pass = 0; pass < passes; ++pass) {
            for (q.first(); !q.eof(); q.next()) {
                QString row;
                q.numbers(cols.data(), n, nums.data());
                q.readTexts(back.data(), n, texts.data());
                for (int i = 0; i < n; ++i) {
                    QString t;
                    const bool has = q.readText(i, t);
                    const QVariant v = q.value(i);
                    const ExchangeNumber x = q.number(i);
                    row += QStringLiteral("%1:%2:%3:%4:%5:%6:%7:%8|")
                               .arg(v.typeName() ? v.typeName() : "-")
                               .arg(exchangeValueText(v))
                               .arg(has)
                               .arg(t)
                               .arg(texts[size_t(n - 1 - i)] == t)
                               .arg(int(x.kind))
                               .arg(x.number, 0, 'g', 17)
                               .arg(int(nums[size_t(i)].kind) * 10 + (nums[size_t(i)].number == x.number || x.number != x.number));
                }
                out << row;
            }
            if (again)
                again[pass] = q.rowsReadAgain();
        }
        return out;
    };
    QStringList whole, streamed;
    bool wholeRefused = false, streamRefused = false;
    try {
        ExchangeDataSet q;
        whole = rowsOf(q, true, 1, nullptr);
        whole.removeFirst(); // the count
    } catch (const EDatabaseError&) {
        wholeRefused = true;
    }
    bool again[3] = {};
    try {
        ExchangeDataSet q;
        streamed = rowsOf(q, false, 3, again);
    } catch (const EDatabaseError& e) {
        streamRefused = true;
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
    EXPECT_EQ(wholeRefused, c.refused);
    EXPECT_EQ(streamRefused, c.refused);
    if (c.refused)
        return;
    // Three passes of the same rows; a stream that met a late cell says so
    // after the pass that met it, and the passes after it read the workbook.
    ASSERT_EQ(streamed.size(), 1 + 3 * (whole.size() - 1));
    EXPECT_EQ(again[0], c.late);
    EXPECT_FALSE(again[1]);
    EXPECT_FALSE(again[2]);
    for (int pass = c.late ? 1 : 0; pass < 3; ++pass) {
        EXPECT_EQ(streamed.mid(1 + pass * (whole.size() - 1), whole.size() - 1), whole.mid(1)) << pass;
    }
    if (!c.late) {
        EXPECT_EQ(streamed.first(), whole.first());
    }
}

INSTANTIATE_TEST_SUITE_P(Books, XlsStreamBooks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every workbook fixture, for each of its tables (every defined name and sheet).
TEST(XlsStream, EveryFixtureReadsAsTheWholeWorkbook)
{
    QDirIterator it(QStringLiteral(PAY_SOURCE_DIR "/tests/exchange/engine/fixtures"), {QStringLiteral("*.xls")},
                    QDir::Files, QDirIterator::Subdirectories);
    int files = 0, streamed = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray b = bytesOf(path);
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
        QStringList tables{u("数据库")};
        try {
            const XlsCellBook book = XlsCellBook::parse(p, b.size(), path);
            for (const XlsDefinedName& n : book.names)
                tables << n.name;
            for (const XlsCellBook::Sheet& s : book.sheets)
                tables << s.name;
        } catch (const EDatabaseError&) {
        }
        for (const QString& t : tables) {
            EXPECT_EQ(compareXlsStream(p, size_t(b.size()), t).toStdString(), "") << path.toStdString() << " " << t.toStdString();
            try {
                streamed += XlsTableStream::parse(p, b.size(), t, path) != nullptr;
            } catch (const EDatabaseError&) {
            }
        }
        ++files;
    }
    EXPECT_GE(files, 10);
    EXPECT_GE(streamed, 5); // the seeds of the stream under fixtures/stream
}

// A date cell before 1900 reads as its number, also when it is the first
// date asked for and holds -1 (once read as empty, both wholly and as a stream).
TEST(XlsStream, ADateCellOfMinusOneIsTheNumber)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.xls"));
    writeOle2Workbook(path, workbook({{u("数据库"), [](Biff& s) {
                                         plainTable(s, 0);
                                         s.number(1, 0, Date, -1).number(1, 1, Date, -1);
                                     }}},
                                     {area(5)}, {plainSst(kSst)}));
    EXPECT_EQ(XlsWorkbook::read(path).sheets[0].rows[1].value(0), QVariant(-1.0));
    ExchangeDataSet q;
    q.setConnectionString(QStringLiteral("DSN=Excel Files;DBQ=%1;DriverId=790;").arg(path));
    q.setSql({QStringLiteral("select * from \"数据库\"")});
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.value(0), QVariant(-1.0));
    EXPECT_EQ(q.value(1), QVariant(-1.0));
    EXPECT_EQ(q.recordCount(), 1); // now the workbook read whole
    EXPECT_EQ(q.value(0), QVariant(-1.0));
}

// Texts as the import reads them: whole numbers of every digit count and sign
// (a staff id), shared strings of every short length, compressed (one byte a
// character, above 0x7F too) and UTF-16, each read by readText() and by
// readTexts() into buffers that held a longer, a shorter or the same length
// before, and each as exchangeValueText() gives its value.
TEST(XlsStream, TextsOfEveryLengthReadAsTheirValues)
{
    QStringList strings{QStringLiteral("t")};
    for (int n = 1; n <= 40; ++n) {
        QString ascii, latin, wide;
        for (int k = 0; k < n; ++k) {
            ascii += QChar(u'a' + (n + k) % 26);
            latin += QChar(0xA0 + (n * 7 + k) % 0x60);
            wide += QChar(0x4E00 + n * 37 + k);
        }
        strings << ascii << latin << wide;
    }
    const std::vector<double> numbers{0, 1, 9, 10, 99, 100, 999, 1000, 12345, 100000, 999999, 4294967295.0,
                                      4294967296.0, 123456789012.0, 8999999999999999.0, -1, -10, -99, -100,
                                      -4294967296.0, -8999999999999999.0, 1e15, -0.0};
    const int rows = int(std::max<size_t>(numbers.size(), size_t(strings.size() - 1)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.xls"));
    writeOle2Workbook(path, workbook({{u("数据库"), [&](Biff& s) {
                                         s.labelSst(0, 0, General, 0).labelSst(0, 1, General, 0).labelSst(0, 2, General, 0);
                                         for (int r = 0; r < rows; ++r) {
                                             const quint16 row = quint16(r + 1);
                                             s.number(row, 0, General, numbers[size_t(r) % numbers.size()]);
                                             s.labelSst(row, 1, General, quint32(1 + r % (strings.size() - 1)));
                                             s.labelSst(row, 2, General, quint32(strings.size() - 1 - r % (strings.size() - 1)));
                                         }
                                     }}},
                                     {area(quint16(rows), 2)}, {plainSst(strings)}));
    const QByteArray b = bytesOf(path);
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
    EXPECT_EQ(compareXlsStream(p, size_t(b.size()), u("数据库")).toStdString(), "");
    std::unique_ptr<XlsTableStream> st = XlsTableStream::open(path, u("数据库"));
    ASSERT_NE(st, nullptr);
    const XlsCellBook book = XlsCellBook::read(path);
    const int cols[] = {2, 0, 1, 2};
    QString many[4], one;
    int checked = 0;
    for (int r = 0; r < rows; ++r) {
        ASSERT_TRUE(st->seek(r));
        if (r % 3 == 1)
            many[0] = QStringLiteral("a longer text than any of the table's shorter ones");
        ASSERT_TRUE(st->readTexts(cols, 4, many));
        for (int i = 0; i < 4; ++i) {
            const int c = cols[i];
            const QString want = exchangeValueText(book.value(0, r + 1, c));
            ASSERT_TRUE(st->readText(c, one));
            EXPECT_EQ(one, want) << r << " " << c;
            EXPECT_EQ(many[i], want) << r << " " << c;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 4 * rows);
    EXPECT_FALSE(st->readTexts(std::vector<int>{0, 3}.data(), 2, many)); // a column outside the table
}

// A workbook as our export writes it: one sheet "数据库" of `rows` (the column
// names first) and the defined name of the same name over all of them.
void writeTable(const QString& path, const QVector<QVector<QVariant>>& rows)
{
    XlsWorkbook book;
    XlsSheet sh;
    sh.name = u("数据库");
    sh.rows = rows;
    book.sheets.push_back(sh);
    book.names.push_back({u("数据库"), 0, 0, quint16(rows.size() - 1), 0, quint16(rows.front().size() - 1)});
    book.write(path);
}

// Our own export of a few hundred rows (the shape an import reads) is read as a
// stream and gives the whole workbook's values.
TEST(XlsStream, OurExportIsReadAsAStream)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pay.xls"));
    QVector<QVector<QVariant>> rows{{QStringLiteral("deptid"), QStringLiteral("bh"), QStringLiteral("name"),
                                    QStringLiteral("f01"), QStringLiteral("f02")}};
    for (int r = 0; r < 300; ++r)
        rows.push_back({QStringLiteral("D%1").arg(r % 7), double(1000 + r), u("职工%1").arg(r),
                        r % 5 == 0 ? QVariant() : QVariant(r * 0.01), QVariant(QDate(2024, 1 + r % 12, 1))});
    writeTable(path, rows);
    const QByteArray b = bytesOf(path);
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
    EXPECT_EQ(compareXlsStream(p, size_t(b.size()), u("数据库")).toStdString(), "");
    EXPECT_NE(XlsTableStream::open(path, u("数据库")), nullptr);
}

// A workbook changed on disk between the two passes of an import is refused at
// the second pass's first row, not read half old and half new.
TEST(XlsStream, AWorkbookChangedBetweenPassesIsRefused)
{
    QTemporaryDir dir;
    const QString path = writeCase(dir, kCases[0]);
    ExchangeDataSet q;
    q.setConnectionString(QStringLiteral("DSN=Excel Files;DBQ=%1;DriverId=790;").arg(path));
    q.setSql({QStringLiteral("select * from \"数据库\"")});
    q.open();
    int rows = 0;
    for (q.first(); !q.eof(); q.next())
        rows += q.number(2).kind == ExchangeNumber::Double;
    EXPECT_EQ(rows, 40);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(512, '\0'));
    }
    q.first();
    try {
        q.number(2);
        FAIL() << "read a changed file";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
}

// numbers() of every run of consecutive columns (as the import asks for its
// amounts) gives what number() gives column by column, and writes nothing past
// the run: rows of numbers only, and rows with a text, a date, an empty cell or
// a negative zero among them at every column in turn.
TEST(XlsStream, NumbersOfConsecutiveColumnsAreEachColumnsNumber)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pay.xls"));
    const int kWidth = 40;
    QVector<QVector<QVariant>> rows(1);
    for (int c = 0; c < kWidth; ++c)
        rows[0] << QStringLiteral("f%1").arg(c + 1, 2, 10, QLatin1Char('0'));
    const int kRows = 3 + 4 * kWidth;
    for (int r = 0; r < kRows; ++r) {
        QVector<QVariant> row;
        for (int c = 0; c < kWidth; ++c)
            row << QVariant(r * 100.0 + c + 0.25 * (c % 3));
        if (r >= 3) { // one odd cell a row, of each kind at each column in turn
            const int at = (r - 3) % kWidth;
            switch ((r - 3) / kWidth) {
            case 0: row[at] = u("文本"); break;
            case 1: row[at] = QDate(2024, 5, 31); break;
            case 2: row[at] = QVariant(); break;
            default: row[at] = -0.0; break;
            }
        }
        rows.push_back(row);
    }
    writeTable(path, rows);

    auto st = XlsTableStream::open(path, u("数据库"));
    ASSERT_NE(st, nullptr);
    std::vector<int> cols(kWidth);
    std::vector<ExchangeNumber> got(kWidth + 1);
    int differs = 0;
    for (int r = 0; r < kRows; ++r) {
        ASSERT_TRUE(st->seek(r));
        for (int first = 0; first < kWidth; ++first)
            for (int n = 1; first + n <= kWidth; ++n) {
                for (int i = 0; i < n; ++i)
                    cols[size_t(i)] = first + i;
                got[size_t(n)].kind = ExchangeNumber::NotNumber; // past the end: left alone
                ASSERT_TRUE(st->numbers(cols.data(), n, got.data()));
                for (int i = 0; i < n; ++i) {
                    const ExchangeNumber want = st->number(first + i);
                    const ExchangeNumber& g = got[size_t(i)];
                    if (g.kind != want.kind || g.cents != want.cents
                        || std::bit_cast<quint64>(g.number) != std::bit_cast<quint64>(want.number))
                        if (++differs < 5)
                            ADD_FAILURE() << "row " << r << " columns " << first << "+" << n << ": column " << first + i
                                          << " reads kind " << int(g.kind) << " " << g.number << ", not " << int(want.kind)
                                          << " " << want.number;
                }
                EXPECT_EQ(got[size_t(n)].kind, ExchangeNumber::NotNumber);
            }
    }
    EXPECT_EQ(differs, 0);
    // The rows of numbers only were read as numbers (back to the first row).
    ASSERT_TRUE(st->seek(0));
    for (int i = 0; i < kWidth; ++i)
        cols[size_t(i)] = i;
    ASSERT_TRUE(st->numbers(cols.data(), kWidth, got.data()));
    for (int i = 0; i < kWidth; ++i)
        EXPECT_EQ(got[size_t(i)].number, i + 0.25 * (i % 3)) << i;
}

// Runs of NUMBER records are taken four at a time where the processor can, and
// one by one otherwise: either way the stream gives what the whole workbook
// gives. The rows break the runs everywhere a run can break: another format
// (a date) or kind (a text, an empty cell) at each column in turn, runs that
// start at every column and end at the row's end, rows of fewer columns than
// four, an import's rows of 30 amounts after four texts, and a table whose
// columns begin inside a run (its only cells in a row are the run's last two,
// or its last alone) or end inside one (its only cells are the run's first
// two, or its first alone).
TEST(XlsStream, RunsOfNumbersReadTheSameFourAtATimeAndOneByOne)
{
    QTemporaryDir dir;
    struct Book {
        const char* what;
        QVector<QVector<QVariant>> rows;
        quint16 firstCol = 0, lastCol = 0; // the defined name's columns, when not all of them
    };
    std::vector<Book> books;
    {
        Book b{"odd cells at every column", {{}}};
        for (int c = 0; c < 23; ++c)
            b.rows[0] << QStringLiteral("f%1").arg(c);
        for (int r = 0; r < 4 * 23; ++r) {
            QVector<QVariant> row;
            for (int c = 0; c < 23; ++c)
                row << QVariant(r + c * 0.01);
            const QVariant odd[] = {QVariant(QDate(2024, 5, 31)), QVariant(u("文本")), QVariant(), QVariant(-0.0)};
            row[r % 23] = odd[r / 23];
            b.rows.push_back(row);
        }
        books.push_back(b);
    }
    {
        Book b{"runs starting at every column", {{}}};
        for (int c = 0; c < 12; ++c)
            b.rows[0] << QStringLiteral("f%1").arg(c);
        for (int r = 0; r < 12; ++r) {
            QVector<QVariant> row(12);
            for (int c = r; c < 12; ++c)
                row[c] = 1.5 * (r + 1) + c;
            b.rows.push_back(row);
        }
        books.push_back(b);
    }
    {
        Book b{"narrow rows", {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}}};
        for (int r = 0; r < 20; ++r)
            b.rows.push_back({r * 1.25, r * 2.5, r * 3.75});
        books.push_back(b);
    }
    {
        Book b{"an import's rows", {{QStringLiteral("deptid"), QStringLiteral("bh"), QStringLiteral("staid"), QStringLiteral("name")}}};
        for (int c = 1; c <= 30; ++c)
            b.rows[0] << QStringLiteral("f%1").arg(c, 2, 10, QLatin1Char('0'));
        for (int r = 0; r < 200; ++r) {
            QVector<QVariant> row{QStringLiteral("0102"), QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0')), double(r),
                                  u("职工%1").arg(r)};
            for (int c = 1; c <= 30; ++c)
                row << QVariant(r % 7 == c % 7 ? 0.0 : r * 10.0 + c + 0.01 * c);
            b.rows.push_back(row);
        }
        books.push_back(b);
    }
    {
        // The first of five numbers is read alone, the other four as one run.
        Book b{"a table's columns beginning inside a run",
               {{QVariant(), QVariant(), QVariant(), QStringLiteral("d"), QStringLiteral("e")}}, 3, 4};
        for (int r = 0; r < 20; ++r)
            b.rows.push_back({r + 0.5, r + 1.5, r + 2.5, r + 3.5, r + 4.5});
        books.push_back(b);
    }
    {
        // The run of four begins in the table's columns and goes on past them;
        // some rows have no other cell, the last ones too.
        Book b{"a table's columns ending inside a run",
               {{QVariant(), QVariant(), QStringLiteral("c"), QStringLiteral("d")}}, 2, 3};
        for (int r = 0; r < 20; ++r) {
            QVector<QVariant> row{QVariant(), r + 1.5, r + 2.5, r + 3.5, r + 4.5, r + 5.5};
            if (r % 3 == 0)
                row[0] = r + 0.5;
            b.rows.push_back(row);
        }
        books.push_back(b);
    }
    {
        // The run's last column is the table's first, and the next run's first
        // the last of a table of one column.
        Book b{"a table's first column the run's last", {{QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("e"), QStringLiteral("f")}}, 4, 5};
        for (int r = 0; r < 20; ++r)
            b.rows.push_back({r + 0.5, r + 1.5, r + 2.5, r + 3.5, r + 4.5});
        books.push_back(b);
        Book one{"a table of one column, the run's first", {{QVariant(), QVariant(), QStringLiteral("c")}}, 2, 2};
        for (int r = 0; r < 20; ++r)
            one.rows.push_back({QVariant(), r + 1.5, r + 2.5, r + 3.5, r + 4.5, r + 5.5});
        books.push_back(one);
    }
    for (const Book& b : books) {
        const QString path = dir.filePath(QStringLiteral("runs.xls"));
        if (b.lastCol == 0) {
            writeTable(path, b.rows);
        } else {
            XlsWorkbook book;
            XlsSheet sh;
            sh.name = u("数据库");
            sh.rows = b.rows;
            book.sheets.push_back(sh);
            book.names.push_back({u("数据库"), 0, 0, quint16(b.rows.size() - 1), b.firstCol, b.lastCol});
            book.write(path);
        }
        const QByteArray bytes = bytesOf(path);
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        for (const bool blocks : {true, false}) {
            XlsTableStream::setNumberBlocks(blocks);
            EXPECT_EQ(compareXlsStream(p, size_t(bytes.size()), u("数据库")).toStdString(), "")
                << b.what << (blocks ? ", four at a time" : ", one by one");
        }
        XlsTableStream::setNumberBlocks(true);
    }
}

// A workbook another program shortens while the import reads it: the reading
// is refused with the file named and the program goes on, whether the cut falls
// on a page's start (the pages after it are gone) or inside a page (zeros
// follow it there); the same data set reads the file again once it is whole.
TEST(XlsStream, AWorkbookShortenedWhileReadIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pay.xls"));
    QVector<QVector<QVariant>> rows{{QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01"), QStringLiteral("f02")}};
    const int kRows = 6000; // far more pages than the rows read before the cut
    for (int r = 0; r < kRows; ++r)
        rows.push_back({double(r), u("职工%1").arg(r), r * 0.01, double(r % 97)});
    writeTable(path, rows);
    const QByteArray whole = bytesOf(path);
    ASSERT_GT(whole.size(), 200000);
    double want = 0;
    for (int r = 0; r < kRows; ++r)
        want += r % 97;

    struct Cut {
        const char* where;
        qint64 size;
        const char* says; // or, where the zeros after a cut inside a page stop the reading first, "被修改"
    };
    const Cut cuts[] = {
        {"at a page's start", (whole.size() / 2) & ~qint64(4095), "截断"},
        {"inside a page", ((whole.size() / 2) & ~qint64(4095)) | 1234, "截断"},
    };
    ExchangeDataSet q;
    q.setConnectionString(QStringLiteral("DSN=Excel Files;DBQ=%1;DriverId=790;").arg(path));
    q.setSql({QStringLiteral("select * from \"数据库\"")});
    for (const Cut& cut : cuts) {
        q.open();
        q.first();
        for (int r = 0; r < 10; ++r, q.next())
            ASSERT_EQ(q.number(0).number, double(r)) << cut.where;
        ASSERT_TRUE(QFile::resize(path, cut.size));
        int read = 10;
        try {
            for (; !q.eof(); q.next())
                ++read;
            ADD_FAILURE() << cut.where << ": read " << read << " rows of a shortened file";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.message().contains(path)) << cut.where << ": " << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(cut.says)) || e.message().contains(QStringLiteral("被修改")))
                << cut.where << ": " << e.what();
        }
        EXPECT_LT(read, kRows) << cut.where;
        q.close();

        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(whole);
        f.close();
        q.open();
        int rows = 0;
        double sum = 0;
        for (q.first(); !q.eof(); q.next(), ++rows)
            sum += q.number(3).number;
        EXPECT_EQ(rows, kRows) << cut.where;
        EXPECT_EQ(sum, want) << cut.where;
        q.close();
    }
}

} // namespace
