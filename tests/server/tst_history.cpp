// The change history of the salary rows: every applied change and every
// procedure's write leaves exactly its rows, in the same transaction, under the
// connection's user and workstation; the read follows the department scope.
#include "ProcedureFixture.h"

#include "RegionalSettings.h"

namespace {

const QString kMayHistory = QStringLiteral(
    "select * from wq_history where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 order by changed_at desc");

class History : public ProcedureTest {
protected:
    void SetUp() override
    {
        ProcedureTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_server = as(QStringLiteral("会计甲"), QStringLiteral("WS-A"));
    }
    std::unique_ptr<pay::ServerConnection> as(const QString& user, const QString& workstation, bool full = true,
                                              const QString& scope = {})
    {
        return payserver::openConnection(m_url, payserver::ConnectionUser{full, scope, user, workstation});
    }
    // The fixture's own rows (written behind the server's back) are no part of
    // what a test checks; PostgreSQL records them under the test's role.
    void startRecording() { sql(QStringLiteral("DELETE FROM wq_history")); }

    // The month's history as "action bh field old>new source" lines, sorted: the
    // rows of one transaction share its time, and their order is no part of it.
    QString history(pay::ServerConnection& c, const QString& command = kMayHistory)
    {
        const pay::DataPacket p = c.open(QStringLiteral("SQLProvider"), command);
        QStringList l;
        for (int r = p.rowCount() - 1; r >= 0; --r)
            l << QStringLiteral("%1 %2 %3 %4>%5 %6")
                     .arg(text(p, r, "action"), text(p, r, "bh"), text(p, r, "field"), text(p, r, "old_value"),
                          text(p, r, "new_value"), text(p, r, "source"));
        l.sort();
        return l.join(u'\n');
    }
    QString history() { return history(server()); }
    // A trigger of the fixture's that refuses the writes of `event` (INSERT,
    // UPDATE) whose new row meets `condition`, after the row is written.
    void refuseWrites(const char* event, const char* condition)
    {
        if (isPostgres()) {
            sql(QStringLiteral("CREATE FUNCTION refuse_write() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                               " IF %1 THEN RAISE EXCEPTION 'refused' USING ERRCODE = '23514'; END IF; RETURN NEW; END $$")
                    .arg(QLatin1String(condition)));
            sql(QStringLiteral("CREATE TRIGGER refuse_write AFTER %1 ON wq FOR EACH ROW EXECUTE FUNCTION refuse_write()").arg(QLatin1String(event)));
        } else {
            sql(QStringLiteral("CREATE TRIGGER refuse_write AFTER %1 ON wq WHEN %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(QLatin1String(event), QLatin1String(condition)));
        }
    }
    void allowWrites()
    {
        sql(isPostgres() ? QStringLiteral("DROP FUNCTION refuse_write() CASCADE") : QStringLiteral("DROP TRIGGER refuse_write"));
    }
    int historyRows() { return scalar(QStringLiteral("SELECT COUNT(*) FROM wq_history")).toInt(); }
    QString join(std::initializer_list<const char*> lines)
    {
        QStringList l;
        for (const char* s : lines)
            l << QString::fromUtf8(s);
        l.sort();
        return l.join(u'\n');
    }
};

TEST_P(History, EveryChangeKindOfABatchLeavesItsRows)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01, f02|100, 20"));
    startRecording();
    pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    pay::ChangeLog log = logFor(p);
    pay::RowChange up = updateOf(p, 0, "f01", 120.5);
    up.values[p.fieldIndex(QStringLiteral("name"))] = QStringLiteral("张三丰");
    log.changes.push_back(up);
    log.changes.push_back(insertOf(p, {{"ndate", QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC)},
                                       {"deptid", QStringLiteral("02")}, {"bh", QStringLiteral("B1")}, {"staid", 4},
                                       {"name", QStringLiteral("赵六")}, {"f03", 7.25}}));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    EXPECT_EQ(history(), join({"U A1 name 张三>张三丰 保存", "U A1 f01 100>120.5 保存", "I B1  > 保存"}));

    // A delete keeps what the row held; an update that changes nothing leaves nothing.
    p = server().open(QStringLiteral("PvWq"), kMay);
    log = logFor(p);
    log.changes.push_back(deleteOf(p, 0));
    log.changes.push_back(updateOf(p, 1, "f03", 7.25));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    EXPECT_EQ(history(), join({"U A1 name 张三>张三丰 保存", "U A1 f01 100>120.5 保存", "I B1  > 保存", "D A1  > 保存",
                               "D A1 staid 1> 保存", "D A1 f01 120.5> 保存", "D A1 f02 20> 保存"}));

    // A row's history comes newest first: the delete, then the first save's update.
    const qint64 keyA = p.value(0, p.fieldIndex(QString::fromLatin1(pay::kKeyField))).toLongLong();
    const pay::DataPacket rowHistory = server().open(
        QStringLiteral("SQLProvider"), QStringLiteral("select * from wq_history where key = %1 order by changed_at desc").arg(keyA));
    ASSERT_EQ(rowHistory.rowCount(), 6);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(text(rowHistory, r, "action"), QStringLiteral("D")) << r;
    EXPECT_EQ(text(rowHistory, 4, "action") + text(rowHistory, 5, "action"), QStringLiteral("UU"));

    // Who, where and when.
    const pay::DataPacket h = server().open(QStringLiteral("SQLProvider"), kMayHistory);
    ASSERT_GT(h.rowCount(), 0);
    EXPECT_EQ(text(h, 0, "user_name"), QStringLiteral("会计甲"));
    EXPECT_EQ(text(h, 0, "workstation"), QStringLiteral("WS-A"));
    EXPECT_EQ(text(h, 0, "name"), QStringLiteral("张三丰"));
    EXPECT_EQ(text(h, 0, "deptid"), QStringLiteral("01"));
    const QDateTime at = h.value(0, h.fieldIndex(QStringLiteral("changed_at"))).toDateTime();
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime wall(now.date(), now.time(), Qt::UTC);
    EXPECT_LT(std::abs(at.secsTo(wall)), 120) << at.toString(Qt::ISODate).toStdString();
}

TEST_P(History, ARefusedBatchLeavesNothing)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f01|200"));
    startRecording();
    const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    sql(QStringLiteral("UPDATE wq SET row_version = row_version + 1 WHERE bh = 'A2'")); // another user saved A2
    startRecording();
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 111));
    log.changes.push_back(updateOf(p, 1, "f01", 222));
    log.changes.push_back(deleteOf(p, 0));
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, 0);
    EXPECT_EQ(r.errorCount, 1);
    EXPECT_EQ(historyRows(), 0);
    // With errors allowed, the applied changes are recorded and the refused one is not.
    const pay::ApplyResult some = server().applyUpdates(QStringLiteral("PvWq"), pay::ChangeLog{log.fields, {log.changes[0], log.changes[1]}}, -1);
    EXPECT_EQ(some.errorCount, 1);
    EXPECT_EQ(history(), join({"U A1 f01 100>111 保存"}));
}

// A change the database refuses after its row was written (here by a trigger
// of the fixture's) leaves no history; the batch that goes on past it records
// the others, and a batch rolled back for it records none of its own.
TEST_P(History, AChangeRefusedAfterItsWriteLeavesNoHistory)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f01|200"));
    row("2024-05-31", "01", "A3", 3, "王五", QStringLiteral("f01|300"));
    refuseWrites("UPDATE", "NEW.f01 = 666");
    startRecording();
    auto save = [&](std::initializer_list<double> f01, int maxErrors) {
        const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
        pay::ChangeLog log = logFor(p);
        int r = 0;
        for (const double v : f01)
            log.changes.push_back(updateOf(p, r++, "f01", v));
        return server().applyUpdates(QStringLiteral("PvWq"), log, maxErrors).errorCount;
    };
    EXPECT_EQ(save({101, 666, 301}, -1), 1);
    EXPECT_EQ(history(), join({"U A1 f01 100>101 保存", "U A3 f01 300>301 保存"}));
    EXPECT_EQ(save({102, 666}, 0), 1);
    EXPECT_EQ(save({103}, 0), 0);
    EXPECT_EQ(history(), join({"U A1 f01 100>101 保存", "U A3 f01 300>301 保存", "U A1 f01 101>103 保存"}));
}

// A procedure whose one statement fails half-way through its rows (the second
// row inserted is refused) leaves no history of the rows it wrote before; the
// next write records only its own rows.
TEST_P(History, AProcedureFailingInsideItsStatementLeavesNoHistory)
{
    refuseWrites("INSERT", "NEW.bh = 'A2'");
    startRecording();
    EXPECT_THROW(call(QStringLiteral("execute Wq_InsData '01','2024-05-31'")), pay::EServerError);
    EXPECT_EQ(historyRows(), 0);
    allowWrites();
    call(QStringLiteral("execute Wq_InsData '01','2024-05-31'"));
    EXPECT_EQ(history(), join({"I A1  > Wq_InsData", "I A2  > Wq_InsData"}));
}

// Each procedure's writes name it; a procedure that fails half-way leaves nothing.
TEST_P(History, EveryProcedureRecordsItsWrites)
{
    row("2024-04-30", "01", "A1", 1, "张三", QStringLiteral("f01, f04|9000, 500"));
    row("2024-05-31", "02", "B1", 4, "赵六", QStringLiteral("f01|1"));
    startRecording();

    call(QStringLiteral("execute Wq_InsData '01','2024-05-31'"));
    EXPECT_EQ(history(), join({"I A1  > Wq_InsData", "I A2  > Wq_InsData"}));

    startRecording();
    call(QStringLiteral("execute Wq_CopyData '01','2024-05-31'"));
    EXPECT_EQ(history(), join({"D A1  > Wq_CopyData", "D A1 staid 1> Wq_CopyData", "D A2  > Wq_CopyData",
                               "D A2 staid 2> Wq_CopyData", "I A1  > Wq_CopyData"}));

    startRecording();
    call(QStringLiteral("execute Wq_CountTax 'F06','01','2024-05-31'"));
    // (9000 - 500 - 5000) × 10% - 210 = 140
    EXPECT_EQ(history(), join({"U A1 f06 >140 Wq_CountTax"}));

    startRecording();
    call(QStringLiteral("execute Wq_SortBH '%','2024-05-31'"));
    EXPECT_EQ(history(), join({"U 001 bh A1>001 Wq_SortBH", "U 002 bh B1>002 Wq_SortBH"}));

    startRecording();
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (1, '2024-05-03 00:00:00', 10, 2.5)"));
    startRecording();
    call(QStringLiteral("execute Wq_SumErp '%','2024-05-31',2024,5"));
    EXPECT_EQ(history(), join({"U 001 f07 >25 Wq_SumErp", "U 002 f07 >0 Wq_SumErp"}));

    // The recompute writes the formula column the structure now has.
    sql(QStringLiteral("INSERT INTO wqstru (fname, cname, class, readonly, expressions) VALUES ('F30', '实发', '辅助项', 1, '[F01]-[F04]')"));
    startRecording();
    call(QStringLiteral("execute Wq_CountFormula '','2024-05-31'"));
    EXPECT_EQ(history(), join({"U 001 f30 >8500 Wq_CountFormula", "U 002 f30 >1 Wq_CountFormula"}));

    // A huge piece-work amount of the second row refuses the whole fill, the first row's write included.
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (4, '2024-05-03 00:00:00', 1e10, 1e10)"));
    startRecording();
    EXPECT_TRUE(failure(QStringLiteral("execute Wq_SumErp '%','2024-05-31',2024,5")).contains(QStringLiteral("超出")));
    EXPECT_EQ(historyRows(), 0);
}

TEST_P(History, TwoWorkstationsSavesAreEachAttributedToTheirUser)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    row("2024-05-31", "02", "B1", 4, "赵六", QStringLiteral("f01|200"));
    startRecording();
    auto a = as(QStringLiteral("会计甲"), QStringLiteral("WS-A"));
    auto b = as(QStringLiteral("出纳乙"), QStringLiteral("WS-B"));
    const pay::DataPacket pa = a->open(QStringLiteral("PvWq"), kMay);
    const pay::DataPacket pb = b->open(QStringLiteral("PvWq"), kMay);
    pay::ChangeLog la = logFor(pa), lb = logFor(pb);
    la.changes.push_back(updateOf(pa, 0, "f01", 101));
    lb.changes.push_back(updateOf(pb, 1, "f01", 202));
    ASSERT_EQ(a->applyUpdates(QStringLiteral("PvWq"), la, 0).errorCount, 0);
    ASSERT_EQ(b->applyUpdates(QStringLiteral("PvWq"), lb, 0).errorCount, 0);
    call(QStringLiteral("execute Wq_CountTax 'F06','02','2024-05-31'")); // the fixture's connection: 会计甲 too
    const pay::DataPacket h = b->open(QStringLiteral("SQLProvider"), kMayHistory);
    QStringList who;
    for (int r = h.rowCount() - 1; r >= 0; --r)
        who << text(h, r, "bh") + u' ' + text(h, r, "new_value") + u' ' + text(h, r, "user_name") + u'@' + text(h, r, "workstation");
    EXPECT_EQ(who.join(u','), QStringLiteral("A1 101 会计甲@WS-A,B1 202 出纳乙@WS-B,B1 0 会计甲@WS-A"));
}

TEST_P(History, TheReadFollowsTheDepartmentScope)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    row("2024-05-31", "02", "B1", 4, "赵六", QStringLiteral("f01|200"));
    startRecording();
    const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 101));
    log.changes.push_back(updateOf(p, 1, "f01", 201));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    const qint64 keyA = p.value(0, p.fieldIndex(QString::fromLatin1(pay::kKeyField))).toLongLong();
    const qint64 keyB = p.value(1, p.fieldIndex(QString::fromLatin1(pay::kKeyField))).toLongLong();
    auto rowText = [](qint64 key) {
        return QStringLiteral("select * from wq_history where key = %1 order by changed_at desc").arg(key);
    };
    const QString may01 = QStringLiteral("select * from wq_history where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5"
                                         " and deptid like '01%' order by changed_at desc");

    EXPECT_EQ(history(server(), rowText(keyA)), join({"U A1 f01 100>101 保存"}));
    auto clerk = as(QStringLiteral("出纳乙"), QStringLiteral("WS-B"), false, QStringLiteral("01"));
    EXPECT_EQ(history(*clerk, rowText(keyA)), join({"U A1 f01 100>101 保存"}));
    EXPECT_EQ(history(*clerk, may01), join({"U A1 f01 100>101 保存"}));
    for (const QString& refused : {rowText(keyB), kMayHistory}) {
        try {
            clerk->open(QStringLiteral("SQLProvider"), refused);
            ADD_FAILURE() << "read " << refused.toStdString();
        } catch (const pay::EServerError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("你没有编辑该部门工资数据管理的权限"));
        }
    }
    // Only the exact shapes are read; values never reach the SQL.
    for (const char* bad : {"select * from wq_history where key = 1 or 1=1 order by changed_at desc",
                            "select * from wq_history where key = '1' order by changed_at desc",
                            "select * from wq_history where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 and deptid like '01' or '1'='1' order by changed_at desc",
                            "select * from wq_history"})
        EXPECT_THROW(server().open(QStringLiteral("SQLProvider"), QString::fromLatin1(bad)), pay::EServerError) << bad;
    EXPECT_THROW(server().open(QStringLiteral("PvWq"), rowText(keyA)), pay::EServerError);
}

TEST_P(History, PurgeNeedsFullAccessAndKeepsTheRetention)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    startRecording();
    const QDate today = QDate::currentDate();
    for (int years : {12, 11, 1})
        sql(QStringLiteral("INSERT INTO wq_history (changed_at, user_name, key, ndate, deptid, bh, action, field, old_value, new_value, source)"
                           " VALUES ('%1 08:00:00', '旧', 1, '2024-05-31 00:00:00', '01', 'A1', 'U', 'f01', '1', '2', '保存')")
                .arg(today.addYears(-years).toString(QStringLiteral("yyyy-MM-dd"))));
    auto clerk = as(QStringLiteral("出纳乙"), QStringLiteral("WS-B"), false, QStringLiteral("01"));
    try {
        payserver::purgeHistory(*clerk, today.addYears(-10));
        ADD_FAILURE() << "a clerk purged";
    } catch (const pay::EServerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("你没有工资数据管理的操作权限"));
    }
    EXPECT_THROW(payserver::purgeHistory(server(), today.addYears(-10).addDays(1)), pay::EServerError);
    EXPECT_EQ(historyRows(), 3);
    EXPECT_EQ(payserver::purgeHistory(server(), today.addYears(-10)), 2);
    EXPECT_EQ(historyRows(), 1);
    // A shorter retention set by the administrator.
    EXPECT_EQ(payserver::purgeHistory(server(), today, 0), 1);
    EXPECT_EQ(historyRows(), 0);
}

// The demo company seeded on first start is the demo's doing, not the clerk's
// who happens to open the program first: its rows (the tax run and the piece-work
// fill among them) are recorded under "演示数据"; the clerk's own saves after it
// are the clerk's again.
TEST_P(History, TheDemoCompanyIsRecordedUnderItsOwnName)
{
    for (const char* table : {"wq", "piecework", "staff", "wqstru", "deptusers"})
        sql(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    startRecording();
    ASSERT_TRUE(payserver::seedDemo(server()));
    const QDate today = QDate::currentDate();
    const QString month = QStringLiteral("select * from wq_history where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2"
                                         " order by changed_at desc")
                              .arg(today.year())
                              .arg(today.month());
    auto whoAndWhat = [&] {
        const pay::DataPacket h = server().open(QStringLiteral("SQLProvider"), month);
        QSet<QString> seen;
        for (int r = 0; r < h.rowCount(); ++r)
            seen << text(h, r, "user_name") + u'@' + text(h, r, "workstation") + u' ' + text(h, r, "source");
        return seen;
    };
    EXPECT_EQ(whoAndWhat(), (QSet<QString>{QStringLiteral("演示数据@WS-A 演示数据"), QStringLiteral("演示数据@WS-A Wq_SumErp"),
                                           QStringLiteral("演示数据@WS-A Wq_CountTax")}));

    pay::DataPacket p = server().open(QStringLiteral("PvWq"), QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and"
                                                                             " datepart(mm,ndate)=%2")
                                                                  .arg(today.year())
                                                                  .arg(today.month()));
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 1234.5));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    EXPECT_TRUE(whoAndWhat().contains(QStringLiteral("会计甲@WS-A 保存")));
}

// A database written before the history table was rebuilt keeps its history:
// every row, its id and its order, and the rows written afterwards follow it.
TEST_P(History, AnUpgradedDatabaseKeepsItsHistory)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    startRecording();
    m_server.reset();
    if (!isPostgres()) {
        // The table as the earlier version built it on SQLite.
        sql(QStringLiteral("DROP TABLE wq_history"));
        sql(QStringLiteral("CREATE TABLE wq_history (id INTEGER PRIMARY KEY AUTOINCREMENT, changed_at TEXT NOT NULL, user_name VARCHAR(30),"
                           " workstation VARCHAR(64), key BIGINT NOT NULL, ndate TEXT, deptid VARCHAR(10), bh VARCHAR(20), name VARCHAR(20),"
                           " action CHAR(1) NOT NULL CHECK (action IN ('I', 'U', 'D')), field VARCHAR(10), old_value BLOB, new_value BLOB,"
                           " source VARCHAR(40) NOT NULL)"));
        sql(QStringLiteral("CREATE INDEX wq_history_key ON wq_history (key, changed_at)"));
        sql(QStringLiteral("CREATE INDEX wq_history_period ON wq_history (ndate, deptid)"));
    }
    const qint64 key = scalar(QStringLiteral("SELECT key FROM wq WHERE bh = 'A1'")).toLongLong();
    // Two rows of one moment (told apart by their ids) and an older one.
    for (const auto& [id, at, field] : {std::tuple{7, "2024-06-01 09:00:00", "f01"}, std::tuple{9, "2024-06-01 09:00:00", "f02"},
                                        std::tuple{12, "2024-05-20 08:00:00", "f03"}})
        sql(QStringLiteral("INSERT INTO wq_history (id, changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field,"
                           " old_value, new_value, source) VALUES (%1, '%2', '旧', 'WS-0', %3, '2024-05-31 00:00:00', '01', 'A1', '张三',"
                           " 'U', '%4', '1', '2', '保存')")
                .arg(id)
                .arg(QLatin1String(at))
                .arg(key)
                .arg(QLatin1String(field)));
    sql(QStringLiteral("DELETE FROM schema_migrations WHERE version >= 5"));
    m_server = as(QStringLiteral("会计甲"), QStringLiteral("WS-A"));
    EXPECT_GE(scalar(QStringLiteral("SELECT MAX(version) FROM schema_migrations")).toInt(), 5);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq_history WHERE id IN (7, 9, 12)")).toInt(), 3);

    pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 150));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    // SQLite's next id is past the largest carried over (PostgreSQL's identity
    // counts on by itself, and the rows written here gave theirs by hand).
    if (!isPostgres()) {
        EXPECT_GT(scalar(QStringLiteral("SELECT MIN(id) FROM wq_history WHERE user_name = '会计甲'")).toLongLong(), 12);
    }
    const pay::DataPacket h = server().open(
        QStringLiteral("SQLProvider"), QStringLiteral("select * from wq_history where key = %1 order by changed_at desc").arg(key));
    QStringList order;
    for (int r = 0; r < h.rowCount(); ++r)
        order << text(h, r, "field") + u' ' + text(h, r, "user_name");
    EXPECT_EQ(order.join(u','), QStringLiteral("f01 会计甲,f02 旧,f01 旧,f03 旧"));
    // The rebuilt table refuses what the old one refused.
    QSqlQuery q(m_db);
    EXPECT_FALSE(q.exec(QStringLiteral("INSERT INTO wq_history (changed_at, key, action, source) VALUES ('2024-06-01', 1, 'X', '保存')")));
    EXPECT_FALSE(q.exec(QStringLiteral("INSERT INTO wq_history (changed_at, key, action) VALUES ('2024-06-01', 1, 'U')")));
}

// Recording switched off (to measure what it costs) writes nothing; switched on
// again, every change is recorded as before, under the connection's user.
TEST_P(History, RecordingOffLeavesNothingAndOnRecordsAgain)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    startRecording();
    auto save = [&](double f01) {
        const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
        pay::ChangeLog log = logFor(p);
        log.changes.push_back(updateOf(p, 0, "f01", f01));
        ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    };
    payserver::setHistoryRecording(server(), false);
    payserver::setHistoryRecording(server(), false);
    save(110);
    EXPECT_EQ(historyRows(), 0);
    payserver::setHistoryRecording(server(), true);
    payserver::setHistoryRecording(server(), true);
    save(120);
    EXPECT_EQ(history(), join({"U A1 f01 110>120 保存"}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT user_name FROM wq_history")).toString(), QStringLiteral("会计甲"));
}

// The dialog's two reads go through the indexes, never through the whole
// history (it keeps years of every save): a row's by its key; a month's by the
// keys of the month's rows and of the rows deleted from it.
TEST_P(History, TheRowAndTheMonthAreReadThroughIndexes)
{
    if (isPostgres())
        GTEST_SKIP() << "the plan is SQLite's";
    auto plan = [&](const QString& where) {
        QSqlQuery q(m_db);
        EXPECT_TRUE(q.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM wq_history WHERE %1 ORDER BY changed_at DESC, id DESC").arg(where)));
        QStringList l;
        while (q.next())
            l << q.value(3).toString();
        return l.join(u'|');
    };
    EXPECT_TRUE(plan(QStringLiteral("key = 42")).contains(QStringLiteral("USING INDEX wq_history_key"))) << plan(QStringLiteral("key = 42")).toStdString();
    const QString month = QStringLiteral("ndate >= '2024-05-01 00:00:00' AND ndate < '2024-06-01 00:00:00' AND deptid LIKE '01%' ESCAPE '\\'");
    const QString monthPlan =
        plan(QStringLiteral("key IN (SELECT key FROM wq WHERE %1 UNION SELECT key FROM wq_history WHERE action = 'D' AND %1)").arg(month));
    for (const char* step : {"SEARCH wq_history USING INDEX wq_history_key (key=?)", "SEARCH wq USING COVERING INDEX wq_period",
                             "SEARCH wq_history USING INDEX wq_history_deleted"})
        EXPECT_TRUE(monthPlan.contains(QLatin1String(step))) << step << "\n" << monthPlan.toStdString();
    EXPECT_FALSE(monthPlan.contains(QStringLiteral("SCAN"))) << monthPlan.toStdString();
}

// The month's history follows the rows: a row deleted from it keeps showing
// there with all its history; a row moved to another department shows under
// the one it is in now.
TEST_P(History, TheMonthShowsItsDeletedRowsAndMovedRowsUnderTheirNewDepartment)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f01|200"));
    row("2024-05-31", "02", "B1", 4, "赵六", QStringLiteral("f01|300"));
    row("2024-04-30", "01", "A1", 1, "张三", QStringLiteral("f01|90"));
    startRecording();
    pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 101));
    log.changes.push_back(updateOf(p, 1, "f01", 201));
    log.changes.push_back(updateOf(p, 2, "f01", 301));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    p = server().open(QStringLiteral("PvWq"), kMay);
    log = logFor(p);
    log.changes.push_back(deleteOf(p, 0));
    pay::RowChange move = updateOf(p, 1, "deptid", QStringLiteral("02"));
    log.changes.push_back(move);
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    // April's row of the same staff member is no part of May.
    const pay::DataPacket april = server().open(QStringLiteral("PvWq"), QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=4"));
    pay::ChangeLog al = logFor(april);
    al.changes.push_back(updateOf(april, 0, "f01", 91));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), al, 0).errorCount, 0);

    auto month = [](const char* dept) {
        return QStringLiteral("select * from wq_history where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5"
                              " and deptid like '%1' order by changed_at desc")
            .arg(QLatin1String(dept));
    };
    EXPECT_EQ(history(server(), month("01%")), join({"U A1 f01 100>101 保存", "D A1  > 保存", "D A1 staid 1> 保存", "D A1 f01 101> 保存"}));
    EXPECT_EQ(history(server(), month("02%")),
              join({"U B1 f01 300>301 保存", "U A2 f01 200>201 保存", "U A2 deptid 01>02 保存"}));
    EXPECT_EQ(history(server()).count(u'\n') + 1, 7);
}

PAY_SERVER_BACKENDS(History);

} // namespace
