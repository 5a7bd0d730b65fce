// File names to kinds, folders, tables, connection strings and SQL tables.
#include "exchange.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Decodes as UTF-8, so the rows and table names with Chinese characters reach the functions
// intact.
QString u(const char* s) { return QString::fromUtf8(s); }

// One row: the name to split, then the folder, table and kind expected from it.
struct PathCase {
    const char* name;
    const char* folder;
    const char* table;
    TExchangeKind kind;
};

// The fixture holds no state; it only ties the rows to the test body, which runs once per row.
class ExchangePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExchangePath, SplitsAndKinds)
{
    const PathCase& c = GetParam();
    // Both outputs start non-empty so that an expected empty string has to be written by the call.
    // For "pay" the folder must come back as "", and a folder left untouched would still read
    // "junk".
    QString folder = QStringLiteral("junk"), table = QStringLiteral("junk");
    SplitExchangePath(u(c.name), folder, table);
    EXPECT_EQ(folder, u(c.folder)) << c.name;
    EXPECT_EQ(table, u(c.table)) << c.name;
    EXPECT_EQ(ExchangeKindOfName(u(c.name)), c.kind) << c.name;
}

// The folder runs through the last slash or backslash, whichever comes later, and the table stops
// at the first dot after it. So "d:\a/b\c.d.e" gives "d:\a/b\" and "c", the dot in "/tmp/x.y\"
// cuts nothing, and ".hidden.dbf" leaves an empty table. The kind follows the last three
// characters in any letter case: a bare "xls" is a workbook, while "book.xlsx" ends in "lsx" and
// is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangePath,
    ::testing::Values(PathCase{"d:\\data\\pay.2024.dbf", "d:\\data\\", "pay", ekDbf},
                      PathCase{"d:\\book.xls", "d:\\", "book", ekXls},
                      PathCase{"D:\\BOOK.XLS", "D:\\", "BOOK", ekXls},
                      PathCase{"d:\\book.xlsx", "d:\\", "book", ekDbf},
                      PathCase{"book.XlS", "", "book", ekXls},
                      PathCase{"pay", "", "pay", ekDbf},
                      PathCase{"d:\\data\\pay", "d:\\data\\", "pay", ekDbf},
                      PathCase{"d:\\data\\", "d:\\data\\", "", ekDbf},
                      PathCase{"/home/clerk/pay.dbf", "/home/clerk/", "pay", ekDbf},
                      PathCase{"/home/clerk/工资.五月.xls", "/home/clerk/", "工资", ekXls},
                      PathCase{"d:\\a/b\\c.d.e", "d:\\a/b\\", "c", ekDbf},
                      PathCase{"/tmp/x.y\\z.dbf", "/tmp/x.y\\", "z", ekDbf},
                      PathCase{"/tmp/.hidden.dbf", "/tmp/", "", ekDbf},
                      PathCase{"/tmp/", "/tmp/", "", ekDbf},
                      PathCase{"ls", "", "ls", ekDbf},
                      PathCase{"xls", "", "xls", ekXls},
                      PathCase{"", "", "", ekDbf}));

TEST(ExchangeConnectionString, ExactTexts)
{
    // For this kind only the folder enters the text, as SourceDB; the table "pay" does not appear
    // in it.
    EXPECT_EQ(ExchangeConnectionString(ekDbf, QStringLiteral("d:\\data\\"), QStringLiteral("pay")),
              QStringLiteral("Driver={Microsoft Visual FoxPro Driver};UID=;PWD=;SourceDB=d:\\data\\;SourceType=DBF;"
                             "Exclusive=No;BackgroundFetch=Yes;Collate=Machine;Null=Yes;Deleted=Yes"));
    // A workbook's DBQ is folder and table joined, with no extension: "d:\" and "book" give
    // "d:\book".
    EXPECT_EQ(ExchangeConnectionString(ekXls, QStringLiteral("d:\\"), QStringLiteral("book")),
              QStringLiteral("DSN=Excel Files;DBQ=d:\\book;DefaultDir=E:;DriverId=790;MaxBufferSize=2048;PageTimeout=5;"));
    // A semicolon in the path: the value goes in braces (a brace inside is doubled).
    EXPECT_EQ(ExchangeConnectionString(ekDbf, QStringLiteral("/tmp/a;b/"), QStringLiteral("pay")),
              QStringLiteral("Driver={Microsoft Visual FoxPro Driver};UID=;PWD=;SourceDB={/tmp/a;b/};SourceType=DBF;"
                             "Exclusive=No;BackgroundFetch=Yes;Collate=Machine;Null=Yes;Deleted=Yes"));
    // Quoting applies to the joined value, so the closing brace lands after the table: "/tmp/a}b;"
    // and "c" become "{/tmp/a}}b;c}".
    EXPECT_EQ(ExchangeConnectionString(ekXls, QStringLiteral("/tmp/a}b;"), QStringLiteral("c")),
              QStringLiteral("DSN=Excel Files;DBQ={/tmp/a}}b;c};DefaultDir=E:;DriverId=790;MaxBufferSize=2048;PageTimeout=5;"));
    // Braces without a semicolon stay as they are.
    EXPECT_TRUE(ExchangeConnectionString(ekDbf, QStringLiteral("/tmp/{x}/"), QString()).contains(u("SourceDB=/tmp/{x}/;")));
}

TEST(ExchangeSqlTable, TableOrTheWorkbookTable)
{
    EXPECT_EQ(ExchangeSqlTable(ekDbf, QStringLiteral("pay")), QStringLiteral("pay"));
    // A workbook's SQL table is a fixed name, whatever the file is called.
    EXPECT_EQ(ExchangeSqlTable(ekXls, QStringLiteral("book")), u("数据库"));
    // The name is wrapped in double quotes and a quote inside it is doubled.
    EXPECT_EQ(ExchangeQuotedTable(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

TEST(ExchangeDefaultName, WindowsDefaultsGoHome)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("A:\\BMWQ.DBF")), home + QStringLiteral("/BMWQ.DBF"));
    // The drive prefix is replaced by the home folder and the name keeps its letter case, provided
    // home holds no file differing only in case.
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("a:\\bmwq.dbf")), home + QStringLiteral("/bmwq.dbf"));
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("d:\\bmwq.dbf")), home + QStringLiteral("/bmwq.dbf"));
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("d:\\bmwq.xls")), home + QStringLiteral("/bmwq.xls"));
    // A path without a drive letter comes back unchanged.
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("/tmp/x.dbf")), QStringLiteral("/tmp/x.dbf"));
}

// An export with the first default must be what the import's and the
// replace's defaults open, as on Windows where the names are one file.
TEST(ExchangeDefaultName, AFileInAnotherCaseIsTheOneMeant)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that follow.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    // Read after HOME is changed, so that it names the temporary folder.
    const QString home = QDir::homePath();
    // ASSERT_TRUE returns from the enclosing function, which must be void; here that is the
    // lambda, so a failure ends the lambda and not the test.
    auto touch = [&](const char* name) {
        QFile f(home + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch("BMWQ.DBF");
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("a:\\bmwq.dbf")), home + QStringLiteral("/BMWQ.DBF"));
    // The extension counts in the match: BMWQ.DBF does not stand in for bmwq.xls, so the default
    // name is kept.
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("d:\\bmwq.xls")), home + QStringLiteral("/bmwq.xls"));
    touch("bmwq.dbf"); // both present: the name itself
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("a:\\bmwq.dbf")), home + QStringLiteral("/bmwq.dbf"));
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("A:\\BMWQ.DBF")), home + QStringLiteral("/BMWQ.DBF"));
    QDir(home).mkdir(QStringLiteral("Bmwq.Xls")); // a folder is not the file meant
    EXPECT_EQ(ExchangeDefaultName(QStringLiteral("d:\\bmwq.xls")), home + QStringLiteral("/bmwq.xls"));
    qputenv("HOME", oldHome);
}

} // namespace
