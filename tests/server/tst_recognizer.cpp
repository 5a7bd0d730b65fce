// The command texts the providers accept, the ones they refuse, and values that
// must travel as data whatever characters they hold.
#include "ServerFixture.h"

namespace {

const char* const kRefusedMark = "不接受该命令";

struct TextCase {
    const char* name;
    const char* provider;
    const char* text;
};

// Runs a text the way its caller sends it; returns the error text, empty on success.
QString attempt(pay::ServerConnection& s, const TextCase& c)
{
    try {
        s.open(QString::fromUtf8(c.provider), QString::fromUtf8(c.text));
        return {};
    } catch (const pay::EServerError& e) {
        return e.message();
    }
}

const TextCase kAccepted[] = {
    {"departments", "pv1", "select * from deptusers where restype='部门' order by id"},
    {"monthAll", "PvWq", "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5"},
    {"monthDept", "PvWq", "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=12 and deptid like '01%'"},
    {"monthDeptQuoted", "PvWq", "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=1 and deptid like 'a''b%'"},
    {"structureOrdered", "PvWqStru", "select * from wqstru order by fname"},
    {"structureEditor", "PvWqStru", "select * from wqstru "},
    {"insData", "SQLProvider", "execute Wq_InsData '01','2024-05-31'"},
    {"insDataRoot", "SQLProvider", "execute Wq_InsData '','2024-05-31'"},
    {"countTax", "SQLProvider", "execute Wq_CountTax 'F23','01','2024-05-31'"},
    {"sortBH", "SQLProvider", "exec wq_sortBH '01%','2024-05-31'"},
    {"sortBHRoot", "SQLProvider", "exec wq_sortBH '%','2024-05-31'"},
    {"sumErp", "SQLProvider", "exec wq_SumErp '%','2024-05-31',2024,4"},
    {"countFormula", "SQLProvider", "execute Wq_CountFormula '01','2024-05-31'"},
    {"countFormulaRoot", "SQLProvider", "exec Wq_CountFormula '','2024-05-31'"},
};

const TextCase kRefused[] = {
    {"otherTable", "PvWq", "select * from staff"},
    {"otherColumns", "PvWq", "select name from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5"},
    {"stacked", "PvWq", "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5; drop table wq"},
    {"stackedAfterValue", "PvWq",
     "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 and deptid like '01%'; drop table wq"},
    {"undoubledQuote", "PvWq", "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 and deptid like 'a'b%'"},
    {"quoteBreakout", "SQLProvider", "execute Wq_InsData '01'; delete from wq; --','2024-05-31'"},
    {"comment", "PvWq", "select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 -- and deptid like '01%'"},
    {"blockComment", "pv1", "select * from deptusers where restype='部门' /* x */ order by id"},
    {"wrongProviderForTable", "pv1", "select * from wqstru order by fname"},
    {"procedureOnTableProvider", "PvWq", "execute Wq_InsData '01','2024-05-31'"},
    {"unknownProcedure", "SQLProvider", "execute Wq_DropAll '01','2024-05-31'"},
    {"tooFewArguments", "SQLProvider", "execute Wq_CountTax '01','2024-05-31'"},
    {"countFormulaOnTableProvider", "PvWq", "execute Wq_CountFormula '01','2024-05-31'"},
    {"countFormulaExtraArgument", "SQLProvider", "execute Wq_CountFormula 'F24','01','2024-05-31'"},
    {"update", "SQLProvider", "update wq set f01 = 0"},
    {"empty", "SQLProvider", ""},
};

class Recognizer : public ServerTest {};

TEST_P(Recognizer, AcceptsTheClientsTexts)
{
    for (const TextCase& c : kAccepted) {
        const QString error = attempt(server(), c);
        EXPECT_FALSE(error.contains(QString::fromUtf8(kRefusedMark))) << c.name << ": " << error.toStdString();
    }
}

TEST_P(Recognizer, RefusesEverythingElseNamingProviderAndText)
{
    sql(QStringLiteral("INSERT INTO deptusers (id, name, restype) VALUES ('01', '行政部', '部门')"));
    for (const TextCase& c : kRefused) {
        const QString error = attempt(server(), c);
        EXPECT_TRUE(error.contains(QString::fromUtf8(kRefusedMark))) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.provider))) << c.name;
    }
    // Nothing of the refused texts ran.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM deptusers")).toInt(), 1);
    EXPECT_NO_THROW(server().open(QStringLiteral("PvWq"), QString::fromUtf8(kAccepted[1].text)));
}

TEST_P(Recognizer, UnknownProviderIsRefused)
{
    try {
        server().open(QStringLiteral("PvOther"), QStringLiteral("select * from wqstru order by fname"));
        FAIL() << "accepted";
    } catch (const pay::EServerError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("PvOther")));
    }
    EXPECT_THROW(server().applyUpdates(QStringLiteral("pv1"), {}, 0), pay::EServerError);
}

// Department ids holding quotes, like wildcards, backslashes and Chinese select
// exactly their own rows; the wildcard characters never widen the match.
TEST_P(Recognizer, DepartmentValuesRoundTripAsData)
{
    const QStringList ids{QStringLiteral("a'b"), QStringLiteral("5%"), QStringLiteral("5x"), QStringLiteral("x_y"),
                          QStringLiteral("xzy"), QStringLiteral("c\\d"), QStringLiteral("部门'一"), QStringLiteral("--")};
    for (const QString& id : ids) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, name) VALUES ('2024-05-31 00:00:00', ?, ?, ?)"));
        q.addBindValue(id);
        q.addBindValue(id);
        q.addBindValue(QStringLiteral("名'字%_\\"));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    for (const QString& id : ids) {
        QString quoted = id;
        quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
        const pay::DataPacket p = server().open(
            QStringLiteral("PvWq"),
            QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 and deptid like '%1%'").arg(quoted));
        ASSERT_EQ(p.rowCount(), 1) << id.toStdString();
        EXPECT_EQ(text(p, 0, "deptid"), id);
        EXPECT_EQ(text(p, 0, "name"), QStringLiteral("名'字%_\\"));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq")).toInt(), ids.size());
    // A procedure argument carries the same characters as data.
    EXPECT_THROW(server().execute(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_InsData 'a''b; drop table wq','2024-05-31'")),
                 pay::EServerError);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq")).toInt(), ids.size());
}

TEST_P(Recognizer, MonthSelectIsADateRange)
{
    sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh) VALUES ('2024-04-30 23:59:59', '01', '1')"));
    sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh) VALUES ('2024-05-01 00:00:00', '01', '2')"));
    sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh) VALUES ('2024-05-31 23:59:59', '0101', '3')"));
    sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh) VALUES ('2024-06-01 00:00:00', '01', '4')"));
    sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh) VALUES ('2024-05-15 00:00:00', '02', '5')"));
    const pay::DataPacket all =
        server().open(QStringLiteral("PvWq"), QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5"));
    ASSERT_EQ(all.rowCount(), 3);
    EXPECT_EQ(text(all, 0, "bh"), QStringLiteral("2"));
    EXPECT_EQ(text(all, 2, "bh"), QStringLiteral("5"));
    EXPECT_EQ(all.value(0, all.fieldIndex(QStringLiteral("ndate"))).toDateTime().date(), QDate(2024, 5, 1));
    const pay::DataPacket dept = server().open(
        QStringLiteral("PvWq"),
        QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 and deptid like '01%'"));
    ASSERT_EQ(dept.rowCount(), 2);
    // The hidden fields the client resolves with.
    const pay::FieldDef& key = dept.fields[dept.fieldIndex(QString::fromLatin1(pay::kKeyField))];
    EXPECT_TRUE(key.hidden && key.readOnly && key.key);
    const pay::FieldDef& version = dept.fields[dept.fieldIndex(QString::fromLatin1(pay::kVersionField))];
    EXPECT_TRUE(version.hidden && version.readOnly && !version.key);
    EXPECT_EQ(dept.fields[dept.fieldIndex(QStringLiteral("F01"))].type, pay::FieldType::Float);
    EXPECT_EQ(dept.fields[dept.fieldIndex(QStringLiteral("ndate"))].type, pay::FieldType::DateTime);
}

TEST_P(Recognizer, DemoSeedFillsAnEmptyDatabaseOnce)
{
    ASSERT_TRUE(payserver::seedDemo(server()));
    EXPECT_FALSE(payserver::seedDemo(server()));
    const pay::DataPacket depts = server().open(QStringLiteral("pv1"), QString::fromUtf8(kAccepted[0].text));
    EXPECT_GE(depts.rowCount(), 4);
    EXPECT_EQ(text(depts, 0, "id"), QStringLiteral("01"));
    const pay::DataPacket stru = server().open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru order by fname"));
    ASSERT_EQ(stru.rowCount(), 30);
    EXPECT_EQ(text(stru, 0, "fname"), QStringLiteral("F01"));
    QSet<QString> classes;
    int pieceColumns = 0;
    for (int r = 0; r < 30; ++r) {
        classes << text(stru, r, "class");
        pieceColumns += text(stru, r, "cname") == QStringLiteral("计件工资");
    }
    EXPECT_EQ(classes.size(), 4);
    EXPECT_EQ(pieceColumns, 1);
    const QDate today = QDate::currentDate();
    const pay::DataPacket rows = server().open(QStringLiteral("PvWq"), QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and "
                                                                                      "datepart(mm,ndate)=%2")
                                                                           .arg(today.year())
                                                                           .arg(today.month()));
    EXPECT_GT(rows.rowCount(), 150);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM staff")).toInt(), 200);
}

TEST(ServerUrl, PasswordIsMasked)
{
    EXPECT_EQ(payserver::maskUrl(QStringLiteral("postgresql://pay:s3cr%40t@db.example:5432/pay")),
              QStringLiteral("postgresql://pay:***@db.example:5432/pay"));
    EXPECT_EQ(payserver::maskUrl(QStringLiteral("postgresql://pay@/pay?host=/tmp&password=hunter2&port=5")),
              QStringLiteral("postgresql://pay@/pay?host=/tmp&password=***&port=5"));
    EXPECT_EQ(payserver::maskUrl(QStringLiteral("sqlite:/tmp/a:b@c.sqlite")), QStringLiteral("sqlite:/tmp/a:b@c.sqlite"));
    // A failed connection names the database without the password.
    try {
        payserver::openConnection(QStringLiteral("postgresql://pay:hunter2@127.0.0.1:1/nodb?connect_timeout=2"));
        FAIL() << "connected";
    } catch (const pay::EServerError& e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("hunter2"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("***")));
    }
    EXPECT_THROW(payserver::openConnection(QStringLiteral("mysql://x")), pay::EServerError);
}

} // namespace

PAY_SERVER_BACKENDS(Recognizer);
