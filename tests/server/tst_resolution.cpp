// Change resolution: batches in one transaction, version-guarded updates and
// deletes, refusals with Chinese messages, structure validation.
#include "ServerFixture.h"

namespace {

using State = pay::ChangeResult::State;

// Both text constants are written in the T-SQL style the clients send, and the server has to
// accept them on either backend. This one selects May 2024, the month of the seeded rows and of
// the rows the tests insert. It has no ORDER BY, yet the tests address rows by position: 0 is 001,
// 1 is 002, 2 is 003.
const QString kMonth = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5");
const QString kStructure = QStringLiteral("select * from wqstru ");
// Compared with contains(), because the refusal also names the row it concerns.
const QString kOther = QStringLiteral("该记录已被其他用户修改或删除");

// Runs once for each backend the suite is instantiated with. The tests send packets read earlier,
// so a packet can be made stale on purpose by letting a second connection save in between.
class Resolution : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function only. Without
        // this check the inserts below would run with no usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The amounts 100, 200 and 300 differ, so amounts() shows at once which row was changed,
        // lost or kept. Two rows are in department 01 and one is in 02.
        sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01) VALUES ('2024-05-31 00:00:00', '01', '001', 1, '张三', 100)"));
        sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01) VALUES ('2024-05-31 00:00:00', '01', '002', 2, '李四', 200)"));
        sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01) VALUES ('2024-05-31 00:00:00', '02', '003', 3, '王五', 300)"));
    }
    pay::DataPacket month() { return server().open(QStringLiteral("PvWq"), kMonth); }
    // Reads the month again through the server, so the result is what is stored and not what a
    // test's packet still holds. Untouched seeds give "001=100.00 002=200.00 003=300.00"; an
    // amount without a value prints as "null".
    QString amounts()
    {
        QStringList l;
        const pay::DataPacket p = month();
        for (int r = 0; r < p.rowCount(); ++r)
            l << text(p, r, "bh") + QLatin1Char('=') + cents(p, r, "f01");
        return l.join(u' ');
    }
};

TEST_P(Resolution, AppliedChangesComeBackRefreshed)
{
    pay::DataPacket p = month();
    pay::ChangeLog log = logFor(p);
    // One change of each kind goes into a single batch. The result at index i belongs to the
    // change at index i, which is why the checks below can use 0 for the update and 1 for the
    // insert.
    log.changes.push_back(updateOf(p, 0, "f01", 150.25));
    // The empty string given for f01 must be stored as null, not as zero: amounts() later shows
    // 004=null. The date has to fall in May 2024, or month() would not return the new row.
    log.changes.push_back(insertOf(p, {{"ndate", QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC)}, {"deptid", QStringLiteral("02")},
                                       {"bh", QStringLiteral("004")}, {"name", QStringLiteral("赵六")}, {"f01", QString()}}));
    log.changes.push_back(deleteOf(p, 2));
    // The last argument is the number of refusals tolerated. With 0 the first refusal undoes the
    // batch; with -1, used further down, the other changes are kept.
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, 0);
    ASSERT_EQ(r.errorCount, 0) << r.results[0].message.toStdString() << r.results[1].message.toStdString();
    for (const auto& c : r.results)
        EXPECT_EQ(c.state, State::Applied);
    // Key and version travel as ordinary columns of the packet, so their positions are looked up
    // by name.
    const int key = p.fieldIndex(QString::fromLatin1(pay::kKeyField));
    const int version = p.fieldIndex(QString::fromLatin1(pay::kVersionField));
    EXPECT_TRUE(r.results[0].stamped);
    EXPECT_EQ(r.results[0].key, p.value(0, key).toLongLong());
    // An applied update raises the version by one, and a new row starts at 1. Later updates and
    // deletes are checked against this number, so a client that kept the old one would be refused.
    EXPECT_EQ(r.results[0].version, p.value(0, version).toLongLong() + 1);
    EXPECT_GT(r.results[1].key, 0);
    EXPECT_EQ(r.results[1].version, 1);
    EXPECT_EQ(amounts(), QStringLiteral("001=150.25 002=200.00 004=null"));
    // Only what the server gave comes back; the rest stays as it was sent.
    EXPECT_TRUE(r.results[0].refreshed.isEmpty());
    // The refreshed key and version, merged as the row set merges them, resolve
    // the next edit of the new row.
    pay::RowChange next;
    next.kind = pay::ChangeKind::Update;
    // The values as sent hold no server-given key or version yet, so both are filled in from the
    // result before the row is used as an original.
    next.original = log.changes[1].values;
    next.original[key] = r.results[1].key;
    next.original[version] = r.results[1].version;
    // Starting from a full copy of the original leaves F01 as the one field that differs.
    next.values = next.original;
    next.values[p.fieldIndex(QStringLiteral("F01"))] = 7.5;
    log.changes = {next};
    EXPECT_EQ(server().applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 0);
    EXPECT_EQ(amounts(), QStringLiteral("001=150.25 002=200.00 004=7.50"));
}

TEST_P(Resolution, RefusalInTheMiddleRollsBackTheWholeBatch)
{
    // Read before the other client's delete, so this packet still holds the second row with a
    // version that no longer exists in the table.
    pay::DataPacket p = month();
    // Another client deletes the second row first.
    auto other = connectAgain();
    pay::ChangeLog gone = logFor(p);
    gone.changes.push_back(deleteOf(p, 1));
    ASSERT_EQ(other->applyUpdates(QStringLiteral("PvWq"), gone, 0).errorCount, 0);

    pay::ChangeLog log = logFor(p);
    // Rows 0 and 2 are valid changes on either side of the refused one. That shows the batch is
    // undone backwards as well as stopped forwards.
    log.changes.push_back(updateOf(p, 0, "f01", 111.0));
    log.changes.push_back(updateOf(p, 1, "f01", 222.0));
    log.changes.push_back(updateOf(p, 2, "f01", 333.0));
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, 0);
    EXPECT_EQ(r.errorCount, 1);
    ASSERT_EQ(r.results.size(), 3u);
    // The first update was possible by itself but reports NotApplied, because a batch that is
    // rolled back must not tell the client that its row was saved.
    EXPECT_EQ(r.results[0].state, State::NotApplied);
    EXPECT_EQ(r.results[1].state, State::Refused);
    EXPECT_EQ(r.results[2].state, State::NotApplied);
    EXPECT_TRUE(r.results[1].message.contains(kOther)) << r.results[1].message.toStdString();
    // The row is already gone from wq, yet the message still names the employee, so the user can
    // tell which row was meant.
    EXPECT_TRUE(r.results[1].message.contains(QStringLiteral("李四")));
    // 002 is missing through the other client's delete, which was its own committed batch. 001 and
    // 003 keep their seeded amounts.
    EXPECT_EQ(amounts(), QStringLiteral("001=100.00 003=300.00"));
}

TEST_P(Resolution, WithoutLimitTheRestIsApplied)
{
    pay::DataPacket p = month();
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "f01", 111.0));
    // Eleven characters. SQLite does not enforce the length in a VARCHAR type, so the declared
    // type alone would not refuse this value on that backend.
    log.changes.push_back(updateOf(p, 1, "deptid", QStringLiteral("01234567890"))); // too long
    log.changes.push_back(updateOf(p, 2, "f01", 333.0));
    // With -1 the refused row is reported and its neighbours stay applied, in contrast to the
    // rollback above.
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, -1);
    EXPECT_EQ(r.errorCount, 1);
    EXPECT_EQ(r.results[0].state, State::Applied);
    EXPECT_EQ(r.results[1].state, State::Refused);
    EXPECT_EQ(r.results[2].state, State::Applied);
    EXPECT_EQ(amounts(), QStringLiteral("001=111.00 002=200.00 003=333.00"));
}

TEST_P(Resolution, SecondEditorOfARowIsRefusedAndTheFirstValueSurvives)
{
    auto other = connectAgain();
    // Both clients read row 0 at the same version. The other client's save raises it, so the
    // version in this packet is stale from then on.
    const pay::DataPacket mine = month();
    const pay::DataPacket theirs = other->open(QStringLiteral("PvWq"), kMonth);
    pay::ChangeLog first = logFor(theirs);
    first.changes.push_back(updateOf(theirs, 0, "f01", 500.0));
    ASSERT_EQ(other->applyUpdates(QStringLiteral("PvWq"), first, 0).errorCount, 0);

    pay::ChangeLog second = logFor(mine);
    second.changes.push_back(updateOf(mine, 0, "f01", 600.0));
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), second, 0);
    EXPECT_EQ(r.errorCount, 1);
    EXPECT_EQ(r.results[0].state, State::Refused);
    EXPECT_TRUE(r.results[0].message.contains(kOther));
    // Deleting the row the other client changed is refused the same way.
    pay::ChangeLog del = logFor(mine);
    // A delete carries the version it was read with, so it cannot remove a row whose newer
    // contents this user has not seen.
    del.changes.push_back(deleteOf(mine, 0));
    EXPECT_EQ(server().applyUpdates(QStringLiteral("PvWq"), del, 0).results[0].state, State::Refused);
    EXPECT_EQ(amounts(), QStringLiteral("001=500.00 002=200.00 003=300.00"));
}

TEST_P(Resolution, DepartmentsAreNotResolvable)
{
    const pay::DataPacket p = server().open(QStringLiteral("pv1"), QStringLiteral("select * from deptusers where restype='部门' order by id"));
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(insertOf(p, {{"id", QStringLiteral("09")}}));
    // A provider that takes no changes throws for the call as a whole, instead of returning a
    // refusal per row as the validation cases do.
    EXPECT_THROW(server().applyUpdates(QStringLiteral("pv1"), log, 0), pay::EServerError);
    EXPECT_THROW(server().applyUpdates(QStringLiteral("SQLProvider"), log, 0), pay::EServerError);
}

// One inserted structure row and the outcome expected of it. The message is a fragment to look
// for, not the full text.
struct StructureCase {
    const char* name;
    const char* fname;
    const char* cname;
    const char* cls;
    int length;
    int digite;
    const char* message; // empty: accepted
};

// The cases share one table and run in order after F01 is seeded. That seed is what makes "f01" a
// duplicate despite its case, and the two accepted rows bring the table to F01, F02 and F03 for
// the checks after the loop.
const StructureCase kStructureCases[] = {
    {"valid", "F02", "岗位工资", "发放项", 10, 2, ""},
    {"lowerCaseName", "f03", "奖金", "奖励项", 10, 2, ""},
    {"fnameOutOfRange", "F31", "多余", "发放项", 10, 2, "F01 到 F30"},
    {"fnameNotAColumn", "BH", "编号", "辅助项", 10, 2, "F01 到 F30"},
    {"fnameTaken", "f01", "重复", "发放项", 10, 2, "已被"},
    {"unknownClass", "F04", "计件", "应发项", 10, 2, "列类别"},
    {"negativeWidth", "F05", "加班", "发放项", -1, 2, "列宽"},
    {"negativeDecimals", "F06", "补贴", "发放项", 10, -2, "小数位"},
};

TEST_P(Resolution, StructureRowsAreValidated)
{
    pay::DataPacket p = server().open(QStringLiteral("PvWqStru"), kStructure);
    pay::ChangeLog seed = logFor(p);
    seed.changes.push_back(insertOf(p, {{"fname", QStringLiteral("F01")}, {"cname", QStringLiteral("基本工资")},
                                        {"class", QStringLiteral("发放项")}, {"exemption", false}, {"readonly", false},
                                        {"length", 10}, {"digite", 2}}));
    const pay::ApplyResult first = server().applyUpdates(QStringLiteral("PvWqStru"), seed, 0);
    ASSERT_EQ(first.errorCount, 0) << first.results[0].message.toStdString();
    // num is assigned by the server, so the client learns it through the refreshed values, which
    // are looked up by field index.
    EXPECT_GT(first.results[0].refreshed[p.fieldIndex(QStringLiteral("num"))].toLongLong(), 0);
    for (const StructureCase& c : kStructureCases) {
        // A log per case keeps a refusal from rolling back the rows of other cases. The packet
        // need not be read again, since an insert needs its field layout and not its rows.
        pay::ChangeLog log = logFor(p);
        log.changes.push_back(insertOf(p, {{"fname", QString::fromUtf8(c.fname)}, {"cname", QString::fromUtf8(c.cname)},
                                           {"class", QString::fromUtf8(c.cls)}, {"length", c.length}, {"digite", c.digite},
                                           {"exemption", false}, {"readonly", true}}));
        const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWqStru"), log, 0);
        if (*c.message == 0) {
            EXPECT_EQ(r.errorCount, 0) << c.name << ": " << r.results[0].message.toStdString();
            continue;
        }
        ASSERT_EQ(r.errorCount, 1) << c.name;
        EXPECT_TRUE(r.results[0].message.contains(QString::fromUtf8(c.message))) << c.name << ": " << r.results[0].message.toStdString();
        EXPECT_TRUE(r.results[0].message.contains(QString::fromUtf8(c.cname))) << c.name; // names the row
    }
    // Ordered by fname, so that positions 0, 1 and 2 are F01, F02 and F03 in the checks below.
    p = server().open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru order by fname"));
    ASSERT_EQ(p.rowCount(), 3);
    EXPECT_EQ(text(p, 2, "fname"), QStringLiteral("F03")); // stored upper-case
    EXPECT_EQ(p.value(2, p.fieldIndex(QStringLiteral("readonly"))).toBool(), true);

    // Renaming a row onto a taken column is refused too.
    pay::ChangeLog rename = logFor(p);
    // Row 1 is F02 and F03 belongs to row 2, so the uniqueness rule has to hold for updates as
    // well as inserts.
    rename.changes.push_back(updateOf(p, 1, "fname", QStringLiteral("F03")));
    EXPECT_EQ(server().applyUpdates(QStringLiteral("PvWqStru"), rename, 0).errorCount, 1);

    // Flags left empty are stored as "no" rather than refused with a constraint text.
    pay::ChangeLog noFlags = logFor(p);
    noFlags.changes.push_back(insertOf(p, {{"fname", QStringLiteral("F09")}, {"cname", QStringLiteral("补贴")},
                                           {"class", QStringLiteral("奖励项")}, {"length", 8}, {"digite", 2}}));
    const pay::ApplyResult flags = server().applyUpdates(QStringLiteral("PvWqStru"), noFlags, 0);
    ASSERT_EQ(flags.errorCount, 0) << flags.results[0].message.toStdString();
    p = server().open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru order by fname"));
    // F09 sorts last, so the row without flags is at index 3.
    ASSERT_EQ(p.rowCount(), 4);
    EXPECT_EQ(p.value(3, p.fieldIndex(QStringLiteral("exemption"))).toBool(), false);
    EXPECT_EQ(p.value(3, p.fieldIndex(QStringLiteral("readonly"))).toBool(), false);
}

} // namespace

// On a network a save costs its waits for the server, not its rows: a batch of
// hundreds of updates, inserts and deletes waits as often as one of a few
// (PostgreSQL; SQLite has no server to wait for).
TEST_P(Resolution, ASaveWaitsForTheServerAsOftenWhateverItsSize)
{
    // Gives 303 rows in the month, N000 to N299 plus the three seeds. That is enough for 250
    // updates and 40 deletes on different rows.
    for (int i = 0; i < 300; ++i)
        sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01) VALUES ('2024-05-31 00:00:00', '01', 'N%1', %2, '某', %2)")
                .arg(i, 3, 10, QLatin1Char('0'))
                .arg(100 + i));
    double amount = 1000.5;
    // Saves one batch of the given make-up and returns how many round trips applyUpdates alone
    // took.
    auto save = [&](int updates, int inserts, int deletes) {
        amount += 1000; // every update changes its amount
        pay::DataPacket p = month();
        pay::ChangeLog log = logFor(p);
        for (int r = 0; r < updates; ++r)
            log.changes.push_back(updateOf(p, r, "f01", amount + r));
        // Deletes are taken from the end and updates from the start. With 303 rows the large batch
        // updates 0 to 249 and deletes 263 to 302, so no row is changed twice.
        for (int r = 0; r < deletes; ++r)
            log.changes.push_back(deleteOf(p, p.rowCount() - 1 - r));
        for (int r = 0; r < inserts; ++r)
            log.changes.push_back(insertOf(p, {{"ndate", QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC)},
                                               {"deptid", QStringLiteral("02")}, {"bh", QStringLiteral("X%1").arg(r)}, {"f01", 1.5}}));
        // Read after month(), so loading the rows is not counted.
        const qint64 before = payserver::databaseRoundTrips(server());
        const pay::ApplyResult result = server().applyUpdates(QStringLiteral("PvWq"), log, 0);
        EXPECT_EQ(result.errorCount, 0);
        return payserver::databaseRoundTrips(server()) - before;
    };
    save(2, 1, 1); // each statement is prepared once a connection, when first used
    const qint64 few = save(3, 1, 1);
    const qint64 many = save(250, 40, 40);
    if (isPostgres()) {
        EXPECT_GT(few, 0);
        EXPECT_LE(few, 8);
    } else {
        EXPECT_EQ(few, 0);
    }
    // 330 changes must cost the same as 5. A round trip per row, or per fixed-size group of rows,
    // would show up here.
    EXPECT_EQ(many, few);
}

PAY_SERVER_BACKENDS(Resolution);
