// Rows added below a table the way an export adds them (numbers, texts and cents
// passed without variants, the rest as variants) give the stream the same
// values put into the sheet's rows give, byte for byte; read back they are the
// values passed. A refused value leaves no part of its row.
#include "EngineFixture.h"

#include "Errors.h"
#include "ExchangeConnection.h"
#include "Xls.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace pay;
using enginetest::u;

namespace {

// One row as an export passes it: kind 1 a number, 2 a text, 3 cents, 0 the variant.
struct Row {
    QVector<QVariant> values;
    std::vector<double> numbers;
    std::vector<QString> texts;
    std::vector<qint64> cents;
    std::vector<char> kind;

    void add(char k, const QVariant& v = {}, double n = 0, const QString& t = {}, qint64 c = 0)
    {
        values << v;
        numbers.push_back(n);
        texts.push_back(t);
        cents.push_back(c);
        kind.push_back(k);
    }
    // What the value becomes in a sheet's rows.
    QVariant cell(int i) const
    {
        switch (kind[size_t(i)]) {
        case 1: return numbers[size_t(i)];
        case 2: return texts[size_t(i)];
        case 3: return cents[size_t(i)] == 0 ? 0.0 : double(cents[size_t(i)]) / 100;
        default:
            return values[i].typeId() == QMetaType::QDate ? QVariant(QDateTime(values[i].toDate(), QTime(0, 0)))
                                                            : values[i];
        }
    }
};

// A text of three records' length, so it runs over several CONTINUE records by itself.
QString longText()
{
    QString s;
    for (int i = 0; i < 12000; ++i)
        s += QChar(0x4E00 + i % 3000);
    return s;
}

// Amounts kept in 0, 3, 4 or 8 bytes, at the edges of each.
const qint64 kCentsEdges[] = {0, (1 << 23) - 1, -(1 << 23), 1 << 23, -(1 << 23) - 1, std::numeric_limits<qint32>::max(),
                              qint64(std::numeric_limits<qint32>::min()) - 1, std::numeric_limits<qint64>::max() / 7};

// Rows of every kind of value: texts Chinese, long, repeated and new (enough of
// them for the table to need many CONTINUE records and to pass a megabyte, the
// buffer the rows' records are made in), numbers whole, in cents,
// negative and huge, dates with and without a time, truth values, empty cells of
// every way of passing nothing.
std::vector<Row> mixedRows(int n)
{
    std::vector<Row> rows;
    const QString big = longText();
    for (int r = 0; r < n; ++r) {
        Row x;
        x.add(0, QDate(2024, 1, 1).addDays(r % 900));                                 // a date
        x.add(2, {}, 0, r % 3 == 0 ? u("0101") : QString::number(1000 + r % 40));     // repeated texts
        x.add(2, {}, 0, u("职员") + QString::number(r) + u("号张三李四王五") + QString(r % 2 ? 0 : 400, QChar(0x738B))); // new texts
        x.add(0, r % 2 ? QVariant(r + 1) : QVariant(-qlonglong(r) * 1000003));        // whole numbers as variants
        x.add(3, {}, 0, {}, qint64(r) * 137 - 50000);                                 // cents, negative too
        x.add(1, {}, r % 5 == 0 ? 1e300 : -0.5 * r);                                  // numbers, huge
        x.add(3, {}, 0, {}, kCentsEdges[r % 8]);                                      // cents at the edges of their widths
        switch (r % 6) { // the last column: every way of being empty, and a few values
        case 0: x.add(0); break;
        case 1: x.add(2); break;                                   // empty text
        case 2: x.add(0, QVariant(QString())); break;
        case 3: x.add(0, QDateTime(QDate(2023, 12, 31), QTime(8, 30))); break;
        case 4: x.add(0, r % 12 == 4); break;
        default: x.add(2, {}, 0, r == 5 ? big : u("工资")); break; // the long text, and one the other sheets hold
        }
        rows.push_back(std::move(x));
    }
    return rows;
}

// A workbook with a sheet before and after the table, their texts partly the table's.
XlsWorkbook templateBook()
{
    XlsWorkbook b;
    XlsSheet before{u("说明"), {{u("工资"), 1.0}, {u("0101")}}};
    XlsSheet table{u("数据库"), {}};
    table.rows.push_back({QStringLiteral("ndate"), QStringLiteral("deptid"), QStringLiteral("name"), QStringLiteral("staid"),
                          QStringLiteral("f01"), QStringLiteral("f02"), QStringLiteral("f03"), QStringLiteral("memo")});
    XlsSheet after{u("后面"), {{u("职员7号张三李四王五"), u("只在这里")}, {QVariant(), 2.5}}};
    b.sheets = {before, table, after};
    b.names = {{u("数据库"), 1, 0, 0, 0, 7}};
    return b;
}

// The statement's order of the columns: not the table's, and one named twice (the last value wins).
const QVector<int> kColumns{4, 0, 1, 2, 3, 5, 6, 7, 4};

Row withDuplicate(const Row& x)
{
    // kColumns names column 4 first and last: values 0..7 go to columns 4,0,1,2,3,5,6,7, then value 8 to 4 again.
    Row y;
    const int from[] = {0, 0, 1, 2, 3, 5, 6, 7, 4}; // which value of x each statement position passes
    for (int p = 0; p < 9; ++p) {
        const size_t i = size_t(from[p]);
        y.add(x.kind[i], x.values[int(i)], x.numbers[i], x.texts[i], x.cents[i]);
    }
    return y;
}

// The sheet's rows as the same values put into the sheet give them.
XlsWorkbook asSheetRows(XlsWorkbook b, const std::vector<Row>& rows)
{
    XlsSheet& sh = b.sheets[1];
    for (const Row& x : rows) {
        QVector<QVariant> r(8);
        for (int p = 0; p < kColumns.size(); ++p)
            r[kColumns[p]] = x.cell(p);
        sh.rows.push_back(r);
    }
    b.names[0].lastRow = int(sh.rows.size()) - 1;
    return b;
}

// Where the first sheet begins: the size of the workbook's globals (its BOUNDSHEET says).
qsizetype globalsSize(const QByteArray& stream)
{
    const auto* p = reinterpret_cast<const uchar*>(stream.constData());
    for (qsizetype at = 0; at + 8 <= stream.size();) {
        const int type = p[at] | p[at + 1] << 8, len = p[at + 2] | p[at + 3] << 8;
        if (type == 0x0085)
            return qsizetype(p[at + 4] | p[at + 5] << 8 | p[at + 6] << 16 | quint32(p[at + 7]) << 24);
        at += 4 + len;
    }
    return -1;
}

void append(XlsAppendedRows& a, const Row& x)
{
    a.append(x.values.constData(), x.numbers.data(), x.texts.data(), x.cents.data(), x.kind.data());
}

TEST(XlsAppend, SameStreamAsTheValuesInTheSheet)
{
    std::vector<Row> rows;
    for (const Row& x : mixedRows(3000))
        rows.push_back(withDuplicate(x));
    XlsWorkbook book = templateBook();
    XlsAppendedRows added(book, 1, 1, 8, kColumns);
    for (const Row& x : rows)
        append(added, x);
    ASSERT_EQ(added.rowCount(), 3000);
    book.names[0].lastRow = 3000;
    const XlsWorkbook expected = asSheetRows(templateBook(), rows);
    const QByteArray want = xlsWorkbookStream(expected);
    ASSERT_GT(globalsSize(want), 1024 * 1024); // the shared strings alone pass a megabyte
    const QByteArray got = xlsWorkbookStream(book, &added);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(xlsWorkbookStream(book, &added) == want); // a second write gives the same

    // Read back, every cell is the value passed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("added.xls"));
    writeXlsWorkbook(path, book, &added);
    const XlsWorkbook in = XlsWorkbook::read(path);
    ASSERT_EQ(in.sheets.size(), 3);
    EXPECT_EQ(in.sheets[2].rows[0].value(1).toString(), u("只在这里"));
    const XlsSheet& s = in.sheets[1];
    ASSERT_EQ(s.rows.size(), 3001);
    const XlsSheet& o = expected.sheets[1];
    for (int r = 1; r < s.rows.size(); ++r)
        for (int c = 0; c < 8; ++c) {
            const QVariant w = o.rows[r][c];
            const QVariant g = s.rows[r].value(c);
            if (w.typeId() == QMetaType::Bool)
                EXPECT_EQ(g.toBool(), w.toBool()) << r << "," << c;
            else if (w.typeId() == QMetaType::QString && w.toString().isEmpty())
                EXPECT_FALSE(g.isValid()) << r << "," << c;
            else if (w.typeId() == QMetaType::Int || w.typeId() == QMetaType::LongLong)
                EXPECT_EQ(g.toDouble(), w.toDouble()) << r << "," << c;
            else
                ASSERT_EQ(g, w) << r << "," << c;
        }
    EXPECT_EQ(s.rows[6].value(7).toString(), longText());
}

TEST(XlsAppend, ARefusedValueLeavesNoPartOfItsRow)
{
    XlsWorkbook book = templateBook();
    XlsAppendedRows added(book, 1, 1, 8, kColumns);
    const std::vector<Row> good = mixedRows(3);
    append(added, withDuplicate(good[0]));
    struct Bad {
        const char* what;
        Row row;
    };
    std::vector<Bad> bad;
    auto spoilt = [&](const char* what, char k, const QVariant& v, double n, const QString& t) {
        Row x = withDuplicate(good[1]);
        x.kind[8] = k; // the last value: the others are encoded before it is refused
        x.values[8] = v;
        x.numbers[8] = n;
        x.texts[8] = t;
        bad.push_back({what, x});
    };
    spoilt("nan", 1, {}, std::nan(""), {});
    spoilt("infinite variant", 0, std::numeric_limits<double>::infinity(), 0, {});
    spoilt("date before 1900", 0, QDate(1899, 12, 31), 0, {});
    spoilt("invalid date", 0, QDate(), 0, {});
    spoilt("no number", 0, QVariant::fromValue(QStringList{}), 0, {});
    spoilt("text too long", 2, {}, 0, QString(32768, QLatin1Char('x')));
    for (const Bad& b : bad)
        EXPECT_THROW(append(added, b.row), EDatabaseError) << b.what;
    append(added, withDuplicate(good[2]));
    ASSERT_EQ(added.rowCount(), 2);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refused.xls"));
    book.names[0].lastRow = 2;
    writeXlsWorkbook(path, book, &added);
    const XlsWorkbook in = XlsWorkbook::read(path);
    const XlsSheet& s = in.sheets[1];
    ASSERT_EQ(s.rows.size(), 3);
    const XlsWorkbook expected = asSheetRows(templateBook(), {withDuplicate(good[0]), withDuplicate(good[2])});
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 7; ++c) // column 7 holds an empty text and a truth value
            EXPECT_EQ(s.rows[r].value(c).toString(), expected.sheets[1].rows[r][c].toString()) << r << "," << c;
}

TEST(XlsAppend, TheSheetEndsAtItsLastRow)
{
    XlsWorkbook book = templateBook();
    XlsAppendedRows added(book, 1, 65535, 8, kColumns);
    const Row x = withDuplicate(mixedRows(1)[0]);
    append(added, x);
    try {
        append(added, x);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(u("数据库"))) << e.what();
    }
    EXPECT_EQ(added.rowCount(), 1);
}

// An export through the connection: rows go below the table; a cell beside the
// table further down keeps its place and the rows still arrive, in row order.
TEST(XlsAppend, ExportBesideCellsBelowTheTable)
{
    for (const bool beside : {false, true}) {
        QTemporaryDir dir;
        XlsWorkbook b;
        XlsSheet s{u("数据库"), {{QStringLiteral("a"), QStringLiteral("b")}}};
        if (beside)
            s.rows = {{QStringLiteral("a"), QStringLiteral("b")}, {QVariant(), QVariant(), QVariant(), u("备注")}};
        b.sheets = {s};
        b.names = {{u("数据库"), 0, 0, 0, 0, 1}};
        b.write(dir.filePath(QStringLiteral("book.xls")));
        {
            ExchangeDataSet q;
            q.setConnectionString(QStringLiteral("DSN=Excel Files;DBQ=%1;DriverId=790;").arg(dir.filePath(QStringLiteral("book"))));
            q.setSql({QStringLiteral("insert into \"数据库\" (b, a) values (:b, :a)")});
            for (int r = 0; r < 3; ++r) {
                q.setParamText(0, u("第") + QString::number(r));
                q.setParamCents(1, 100 * r + 5);
                q.execSql();
            }
            q.close();
        }
        const XlsWorkbook in = XlsWorkbook::read(dir.filePath(QStringLiteral("book.xls")));
        const XlsSheet& t = in.sheets[0];
        ASSERT_EQ(t.rows.size(), 4) << beside;
        for (int r = 0; r < 3; ++r) {
            EXPECT_DOUBLE_EQ(t.rows[r + 1].value(0).toDouble(), r + 0.05) << beside;
            EXPECT_EQ(t.rows[r + 1].value(1).toString(), u("第") + QString::number(r)) << beside;
        }
        EXPECT_EQ(t.rows[1].value(3).toString(), beside ? u("备注") : QString());
        EXPECT_EQ(in.names[0].lastRow, 3);
    }
}

// The workbook takes the earlier file's place whole, or not at all: nothing of
// the new one is left behind when it fails, and a folder in the way stays.
TEST(XlsAppend, TheWorkbookReplacesTheFileWholeOrNotAtAll)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xls"));
    XlsWorkbook first;
    first.sheets = {{u("数据库"), {{u("旧")}}}};
    first.write(path);
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    auto files = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden); };

    XlsWorkbook bad;
    bad.sheets = {{QString(40, QLatin1Char('x')), {{1.0}}}}; // a sheet name too long: refused while written
    EXPECT_THROW(writeXlsWorkbook(path, bad), EDatabaseError);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before);
    f.close();
    EXPECT_EQ(files(), QStringList{QStringLiteral("book.xls")});

    XlsWorkbook book = templateBook();
    XlsAppendedRows added(book, 1, 1, 8, kColumns);
    append(added, withDuplicate(mixedRows(1)[0]));
    writeXlsWorkbook(path, book, &added);
    EXPECT_EQ(XlsWorkbook::read(path).sheets[1].rows.size(), 2);
    EXPECT_EQ(files(), QStringList{QStringLiteral("book.xls")});

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.xls")));
    EXPECT_THROW(writeXlsWorkbook(dir.filePath(QStringLiteral("folder.xls")), book, &added), EDatabaseError);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("folder.xls"))).isDir());
    EXPECT_EQ(files(), (QStringList{QStringLiteral("book.xls"), QStringLiteral("folder.xls")}));
}

} // namespace
