// The database's own failures as the user reads them (worded, the driver's code
// in the detail, never its text), control characters refused as values, and
// stored values of the wrong kind loaded with one warning.
#include "ServerFixture.h"

#include "Driver.h"

#include <sqlite3.h>

#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <thread>

namespace {

using State = pay::ChangeResult::State;
using Kind = payserver::DatabaseError::Kind;

const QString kMonth = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5");
const QString kSaveAgain = QStringLiteral("请再保存一次");

// A message a clerk can read: Chinese words, no driver text (no lower-case Latin
// words such as "deadlock detected", "constraint failed", "ERROR:").
::testing::AssertionResult worded(const QString& message)
{
    // Three lower-case letters in a row count as driver text, so a field name such as f01 passes.
    // The upper-case SQLITE in front of a code passes too, as only the four listed words are
    // barred.
    static const QRegularExpression driverText(QStringLiteral("[a-z]{3,}|ERROR|FATAL|UNIQUE|CONSTRAINT"));
    if (message.contains(driverText))
        return ::testing::AssertionFailure() << "driver text in: " << message.toStdString();
    // Every worded message has to carry the words for "database code", so that support can find
    // the cause.
    if (!message.contains(QStringLiteral("数据库代码")))
        return ::testing::AssertionFailure() << "no driver code in: " << message.toStdString();
    return ::testing::AssertionSuccess();
}

// One driver code and the kind it must be sorted into. The sqlite flag tells which of the two
// codes counts; the other is 0 or empty.
struct CodeCase {
    const char* name;
    bool sqlite;
    int sqliteCode;
    const char* sqlstate;
    Kind kind;
};

// SQLite's extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517 = 5
// + 2 × 256 and must count as a conflict just like the plain 5. Among the SQLSTATEs a conflict can
// come from class 40 or 55, and 22003 counts as a constraint although it is outside class 23.
const CodeCase kCodes[] = {
    {"sqliteBusy", true, SQLITE_BUSY, "", Kind::Conflict},
    {"sqliteBusySnapshot", true, SQLITE_BUSY_SNAPSHOT, "", Kind::Conflict},
    {"sqliteLocked", true, SQLITE_LOCKED, "", Kind::Conflict},
    {"sqliteUnique", true, SQLITE_CONSTRAINT_UNIQUE, "", Kind::Constraint},
    {"sqliteNotNull", true, SQLITE_CONSTRAINT_NOTNULL, "", Kind::Constraint},
    {"sqliteCheck", true, SQLITE_CONSTRAINT_CHECK, "", Kind::Constraint},
    {"sqliteFull", true, SQLITE_FULL, "", Kind::DiskFull},
    {"sqliteReadOnly", true, SQLITE_READONLY, "", Kind::ReadOnly},
    {"sqliteReadOnlyDbMoved", true, SQLITE_READONLY_DBMOVED, "", Kind::ReadOnly},
    {"sqliteIoError", true, SQLITE_IOERR_WRITE, "", Kind::ConnectionLost},
    {"sqliteMisuse", true, SQLITE_MISUSE, "", Kind::Other},
    {"pgDeadlock", false, 0, "40P01", Kind::Conflict},
    {"pgSerialization", false, 0, "40001", Kind::Conflict},
    {"pgLockTimeout", false, 0, "55P03", Kind::Conflict},
    {"pgUnique", false, 0, "23505", Kind::Constraint},
    {"pgForeignKey", false, 0, "23503", Kind::Constraint},
    {"pgCheck", false, 0, "23514", Kind::Constraint},
    {"pgOutOfRange", false, 0, "22003", Kind::Constraint},
    {"pgConnectionFailure", false, 0, "08006", Kind::ConnectionLost},
    {"pgAdminShutdown", false, 0, "57P01", Kind::ConnectionLost},
    {"pgDiskFull", false, 0, "53100", Kind::DiskFull},
    {"pgReadOnlyTransaction", false, 0, "25006", Kind::ReadOnly},
    {"pgSyntax", false, 0, "42601", Kind::Other},
};

// A plain TEST without the fixture: it only calls the mapping and the wording, needs no database
// and runs once.
TEST(DatabaseFailures, EachDriverCodeHasItsWordedMessage)
{
    for (const CodeCase& c : kCodes) {
        const Kind kind = c.sqlite ? payserver::DatabaseError::ofSqlite(c.sqliteCode)
                                   : payserver::DatabaseError::ofPostgres(QByteArray(c.sqlstate));
        EXPECT_EQ(int(kind), int(c.kind)) << c.name;
        // The code as the user sees it, for example "SQLITE 517" or "40P01".
        const QString code = c.sqlite ? QStringLiteral("SQLITE %1").arg(c.sqliteCode) : QString::fromLatin1(c.sqlstate);
        const payserver::DatabaseError e(kind, code);
        EXPECT_TRUE(worded(e.message())) << c.name;
        EXPECT_TRUE(e.message().contains(code)) << c.name;
    }
    // Every kind is worded apart from the others, and a conflict says to save again.
    QSet<QString> texts;
    // Equal texts would fall together in the set, so a size of 6 proves that all six kinds differ.
    for (const Kind k : {Kind::Conflict, Kind::Constraint, Kind::ConnectionLost, Kind::DiskFull, Kind::ReadOnly, Kind::Other})
        texts.insert(payserver::DatabaseError::wording(k));
    EXPECT_EQ(texts.size(), 6);
    EXPECT_TRUE(payserver::DatabaseError::wording(Kind::Conflict).contains(kSaveAgain));
    EXPECT_TRUE(payserver::DatabaseError::wording(Kind::Conflict).contains(QStringLiteral("所有修改仍保留")));
}

// Forty rows with 100 in f01 give the saves below a batch large enough to be stopped midway or to
// overlap with another.
class Failures : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The first arg fills %1 with the number padded to three digits, the second fills both
        // places of %2: for i = 7 this gives '007', 7 and '职员7'.
        for (int i = 1; i <= 40; ++i)
            sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01) VALUES ('2024-05-31 00:00:00', '01', '%1', %2, '职员%2', 100)")
                    .arg(i, 3, 10, QLatin1Char('0'))
                    .arg(i));
    }
    void TearDown() override
    {
        // The timeout is static and outlives the test that shortened it, so it is put back here
        // for the tests that follow.
        payserver::Driver::setSqliteBusyTimeout(10000);
        ServerTest::TearDown();
    }
    pay::DataPacket month(pay::ServerConnection& s) { return s.open(QStringLiteral("PvWq"), kMonth); }
    // The fixture's URL with another server setting for the PostgreSQL session.
    QString urlWith(const QString& setting) const { return m_url + QStringLiteral("%20-c") + setting; }
    // The whole column as one string, so that a single comparison covers all rows.
    QString f01List()
    {
        QStringList l;
        const pay::DataPacket p = month(server());
        for (int r = 0; r < p.rowCount(); ++r)
            l << cents(p, r, "f01");
        return l.join(u' ');
    }
};

// Another workstation holds the rows (its transaction is open): the save is
// refused as a whole with the save-again message, nothing is stored, and the
// same log saves once the other workstation is done.
TEST_P(Failures, SaveWhileAnotherHoldsTheRowsSaysSaveAgainAndKeepsEverything)
{
    std::unique_ptr<pay::ServerConnection> waiting;
    if (isPostgres()) {
        // The setting is appended to the options that end m_url; decoded they read
        // "-csearch_path=t_… -clock_timeout=200". This works only while options is the last
        // parameter of the URL.
        waiting = payserver::openConnection(urlWith(QStringLiteral("lock_timeout%3D200")));
        sql(QStringLiteral("BEGIN"));
        // Setting the name to itself locks the row without changing a value, so the log stays
        // current. One locked row of the forty is enough: none of the others may be stored without
        // it.
        sql(QStringLiteral("UPDATE wq SET name = name WHERE bh = '020'"));
    } else {
        // A wait of 100 ms instead of the 10000 TearDown restores keeps the test short.
        payserver::Driver::setSqliteBusyTimeout(100);
        waiting = payserver::openConnection(m_url);
        // IMMEDIATE takes SQLite's write lock at once, without a statement that writes. Readers
        // are still let in, which the two reads below depend on.
        sql(QStringLiteral("BEGIN IMMEDIATE"));
    }
    const QString before = f01List();
    const pay::DataPacket p = month(*waiting);
    pay::ChangeLog log = logFor(p);
    for (int r = 0; r < p.rowCount(); ++r)
        log.changes.push_back(updateOf(p, r, "f01", 555.0));
    try {
        // A conflict ends the whole save with an exception; it is not reported as a refused row in
        // an ApplyResult.
        waiting->applyUpdates(QStringLiteral("PvWq"), log, 0);
        ADD_FAILURE() << "the save went through";
    } catch (const pay::EServerError& e) {
        EXPECT_TRUE(e.message().contains(kSaveAgain)) << e.message().toStdString();
        EXPECT_TRUE(worded(e.message()));
        // 55P03 is PostgreSQL's lock timeout and 5 is SQLITE_BUSY. The text "SQLITE 5" is also
        // found in "SQLITE 517", so the snapshot form of busy passes as well.
        EXPECT_TRUE(e.message().contains(isPostgres() ? QStringLiteral("55P03") : QStringLiteral("SQLITE 5")))
            << e.message().toStdString();
    }
    sql(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(f01List(), before);
    // The same connection and the same log: the failed save must leave the connection usable, and
    // the original values still match the stored rows.
    const pay::ApplyResult again = waiting->applyUpdates(QStringLiteral("PvWq"), log, 0);
    EXPECT_EQ(again.errorCount, 0);
    // All forty rows were set to 555, so no 100.00 may be left.
    EXPECT_FALSE(f01List().contains(QStringLiteral("100.00")));
}

// Two workstations save the same rows at once, their logs in opposite orders:
// the batches lock rows in key order, so one waits for the other instead of a
// deadlock; the second is refused row by row as changed by another user.
TEST_P(Failures, OppositeOrdersNeverDeadlock)
{
    // Whether the two saves really overlap is up to the scheduler, hence several rounds. Adding
    // the round number makes each one write new values.
    for (int round = 0; round < 4; ++round) {
        auto a = connectAgain();
        auto b = connectAgain();
        // Both clients read before either saves, so they start from the same state and the later
        // save must find its rows changed.
        const pay::DataPacket pa = month(*a), pb = month(*b);
        pay::ChangeLog la = logFor(pa), lb = logFor(pb);
        for (int r = 0; r < pa.rowCount(); ++r)
            la.changes.push_back(updateOf(pa, r, "f01", 1000.0 + round));
        for (int r = pb.rowCount() - 1; r >= 0; --r)
            lb.changes.push_back(updateOf(pb, r, "f01", 2000.0 + round));
        // Each thread counts itself in and spins until both have arrived, so that the saves start
        // as close together as possible.
        std::atomic<int> go{0};
        std::string errA, errB;
        // -1 remains when a save throws before it returns a count, and then it does not pass for a
        // success.
        int refusedA = -1, refusedB = -1;
        auto save = [&](pay::ServerConnection& s, const pay::ChangeLog& log, std::string& err, int& refused) {
            ++go;
            while (go.load() < 2) {
            }
            // An exception that left the thread function would end the whole process, so its text
            // is kept and checked after the join.
            try {
                refused = s.applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount;
            } catch (const std::exception& e) {
                err = e.what();
            }
        };
        std::thread ta(save, std::ref(*a), std::cref(la), std::ref(errA), std::ref(refusedA));
        std::thread tb(save, std::ref(*b), std::cref(lb), std::ref(errB), std::ref(refusedB));
        // The results belong to the threads until both are joined; only then may they be read.
        ta.join();
        tb.join();
        EXPECT_EQ(errA, "") << round;
        EXPECT_EQ(errB, "") << round;
        // One stored everything, the other was refused (the rows had changed under it).
        EXPECT_EQ((refusedA == 0) + (refusedB == 0), 1) << round << ": " << refusedA << " " << refusedB;
    }
}

TEST_P(Failures, ConstraintOfTheSchemaRefusesTheRowInWords)
{
    // Department and number become unique for this test. The forty seeded rows satisfy the index,
    // and the insert below repeats 001 in department 01.
    sql(QStringLiteral("CREATE UNIQUE INDEX wq_test_bh ON wq (deptid, bh)"));
    const pay::DataPacket p = month(server());
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 1.0));
    log.changes.push_back(insertOf(p, {{"ndate", QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC)}, {"deptid", QStringLiteral("01")},
                                       {"bh", QStringLiteral("001")}, {"name", QStringLiteral("重号")}}));
    // The order matters: with 0 nothing is stored, so the same log is still current for -1. The
    // other way round the first pass would store the update and make its original values stale.
    for (const int maxErrors : {0, -1}) {
        const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, maxErrors);
        ASSERT_EQ(r.errorCount, 1) << maxErrors;
        // Results stand in the order of the log's changes, so index 1 is the insert.
        EXPECT_EQ(r.results[1].state, State::Refused);
        EXPECT_TRUE(r.results[1].message.contains(QStringLiteral("重号"))) << r.results[1].message.toStdString();
        EXPECT_TRUE(r.results[1].message.contains(QStringLiteral("约束"))) << r.results[1].message.toStdString();
        // 23505 is PostgreSQL's unique violation; 2067 is SQLite's, 19 + 8 × 256.
        EXPECT_TRUE(r.results[1].message.contains(isPostgres() ? QStringLiteral("23505") : QStringLiteral("SQLITE 2067")))
            << r.results[1].message.toStdString();
        // Only the part from the full-width colon on is checked for driver text, since the part
        // before it names the row.
        EXPECT_TRUE(worded(r.results[1].message.mid(r.results[1].message.indexOf(u'：'))));
        // With 0 the good change is held back because of the bad one, with -1 it is stored.
        EXPECT_EQ(r.results[0].state, maxErrors == 0 ? State::NotApplied : State::Applied) << maxErrors;
    }
}

TEST_P(Failures, ReadOnlyAndLostConnectionsAreWorded)
{
    if (!isPostgres())
        GTEST_SKIP() << "the read-only session and the terminated backend are PostgreSQL's";
    try {
        // The session is refused while it is being opened, before a user could enter anything that
        // cannot be saved.
        payserver::openConnection(urlWith(QStringLiteral("default_transaction_read_only%3Don")));
        ADD_FAILURE() << "a read-only session opened";
    } catch (const pay::EServerError& e) {
        EXPECT_TRUE(worded(e.message()));
        EXPECT_TRUE(e.message().contains(QStringLiteral("只读"))) << e.message().toStdString();
    }
    // The application name marks this one session in pg_stat_activity, so that the statement below
    // ends neither the fixture's connection nor the server's.
    auto c = payserver::openConnection(urlWith(QStringLiteral("application_name%3Dpay_lost")));
    const pay::DataPacket p = month(*c);
    sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'pay_lost'"));
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 9.0));
    try {
        // The packet was read while the session was alive, so the save is what runs into the
        // broken connection.
        c->applyUpdates(QStringLiteral("PvWq"), log, 0);
        ADD_FAILURE() << "saved on a terminated connection";
    } catch (const pay::EServerError& e) {
        EXPECT_TRUE(worded(e.message()));
        EXPECT_TRUE(e.message().contains(QStringLiteral("连接已中断"))) << e.message().toStdString();
    }
}

// NUL and the other C0 control characters (tab aside) are no part of any value.
TEST_P(Failures, ControlCharactersAreRefusedAsValues)
{
    // One character, U+0000, and not an empty string.
    const QString nul = QString(QChar(0));
    // The last entry cuts its literal down to nothing and adds U+001F, the upper end of the range;
    // U+0000 is the lower end.
    for (const QString& bad : {nul, QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\x1b"), QStringLiteral("\x7f").left(0) + QChar(0x1f)}) {
        // The character sits inside the quoted LIKE pattern, so the query is sound apart from this
        // value.
        const QString text = kMonth + QStringLiteral(" and deptid like '01") + bad + QStringLiteral("x%'");
        try {
            server().open(QStringLiteral("PvWq"), text);
            ADD_FAILURE() << "accepted a value with U+" << int(bad[0].unicode());
        } catch (const pay::EServerError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("控制字符"))) << e.message().toStdString();
        }
        // The same character in a procedure argument has to be refused as well.
        EXPECT_THROW(server().execute(QStringLiteral("SQLProvider"), QStringLiteral("exec wq_sortBH '01%1%','2024-05-31'").arg(bad)),
                     pay::EServerError);
    }
    // The sort did not run: the numbers are as they were.
    EXPECT_EQ(text(month(server()), 0, "bh"), QStringLiteral("001"));

    const pay::DataPacket p = month(server());
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 1.0));
    // Here the character arrives as a field value, which gives a refused row and not an exception;
    // the good change before it is held back, as 0 errors are allowed.
    log.changes.push_back(updateOf(p, 1, "name", QStringLiteral("张") + nul + QStringLiteral("三")));
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, 0);
    ASSERT_EQ(r.errorCount, 1);
    EXPECT_EQ(r.results[1].state, State::Refused);
    EXPECT_TRUE(r.results[1].message.contains(QStringLiteral("控制字符"))) << r.results[1].message.toStdString();
    EXPECT_EQ(r.results[0].state, State::NotApplied);

    // A tab is a character like any other.
    pay::ChangeLog tab = logFor(p);
    // p is still current, because the refused batch stored nothing.
    tab.changes.push_back(updateOf(p, 1, "name", QStringLiteral("张\t三")));
    EXPECT_EQ(server().applyUpdates(QStringLiteral("PvWq"), tab, 0).errorCount, 0);
    EXPECT_EQ(text(month(server()), 1, "name"), QStringLiteral("张\t三"));
}

// Values of the wrong kind in the file (SQLite stores what it is given): the rows
// load, such cells empty, and one warning names each row and field; saving
// another field of the row leaves the stored values as they were.
TEST_P(Failures, BadStoredValuesLoadWithOneWarning)
{
    if (isPostgres())
        GTEST_SKIP() << "PostgreSQL checks every stored value against its column's type";
    // SQLite keeps text that is no number, and any blob, as they are even in a numeric column.
    // Each statement spoils one field of one row, so the warning can be checked part by part.
    sql(QStringLiteral("UPDATE wq SET f02 = 'abc' WHERE bh = '002'"));
    sql(QStringLiteral("UPDATE wq SET f03 = X'00FF' WHERE bh = '003'"));
    sql(QStringLiteral("UPDATE wq SET staid = 'abc' WHERE bh = '004'"));
    sql(QStringLiteral("UPDATE wq SET ndate = '2024-05-99' WHERE bh = '005'"));
    const pay::DataPacket p = month(server());
    // No row may be dropped, not even the one whose date has a day 99.
    ASSERT_EQ(p.rowCount(), 40);
    const QString& w = p.warning;
    for (const char* part : {"编号“002”", "“f02”", "abc", "编号“003”", "“f03”", "编号“004”", "“staid”", "编号“005”", "“ndate”", "2024-05-99"})
        EXPECT_TRUE(w.contains(QString::fromUtf8(part))) << part << " in " << w.toStdString();
    EXPECT_FALSE(w.contains(QStringLiteral("编号“001”")));
    // Row 1 is number 002 and row 3 is 004. A cell that cannot be read arrives as an invalid
    // QVariant, just like a null.
    EXPECT_FALSE(p.value(1, p.fieldIndex(QStringLiteral("f02"))).isValid());
    EXPECT_FALSE(p.value(3, p.fieldIndex(QStringLiteral("staid"))).isValid());
    EXPECT_EQ(cents(p, 1, "f01"), QStringLiteral("100.00"));

    pay::ChangeLog log = logFor(p);
    // Both changes carry the unreadable cell as empty in the original and in the new values. It
    // must neither count as changed by someone else nor be written back, or the stored 'abc' would
    // be lost.
    log.changes.push_back(updateOf(p, 1, "f01", 7.0));
    log.changes.push_back(updateOf(p, 3, "name", QStringLiteral("改名")));
    ASSERT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT f02 FROM wq WHERE bh = '002'")).toString(), QStringLiteral("abc"));
    // typeof shows that the value was not converted on the way either.
    EXPECT_EQ(scalar(QStringLiteral("SELECT typeof(staid) FROM wq WHERE bh = '004'")).toString(), QStringLiteral("text"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT f01 FROM wq WHERE bh = '002'")).toDouble(), 7.0);
    // The bad value is still stored, so each load warns again.
    EXPECT_TRUE(month(server()).warning.contains(QStringLiteral("编号“002”")));

    // Without a WHERE this repairs the four spoilt columns in all rows, after which the warning
    // must be empty.
    sql(QStringLiteral("UPDATE wq SET f02 = 1, f03 = 2, staid = 4, ndate = '2024-05-31 00:00:00'"));
    EXPECT_TRUE(month(server()).warning.isEmpty());
}

} // namespace

PAY_SERVER_BACKENDS(Failures);
