// The connection layer: connection strings parsed back, the two statements,
// inserts with :name parameters, reads in file order, locate, column names.
#include "EngineFixture.h"

#include "Dbf.h"
#include "Errors.h"
#include "ExchangeConnection.h"
#include "Xls.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

using namespace pay;
using enginetest::fixture;
using enginetest::u;

namespace {

// The %1 takes the folder of the tables. The template braces nothing around it, so a folder
// holding a semicolon must be handed over already in braces, as the cases of StringsParseBack do.
const QString kFox = QStringLiteral("Driver={Microsoft Visual FoxPro Driver};UID=;PWD=;SourceDB=%1;SourceType=DBF;"
                                    "Exclusive=No;BackgroundFetch=Yes;Collate=Machine;Null=Yes;Deleted=Yes");
// Here %1 is the workbook itself. The tests mostly give it without ".xls", and the connection
// layer has to find the file from that.
const QString kXls = QStringLiteral("DSN=Excel Files;DBQ=%1;DefaultDir=E:;DriverId=790;MaxBufferSize=2048;PageTimeout=5;");

// A workbook "book.xls" in `folder` whose sheet "t" holds only its column
// names; its connection string.
QString headerBook(const QString& folder, const QVector<QVariant>& columns)
{
    // `folder` has to end in a slash, because the file name is simply joined to it. Row 0 of the
    // sheet is the heading row, so a table opened on this book starts with its columns and no
    // records.
    XlsWorkbook b;
    XlsSheet s;
    s.name = QStringLiteral("t");
    s.rows = {columns};
    b.sheets = {s};
    b.write(folder + QStringLiteral("book.xls"));
    // The file was written as "book.xls" but is named here as "book", so every test that uses this
    // string also goes through the search for the extension.
    return kXls.arg(folder + QStringLiteral("book"));
}

// The sheet "t" of a workbook, opened as a table.
void openSheet(ExchangeDataSet& r, const QString& book)
{
    // A table name stands in for a select statement here. The caller still closes `r`, or lets it
    // go out of scope, and any insert into the same book has to be finished before this is called.
    r.setConnectionString(book);
    r.setTableName(QStringLiteral("t"));
    r.open();
}

// Parses strings built from both templates and checks the kind and the path. A value in braces may
// hold semicolons, and a doubled closing brace inside it stands for one: "{/tmp/x}}y;/}" gives
// "/tmp/x}y;/".
TEST(ExchangeConnection, StringsParseBack)
{
    // An empty SourceDB is accepted and gives an empty folder. That differs from a string with no
    // SourceDB at all, which is among the refused ones below.
    struct Case {
        QString text;
        ExchangeConnectionInfo::Kind kind;
        QString path;
    } cases[] = {
        {kFox.arg(QStringLiteral("d:\\data\\")), ExchangeConnectionInfo::Dbf, QStringLiteral("d:\\data\\")},
        {kFox.arg(QStringLiteral("{/tmp/a;b/}")), ExchangeConnectionInfo::Dbf, QStringLiteral("/tmp/a;b/")},
        {kFox.arg(QStringLiteral("{/tmp/x}}y;/}")), ExchangeConnectionInfo::Dbf, QStringLiteral("/tmp/x}y;/")},
        {kFox.arg(QString()), ExchangeConnectionInfo::Dbf, QString()},
        {kXls.arg(QStringLiteral("d:\\book")), ExchangeConnectionInfo::Xls, QStringLiteral("d:\\book")},
        {kXls.arg(u("{/home/u/工资;1}")), ExchangeConnectionInfo::Xls, u("/home/u/工资;1")},
    };
    for (const Case& c : cases) {
        const ExchangeConnectionInfo info = ExchangeConnectionInfo::parse(c.text);
        EXPECT_EQ(info.kind, c.kind) << c.text.toStdString();
        // The expected path sits in one field of the case but in two of the result: `folder` for
        // DBF, `workbook` for Excel.
        EXPECT_EQ(c.kind == ExchangeConnectionInfo::Dbf ? info.folder : info.workbook, c.path) << c.text.toStdString();
    }
    const ExchangeConnectionInfo x = ExchangeConnectionInfo::parse(kXls.arg(QStringLiteral("b")));
    // Attribute names are looked up in capitals, although the template writes "DriverId" and
    // "DefaultDir". A lookup with the template's own spelling is not what the parser promises
    // here.
    EXPECT_EQ(x.attributes.value(QStringLiteral("DRIVERID")), QStringLiteral("790"));
    EXPECT_EQ(x.attributes.value(QStringLiteral("DEFAULTDIR")), QStringLiteral("E:"));
    EXPECT_EQ(ExchangeConnectionInfo::parse(kFox.arg(QStringLiteral("x"))).attributes.value(QStringLiteral("UID")), QString());

    // The refused shapes are, in order: nothing at all, an unknown driver, a brace left open, a
    // driver without a source, a word without an equals sign, and text after a closing brace.
    for (const char* bad : {"", "Driver=nothing", "DSN=Excel Files;DBQ={open", "Driver={Microsoft Visual FoxPro Driver}",
                            "SourceDB=x;SourceType=DBF;junk", "DBQ={a}b"})
        EXPECT_THROW(ExchangeConnectionInfo::parse(QString::fromUtf8(bad)), EDatabaseError) << bad;
}

// The parser takes an insert with named parameters and a select of all columns, and throws on the
// rest. An accepted statement gives back the bare table name, with its quotes or brackets removed.
TEST(ExchangeConnection, OnlyTheTwoStatementShapes)
{
    // Line breaks count as blanks, since the statement is kept as several lines. A doubled quote
    // inside a quoted name is one quote, so the table reads as pay "x". Column "BH" keeps its
    // capitals while its parameter stays "bh": the two are paired by position, not by spelling.
    const ExchangeStatement ins = ExchangeStatement::parse(
        QStringLiteral("insert into\n\"pay \"\"x\"\"\"\n(ndate,BH , f01)\nvalues (:ndate, :bh,:f01)"));
    EXPECT_EQ(ins.kind, ExchangeStatement::Insert);
    EXPECT_EQ(ins.table, QStringLiteral("pay \"x\""));
    EXPECT_EQ(ins.columns, (QStringList{QStringLiteral("ndate"), QStringLiteral("BH"), QStringLiteral("f01")}));
    EXPECT_EQ(ins.params, (QStringList{QStringLiteral("ndate"), QStringLiteral("bh"), QStringLiteral("f01")}));
    EXPECT_EQ(ExchangeStatement::parse(u("select * from \"数据库\"")).table, u("数据库"));
    // Brackets work like quotes, keywords may be in either case, and one closing semicolon is
    // allowed. A second statement after the semicolon is refused below.
    EXPECT_EQ(ExchangeStatement::parse(QStringLiteral("SELECT * FROM [a b];")).table, QStringLiteral("a b"));
    EXPECT_EQ(ExchangeStatement::parse(QStringLiteral("select * from pay")).table, QStringLiteral("pay"));
    // Besides other verbs, these cover a select with a column list, a literal where a parameter
    // belongs, two columns with one value, and a table name that is unclosed or empty.
    for (const char* bad : {"delete from pay", "select a from pay", "select * from \"pay\"; drop table x",
                            "insert into pay (a) values ('x')", "insert into pay (a,b) values (:a)",
                            "select * from \"unclosed", "select * from \"\"", "update pay set a=1"})
        EXPECT_THROW(ExchangeStatement::parse(QString::fromUtf8(bad)), EDatabaseError) << bad;
}

// The 35 exchange columns of an insert, as the export writes them.
QStringList insertLines(const QString& table)
{
    // The order of this list is a contract: insertRows sets parameters by number, so 0 to 4 are
    // these five and 5 to 34 are f01 to f30. A column added in the middle would shift every number
    // after it.
    QStringList cols{QStringLiteral("ndate"), QStringLiteral("deptid"), QStringLiteral("bh"), QStringLiteral("staid"),
                     QStringLiteral("name")};
    // The number is padded to two digits, so 1 becomes "f01" and 30 becomes "f30".
    for (int i = 1; i <= 30; ++i)
        cols << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
    QStringList params;
    for (const QString& c : cols)
        params << QLatin1Char(':') + c;
    return {QStringLiteral("insert into"), QLatin1Char('"') + table + QLatin1Char('"'),
            QLatin1Char('(') + cols.join(QLatin1Char(',')) + QLatin1Char(')'),
            QStringLiteral("values (") + params.join(QLatin1Char(',')) + QLatin1Char(')')};
}

// The same 35 columns in the same order as insertLines. Names F01 to F30 are in capitals here and
// in small letters in the insert, so the round trip also needs columns to match without regard to
// case.
QVector<DbfFieldSpec> exchangeSpecs()
{
    QVector<DbfFieldSpec> s{{QStringLiteral("ndate"), 'D', 8, 0},
                            {QStringLiteral("deptid"), 'C', 10, 0},
                            {QStringLiteral("bh"), 'C', 20, 0},
                            {QStringLiteral("staid"), 'N', 10, 0},
                            {QStringLiteral("name"), 'C', 20, 0}};
    for (int i = 1; i <= 30; ++i)
        s.push_back({QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')), 'N', 15, 2});
    return s;
}

// A workbook with the headings and no data rows. The sheet and the defined name are both called
// 数据库, the name the insert and the select use as their table.
XlsWorkbook exchangeBook()
{
    XlsWorkbook b;
    XlsSheet s;
    s.name = u("数据库");
    QVector<QVariant> head;
    for (const DbfFieldSpec& f : exchangeSpecs())
        head << f.name.toLower();
    s.rows = {head};
    b.sheets = {s};
    // The range of the name covers just the heading row so far; 34 is the last of the 35 columns,
    // counted from zero.
    b.names = {{u("数据库"), 0, 0, 0, 0, 34}};
    return b;
}

// Writes `n` rows through a statement from insertLines. Everything in a row follows from its
// number, so the reading test can work out each expected value from `r` alone.
void insertRows(ExchangeDataSet& q, int n)
{
    for (int r = 0; r < n; ++r) {
        q.setParam(0, QDateTime(QDate(2024, 5, 31), QTime(0, 0)));
        q.setParam(1, r % 2 ? QStringLiteral("0101") : QStringLiteral("0102"));
        // Row 7 gets "007". The leading zeros show that the column is kept as text and not turned
        // into a number on the way.
        q.setParam(2, QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0')));
        q.setParam(3, 100 + r);
        q.setParam(4, u("职员") + QString::number(r));
        // Index f stands for column f + 1, so f == 1 is f02 and holds r + 0.01, which is 7.01 in
        // row 7. The last one, f30, is left null to test that a null survives.
        for (int f = 0; f < 30; ++f)
            q.setParam(5 + f, f == 29 ? QVariant() : QVariant(r + f / 100.0));
        // Each call adds one row from the values set at that moment.
        q.execSql();
    }
}

// The parameter selects the kind of file: true for a workbook, false for a DBF table.
class ExchangeRoundTrip : public ::testing::TestWithParam<bool> {};

// Writes 50 rows with one data set and reads them back with another, with the same expectations
// for both kinds of file.
TEST_P(ExchangeRoundTrip, InsertThenSelectInFileOrder)
{
    const bool xls = GetParam();
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    QString conn;
    QString table;
    if (xls) {
        // The insert adds rows to a file that already has its columns, so the empty workbook or
        // table is created first.
        exchangeBook().write(folder + QStringLiteral("pay.xls"));
        conn = kXls.arg(folder + QStringLiteral("pay"));
        table = u("数据库");
    } else {
        createDbf(folder + QStringLiteral("pay.dbf"), exchangeSpecs());
        // For DBF the connection names only the folder and the statement's table picks "pay.dbf"
        // in it. For Excel the connection names the file and the table picks the sheet or name
        // inside.
        conn = kFox.arg(folder);
        table = QStringLiteral("pay");
    }
    {
        // The writer lives in a block of its own and is closed before the reader opens the file,
        // so the reader depends on what reached the disk and not on anything the writer still
        // holds.
        ExchangeDataSet q;
        q.setConnectionString(conn);
        q.setSql(insertLines(table));
        ASSERT_EQ(q.paramCount(), 35);
        EXPECT_EQ(q.paramName(34), QStringLiteral("f30"));
        insertRows(q, 50);
        q.close();
    }
    ExchangeDataSet q;
    q.setConnectionString(conn);
    q.setSql({QStringLiteral("select * from \"%1\"").arg(table)});
    q.open();
    ASSERT_EQ(q.recordCount(), 50);
    int r = 0;
    for (q.first(); !q.eof(); q.next(), ++r) {
        // The names are asked for in other capitals than the file has, and the padded number
        // proves that rows come back in the order they were inserted.
        EXPECT_EQ(q.text(QStringLiteral("BH")), QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(q.text(QStringLiteral("Name")), u("职员") + QString::number(r));
        // A number read as text has no decimals when it is whole: "107", not "107.0".
        EXPECT_EQ(q.text(QStringLiteral("staid")), QString::number(100 + r));
        EXPECT_DOUBLE_EQ(q.value(QStringLiteral("f02")).toDouble(), r + 0.01);
        EXPECT_FALSE(q.value(QStringLiteral("F30")).isValid()); // the null passes as a null
        EXPECT_EQ(q.value(QStringLiteral("ndate")).toDate(), QDate(2024, 5, 31));
    }
    EXPECT_EQ(r, 50);
    q.first();
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must name
    // the column that was asked for.
    try {
        q.value(QStringLiteral("nosuch"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("nosuch"))) << e.what();
    }
}

// The lambda turns the flag into a readable ending, so a failure is reported under "Dbf" or "Xls"
// instead of a number.
INSTANTIATE_TEST_SUITE_P(Kinds, ExchangeRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xls" : "Dbf"; });

// setSql accepts the statement, since it is well formed. The columns are compared with the file
// only when it runs, so the error belongs to execSql and must say which column the table lacks.
TEST(ExchangeConnection, InsertNamesAMissingColumn)
{
    QTemporaryDir dir;
    createDbf(dir.filePath(QStringLiteral("t.dbf")), {{QStringLiteral("bh"), 'C', 5, 0}});
    ExchangeDataSet q;
    q.setConnectionString(kFox.arg(dir.path() + QLatin1Char('/')));
    q.setSql({QStringLiteral("insert into \"t\" (bh, f07) values (:bh, :f07)")});
    try {
        q.execSql();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("f07"))) << e.what();
    }
    // A table that does not exist fails at the statement.
    q.setSql({QStringLiteral("insert into \"none\" (bh) values (:bh)")});
    // The connection string from above still applies; only the statement was replaced.
    EXPECT_THROW(q.execSql(), EDatabaseError);
}

// The parameter list comes from the SQL text alone, so this test needs no connection and no file.
// It changes when a line is replaced, cleared or added.
TEST(ExchangeConnection, ParamsFollowTheText)
{
    ExchangeDataSet q;
    q.setSql({QStringLiteral("insert into"), QStringLiteral("\"a\""), QStringLiteral("(x,y) values (:x,:y)")});
    q.setParam(1, 5);
    q.replaceSqlLine(1, QStringLiteral("\"b\""));
    EXPECT_EQ(q.paramCount(), 2);
    q.clearSql();
    q.addSqlLine(QStringLiteral("select * from \"b\""));
    EXPECT_EQ(q.paramCount(), 0);
    // A select has no parameters, so even index 0 is out of range and is refused.
    EXPECT_THROW(q.setParam(0, 1), EDatabaseError);
}

// The fixture is copied under a name in capitals while the table is asked for as "vfp", and the
// folder is given without its closing slash. Both must still lead to the file.
TEST(ExchangeConnection, DeletedRowsAreNotSeenAndFilesResolveByCase)
{
    QTemporaryDir dir;
    QFile::copy(fixture(QStringLiteral("vfp_types.dbf")), dir.filePath(QStringLiteral("VFP.DBF")));
    ExchangeDataSet q;
    q.setConnectionString(kFox.arg(dir.path()));
    q.setTableName(QStringLiteral("vfp"));
    q.open();
    // Deleted records are left out of the count as well as out of the walk.
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.text(QStringLiteral("name")), u("张三"));
    // Opening puts the data set on its first row, so a single next() reaches the second.
    q.next();
    EXPECT_EQ(q.text(QStringLiteral("name")), QStringLiteral("Wang Wu"));
}

TEST(ExchangeConnection, LocateByTextFirstRowWins)
{
    QTemporaryDir dir;
    XlsWorkbook b;
    // The first row is the headings. Rows one and three are equal in staid and name and differ
    // only in f05, which shows which of them a lookup stopped at.
    b.sheets = {{u("数据库"),
                 {{QStringLiteral("staid"), QStringLiteral("name"), QStringLiteral("f05")},
                  {123.0, u("张三"), 1.0},
                  {124.0, u("李四"), 2.0},
                  {123.0, u("张三"), 3.0},
                  {QVariant(), QStringLiteral("abc"), 4.0}}}};
    b.write(dir.filePath(QStringLiteral("book.xls")));
    ExchangeDataSet t;
    t.setConnectionString(kXls.arg(dir.filePath(QStringLiteral("book"))));
    t.setTableName(u("数据库"));
    t.open();
    ASSERT_TRUE(t.locate(QStringLiteral("staid"), QStringLiteral("123"))); // the number 123 reads as "123"
    EXPECT_DOUBLE_EQ(t.value(QStringLiteral("f05")).toDouble(), 1.0);
    // The column name may be in any case, unlike the value searched for.
    ASSERT_TRUE(t.locate(QStringLiteral("NAME"), u("李四")));
    EXPECT_DOUBLE_EQ(t.value(QStringLiteral("f05")).toDouble(), 2.0);
    EXPECT_FALSE(t.locate(QStringLiteral("name"), QStringLiteral("ABC"))); // case counts
    // The comparison is between texts, not numbers: the cell reads as "123", so "123.0" does not
    // match although the number is equal.
    EXPECT_FALSE(t.locate(QStringLiteral("staid"), QStringLiteral("123.0")));
    // An unknown column is an error, while a value not found is just false.
    EXPECT_THROW(t.locate(QStringLiteral("nosuch"), QStringLiteral("1")), EDatabaseError);
}

// Setting the connection string and the statement touches no file, so a wrong path is reported by
// open(). The same data set can then be pointed elsewhere and tried again.
TEST(ExchangeConnection, MissingFilesFailAtOpen)
{
    ExchangeDataSet q;
    q.setConnectionString(kXls.arg(QStringLiteral("/nonexistent/book")));
    q.setSql({u("select * from \"数据库\"")});
    EXPECT_THROW(q.open(), EDatabaseError);
    q.setConnectionString(kFox.arg(QStringLiteral("/nonexistent/")));
    q.setSql({QStringLiteral("select * from \"pay\"")});
    try {
        q.open();
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message gives the whole path that was looked for, with the ".dbf" the statement did
        // not mention.
        EXPECT_TRUE(e.message().contains(QStringLiteral("/nonexistent/pay.dbf"))) << e.what();
    }
    // An open that failed leaves the data set closed, not half open.
    EXPECT_FALSE(q.active());
    q.close(); // closing a closed data set does nothing
}

TEST(ExchangeConnection, WorkbookPathResolution)
{
    QTemporaryDir dir;
    // An empty file is enough, because resolving a path looks at names and never reads the
    // workbook.
    QFile f(dir.filePath(QStringLiteral("Book.XLS")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(resolveWorkbookPath(dir.filePath(QStringLiteral("Book"))), dir.filePath(QStringLiteral("Book.XLS")));
    // A path that already has its extension does not get a second one.
    EXPECT_EQ(resolveWorkbookPath(dir.filePath(QStringLiteral("Book.XLS"))), dir.filePath(QStringLiteral("Book.XLS")));
    QString back = dir.path();
    back.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Backslashes in the folder become slashes. No "x.dbf" exists here in any spelling, so the
    // result is the plain name with a small-letter extension.
    EXPECT_EQ(resolveDbfPath(back + QLatin1Char('\\'), QStringLiteral("x")), dir.filePath(QStringLiteral("x.dbf")));
}

} // namespace

namespace {
// A parameter set as a number is written as the variant of that number would
// be, in either kind of file: numeric and text columns, a later setParam of the
// same parameter winning, values kept from row to row and across an edit of
// the text, and a number too wide refused without a row.
void numbersRun(ExchangeDataSet& q, bool asNumbers, bool widths)
{
    // The one difference between two runs is which setter takes the number. The rest of the
    // sequence has to stay the same, as the files are compared byte by byte afterwards.
    auto number = [&](int i, double v) {
        if (asNumbers)
            q.setParamNumber(i, v);
        else
            q.setParam(i, QVariant(v));
    };
    number(0, 1.5);   // into a text column
    number(1, 2.25);
    q.setParam(2, QVariant());
    number(3, 7.0);
    q.setParam(3, QVariant(8.5)); // the later one counts
    // The first row is 1.5, 2.25, null, 8.5: the 7.0 set on parameter 3 was replaced before the
    // statement ran.
    q.execSql();
    number(1, -3.0);  // the others stay as they were
    q.execSql();
    // Replacing a line makes the text be read again. The values set so far have to come through
    // that alike for both setters, since only parameter 2 is set again before the next row.
    q.replaceSqlLine(0, q.sql().at(0)); // the same text again
    number(2, 0.125);
    q.execSql();
    number(1, 1e12); // "1000000000000.00" is wider than N(12,2); a workbook takes it
    // With two decimals the number takes 16 characters and the field has 12. The refused row must
    // leave nothing behind, so a DBF run ends with four rows and a workbook run with five.
    if (widths)
        EXPECT_THROW(q.execSql(), EDatabaseError);
    else
        q.execSql();
    // The value that was refused is still set, so it has to be replaced before the next row can be
    // written.
    number(1, 4.0);
    number(3, 1e-3);
    q.execSql();
    q.close();
}
} // namespace

TEST(ExchangeConnection, NumbersWriteAsTheirVariants)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const QVector<DbfFieldSpec> specs = {{QStringLiteral("t"), 'C', 10, 0}, {QStringLiteral("a"), 'N', 12, 2},
                                         {QStringLiteral("b"), 'N', 12, 2}, {QStringLiteral("c"), 'N', 12, 2}};
    // Index 0 is the run with variants and index 1 the run with numbers, matching the loop
    // variable.
    QByteArray files[2];
    for (int asNumbers = 0; asNumbers < 2; ++asNumbers) {
        const QString table = asNumbers ? QStringLiteral("n") : QStringLiteral("v");
        createDbf(folder + table + QStringLiteral(".dbf"), specs);
        ExchangeDataSet q;
        q.setConnectionString(kFox.arg(folder));
        q.setSql({QStringLiteral("insert into \"%1\" (t, a, b, c)").arg(table), QStringLiteral("values (:t, :a, :b, :c)")});
        numbersRun(q, asNumbers, true);
        QFile f(folder + table + QStringLiteral(".dbf"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        files[asNumbers] = f.readAll();
    }
    // Compared as hex so that a difference can be read in the test's output; the raw bytes contain
    // zeros and control characters.
    EXPECT_EQ(files[1].toHex().toStdString(), files[0].toHex().toStdString());
    const DbfTable t = DbfTable::parse(files[1], QStringLiteral("n.dbf"));
    ASSERT_EQ(t.recordCount(), 4);
    EXPECT_EQ(t.value(0, 0).toString(), QStringLiteral("1.5"));
    EXPECT_EQ(t.value(1, 1).toDouble(), -3.0);
    // Set once for the first row and never again before this one, so the second row shows that
    // values are kept between inserts.
    EXPECT_EQ(t.value(1, 3).toDouble(), 8.5);
    EXPECT_FALSE(t.value(1, 2).isValid());
    EXPECT_EQ(t.value(2, 2).toDouble(), 0.12); // as printf rounds the binary half 0.125
    // 0.001 has nothing left at two decimals.
    EXPECT_EQ(t.value(3, 3).toDouble(), 0.0);

    // In a workbook, the numbers are numbers.
    const QString book = headerBook(folder, {QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    {
        ExchangeDataSet q;
        q.setConnectionString(book);
        q.setSql({QStringLiteral("insert into [t] (t, a, b, c)"), QStringLiteral("values (:t, :a, :b, :c)")});
        numbersRun(q, true, false);
    }
    ExchangeDataSet r;
    openSheet(r, book);
    // One row more than in the DBF file, because 1e12 fits in a cell.
    ASSERT_EQ(r.recordCount(), 5);
    r.first();
    EXPECT_EQ(r.value(QStringLiteral("t")).toDouble(), 1.5);
    EXPECT_EQ(r.value(QStringLiteral("c")).toDouble(), 8.5);
    r.next();
    r.next();
    EXPECT_EQ(r.value(QStringLiteral("b")).toDouble(), 0.125);
    r.next();
    EXPECT_EQ(r.value(QStringLiteral("a")).toDouble(), 1e12);
    r.next();
    EXPECT_EQ(r.value(QStringLiteral("a")).toDouble(), 4.0);
    // A cell keeps the whole double, so the 0.001 that became 0.00 in the DBF column is still
    // here.
    EXPECT_EQ(r.value(QStringLiteral("c")).toDouble(), 1e-3);
}

namespace {
// A parameter set as a text is written as the variant of that text would be:
// ASCII, double-byte characters cut on a boundary, a character GBK lacks, an
// empty text, a text into a numeric column, a later setParam winning, values
// kept from row to row, and a text a numeric column refuses leaving no row.
void textsRun(ExchangeDataSet& q, bool asTexts)
{
    // As in numbersRun, only the setter differs between the two runs.
    auto text = [&](int i, const QString& s) {
        if (asTexts)
            q.setParamText(i, s);
        else
            q.setParam(i, QVariant(s));
    };
    text(0, QStringLiteral("abc"));
    text(1, QStringLiteral("12.5"));
    q.execSql();
    text(0, u("财务科长")); // 8 bytes into 7: three characters
    q.execSql();
    text(0, u("a财务科")); // 7 bytes: all of it
    // Blanks around a number are ignored in a numeric column, so this is stored as 3.00.
    text(1, QStringLiteral(" 3 "));
    q.execSql();
    // The middle character takes two QChars but is replaced by a single question mark, giving
    // "职?员".
    text(0, u("职😀员"));
    q.execSql();
    text(0, QString());
    text(1, QStringLiteral("x")); // not a number: refused
    // The empty text in parameter 0 stays set after the refusal and goes into the next row,
    // together with the 2.0 that takes the place of "x".
    EXPECT_THROW(q.execSql(), EDatabaseError);
    q.setParam(1, QVariant(2.0)); // the later one counts
    q.execSql();
    q.close();
}
} // namespace

TEST(ExchangeConnection, TextsWriteAsTheirVariants)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // The width of 7 is odd on purpose of the data: with two-byte characters, the cut falls in the
    // middle of the fourth one, which then has to be dropped whole.
    const QVector<DbfFieldSpec> specs = {{QStringLiteral("t"), 'C', 7, 0}, {QStringLiteral("a"), 'N', 12, 2}};
    QByteArray files[2];
    for (int asTexts = 0; asTexts < 2; ++asTexts) {
        const QString table = asTexts ? QStringLiteral("s") : QStringLiteral("v");
        createDbf(folder + table + QStringLiteral(".dbf"), specs);
        ExchangeDataSet q;
        q.setConnectionString(kFox.arg(folder));
        q.setSql({QStringLiteral("insert into \"%1\" (t, a)").arg(table), QStringLiteral("values (:t, :a)")});
        textsRun(q, asTexts);
        QFile f(folder + table + QStringLiteral(".dbf"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        files[asTexts] = f.readAll();
    }
    EXPECT_EQ(files[1].toHex().toStdString(), files[0].toHex().toStdString());
    const DbfTable t = DbfTable::parse(files[1], QStringLiteral("s.dbf"));
    // Six inserts were tried and one was refused.
    ASSERT_EQ(t.recordCount(), 5);
    EXPECT_EQ(t.value(0, 0).toString(), QStringLiteral("abc"));
    EXPECT_EQ(t.value(0, 1).toDouble(), 12.5);
    EXPECT_EQ(t.value(1, 0).toString(), u("财务科"));
    EXPECT_EQ(t.value(2, 0).toString(), u("a财务科"));
    EXPECT_EQ(t.value(2, 1).toDouble(), 3.0);
    EXPECT_EQ(t.value(3, 0).toString(), u("职?员"));
    EXPECT_EQ(t.value(4, 0).toString(), QString());
    EXPECT_EQ(t.value(4, 1).toDouble(), 2.0);

    // In a workbook, the texts are texts.
    const QString book = headerBook(folder, {QStringLiteral("t"), QStringLiteral("a")});
    {
        // A workbook column has no declared width or type, so the four characters are not cut and
        // "12.5" stays a text even under a column that later holds a number.
        ExchangeDataSet q;
        q.setConnectionString(book);
        q.setSql({QStringLiteral("insert into [t] (t, a)"), QStringLiteral("values (:t, :a)")});
        q.setParamText(0, u("财务科长"));
        q.setParamText(1, QStringLiteral("12.5"));
        q.execSql();
        q.setParam(1, QVariant(3.0));
        q.execSql();
    }
    ExchangeDataSet r;
    openSheet(r, book);
    ASSERT_EQ(r.recordCount(), 2);
    r.first();
    EXPECT_EQ(r.value(QStringLiteral("t")), QVariant(u("财务科长")));
    // Comparing variants checks the type too: the number 12.5 would not pass here.
    EXPECT_EQ(r.value(QStringLiteral("a")), QVariant(QStringLiteral("12.5")));
    r.next();
    // The text was set once and is written into both rows.
    EXPECT_EQ(r.value(QStringLiteral("t")), QVariant(u("财务科长")));
    EXPECT_EQ(r.value(QStringLiteral("a")).toDouble(), 3.0);
}

TEST(ExchangeConnection, CentsWriteAsTheirAmounts)
{
    // An amount set as whole cents is written as the double cents / 100.0 would
    // be, into every kind of column: N(15,2) and N(12,2) the quick way (eight
    // integer digits at most), a ninth digit, N(10,0), a field too narrow for the
    // quick way, a text column; and refused as the double is when too wide.
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    const QVector<DbfFieldSpec> specs = {{QStringLiteral("a"), 'N', 15, 2}, {QStringLiteral("b"), 'N', 12, 2},
                                         {QStringLiteral("c"), 'N', 10, 0}, {QStringLiteral("d"), 'N', 8, 2},
                                         {QStringLiteral("t"), 'C', 16, 0}};
    // The values step over the limits of the columns: 9999999999 cents is 99999999.99 with eight
    // integer digits, one cent more needs nine, and 99999999999 cents is 999999999.99, which fills
    // N(12,2) exactly. The minus sign makes -12345678901 one character too wide.
    const qint64 cents[] = {0, 5, -5, 123, -100, 999999999, 9999999999LL, -9999999999LL, 10000000000LL,
                            12345678901LL, -12345678901LL, 99999999999LL, 1000000000000LL};
    QByteArray files[2];
    QString refused[2];
    for (int asCents = 0; asCents < 2; ++asCents) {
        const QString table = asCents ? QStringLiteral("c") : QStringLiteral("v");
        createDbf(folder + table + QStringLiteral(".dbf"), specs);
        ExchangeDataSet q;
        q.setConnectionString(kFox.arg(folder));
        q.setSql({QStringLiteral("insert into \"%1\" (a, b, c, d, t)").arg(table),
                  QStringLiteral("values (:a, :b, :c, :d, :t)")});
        for (const qint64 c : cents) {
            // Narrow columns get a small amount, so that each row shows the wide ones.
            for (int i = 0; i < 5; ++i) {
                // Columns c and d get the remainder when the amount is large: 12345678901 becomes
                // 78901, or 789.01, which fits N(8,2). The remainder keeps the sign in C++, so
                // negative amounts stay negative. Without this, the narrow columns would refuse
                // rows meant to test the wide ones.
                const qint64 v = (i == 2 || i == 3) && (c > 999999 || c < -99999) ? c % 100000 : c;
                if (asCents)
                    q.setParamCents(i, v);
                else
                    q.setParam(i, QVariant(v == 0 ? 0.0 : double(v) / 100));
            }
            try {
                q.execSql();
            } catch (const EDatabaseError&) {
                // The original amount is noted, not the reduced one, so both runs leave a list
                // that can be compared in order. The loop goes on because all five parameters are
                // set again for the next amount.
                refused[asCents] += QString::number(c) + QLatin1Char(' ');
            }
        }
        q.close();
        QFile f(folder + table + QStringLiteral(".dbf"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        files[asCents] = f.readAll();
    }
    EXPECT_EQ(files[1].toHex().toStdString(), files[0].toHex().toStdString());
    EXPECT_EQ(refused[1], refused[0]);
    EXPECT_EQ(refused[1], QStringLiteral("-12345678901 1000000000000 ")); // wider than N(12,2)
    const DbfTable t = DbfTable::parse(files[1], QStringLiteral("c.dbf"));
    // Thirteen amounts less the two refused. From row 10 on, row numbers no longer match places in
    // `cents`.
    ASSERT_EQ(t.recordCount(), 11);
    // The extra 1 steps over the deletion mark at the start of each record, so the pointer stands
    // on column a. Adding recordLength() moves it to the same column of the next record, and
    // adding 15 moves it on to column b.
    const char* record = files[1].constData() + t.headerLength() + 1;
    EXPECT_EQ(QByteArray(record, 15), QByteArray("           0.00"));
    record += t.recordLength();
    EXPECT_EQ(QByteArray(record, 15), QByteArray("           0.05"));
    EXPECT_EQ(QByteArray(record + 15, 12), QByteArray("        0.05"));
    record += t.recordLength();
    EXPECT_EQ(QByteArray(record, 15), QByteArray("          -0.05"));
    // Row 6 is the largest amount with eight integer digits; row 9 below has nine and must come
    // out just as exactly.
    EXPECT_EQ(t.value(6, 1).toDouble(), 99999999.99);
    EXPECT_EQ(t.value(7, 0).toDouble(), -99999999.99);
    EXPECT_EQ(t.value(9, 1).toDouble(), 123456789.01);
    EXPECT_EQ(t.value(10, 1).toDouble(), 999999999.99); // all twelve bytes of N(12,2)
    // In the text column, -100 cents reads as the double -1 does, without decimals.
    EXPECT_EQ(t.value(4, 4).toString(), QStringLiteral("-1"));

    // In a workbook, the amount is the double.
    const QString book = headerBook(folder, {QStringLiteral("a"), QStringLiteral("b")});
    {
        ExchangeDataSet q;
        q.setConnectionString(book);
        q.setSql({QStringLiteral("insert into [t] (a, b)"), QStringLiteral("values (:a, :b)")});
        q.setParamCents(0, 12345);
        q.setParamCents(1, -1);
        q.execSql();
        // A null replaces the cents set before it, while column a keeps its 123.45 for the second
        // row.
        q.setParam(1, QVariant());
        q.execSql();
    }
    ExchangeDataSet r;
    openSheet(r, book);
    ASSERT_EQ(r.recordCount(), 2);
    r.first();
    EXPECT_EQ(r.value(QStringLiteral("a")), QVariant(123.45));
    EXPECT_EQ(r.value(QStringLiteral("b")), QVariant(-0.01));
    r.next();
    EXPECT_EQ(r.value(QStringLiteral("a")), QVariant(123.45));
    EXPECT_FALSE(r.value(QStringLiteral("b")).isValid());
}

namespace {

// The typed reads of a workbook's table give, without the variant, what
// value() gives: the same double (sign of zero included), the same text, Null
// for an empty cell, NotNumber for texts and dates.
TEST(ExchangeConnection, WorkbookTypedReadsGiveWhatValueGives)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // These 18 values go into the first column: signed zeros, fractions with no exact binary form,
    // very large and very small numbers, an empty cell, texts, and dates with and without a time.
    const QList<QVariant> values{1234.56, -0.01, 0.0, -0.0, 0.1 + 0.2, 1e15, -123456789012.34, 5.0, -7.0,
                                 12345678901234567.0, 1.0 / 3, 2.5e-7, 90.005, QVariant(), u("王小明"),
                                 QStringLiteral("A-1"), QDateTime(QDate(2024, 5, 31), QTime(0, 0)),
                                 QDateTime(QDate(2024, 5, 31), QTime(12, 30))};
    XlsWorkbook b;
    XlsSheet s;
    s.name = QStringLiteral("t");
    s.rows.push_back({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The seed is fixed, so every run builds the same sheet and a failure can be repeated.
    QRandomGenerator rng(7);
    for (int r = 0; r < 200; ++r) {
        QVector<QVariant> row;
        // Beyond the listed values, a cell is empty when row plus column divides by four, such as
        // row 3, column 1. The others are whole cents from -10000.00 to 9999.99.
        for (int c = 0; c < 3; ++c)
            row.push_back(r < values.size() && c == 0 ? values[r]
                          : (r + c) % 4 == 0 ? QVariant()
                                             : QVariant(double(qint64(rng.bounded(2000000)) - 1000000) / 100));
        s.rows.push_back(row);
    }
    b.sheets = {s};
    b.write(folder + QStringLiteral("t.xls"));
    ExchangeDataSet q;
    q.setConnectionString(kXls.arg(folder + QStringLiteral("t")));
    q.setTableName(QStringLiteral("t"));
    q.open();
    ASSERT_EQ(q.recordCount(), 200);
    const int all[3] = {0, 1, 2};
    ExchangeNumber row[3];
    // Starts with a text in it so that a read of an empty cell which left the buffer alone would
    // be noticed.
    QString buffer = QStringLiteral("stale");
    for (q.first(); !q.eof(); q.next()) {
        // The whole row is read in one call and then cell by cell; both ways must agree on the
        // kind.
        q.numbers(all, 3, row);
        for (int c = 0; c < 3; ++c) {
            const QVariant v = q.value(c);
            const ExchangeNumber n = q.number(c);
            EXPECT_EQ(row[c].kind, n.kind) << q.recNo() << "," << c;
            if (!v.isValid()) {
                EXPECT_EQ(n.kind, ExchangeNumber::Null) << q.recNo() << "," << c;
            } else if (v.typeId() != QMetaType::Double) {
                EXPECT_EQ(n.kind, ExchangeNumber::NotNumber) << q.recNo() << "," << c;
            } else {
                ASSERT_EQ(n.kind, ExchangeNumber::Double); // a workbook holds doubles
                const double want = v.toDouble(), got = n.toDouble();
                // The bytes are compared because == treats 0.0 and -0.0 as equal.
                EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << q.recNo() << "," << c << ": " << want;
            }
            // The result tells whether the cell held a value; the buffer is filled in either case
            // and is checked next.
            EXPECT_EQ(q.readText(c, buffer), v.isValid()) << q.recNo() << "," << c;
            EXPECT_EQ(buffer, exchangeValueText(v)) << q.recNo() << "," << c;
        }
        QString texts[3];
        q.readTexts(all, 3, texts);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(texts[c], exchangeValueText(q.value(c))) << q.recNo() << "," << c;
    }
}

} // namespace

namespace {

// Records of about 290 bytes, bh their number, some of them deleted.
QString tableWithDeleted(const QTemporaryDir& dir, int rows, const QSet<int>& deleted, int& perWindow)
{
    const QString path = dir.filePath(QStringLiteral("del.dbf"));
    // The long note column is there to make the records big, so that a few thousand of them spread
    // over several read windows.
    createDbf(path, {{QStringLiteral("bh"), 'C', 10, 0}, {QStringLiteral("f01"), 'N', 15, 2},
                     {QStringLiteral("note"), 'C', 254, 0}});
    {
        DbfAppender a(path);
        for (int r = 0; r < rows; ++r)
            a.append({QString::number(r), r / 100.0, QStringLiteral("x")});
        // The rows must be complete on disk before the table is opened for its measurements and
        // its bytes are changed below.
        a.close();
    }
    const DbfTable t = DbfTable::open(path);
    // Handed back to the caller, who needs the window size to choose which rows to delete.
    perWindow = t.windowRecords();
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    for (int r : deleted) {
        // A DBF record begins with its deletion mark, and an asterisk there means deleted. The
        // record keeps its place and its data, so the positions of the others do not move. The
        // product is made in 64 bits so that it cannot overflow an int.
        f.seek(t.headerLength() + qint64(r) * t.recordLength());
        f.write("*", 1);
    }
    return path;
}

} // namespace

TEST(ExchangeConnection, DeletedRowsSkippedInEveryWindow)
{
    QTemporaryDir dir;
    const int rows = 3000;
    int w = 0;
    // Probe the window's size, then delete around its edges and a whole window.
    tableWithDeleted(dir, rows, {}, w);
    // Makes sure there are more than three full windows, so the rows picked below exist and the
    // last row lies outside the windows they test.
    ASSERT_GT(rows, 3 * w);
    // If a window held 100 records, this and the loop would delete 0, 99, all of 100 to 199, 201
    // and 2999: both ends of the file, a window's edge, a window with no live row, and a single
    // row after it.
    QSet<int> deleted{0, w - 1, w, 2 * w + 1, rows - 1};
    for (int r = 2 * w - 1; r >= w + 1; --r) // the rest of the second window
        deleted.insert(r);
    tableWithDeleted(dir, rows, deleted, w);
    QVector<int> live;
    for (int r = 0; r < rows; ++r)
        if (!deleted.contains(r))
            live << r;
    ExchangeDataSet q;
    q.setConnectionString(kFox.arg(dir.path()));
    q.setTableName(QStringLiteral("del"));
    // The count is asked for before the walk in one pass and not in the other, since neither order
    // may change which rows are seen.
    for (const bool countFirst : {false, true}) {
        q.open();
        if (countFirst) {
            EXPECT_EQ(q.recordCount(), live.size());
        }
        QVector<int> seen;
        QString text;
        const int f01 = q.fieldIndex(QStringLiteral("f01"));
        // Out of file order on purpose of the check: texts[0] must be the note and texts[1] the
        // bh.
        const int both[2] = {2, 0};
        QString texts[2];
        for (q.first(); !q.eof(); q.next()) {
            q.readText(0, text);
            seen << text.toInt();
            q.readTexts(both, 2, texts);
            ASSERT_EQ(texts[0], QStringLiteral("x"));
            ASSERT_EQ(texts[1], text);
            ASSERT_EQ(q.number(f01).toDouble(), seen.back() / 100.0);
            if (seen.size() == 10) { // a lookup half-way through finds any row, and the count is all of them
                ASSERT_TRUE(q.locate(QStringLiteral("bh"), QString::number(rows - 2)));
                EXPECT_EQ(q.value(0).toString(), QString::number(rows - 2));
                EXPECT_EQ(q.recordCount(), live.size());
                // Goes back to the tenth live row, where the walk was. The next() of the loop then
                // carries on with the eleventh, and `seen` must still come out equal to `live`.
                ASSERT_TRUE(q.locate(QStringLiteral("bh"), QString::number(live[9])));
            }
        }
        EXPECT_EQ(seen, live);
        // After the loop the data set stands behind the last row, where a read has to throw rather
        // than repeat the last row's values. Counting is still allowed there.
        EXPECT_THROW(q.value(0), EDatabaseError); // past the last row
        EXPECT_THROW(q.readTexts(both, 2, texts), EDatabaseError);
        EXPECT_EQ(q.recordCount(), live.size());
        q.close();
    }
}

TEST(ExchangeConnection, AnImportOfAFileShortenedMeanwhileFails)
{
    QTemporaryDir dir;
    int w = 0;
    const QString path = tableWithDeleted(dir, 3000, {}, w);
    ExchangeDataSet q;
    q.setConnectionString(kFox.arg(dir.path()));
    q.setTableName(QStringLiteral("del"));
    q.open();
    // Opened separately just for the header and record lengths needed to work out where to cut.
    const DbfTable t = DbfTable::open(path);
    // The file keeps one full window and five records of the second, while its header still states
    // 3000.
    ASSERT_TRUE(QFile::resize(path, t.headerLength() + qint64(w + 5) * t.recordLength()));
    int rows = 0;
    auto import = [&] {
        for (q.first(); !q.eof(); q.next()) {
            // The row is counted only after it was read, so the total is right whichever call of
            // the loop throws.
            q.value(0);
            ++rows;
        }
    };
    EXPECT_THROW(import(), EDatabaseError);
    EXPECT_EQ(rows, w); // the first window had been read; the import stops at the next, never ends quietly
}
