// Workbooks: ours read back by our reader, by freexl and by python3-xlrd (strings
// long enough to need SST continuations, dates, the defined name), xlwt's read by
// us, records our writer never makes (formulas, booleans, errors, RK, LABEL,
// strings cut across CONTINUE), damaged files refused.
#include "BiffBuilder.h"
#include "EngineFixture.h"

#include "Dbf.h"
#include "Errors.h"
#include "Xls.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <freexl.h>

#include <gtest/gtest.h>

using namespace pay;
using enginetest::Biff;
using enginetest::fixture;
using enginetest::u;

namespace {

// A sheet with enough distinct Chinese strings that the SST runs over several
// CONTINUE records, with strings cut across them.
XlsWorkbook bigBook(int rows)
{
    XlsWorkbook b;
    XlsSheet notes;
    notes.name = u("说明");
    notes.rows = {{u("工资数据"), 1.0}};
    XlsSheet data;
    data.name = u("数据库");
    data.rows.push_back({QStringLiteral("ndate"), QStringLiteral("deptid"), QStringLiteral("name"), QStringLiteral("f01"),
                         QStringLiteral("ok")});
    for (int r = 0; r < rows; ++r) {
        const QString name = u("职员") + QString::number(r) + u("号张三李四王五");
        data.rows.push_back({QDateTime(QDate(2024, 5, 1 + r % 28), QTime(0, 0)), QStringLiteral("0101"), name,
                             r % 7 == 0 ? QVariant() : QVariant(r * 1.25), r % 2 == 0});
    }
    b.sheets = {notes, data};
    b.names = {{u("数据库"), 1, 0, rows, 0, 4}};
    return b;
}

TEST(Xls, OurWorkbookReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xls"));
    const XlsWorkbook out = bigBook(3000);
    out.write(path);
    ASSERT_GT(xlsWorkbookStream(out).size(), 3 * 8224); // the SST alone needs continuations

    const XlsWorkbook in = XlsWorkbook::read(path);
    ASSERT_EQ(in.sheets.size(), 2);
    EXPECT_EQ(in.sheets[0].name, u("说明"));
    EXPECT_EQ(in.sheets[1].name, u("数据库"));
    ASSERT_EQ(in.names.size(), 1);
    EXPECT_EQ(in.names[0].name, u("数据库"));
    EXPECT_EQ(in.names[0].sheet, 1);
    EXPECT_EQ(in.names[0].lastRow, 3000);
    EXPECT_EQ(in.names[0].lastCol, 4);
    const XlsSheet& s = in.sheets[1];
    ASSERT_EQ(s.rows.size(), 3001);
    const XlsSheet& o = out.sheets[1];
    for (int r = 0; r < s.rows.size(); ++r)
        for (int c = 0; c < o.rows[r].size(); ++c) {
            const QVariant want = o.rows[r][c];
            const QVariant got = c < s.rows[r].size() ? s.rows[r][c] : QVariant();
            if (want.typeId() == QMetaType::Bool)
                EXPECT_EQ(got.toBool(), want.toBool()) << r << "," << c;
            else
                ASSERT_EQ(got, want) << r << "," << c;
        }
    const XlsWorkbook::Area a = in.tableArea(u("数据库"));
    EXPECT_EQ(a.sheet, 1);
    EXPECT_EQ(a.lastRow, 3000);
}

// freexl, another program's reader, reads our workbook: sheets, texts across
// the SST's continuations, numbers.
TEST(Xls, OurWorkbookReadByFreexl)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peer.xls"));
    const XlsWorkbook out = bigBook(3000);
    out.write(path);
    const void* h = nullptr;
    ASSERT_EQ(freexl_open(QFile::encodeName(path).constData(), &h), FREEXL_OK);
    unsigned int sheets = 0;
    EXPECT_EQ(freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets), FREEXL_OK);
    EXPECT_EQ(sheets, 2u);
    const char* name = nullptr;
    ASSERT_EQ(freexl_get_worksheet_name(h, 1, &name), FREEXL_OK);
    EXPECT_EQ(QString::fromUtf8(name), u("数据库"));
    ASSERT_EQ(freexl_select_active_worksheet(h, 1), FREEXL_OK);
    unsigned int rows = 0;
    unsigned short cols = 0;
    ASSERT_EQ(freexl_worksheet_dimensions(h, &rows, &cols), FREEXL_OK);
    EXPECT_EQ(rows, 3001u);
    for (unsigned r : {1u, 1500u, 3000u}) {
        FreeXL_CellValue c;
        ASSERT_EQ(freexl_get_cell_value(h, r, 2, &c), FREEXL_OK);
        ASSERT_TRUE(c.type == FREEXL_CELL_SST_TEXT || c.type == FREEXL_CELL_TEXT);
        EXPECT_EQ(QString::fromUtf8(c.value.text_value), out.sheets[1].rows[int(r)][2].toString()) << r;
        ASSERT_EQ(freexl_get_cell_value(h, r, 3, &c), FREEXL_OK);
        if (out.sheets[1].rows[int(r)][3].isValid()) {
            ASSERT_EQ(c.type, FREEXL_CELL_DOUBLE) << r;
            EXPECT_DOUBLE_EQ(c.value.double_value, out.sheets[1].rows[int(r)][3].toDouble());
        }
    }
    freexl_close(h);
}

// Over 4 MB of cells: freexl's copy of the stream then needs several sectors
// of allocation table, and every cell must still come back in its place.
TEST(Xls, LargeWorkbookReadsBackWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.xls"));
    XlsWorkbook out;
    XlsSheet s;
    s.name = u("数据库");
    const int rows = 9000, cols = 35;
    for (int r = 0; r < rows; ++r) {
        QVector<QVariant> row;
        for (int c = 0; c < cols; ++c)
            row.push_back(c == 0 ? QVariant(QDateTime(QDate(2024, 1, 1).addDays(r % 400), QTime(0, 0)))
                                 : QVariant(r * 100.0 + c));
        s.rows.push_back(row);
    }
    out.sheets = {s};
    ASSERT_GT(xlsWorkbookStream(out).size(), 1024 * 4096);
    out.write(path);
    const XlsWorkbook in = XlsWorkbook::read(path);
    ASSERT_EQ(in.sheets.size(), 1);
    ASSERT_EQ(in.sheets[0].rows.size(), rows);
    for (int r : {0, 1, 4567, rows - 1}) {
        ASSERT_EQ(in.sheets[0].rows[r].size(), cols) << r;
        EXPECT_EQ(in.sheets[0].rows[r][0], s.rows[r][0]) << r;
        for (int c = 1; c < cols; ++c)
            EXPECT_EQ(in.sheets[0].rows[r][c], s.rows[r][c]) << r << "," << c;
    }
}

TEST(Xls, TableByNameThenBySheet)
{
    XlsWorkbook b;
    XlsSheet s1{u("数据库"), {{QStringLiteral("a")}}};
    XlsSheet s2{QStringLiteral("Other"), {{QStringLiteral("x"), QStringLiteral("y")}, {1.0, 2.0}}};
    b.sheets = {s1, s2};
    EXPECT_EQ(b.tableArea(u("数据库")).sheet, 0);
    EXPECT_EQ(b.tableArea(QStringLiteral("other")).sheet, 1); // letter case ignored
    b.names = {{u("数据库"), 1, 0, 1, 0, 1}};
    EXPECT_EQ(b.tableArea(u("数据库")).sheet, 1); // the defined name wins over the sheet
    try {
        b.tableArea(QStringLiteral("nosuch"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("nosuch")));
    }
}

TEST(Xls, OurWorkbookReadByXlrd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peer.xls"));
    bigBook(2000).write(path);
    QString skip;
    const QJsonDocument doc = enginetest::runPeer(QStringLiteral(R"(
import sys, json, xlrd
b = xlrd.open_workbook(sys.argv[1])
s = b.sheet_by_name('数据库')
rows = []
for r in range(s.nrows):
    out = []
    for c in range(s.ncols):
        cell = s.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_DATE:
            out.append('date:' + xlrd.xldate.xldate_as_datetime(cell.value, b.datemode).strftime('%Y-%m-%d'))
        else:
            out.append(cell.value)
    rows.append(out)
print(json.dumps({'sheets': b.sheet_names(), 'rows': rows, 'names': list(b.name_map.keys())}))
)"),
                                                  {path}, &skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    const QJsonObject o = doc.object();
    EXPECT_EQ(o[QStringLiteral("sheets")].toArray().at(1).toString(), u("数据库"));
    EXPECT_TRUE(o[QStringLiteral("names")].toArray().contains(u("数据库")));
    const QJsonArray rows = o[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), 2001);
    EXPECT_EQ(rows[0].toArray()[2].toString(), QStringLiteral("name"));
    EXPECT_EQ(rows[1].toArray()[0].toString(), QStringLiteral("date:2024-05-01"));
    EXPECT_EQ(rows[1999].toArray()[2].toString(), u("职员1998号张三李四王五"));
    EXPECT_DOUBLE_EQ(rows[2].toArray()[3].toDouble(), 1.25);
    EXPECT_EQ(rows[1].toArray()[3].toString(), QString()); // a null amount is an empty cell
}

TEST(Xls, ReadsWorkbookOfXlwt)
{
    const XlsWorkbook b = XlsWorkbook::read(fixture(QStringLiteral("xlwt_book.xls")));
    ASSERT_EQ(b.sheets.size(), 2);
    const XlsWorkbook::Area a = b.tableArea(u("数据库"));
    const XlsSheet& s = b.sheets[a.sheet];
    ASSERT_EQ(s.rows.size(), 4);
    EXPECT_EQ(s.rows[0][4].toString(), QStringLiteral("name"));
    EXPECT_EQ(s.rows[1][0].toDateTime(), QDateTime(QDate(2024, 5, 10), QTime(0, 0)));
    EXPECT_EQ(s.rows[1][4].toString(), u("王小明"));
    EXPECT_DOUBLE_EQ(s.rows[2][5].toDouble(), 4200.25);
    EXPECT_DOUBLE_EQ(s.rows[1][3].toDouble(), 123);
    EXPECT_FALSE(s.rows[2].value(6).isValid());
}

// A workbook as LibreOffice Calc writes it (its own choice of number and row
// records, its string table over several CONTINUE records): the clerk's usual
// way back from an edit in another program.
TEST(Xls, ReadsWorkbookOfLibreOffice)
{
    const XlsWorkbook b = XlsWorkbook::read(fixture(QStringLiteral("libreoffice_book.xls")));
    const XlsWorkbook::Area a = b.tableArea(u("数据库"));
    const XlsSheet& s = b.sheets[a.sheet];
    ASSERT_EQ(s.rows.size(), 601);
    EXPECT_EQ(s.rows[0][5].toString(), QStringLiteral("ndate"));
    const double f01[] = {1200.5, 88, -12.25, 0, 1e6};
    for (int i = 0; i < 600; ++i) {
        const QVector<QVariant>& r = s.rows[i + 1];
        ASSERT_EQ(r.size(), 6) << i;
        EXPECT_EQ(r[0].toString(), QStringLiteral("%1").arg(i % 7, 2, 10, QLatin1Char('0'))) << i;
        EXPECT_EQ(r[1].toString(), QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'))) << i;
        EXPECT_EQ(r[2].toString(), u("职员%1号张三").arg(i)) << i;
        EXPECT_EQ(r[3].toDouble(), f01[i % 5] + i) << i;
        EXPECT_EQ(r[4].toDouble(), (i * 37) % 1000) << i;
        EXPECT_EQ(r[5].toDateTime(), QDateTime(QDate(2026, 12, i % 28 + 1), QTime(0, 0))) << i;
    }
}

TEST(Xls, SerialDays)
{
    EXPECT_DOUBLE_EQ(xlsSerialOf(QDateTime(QDate(1900, 3, 1), QTime(0, 0))), 61);
    EXPECT_DOUBLE_EQ(xlsSerialOf(QDateTime(QDate(2024, 5, 31), QTime(12, 0))), 45443.5);
}

TEST(Xls, RefusesWhatItCannotWrite)
{
    XlsWorkbook b;
    EXPECT_THROW(xlsWorkbookStream(b), EDatabaseError); // no sheet
    b.sheets = {{QStringLiteral("s"), {{QVariant::fromValue(QStringList{})}}}};
    EXPECT_THROW(xlsWorkbookStream(b), EDatabaseError);
    b.sheets = {{QString(32, QLatin1Char('x')), {}}};
    EXPECT_THROW(xlsWorkbookStream(b), EDatabaseError); // sheet names hold 31 characters
    b.sheets = {{QStringLiteral("s"), {}}};
    b.names = {{QStringLiteral("n"), 3, 0, 0, 0, 0}};
    EXPECT_THROW(xlsWorkbookStream(b), EDatabaseError); // name on a missing sheet
}

class MalformedXls : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedXls, IsRefusedWithAClearError)
{
    const QString path = fixture(QStringLiteral("malformed/") + QLatin1String(GetParam()));
    try {
        const XlsWorkbook b = XlsWorkbook::read(path);
        b.tableArea(u("数据库"));
        FAIL() << "accepted " << GetParam();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MalformedXls,
                         ::testing::Values("xls_bad_signature.xls", "xls_looping_fat.xls", "xls_record_past_stream.xls",
                                           "xls_huge_sst_count.xls", "xls_truncated.xls", "xls_empty.xls",
                                           // inputs a fuzz run crashed freexl with
                                           "../fuzz/xls_freexl_bad_free.xls",
                                           "../fuzz/xls_labelsst_length_past_record.xls",
                                           "../fuzz/xls_freexl_sst_string_past_record.xls"),
                         [](const auto& info) {
                             std::string s = info.param;
                             s = s.substr(s.rfind('/') + 1);
                             return s.substr(0, s.find('.'));
                         });

TEST(Xls, MissingFileNamesIt)
{
    try {
        XlsWorkbook::read(QStringLiteral("/nonexistent/book.xls"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("/nonexistent/book.xls")));
    }
}

} // namespace

namespace {
// freexl refuses a workbook holding a zero-length shared string, so empty text
// is written as an empty cell, as Excel itself stores a cell with nothing in it.
TEST(Xls, EmptyTextIsAnEmptyCell)
{
    QTemporaryDir dir;
    XlsWorkbook b;
    b.sheets = {{QStringLiteral("s"), {{QStringLiteral("a"), QString()}, {QString(), 1.0}}}};
    b.write(dir.filePath(QStringLiteral("e.xls")));
    const XlsWorkbook in = XlsWorkbook::read(dir.filePath(QStringLiteral("e.xls")));
    EXPECT_EQ(in.sheets[0].rows[0].value(0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(in.sheets[0].rows[0].value(1).isValid());
    EXPECT_FALSE(in.sheets[0].rows[1].value(0).isValid());
    EXPECT_DOUBLE_EQ(in.sheets[0].rows[1].value(1).toDouble(), 1.0);
}
} // namespace

namespace {

using enginetest::oneSheetStream;

XlsWorkbook readStream(const QTemporaryDir& dir, const QByteArray& stream)
{
    const QString path = dir.filePath(QStringLiteral("b.xls"));
    writeOle2Workbook(path, stream);
    return XlsWorkbook::read(path);
}

QVariant when(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// XFs 15.. of the cell workbooks: General, a built-in date, a custom date and
// time, a custom number with date letters only inside quotes, an elapsed time,
// a built-in number format.
const QVector<quint16> kXfs{0, 14, 164, 165, 166, 2};
const QVector<std::pair<quint16, QString>> kFormats{
    {164, QStringLiteral("yyyy-mm-dd hh:mm")}, {165, QStringLiteral("0.00\"dms\"")}, {166, QStringLiteral("[h]:mm:ss")}};
enum : quint16 { General = 15, Date = 16, DateTime = 17, QuotedLetters = 18, Elapsed = 19, Fixed2 = 20 };

TEST(XlsReader, CellsOfEveryKind)
{
    QTemporaryDir dir;
    const XlsWorkbook b = readStream(dir, oneSheetStream(QStringLiteral("S1"), kXfs, kFormats,
                                                          {QStringLiteral("alpha"), u("数据")}, [](Biff& s) {
        s.number(0, 0, General, 1.5);
        s.rk(0, 1, General, (123u << 2) | 2);           // integer
        s.rk(0, 2, General, (12345u << 2) | 3);         // integer over 100
        s.rk(0, 3, Date, (45000u << 2) | 2);
        s.labelSst(0, 4, General, 1);
        s.label(0, 5, General, u("标签"));               // wide characters
        s.label(0, 6, General, QStringLiteral("plain")); // one byte each
        s.boolErr(1, 0, General, 1, false);
        s.boolErr(1, 1, General, 0, false);
        s.boolErr(1, 2, General, 7, true); // #N/A: no value
        s.blank(1, 3, General);
        s.formula(1, 4, General, Biff::numberResult(42.5));
        s.formula(2, 0, General, Biff::specialResult(0));
        s.record(0x04BC, [](Biff& r) { r.u32(0).u16(0); }); // a shared formula between the two
        s.stringResult(QStringLiteral("fromformula"));
        s.formula(2, 1, General, Biff::specialResult(1, 1));
        s.formula(2, 2, General, Biff::specialResult(2, 7));
        s.formula(2, 3, General, Biff::specialResult(3));
        s.formula(2, 4, Date, Biff::numberResult(45001.25));
        s.number(3, 0, DateTime, 45002.5);
        s.number(3, 1, QuotedLetters, 45002.5);
        s.number(3, 2, Elapsed, 0.75);
        s.number(3, 3, Fixed2, 3.25);
        s.number(3, 4, Date, -5);    // before 1900: the number
        s.number(3, 5, Date, 60);    // the 29 February 1900 that never was
        s.number(3, 6, Date, 61);
        s.record(0x00BD, [](Biff& r) { // MULRK over columns 1..3 of row 4
            r.u16(4).u16(1).u16(General).u32((7u << 2) | 2).u16(Date).u32((45100u << 2) | 2);
            r.u16(General).u32((250u << 2) | 3).u16(3);
        });
        s.record(0x00BE, [](Biff& r) { r.u16(5).u16(0).u16(General).u16(General).u16(1); }); // MULBLANK
        s.number(6, 2, General, 9);
        s.number(6, 1, General, 8); // out of order
        s.number(6, 1, General, 10); // the same cell again: the last wins
        s.blank(9, 0, General);     // a blank row at the end is no row
    }));
    ASSERT_EQ(b.sheets.size(), 1);
    const auto& rows = b.sheets[0].rows;
    const QVector<QVector<QVariant>> want{
        {1.5, 123.0, 123.45, when(2023, 3, 15), u("数据"), u("标签"), QStringLiteral("plain")},
        {1.0, 0.0, QVariant(), QVariant(), 42.5},
        {QStringLiteral("fromformula"), 1.0, QVariant(), QVariant(), when(2023, 3, 16, 6)},
        {when(2023, 3, 17, 12), 45002.5, when(1899, 12, 31, 18), 3.25, -5.0, when(1900, 3, 1), when(1900, 3, 1)},
        {QVariant(), 7.0, when(2023, 6, 23), 2.5},
        {},
        {QVariant(), 10.0, 9.0},
    };
    ASSERT_EQ(rows.size(), want.size());
    for (int r = 0; r < want.size(); ++r) {
        ASSERT_EQ(rows[r].size(), want[r].size()) << r;
        for (int c = 0; c < want[r].size(); ++c) {
            EXPECT_EQ(rows[r][c].typeId(), want[r][c].typeId()) << r << "," << c;
            EXPECT_EQ(rows[r][c], want[r][c]) << r << "," << c;
        }
    }
}

// Strings cut across CONTINUE records: the characters go on after an option
// byte of their own (here switching from one byte to two), rich-text runs and
// far-east data are skipped even where they run on into the next record, and
// an empty string is an empty cell.
TEST(XlsReader, SharedStringsAcrossContinue)
{
    Biff sst;
    sst.u32(5).u32(5);
    sst.u16(6).u8(0).chars(QStringLiteral("abc"), false); // "abc" + "数据库" in the next record
    Biff c1;
    c1.u8(1).chars(u("数据库"), true);
    c1.u16(2).u8(0x08).u16(2).chars(QStringLiteral("rt"), false).u32(0x00010000); // rich: 2 runs, 1 here
    Biff c2;
    c2.u32(0x00020001);                                                  // the second run
    c2.u16(3).u8(0x04).u32(5).chars(QStringLiteral("ext"), false).u8(1).u8(2); // far east: 5 bytes, 2 here
    Biff c3;
    c3.u8(3).u8(4).u8(5).u16(0).u8(0); // their rest, then an empty string
    c3.u16(1).u8(1).chars(u("尾"), true);
    Biff b;
    b.bof(0x0005);
    for (int i = 0; i < 16; ++i)
        b.xf(0);
    const int at = b.boundSheet(u("数据库"));
    b.raw(0x00FC, sst.data()).raw(0x003C, c1.data()).raw(0x003C, c2.data()).raw(0x003C, c3.data()).eof();
    b.patch32(at, quint32(b.pos()));
    b.bof(0x0010);
    for (quint16 i = 0; i < 5; ++i)
        b.labelSst(0, i, 15, i);
    b.eof();
    QTemporaryDir dir;
    const XlsWorkbook w = readStream(dir, b.data());
    ASSERT_EQ(w.sheets.size(), 1);
    EXPECT_EQ(w.sheets[0].name, u("数据库"));
    const QVector<QVariant>& row = w.sheets[0].rows.value(0);
    ASSERT_EQ(row.size(), 5);
    EXPECT_EQ(row[0], QVariant(u("abc数据库")));
    EXPECT_EQ(row[1], QVariant(QStringLiteral("rt")));
    EXPECT_EQ(row[2], QVariant(QStringLiteral("ext")));
    EXPECT_FALSE(row[3].isValid());
    EXPECT_EQ(row[4], QVariant(u("尾")));
}

// Charts and macro sheets are not tables; a chart embedded in a worksheet
// (a BOF ... EOF inside it) is passed over; DIMENSIONS may be missing; a
// defined name finds its sheet through EXTERNSHEET.
TEST(XlsReader, OnlyWorksheetsAndTheirCells)
{
    Biff b;
    b.bof(0x0005);
    for (int i = 0; i < 16; ++i)
        b.xf(0);
    const int chart = b.boundSheet(QStringLiteral("Chart1"), 2);
    const int sheet = b.boundSheet(QStringLiteral("Data"));
    b.record(0x0017, [](Biff& r) { r.u16(1).u16(0).u16(1).u16(1); }); // XTI 0 -> BOUNDSHEET 1
    b.record(0x0018, [](Biff& r) {
        r.u16(0).u8(0).u8(3).u16(11).u16(0).u16(0).u8(0).u8(0).u8(0).u8(0).u8(1).chars(u("数据库"), true);
        r.u8(0x3B).u16(0).u16(0).u16(1).u16(0).u16(0); // rows 1..2, column A
    });
    b.eof();
    b.patch32(chart, quint32(b.pos()));
    b.bof(0x0020).number(0, 0, 15, 99).eof();
    b.patch32(sheet, quint32(b.pos()));
    b.bof(0x0010).number(0, 0, 15, 1).bof(0x0020).number(5, 5, 15, 2).eof().number(1, 0, 15, 3).eof();
    QTemporaryDir dir;
    const XlsWorkbook w = readStream(dir, b.data());
    ASSERT_EQ(w.sheets.size(), 1);
    EXPECT_EQ(w.sheets[0].name, QStringLiteral("Data"));
    ASSERT_EQ(w.sheets[0].rows.size(), 2);
    EXPECT_EQ(w.sheets[0].rows[0], QVector<QVariant>{1.0});
    EXPECT_EQ(w.sheets[0].rows[1], QVector<QVariant>{3.0});
    ASSERT_EQ(w.names.size(), 1);
    EXPECT_EQ(w.names[0].sheet, 0);
    EXPECT_EQ(w.tableArea(u("数据库")).lastRow, 1);
}

// Damaged or foreign workbooks: each refused with EDatabaseError naming the
// file and what is wrong, never read out of bounds, looped over or allowed
// to allocate beyond the file.

// The workbook at `path` is refused with an error that names the file and says `says`.
void expectRefused(const QString& path, const char* says)
{
    try {
        XlsWorkbook::read(path);
        FAIL() << "accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.what();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(says))) << e.what();
    }
}

struct BadBook {
    const char* name;
    QByteArray (*stream)();
    const char* says; // a part of the message
};

QByteArray cells(void (*f)(Biff&))
{
    return oneSheetStream(QStringLiteral("S"), {0}, {}, {QStringLiteral("a")}, f);
}

const BadBook kBadBooks[] = {
    {"biff5", [] {
         Biff b;
         b.bof(0x0005, 0x0500).eof();
         return b.data();
     }, "BIFF8"},
    {"biff4_bof", [] {
         Biff b;
         b.raw(0x0409, QByteArray(6, '\0')).eof();
         return b.data();
     }, "BIFF8"},
    {"no_bof", [] {
         Biff b;
         b.xf(0).eof();
         return b.data();
     }, "BOF"},
    {"globals_without_eof", [] {
         Biff b;
         b.bof(0x0005).xf(0);
         return b.data();
     }, "EOF"},
    {"sst_fewer_strings_than_counted", [] {
         Biff b;
         b.bof(0x0005).record(0x00FC, [](Biff& r) { r.u32(3).u32(3).string16(QStringLiteral("one")); }).eof();
         return b.data();
     }, "共享字符串"},
    {"sst_continue_without_the_string", [] {
         Biff b;
         b.bof(0x0005).record(0x00FC, [](Biff& r) { r.u32(1).u32(1).u16(6).u8(0).chars(QStringLiteral("abc"), false); });
         b.raw(0x003C, {}).eof(); // the rest of the string should be here
         return b.data();
     }, "共享字符串"},
    {"sst_half_a_character", [] {
         Biff b;
         b.bof(0x0005).record(0x00FC, [](Biff& r) { r.u32(1).u32(1).u16(2).u8(1).u16(0x4E2D).u8(0x4E); }).eof();
         return b.data();
     }, "共享字符串"},
    {"sst_huge_count", [] {
         Biff b;
         b.bof(0x0005).record(0x00FC, [](Biff& r) { r.u32(0x7FFFFFFF).u32(0x7FFFFFFF); }).eof();
         return b.data();
     }, "2147483647"},
    {"continue_past_stream", [] {
         Biff b;
         b.bof(0x0005).record(0x00FC, [](Biff& r) { r.u32(0).u32(0); }).raw(0x003C, QByteArray(4, 'x'), 200);
         return b.data();
     }, "CONTINUE"},
    {"column_past_biff8", [] { return cells([](Biff& s) { s.number(0, 256, 15, 1); }); }, "NUMBER"},
    {"mulrk_past_biff8", [] {
         return cells([](Biff& s) {
             s.record(0x00BD, [](Biff& r) { r.u16(0).u16(255).u16(15).u32(2).u16(15).u32(2).u16(256); });
         });
     }, "MULRK"},
    {"mulrk_last_column_wrong", [] {
         return cells([](Biff& s) { s.record(0x00BD, [](Biff& r) { r.u16(0).u16(0).u16(15).u32(2).u16(15).u32(2).u16(5); }); });
     }, "MULRK"},
    {"labelsst_past_table", [] { return cells([](Biff& s) { s.labelSst(0, 0, 15, 1); }); }, "LABELSST"},
    {"xf_past_table", [] { return cells([](Biff& s) { s.number(0, 0, 16, 1); }); }, "NUMBER"},
    {"label_past_record", [] {
         return cells([](Biff& s) { s.record(0x0204, [](Biff& r) { r.u16(0).u16(0).u16(15).u16(50).u8(0).u8('x'); }); });
     }, "LABEL"},
    {"string_past_record", [] {
         return cells([](Biff& s) {
             s.formula(0, 0, 15, Biff::specialResult(0));
             s.record(0x0207, [](Biff& r) { r.u16(40).u8(1).u16('x'); });
         });
     }, "STRING"},
    {"record_longer_than_biff8", [] { return cells([](Biff& s) { s.raw(0x0203, QByteArray(9000, '\0')); }); }, "9000"},
    {"record_past_stream", [] { return cells([](Biff& s) { s.raw(0x0203, QByteArray(4, '\0'), 14); }); }, "0x0203"},
    {"sheet_without_eof", [] {
         Biff b;
         b.bof(0x0005).xf(0);
         const int at = b.boundSheet(QStringLiteral("S"));
         b.eof();
         b.patch32(at, quint32(b.pos()));
         b.bof(0x0010).number(0, 0, 0, 1);
         return b.data();
     }, "EOF"},
    {"two_sheets_at_one_place", [] {
         Biff b;
         b.bof(0x0005).xf(0);
         const int one = b.boundSheet(QStringLiteral("S1"));
         const int two = b.boundSheet(QStringLiteral("S2"));
         b.eof();
         b.patch32(one, quint32(b.pos()));
         b.patch32(two, quint32(b.pos() + 20)); // inside the first sheet's records
         b.bof(0x0010).number(0, 0, 0, 1).number(0, 1, 0, 2).eof();
         return b.data();
     }, "另一个工作表"},
    {"boundsheet_past_stream", [] {
         Biff b;
         b.bof(0x0005).xf(0);
         const int at = b.boundSheet(QStringLiteral("S"));
         b.eof();
         b.patch32(at, 0x7FFFFFF0);
         return b.data();
     }, "BOF"},
};

class MalformedBiff : public ::testing::TestWithParam<BadBook> {};

TEST_P(MalformedBiff, IsRefusedWithAClearError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xls"));
    QByteArray stream = GetParam().stream();
    writeOle2Workbook(path, stream);
    expectRefused(path, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(Records, MalformedBiff, ::testing::ValuesIn(kBadBooks),
                         [](const auto& info) { return std::string(info.param.name); });

// The compound file around the stream damaged: a workbook of ours with one
// field of its header, allocation table or directory changed.
struct Ole2Layout {
    QByteArray file;
    int sector = 512;
    qint64 offset(quint32 s) const { return (qint64(s) + 1) * sector; }
    quint32 at(qint64 off) const
    {
        return quint32(uchar(file[off])) | quint32(uchar(file[off + 1])) << 8 | quint32(uchar(file[off + 2])) << 16
            | quint32(uchar(file[off + 3])) << 24;
    }
    void put(qint64 off, quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            file[off + i] = char(v >> (8 * i));
    }
    qint64 fat(quint32 s) const // where the FAT entry of sector s lies
    {
        const int per = sector / 4;
        return offset(at(0x4C + 4 * (qint64(s) / per))) + 4 * (qint64(s) % per);
    }
    qint64 workbookEntry() const
    {
        const qint64 dir = offset(at(0x30));
        for (int i = 0; i < sector / 128; ++i)
            if (file.mid(dir + 128 * i, 16) == QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16))
                return dir + 128 * i;
        return -1;
    }
};

struct BadContainer {
    const char* name;
    void (*damage)(Ole2Layout&);
    const char* says;
};

const BadContainer kBadContainers[] = {
    {"signature", [](Ole2Layout& l) { l.file[0] = 'X'; }, "签名"},
    {"sector_size", [](Ole2Layout& l) { l.file[0x1E] = 20; }, "扇区大小"},
    {"fat_sector_past_file", [](Ole2Layout& l) { l.put(0x4C, 0x00FFFFF0); }, "FAT 扇区"},
    {"fat_count_past_file", [](Ole2Layout& l) { l.put(0x2C, 0x7FFFFFFF); }, "FAT 扇区数"},
    {"difat_looping", [](Ole2Layout& l) { // more FAT sectors than the header holds, the DIFAT sector its own next
         const quint32 s = l.at(0x30);     // the directory sector serves as the DIFAT sector
         l.put(0x2C, 109 + 200);
         l.put(0x44, s);
         l.put(l.offset(s) + l.sector - 4, s);
     }, "DIFAT 链循环"},
    {"difat_past_file", [](Ole2Layout& l) {
         l.put(0x2C, 110);
         l.put(0x44, 0x00FFFFF0);
     }, "DIFAT 链无效"},
    {"directory_looping", [](Ole2Layout& l) { l.put(l.fat(l.at(0x30)), l.at(0x30)); }, "目录的扇区链循环"},
    {"directory_past_file", [](Ole2Layout& l) { l.put(0x30, 0x00FFFFF0); }, "目录的扇区链无效"},
    {"stream_looping", [](Ole2Layout& l) {
         const quint32 s = l.at(l.workbookEntry() + 0x74);
         l.put(l.fat(l.at(l.fat(s))), s); // its second sector points back to its first
     }, "工作簿数据流的扇区链循环"},
    {"stream_chain_short", [](Ole2Layout& l) { l.put(l.fat(l.at(l.workbookEntry() + 0x74)), 0xFFFFFFFE); }, "工作簿数据流的扇区链太短"},
    {"stream_start_past_file", [](Ole2Layout& l) { l.put(l.workbookEntry() + 0x74, 0x00FFFFF0); }, "工作簿数据流的扇区链无效"},
    {"stream_size_past_file", [](Ole2Layout& l) { l.put(l.workbookEntry() + 0x78, 0x7FFFFFF0); }, "工作簿数据流为空"},
    {"no_workbook_stream", [](Ole2Layout& l) { l.file[l.workbookEntry()] = 'X'; }, "没有工作簿数据流"},
    {"truncated", [](Ole2Layout& l) { l.file.truncate(l.file.size() / 2); }, "扇区"},
};

class MalformedContainer : public ::testing::TestWithParam<BadContainer> {};

TEST_P(MalformedContainer, IsRefusedWithAClearError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xls"));
    bigBook(3000).write(path);
    Ole2Layout l;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        l.file = f.readAll();
    }
    l.sector = 1 << l.file[0x1E];
    ASSERT_GE(l.workbookEntry(), 0);
    ASSERT_GE(l.at(l.workbookEntry() + 0x78), 4096u); // in sectors of its own, not the mini stream
    GetParam().damage(l);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(l.file);
    }
    expectRefused(path, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(Ole2, MalformedContainer, ::testing::ValuesIn(kBadContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// A workbook under 4096 bytes lives in the mini stream.
TEST(XlsReader, SmallWorkbookFromTheMiniStream)
{
    QTemporaryDir dir;
    const QByteArray stream = cells([](Biff& s) { s.labelSst(0, 0, 15, 0).number(0, 1, 15, 2); });
    ASSERT_LT(stream.size(), 4096);
    const XlsWorkbook in = readStream(dir, stream);
    ASSERT_EQ(in.sheets.size(), 1);
    EXPECT_EQ(in.sheets[0].rows.value(0), (QVector<QVariant>{QStringLiteral("a"), 2.0}));
}

} // namespace

namespace {

// The typed reads of the import see a cell as value() does: a number in a date
// format outside the years 1900 to 9999 is the number, a date is no number.
TEST(XlsReader, TypedReadsOfDateCells)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.xls"));
    writeOle2Workbook(path, oneSheetStream(QStringLiteral("S"), kXfs, kFormats, {}, [](Biff& s) {
        s.number(0, 0, Date, 45000).number(0, 1, Date, -5).number(0, 2, DateTime, 45000.5).number(0, 3, General, 7);
    }));
    const XlsCellBook b = XlsCellBook::read(path);
    const XlsCellBook::Sheet& s = b.sheets[0];
    EXPECT_EQ(b.number(s.find(0, 0)).kind, ExchangeNumber::NotNumber);
    EXPECT_EQ(b.number(s.find(0, 1)).kind, ExchangeNumber::Double);
    EXPECT_EQ(b.number(s.find(0, 1)).number, -5.0);
    EXPECT_EQ(b.number(s.find(0, 3)).number, 7.0);
    EXPECT_EQ(b.number(s.find(0, 4)).kind, ExchangeNumber::Null);
    QString t;
    for (int c = 0; c < 4; ++c) {
        ASSERT_TRUE(b.readText(s.find(0, c), t));
        EXPECT_EQ(t, exchangeValueText(b.value(0, 0, c))) << c;
    }
    EXPECT_EQ(t, QStringLiteral("7"));
    b.readText(s.find(0, 2), t);
    EXPECT_EQ(t, QStringLiteral("2023-03-15 12:00:00"));
}

} // namespace
