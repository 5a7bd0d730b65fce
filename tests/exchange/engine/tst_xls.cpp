// Workbooks: ours read back by freexl and by python3-xlrd (strings long enough to
// need SST continuations, dates, the defined name), xlwt's read by us, damaged files refused.
#include "EngineFixture.h"

#include "Errors.h"
#include "Xls.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pay;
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
