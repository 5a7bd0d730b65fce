// The export templates made at build time: the 35 columns, widths that hold the
// data model, no rows; the workbook's sheet and name "数据库". Read by peers too.
#include "EngineFixture.h"

#include "ExchangeColumns.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pay;

namespace {

// The build has to define PAY_TEMPLATE_DIR as a string literal, since QStringLiteral accepts
// nothing else.
const QString kDir = QStringLiteral(PAY_TEMPLATE_DIR);

TEST(Templates, DbfHoldsTheColumnsAndNoRows)
{
    const DbfTable t = DbfTable::open(kDir + QStringLiteral("/backup.dat"));
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_EQ(t.codePage(), 0x7A);
    // Asserted, not just expected, because the loop below indexes fields() up to this count.
    ASSERT_EQ(t.fieldCount(), kExchangeColumnCount);
    for (int i = 0; i < kExchangeColumnCount; ++i)
        EXPECT_EQ(t.fields()[i].name.toLower(), exchangeColumns()[i]);
    // A DBF N length counts the point and the decimals too, so 15 with 2 decimals leaves 12 places
    // before the point, as in 999999999999.99.
    struct Width {
        const char* name;
        char type;
        int length;
        int decimals;
    } widths[] = {{"ndate", 'D', 8, 0}, {"deptid", 'C', 10, 0}, {"bh", 'C', 20, 0}, {"staid", 'N', 10, 0},
                  {"name", 'C', 20, 0}, {"f01", 'N', 15, 2},    {"f30", 'N', 15, 2}};
    for (const Width& w : widths) {
        const DbfField& f = t.fields()[t.fieldIndex(QLatin1String(w.name))];
        EXPECT_EQ(f.type, w.type) << w.name;
        EXPECT_EQ(f.length, w.length) << w.name;
        EXPECT_EQ(f.decimals, w.decimals) << w.name;
    }
}

TEST(Templates, WorkbookHoldsTheTableByNameAndSheet)
{
    const XlsWorkbook b = XlsWorkbook::read(kDir + QStringLiteral("/backup.dax"));
    ASSERT_EQ(b.sheets.size(), 1);
    EXPECT_EQ(b.sheets[0].name, kExchangeXlsTable);
    ASSERT_EQ(b.names.size(), 1);
    EXPECT_EQ(b.names[0].name, kExchangeXlsTable);
    // The single row is the header with the column names; a second one would be data. value(i)
    // below yields an invalid QVariant past the row's end, so a short header fails as a mismatch
    // instead of an out-of-range read.
    ASSERT_EQ(b.sheets[0].rows.size(), 1);
    for (int i = 0; i < kExchangeColumnCount; ++i)
        EXPECT_EQ(b.sheets[0].rows[0].value(i).toString(), exchangeColumns()[i]);
}

TEST(Templates, PeersReadThem)
{
    QString skip;
    // The script takes its files by position: argv[1] is the DBF and argv[2] the workbook, so the
    // path list must keep that order.
    const QJsonDocument doc = enginetest::runPeer(QStringLiteral(R"(
import sys, json, dbfread, xlrd
t = dbfread.DBF(sys.argv[1])
b = xlrd.open_workbook(sys.argv[2])
s = b.sheet_by_name('数据库')
print(json.dumps({'dbf': [f.lower() for f in t.field_names], 'rows': len(list(t)),
                  'xls': s.row_values(0), 'names': list(b.name_map.keys())}))
)"),
                                                  {kDir + QStringLiteral("/backup.dat"), kDir + QStringLiteral("/backup.dax")},
                                                  &skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    const QJsonObject o = doc.object();
    EXPECT_EQ(o[QStringLiteral("rows")].toInt(), 0);
    EXPECT_EQ(o[QStringLiteral("dbf")].toArray().toVariantList().size(), kExchangeColumnCount);
    // Index 34 is the last of the 35 columns. A shorter header row makes at(34) undefined, which
    // reads as an empty string and fails.
    EXPECT_EQ(o[QStringLiteral("xls")].toArray().at(34).toString(), QStringLiteral("f30"));
    EXPECT_TRUE(o[QStringLiteral("names")].toArray().contains(kExchangeXlsTable));
}

} // namespace
