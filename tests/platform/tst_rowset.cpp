// The client row set: cursor, editing, change log, apply and reconcile, index, locate.
#include "ClientRowSet.h"
#include "Errors.h"
#include "platform/FakeServerConnection.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pay;
using paytest::FakeServerConnection;
using paytest::fieldDef;

namespace {

// The default amount lets tests that care about bh alone leave the third value out.
struct Row {
    QString bh;
    QString name;
    double f01 = 0;
};

// bh, name, f01, hidden _key and _version; keys 1.. in load order.
DataPacket smallPacket(const std::vector<Row>& rows)
{
    DataPacket p;
    p.addField(fieldDef(QStringLiteral("bh"), FieldType::String, 20));
    p.addField(fieldDef(QStringLiteral("name"), FieldType::String, 20));
    p.addField(fieldDef(QStringLiteral("F01"), FieldType::Float));
    p.addField(fieldDef(QString::fromLatin1(kKeyField), FieldType::Integer, 0, true));
    p.addField(fieldDef(QString::fromLatin1(kVersionField), FieldType::Integer, 0, true));
    qint64 key = 1;
    for (const Row& r : rows) {
        // A row exists only as one value at the same position in every column, so each pass must
        // append to all five.
        p.columns[0].appendString(r.bh);
        p.columns[1].appendString(r.name);
        p.columns[2].appendDouble(r.f01);
        p.columns[3].appendInt(key++);
        p.columns[4].appendInt(1);
    }
    return p;
}

// The rows are loaded in the order 2, 10, 1 and the index on bh turns them to 1, 10, 2. The tests
// rely on this: row 0 is bh 1 with amount 0, row 1 is bh 10 with 200.5, row 2 is bh 2 with 100,
// and the amounts add up to 300.5. The keys follow the load order, so bh 2 has key 1.
class RowSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.packet = smallPacket({{"2", "张三", 100}, {"10", "李四", 200.5}, {"1", "王五", 0}});
        set.setRemoteServer(&server);
        set.setProviderName(QStringLiteral("PvWq"));
        set.setCommandText(QStringLiteral("select * from wq"));
        set.setIndexFieldName(QStringLiteral("bh"));
        set.open();
    }
    // Reads by row position, so the list shows the current index order and not the load order.
    QStringList column(const QString& field) const
    {
        QStringList out;
        const int f = set.fieldIndex(field);
        for (int r = 0; r < set.recordCount(); ++r)
            out << set.valueAt(r, f).toString();
        return out;
    }
    // Moves by bh because positions change with edits and deletions. A failed ASSERT leaves this
    // helper, not the calling test.
    void go(const QString& bh) { ASSERT_TRUE(set.locate(QStringLiteral("bh"), bh)); }

    FakeServerConnection server;
    ClientRowSet set;
};

} // namespace

TEST_F(RowSetTest, OpenFetchesCommandTextAndOrdersByTextIndex)
{
    ASSERT_EQ(server.opened.size(), 1u);
    EXPECT_EQ(server.opened[0].first, u"PvWq");
    EXPECT_EQ(server.opened[0].second, u"select * from wq");
    EXPECT_EQ(set.state(), ClientRowSet::State::Browse);
    // The index compares text, not numbers, so "10" comes before "2".
    EXPECT_EQ(column("bh"), (QStringList{"1", "10", "2"}));
    EXPECT_EQ(set.recNo(), 0);
    EXPECT_TRUE(set.bof());
}

TEST(RowSet, OrdinalOrderOfTheIndex)
{
    ClientRowSet set;
    set.setIndexFieldName(QStringLiteral("bh"));
    set.loadPacket(smallPacket({{"b", ""}, {"2", ""}, {"", ""}, {"B", ""}, {"10", ""}, {"1", ""}, {"01", ""}}));
    QStringList bh;
    for (int r = 0; r < set.recordCount(); ++r)
        bh << set.valueAt(r, 0).toString();
    // Plain code order: the empty text first, then digits, then capitals before small letters.
    // "01" comes before "1" because its first character is smaller.
    EXPECT_EQ(bh, (QStringList{"", "01", "1", "10", "2", "B", "b"}));
    set.setIndexFieldName(QString()); // back to load order
    EXPECT_EQ(set.valueAt(0, 0).toString(), u"b");
}

TEST_F(RowSetTest, FieldsAreFoundWithoutRegardToCase)
{
    EXPECT_EQ(set.fieldIndex(QStringLiteral("f01")), 2);
    EXPECT_EQ(set.fieldIndex(QStringLiteral("BH")), 0);
    EXPECT_EQ(set.fieldIndex(QStringLiteral("nope")), -1);
    Field f = set.fieldByName(QStringLiteral("Name"));
    // The field reports its name as the packet spelled it, not as the caller asked for it.
    EXPECT_EQ(f.name(), u"name");
    EXPECT_EQ(f.asString(), u"王五");
    try {
        set.fieldByName(QStringLiteral("F31"));
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), u"字段 'F31' 不存在");
    }
}

TEST_F(RowSetTest, CursorMovesLikeADataSet)
{
    QSignalSpy moved(&set, &ClientRowSet::currentChanged);
    set.next();
    set.next();
    EXPECT_EQ(set.recNo(), 2);
    // Standing on the last row is not yet the end; eof is set when a next() finds no further row.
    // Loops of the form "until eof" depend on this to reach the last row.
    EXPECT_FALSE(set.eof());
    set.next();
    EXPECT_TRUE(set.eof());
    EXPECT_EQ(set.recNo(), 2);
    set.first();
    EXPECT_TRUE(set.bof());
    set.prior();
    EXPECT_TRUE(set.bof());
    set.last();
    EXPECT_TRUE(set.eof());
    // From row 2 this would lead to row -3; the move stops at the first row.
    set.moveBy(-5);
    EXPECT_EQ(set.recNo(), 0);
    set.setRecNo(1);
    EXPECT_EQ(set.value(QStringLiteral("bh")).toString(), u"10");
    // Two next(), first(), last(), moveBy() and setRecNo(). The third next() and the prior() found
    // no other row and do not count.
    EXPECT_EQ(moved.count(), 6); // every move that reached another row
}

TEST_F(RowSetTest, PostedEditLogsAnUpdateWithTheLoadedValues)
{
    go("2");
    set.edit();
    EXPECT_EQ(set.state(), ClientRowSet::State::Edit);
    set.setValue(QStringLiteral("f01"), 150.0);
    EXPECT_EQ(set.changeCount(), 0); // not before the post
    set.post();
    EXPECT_EQ(set.changeCount(), 1);
    set.setValue(QStringLiteral("f01"), 175.0); // browse: enters editing itself
    EXPECT_EQ(set.state(), ClientRowSet::State::Edit);
    // The second post changes the entry already in the log instead of adding another.
    set.post();
    const ChangeLog log = set.changeLog();
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].kind, ChangeKind::Update);
    EXPECT_EQ(log.changes[0].values[2].toDouble(), 175.0);
    EXPECT_EQ(log.changes[0].original[2].toDouble(), 100.0); // the first original
    // The hidden key and version fields are part of the log along with the three visible ones.
    EXPECT_EQ(log.fields.size(), 5);
    // Edited back to what was loaded: nothing is left to save.
    set.setValue(QStringLiteral("f01"), 100.0);
    // The post compares the row with its loaded values and withdraws the change when none differs.
    set.post();
    EXPECT_EQ(set.changeCount(), 0);
}

TEST_F(RowSetTest, CancelRestoresTheRowAsItWasBeforeTheEdit)
{
    go("10");
    set.setValue(QStringLiteral("name"), QStringLiteral("改"));
    set.setValue(QStringLiteral("f01"), QVariant());
    EXPECT_TRUE(set.fieldByName(QStringLiteral("f01")).isNull());
    // The sum follows the edit before any post: 300.5 less the 200.5 just cleared.
    EXPECT_EQ(set.fieldSum(2), 100.0); // live
    set.cancel();
    EXPECT_EQ(set.state(), ClientRowSet::State::Browse);
    EXPECT_EQ(set.value(QStringLiteral("name")).toString(), u"李四");
    EXPECT_EQ(set.value(QStringLiteral("f01")).toDouble(), 200.5);
    EXPECT_EQ(set.fieldSum(2), 300.5);
    EXPECT_EQ(set.changeCount(), 0);
}

// onNewRecord runs inside append(), when the set is already in insert state, so its setValue()
// writes into the new row.
TEST_F(RowSetTest, AppendRunsDefaultsAndPostsAsInsertAtItsIndexPlace)
{
    set.onNewRecord = [](ClientRowSet& s) { s.setValue(QStringLiteral("name"), QStringLiteral("新")); };
    set.append();
    EXPECT_EQ(set.state(), ClientRowSet::State::Insert);
    EXPECT_EQ(set.recordCount(), 4);
    // Until it is posted the new row stays at the end; the index places it at the post, and the
    // cursor goes with it to row 2.
    EXPECT_EQ(set.recNo(), 3);
    EXPECT_EQ(set.value(QStringLiteral("name")).toString(), u"新");
    set.setValue(QStringLiteral("bh"), QStringLiteral("11"));
    set.post();
    EXPECT_EQ(column("bh"), (QStringList{"1", "10", "11", "2"}));
    EXPECT_EQ(set.recNo(), 2);
    set.setValue(QStringLiteral("f01"), 5.0);
    set.post();
    ASSERT_EQ(set.changeCount(), 1);
    EXPECT_EQ(set.changeLog().changes[0].kind, ChangeKind::Insert); // edited insert stays an insert
    // The row has no loaded values to compare with, so later edits just change what the insert
    // will send.
    EXPECT_TRUE(set.changeLog().changes[0].original.isEmpty());
    set.deleteRecord();
    EXPECT_EQ(set.changeCount(), 0); // deleting it leaves nothing to send
    EXPECT_EQ(set.recordCount(), 3);
}

TEST_F(RowSetTest, CancelledAppendLeavesNoRow)
{
    set.append();
    set.setValue(QStringLiteral("f01"), 9.0);
    set.cancel();
    EXPECT_EQ(set.recordCount(), 3);
    // The 9.0 typed into the dropped row has left the footer sum as well.
    EXPECT_EQ(set.fieldSum(2), 300.5);
    EXPECT_EQ(set.changeCount(), 0);
    set.append();
    set.deleteRecord(); // in insert state a delete only cancels
    EXPECT_EQ(set.recordCount(), 3);
}

// A view that moves the cursor when it hears of a removal (as a grid's selection
// does) must not post the appended row that is being dropped.
TEST_F(RowSetTest, CancelledAppendIsNotPostedByAViewMovingTheCursor)
{
    // Both moments are tried, with the row still present and with it gone. Moving the cursor
    // normally posts a pending edit, so cancel() must have left insert state before it tells the
    // views.
    for (auto signal : {&ClientRowSet::rowsAboutToBeRemoved, &ClientRowSet::rowsRemoved}) {
        QMetaObject::Connection c = QObject::connect(&set, signal, &set, [this](int first, int) {
            // The appended row is number 3, so this moves to row 2 while the cancel is still under
            // way.
            set.setRecNo(first > 0 ? first - 1 : 0);
        });
        set.append();
        set.setValue(QStringLiteral("bh"), QStringLiteral("99"));
        set.cancel();
        // The next round uses the same set with the other signal, so the old handler must not stay
        // attached.
        QObject::disconnect(c);
        EXPECT_EQ(set.changeCount(), 0);
        EXPECT_EQ(set.recordCount(), 3);
        EXPECT_EQ(set.state(), ClientRowSet::State::Browse);
        EXPECT_EQ(column(QStringLiteral("bh")), (QStringList{QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("2")}));
    }
}

TEST_F(RowSetTest, DeleteLogsTheOriginalAndCancelUpdatesBringsEverythingBack)
{
    go("10");
    set.setValue(QStringLiteral("f01"), 1.0);
    set.post();
    set.deleteRecord(); // a changed row: its first original goes with the delete
    go("1");
    set.deleteRecord();
    set.append();
    set.setValue(QStringLiteral("bh"), QStringLiteral("0"));
    set.post();
    go("2");
    set.setValue(QStringLiteral("name"), QStringLiteral("改"));
    set.post();
    EXPECT_EQ(column("bh"), (QStringList{"0", "2"}));
    const ChangeLog log = set.changeLog();
    ASSERT_EQ(log.changes.size(), 4u);
    // This is bh 10: its place in the log dates from the edit, and the delete took that place
    // over. The original amount is the loaded 200.5, not the 1.0 posted before deleting.
    EXPECT_EQ(log.changes[0].kind, ChangeKind::Delete);
    EXPECT_EQ(log.changes[0].original[2].toDouble(), 200.5);
    // A delete carries the loaded values and no new ones.
    EXPECT_TRUE(log.changes[0].values.isEmpty());
    EXPECT_EQ(log.changes[1].kind, ChangeKind::Delete);
    EXPECT_EQ(log.changes[2].kind, ChangeKind::Insert);
    EXPECT_EQ(log.changes[3].kind, ChangeKind::Update);

    QSignalSpy count(&set, &ClientRowSet::changeCountChanged);
    set.cancelUpdates();
    EXPECT_EQ(set.changeCount(), 0);
    // Four changes are undone with a single notification.
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(column("bh"), (QStringList{"1", "10", "2"}));
    EXPECT_EQ(column("name"), (QStringList{"王五", "李四", "张三"}));
    EXPECT_EQ(set.valueAt(1, 2).toDouble(), 200.5);
    EXPECT_EQ(set.fieldSum(2), 300.5);
    // The row was at position 1 while the others were deleted and is at 2 again now.
    EXPECT_EQ(set.value(QStringLiteral("bh")).toString(), u"2"); // the cursor stays on its row
}

TEST_F(RowSetTest, PostedIndexChangeRepositionsTheRow)
{
    go("1");
    QSignalSpy moved(&set, &ClientRowSet::rowMoved);
    set.setValue(QStringLiteral("bh"), QStringLiteral("3"));
    // The order waits for the post, so the row does not jump away while its index field is being
    // typed.
    EXPECT_EQ(column("bh"), (QStringList{"3", "10", "2"})); // not while editing
    set.post();
    EXPECT_EQ(column("bh"), (QStringList{"10", "2", "3"}));
    EXPECT_EQ(set.recNo(), 2);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 0);
    // The destination is counted with the moving row still in its old place: 3 means after the
    // last of three rows, which becomes row 2 once row 0 has been taken out.
    EXPECT_EQ(moved[0][1].toInt(), 3); // Qt's destination child
}

TEST_F(RowSetTest, MovingTheCursorPostsTheEdit)
{
    go("2");
    set.setValue(QStringLiteral("f01"), 1.0);
    // The cursor leaves row 2 without an explicit post(), so the edit has to be logged on the way.
    set.first();
    EXPECT_EQ(set.state(), ClientRowSet::State::Browse);
    EXPECT_EQ(set.changeCount(), 1);
}

// Each case sets up a refusal and then tries the action. Whatever raised the exception, the row,
// the count, the log and the sum must be as they were loaded.
TEST_F(RowSetTest, RefusedHooksLeaveNothingChanged)
{
    struct Case {
        const char* name;
        std::function<void()> refuse;
        std::function<void()> act;
    };
    // Abort() throws, and the exception passes out through the action that called the hook. It is
    // the set's way to let a hook say no.
    const auto abortHook = [](ClientRowSet&) { Abort(); };
    const Case cases[] = {
        {"edit", [&] { set.beforeEdit = abortHook; }, [&] { set.edit(); }},
        {"typing", [&] { set.beforeEdit = abortHook; }, [&] { set.setValue(QStringLiteral("f01"), 7.0); }},
        {"insert", [&] { set.beforeInsert = abortHook; }, [&] { set.append(); }},
        {"new-row defaults", [&] { set.onNewRecord = abortHook; }, [&] { set.append(); }},
        {"delete", [&] { set.beforeDelete = abortHook; }, [&] { set.deleteRecord(); }},
        {"bad value", [] {}, [&] { set.setValue(QStringLiteral("f01"), QStringLiteral("abc")); }},
        {"read-only", [] {}, [&] { set.setValue(QString::fromLatin1(kKeyField), 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook of the previous case would otherwise refuse this one too, or stop the
        // preparation.
        set.beforeEdit = set.beforeInsert = set.beforeDelete = set.onNewRecord = nullptr;
        set.cancelUpdates();
        go("2");
        c.refuse();
        EXPECT_THROW(c.act(), Exception);
        set.cancel(); // a bad value leaves the row in editing, unchanged
        EXPECT_EQ(set.state(), ClientRowSet::State::Browse);
        EXPECT_EQ(set.recordCount(), 3);
        EXPECT_EQ(set.changeCount(), 0);
        EXPECT_EQ(set.value(QStringLiteral("bh")).toString(), u"2");
        EXPECT_EQ(set.value(QStringLiteral("f01")).toDouble(), 100.0);
        EXPECT_EQ(set.fieldSum(2), 300.5);
    }
}

// The search covers exact values, text given for a number, partial keys and letter case; a miss
// must return false and leave the cursor alone.
TEST_F(RowSetTest, LocateByValueAndOptions)
{
    struct Case {
        const char* field;
        QVariant value;
        LocateOptions options;
        int row; // -1: not found, the cursor stays
    };
    const Case cases[] = {
        {"bh", "10", {}, 1},
        {"BH", "x", {}, 0},
        {"name", "李四", {}, 1},
        {"name", "李", {}, -1},
        {"name", "李", LocateOption::PartialKey, 1},
        {"f01", 200.5, {}, 1},
        {"f01", "0", {}, 0},
        {"f01", 3.0, {}, -1},
    };
    ClientRowSet& s = set;
    // Without an index the rows keep their load order, so the expected positions can be read off
    // the packet below.
    s.setIndexFieldName(QString());
    s.loadPacket(smallPacket({{"x", "Ab"}, {"10", "李四", 200.5}, {"1", "王五"}}));
    s.setRecNo(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Starting on the last row shows that the search begins at the top: amount 0 is found in
        // row 0, although the current row 2 holds 0 as well.
        s.setRecNo(2);
        EXPECT_EQ(s.locate(QString::fromLatin1(c.field), c.value, c.options), c.row >= 0);
        EXPECT_EQ(s.recNo(), c.row >= 0 ? c.row : 2);
    }
    EXPECT_FALSE(s.locate(QStringLiteral("name"), QStringLiteral("ab")));
    EXPECT_TRUE(s.locate(QStringLiteral("name"), QStringLiteral("ab"), LocateOption::CaseInsensitive));
    // An unknown field is an error, unlike a value that is not found, which only returns false.
    EXPECT_THROW(s.locate(QStringLiteral("zz"), 1), EDatabaseError);
}

// After a successful apply the rows stay in place and take the key and version from the server's
// results, so later saves of the same rows start from them.
TEST_F(RowSetTest, AppliedChangesTakeTheServersKeysAndVersions)
{
    go("2");
    set.setValue(QStringLiteral("f01"), 1.0);
    set.append();
    set.setValue(QStringLiteral("bh"), QStringLiteral("5"));
    // applyUpdates posts the row in insertion first
    EXPECT_EQ(set.applyUpdates(0), 0);
    ASSERT_EQ(server.applied.size(), 1u);
    EXPECT_EQ(server.applied[0].provider, u"PvWq");
    EXPECT_EQ(server.applied[0].maxErrors, 0);
    EXPECT_EQ(server.applied[0].log.changes.size(), 2u);
    EXPECT_EQ(set.changeCount(), 0);
    ASSERT_TRUE(set.locate(QStringLiteral("bh"), QStringLiteral("5")));
    // The new row had no key of its own; the fake server assigned this one.
    EXPECT_EQ(set.value(QString::fromLatin1(kKeyField)).toLongLong(), 1000);
    ASSERT_TRUE(set.locate(QStringLiteral("bh"), QStringLiteral("2")));
    // The packet loaded the row with version 1. The next change of this row must be sent with the
    // new version.
    EXPECT_EQ(set.value(QString::fromLatin1(kVersionField)).toLongLong(), 2);
    // Nothing pending: nothing is sent.
    EXPECT_EQ(set.applyUpdates(0), 0);
    EXPECT_EQ(server.applied.size(), 1u);
    // Saved rows are the new originals: undo keeps them.
    set.cancelUpdates();
    EXPECT_EQ(set.recordCount(), 4);
    // The saved 1.0 for bh 2, 200.5 for bh 10 and nothing for the other two rows. Had the undo
    // gone back to the loaded 100, the sum would be 300.5.
    EXPECT_EQ(set.fieldSum(2), 201.5);
}

// Three changes are sent: updates of bh 1 and bh 10 and the deletion of bh 2. The first and third
// come back refused, the second merely not applied, and only the refused ones raise an event.
TEST_F(RowSetTest, RefusedChangesRaiseOneReconcileEventEachAndStayPending)
{
    go("1");
    set.setValue(QStringLiteral("f01"), 1.0);
    go("10");
    set.setValue(QStringLiteral("f01"), 2.0);
    go("2");
    set.deleteRecord();
    // The cursor now stands on bh 1, so the event for bh 2 can get its values only from the
    // failing change, not from the current row.
    set.first();
    server.resolver = [](const ChangeLog& log, int) {
        ApplyResult r;
        for (size_t i = 0; i < log.changes.size(); ++i) {
            ChangeResult c;
            c.state = i == 1 ? ChangeResult::State::NotApplied : ChangeResult::State::Refused;
            c.message = QStringLiteral("记录已被其他用户修改 %1").arg(i);
            r.results.push_back(c);
        }
        r.errorCount = 2;
        return r;
    };
    std::vector<std::pair<QString, QString>> events; // message, bh of the failing row
    std::vector<ChangeKind> kinds;
    set.onReconcileError = [&](const ReconcileError& e) {
        events.emplace_back(e.message, e.value(QStringLiteral("bh")).toString());
        kinds.push_back(e.kind);
        // The loaded amounts: 100 for the deleted bh 2 and 0 for the edited bh 1.
        EXPECT_EQ(e.originalValue(QStringLiteral("f01")).toDouble(), e.kind == ChangeKind::Delete ? 100.0 : 0.0);
    };
    const ChangeLog before = set.changeLog();
    EXPECT_EQ(set.applyUpdates(0), 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(QStringLiteral("记录已被其他用户修改 0"), QStringLiteral("1")));
    // A delete has no new values, so value() gives the loaded bh here.
    EXPECT_EQ(events[1], std::make_pair(QStringLiteral("记录已被其他用户修改 2"), QStringLiteral("2")));
    EXPECT_EQ(kinds[1], ChangeKind::Delete);
    // The change that was not applied stays pending too, beside the two refused ones.
    EXPECT_EQ(set.changeCount(), 3);
    const ChangeLog after = set.changeLog();
    ASSERT_EQ(after.changes.size(), before.changes.size());
    // A failed save must not touch the logged values, or the retry would send something else.
    for (size_t i = 0; i < after.changes.size(); ++i) {
        EXPECT_EQ(after.changes[i].values, before.changes[i].values);
        EXPECT_EQ(after.changes[i].original, before.changes[i].original);
    }
    // Saving again retries them all.
    server.resolver = nullptr;
    // With no resolver the fake server accepts the whole log.
    EXPECT_EQ(set.applyUpdates(0), 0);
    EXPECT_EQ(server.applied.back().log.changes.size(), 3u);
    EXPECT_EQ(set.changeCount(), 0);
}

TEST_F(RowSetTest, ServerFailureLeavesEverythingPending)
{
    go("2");
    set.setValue(QStringLiteral("f01"), 1.0);
    server.failApply = true;
    EXPECT_THROW(set.applyUpdates(0), EServerError);
    // applyUpdates() had already posted the open edit when the server failed, so it is now in the
    // log, with the loaded amount still as its original.
    EXPECT_EQ(set.changeCount(), 1);
    EXPECT_EQ(set.changeLog().changes[0].original[2].toDouble(), 100.0);
}

TEST_F(RowSetTest, CloseDropsPendingChangesAndReopenReloads)
{
    go("2");
    set.setValue(QStringLiteral("f01"), 1.0);
    set.post();
    // Closing does not ask and does not save: the posted change is gone with the rows.
    set.close();
    EXPECT_FALSE(set.active());
    EXPECT_EQ(set.changeCount(), 0);
    EXPECT_EQ(set.recordCount(), 0);
    // No row is current in a closed set; editing it raises an error instead of starting a new row
    // as in an empty open set.
    EXPECT_EQ(set.recNo(), -1);
    EXPECT_THROW(set.edit(), EDatabaseError);
    set.open();
    EXPECT_EQ(server.opened.size(), 2u);
    EXPECT_EQ(column("bh"), (QStringList{"1", "10", "2"})); // the index survives the reload
    // The same command text is sent, but through the server's execute call, and no rows are
    // fetched.
    set.execute();
    ASSERT_EQ(server.executed.size(), 1u);
    EXPECT_EQ(server.executed[0].second, u"select * from wq");
}

TEST(RowSet, EditingAnEmptySetStartsANewRow)
{
    ClientRowSet set;
    set.loadPacket(smallPacket({}));
    EXPECT_TRUE(set.isEmpty());
    EXPECT_TRUE(set.eof());
    EXPECT_THROW(set.deleteRecord(), EDatabaseError);
    // There is no row to edit, so the write appends one first. A set without rows can thus be
    // typed into like any other.
    set.setValue(QStringLiteral("bh"), QStringLiteral("1"));
    EXPECT_EQ(set.state(), ClientRowSet::State::Insert);
    set.post();
    EXPECT_EQ(set.changeCount(), 1);
}

// The calls nest, so two disables need two enables. The data itself keeps changing in between;
// only the signals to the views are held back and replaced by one reset and one cursor signal.
TEST(RowSet, DisabledControlsSilenceViewSignalsUntilOneReset)
{
    ClientRowSet set;
    set.loadPacket(smallPacket({{"1", "a", 1}, {"2", "b", 2}}));
    QSignalSpy data(&set, &ClientRowSet::dataChanged);
    QSignalSpy resets(&set, &ClientRowSet::rowsReset);
    QSignalSpy moved(&set, &ClientRowSet::currentChanged);
    set.disableControls();
    set.disableControls();
    EXPECT_TRUE(set.controlsDisabled());
    // No index is set, so posting does not move rows and the loop meets each row once. It ends
    // when next() fails on the last row and sets eof.
    for (set.first(); !set.eof(); set.next()) {
        set.setValue(QStringLiteral("f01"), 10.0);
        set.post();
    }
    set.enableControls();
    EXPECT_EQ(resets.count(), 0); // still one level down
    set.enableControls();
    EXPECT_EQ(data.count(), 0);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(set.fieldSum(2), 20.0);
    EXPECT_EQ(set.changeCount(), 2);
}

// A logged row keeps its loaded values field by field: later edits of other
// fields, mid-edit reads and editing back one field at a time.
TEST_F(RowSetTest, LoadedValuesSurviveSeveralEditsOfALoggedRow)
{
    go("2");
    set.setValue(QStringLiteral("f01"), 150.0);
    set.post();
    // The id belongs to the row and not to its position, and originalValue() takes it to find the
    // loaded values.
    const int rec = set.currentRecordId();
    set.setValue(QStringLiteral("name"), QStringLiteral("改"));
    // Before the post the change log already shows the row as loaded.
    EXPECT_EQ(set.originalValue(rec, 1).toString(), u"张三");
    EXPECT_EQ(set.originalValue(rec, 2).toDouble(), 100.0);
    // Read while the name is still being edited: the entry shows the typed text as the new value
    // and the loaded one as the original.
    ChangeLog log = set.changeLog();
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].original[1].toString(), u"张三");
    EXPECT_EQ(log.changes[0].values[1].toString(), u"改");
    set.post();
    log = set.changeLog();
    ASSERT_EQ(log.changes.size(), 1u);
    // The changed fields' loaded values and the hidden key and version; the bh,
    // unchanged, only in `values`.
    EXPECT_EQ(log.changes[0].original, (QVector<QVariant>{QVariant(), "张三", 100.0, 1, 1}));
    // Bit n stands for field n, so these are fields 1 and 2, name and F01. The key and version
    // have originals in the entry but are not marked as changed.
    EXPECT_EQ(log.changes[0].changed, 0b110u);
    EXPECT_EQ(log.changes[0].values, (QVector<QVariant>{"2", "改", 150.0, 1, 1}));
    set.setValue(QStringLiteral("f01"), 100.0);
    set.post();
    // One field is back at its loaded value, which is not enough to withdraw the change; the entry
    // goes when the last difference does.
    EXPECT_EQ(set.changeCount(), 1); // the name still differs
    set.setValue(QStringLiteral("name"), QStringLiteral("张三"));
    set.post();
    EXPECT_EQ(set.changeCount(), 0);
    // Reading a loaded value still works for a row that no longer has an entry in the log.
    EXPECT_EQ(set.originalValue(rec, 1).toString(), u"张三");
    // A cancelled edit of a logged row puts back what the edit found, not the loaded value.
    set.setValue(QStringLiteral("f01"), 1.0);
    set.post();
    set.setValue(QStringLiteral("f01"), 2.0);
    set.setValue(QStringLiteral("name"), QStringLiteral("再改"));
    set.cancel();
    // Two earlier states exist now: 1.0 before this edit and 100 as loaded. cancel() goes back to
    // the first, cancelUpdates() would go back to the second.
    EXPECT_EQ(set.value(QStringLiteral("f01")).toDouble(), 1.0);
    EXPECT_EQ(set.value(QStringLiteral("name")).toString(), u"张三");
    EXPECT_EQ(set.fieldSum(2), 201.5);
    EXPECT_EQ(set.changeLog().changes[0].original[2].toDouble(), 100.0);
    // Deleted after its edits, it goes with the values it was loaded with.
    set.deleteRecord();
    log = set.changeLog();
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].kind, ChangeKind::Delete);
    // Here the bh is filled in although it was never changed; the update above left it empty. A
    // delete sends the complete loaded row.
    EXPECT_EQ(log.changes[0].original, (QVector<QVariant>{"2", "张三", 100.0, 1, 1}));
}

// Writing a value a row already has, or changing a field that is not the
// index, leaves the row where it is and logs nothing.
TEST_F(RowSetTest, UnchangedWritesLogNothingAndKeepTheOrder)
{
    QSignalSpy moved(&set, &ClientRowSet::rowMoved);
    go("10");
    set.setValue(QStringLiteral("f01"), 200.5);
    // Writing the same text to the index field must not count as a move.
    set.setValue(QStringLiteral("bh"), QStringLiteral("10"));
    set.post();
    EXPECT_EQ(set.changeCount(), 0);
    set.setValue(QStringLiteral("name"), QStringLiteral("改"));
    set.setValue(QStringLiteral("name"), QStringLiteral("李四")); // written back within the edit
    set.post();
    // The comparison is made at the post, so a value that changed and came back within one edit
    // leaves no trace.
    EXPECT_EQ(set.changeCount(), 0);
    set.setValue(QStringLiteral("f01"), 7.0);
    set.post();
    EXPECT_EQ(set.changeCount(), 1);
    EXPECT_EQ(set.recNo(), 1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(column("bh"), (QStringList{"1", "10", "2"}));
}

// Changes keep the order they were first made in, however many are withdrawn
// by editing rows back in between.
TEST(RowSet, ChangeOrderSurvivesManyWithdrawnChanges)
{
    // Four-digit numbers, so text order and numeric order agree and row r has bh 1000 + r
    // throughout.
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back({QString::number(1000 + i), QStringLiteral("n"), double(i)});
    ClientRowSet set;
    set.setIndexFieldName(QStringLiteral("bh"));
    set.loadPacket(smallPacket(rows));
    QSignalSpy counts(&set, &ClientRowSet::changeCountChanged);
    set.disableControls();
    // Going from the bottom up makes the order of the changes the reverse of the row order, so a
    // log sorted by position would be noticed. The amount is not the index field, so the positions
    // hold.
    for (int r = 299; r >= 0; --r) {
        set.setRecNo(r);
        set.setValue(2, r + 0.5);
        set.post();
    }
    for (int r = 0; r < 300; ++r) {
        // 100 rows keep their change; the other 200 are withdrawn from between them.
        if (r % 3 == 0)
            continue;
        set.setRecNo(r);
        set.setValue(2, double(r)); // back to the loaded amount
        set.post();
    }
    set.setRecNo(0);
    set.setValue(2, 0.0); // withdrawn, then logged again: now the newest change
    set.post();
    set.setValue(2, 9.0);
    set.post();
    set.enableControls();
    // 300 changes logged, 200 withdrawn, and row 0 withdrawn and logged again. Disabling the
    // controls does not hold this signal back.
    EXPECT_EQ(counts.count(), 300 + 200 + 2);
    ASSERT_EQ(set.changeCount(), 100);
    const ChangeLog log = set.changeLog();
    ASSERT_EQ(log.changes.size(), 100u);
    // The kept rows in the order they were changed: 297, 294 and so on down to 3. Row 0 would have
    // been next, but was logged anew and follows at the end.
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(log.changes[size_t(i)].values[0].toString(), QString::number(1000 + 297 - 3 * i));
    EXPECT_EQ(log.changes[99].values[0].toString(), u"1000");
    EXPECT_EQ(log.changes[99].values[2].toDouble(), 9.0);
    EXPECT_EQ(log.changes[99].original[2].toDouble(), 0.0);
    // Added up afresh from the rows: 44850 as loaded, 0.5 more for 99 rows and 9 for row 0 make
    // 44908.5. The running footer sum must agree after all the edits.
    long double sum = 0;
    for (int r = 0; r < 300; ++r)
        sum += set.floatAt(r, 2);
    EXPECT_EQ(set.fieldSum(2), double(std::llround(sum * 100)) / 100);
    set.cancelUpdates();
    EXPECT_EQ(set.changeCount(), 0);
    EXPECT_EQ(set.floatAt(0, 2), 0.0);
    EXPECT_EQ(set.floatAt(3, 2), 3.0);
    // The sum of 0 to 299, the amounts as loaded.
    EXPECT_EQ(set.fieldSum(2), 44850.0);
}
