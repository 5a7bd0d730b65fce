// The row set's table model: columns, roles, editing, and footers that follow every change.
#include "ClientRowSet.h"
#include "ModelRoles.h"
#include "RowSetModel.h"
#include "platform/FakeServerConnection.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace pay;
using paytest::FakeServerConnection;
using paytest::wqPacket;

namespace {

// Drives the table model by its own cell edits and by direct calls on the row set beneath it, then
// checks what the model tells a view. Each test loads or opens the set first and builds the model
// over it, so the model is destroyed before the set it points to. Footers are judged by adding the
// rows up again and comparing the result with the model's header data. Model columns from kFixed
// on are the amounts: column 5 is f01, column 6 is f02.
constexpr int kFixed = 5; // ndate, deptid, bh, staid, name

// A fresh sum of the shown rows, rounded to cents, as exact text.
QString freshSum(const ClientRowSet& set, int field)
{
    // The sum is compared as text, so binary rounding noise cannot fail a test: 0.1 + 0.2 gives
    // 0.30000000000000004, which is rounded to 0.3 and printed as "0.30".
    double s = 0;
    for (int r = 0; r < set.recordCount(); ++r)
        s += set.floatAt(r, field);
    return QString::number(std::round(s * 100) / 100, 'f', 2);
}

// Column numbers and field numbers are separate, so each column is mapped through fieldOfColumn
// before the set is asked. A failed ASSERT here leaves only this helper, and the calling test runs
// on unless it checks for itself.
void expectFooters(const RowSetModel& model, const ClientRowSet& set)
{
    ASSERT_EQ(model.rowCount(), set.recordCount());
    for (int c = 0; c < model.columnCount(); ++c) {
        const int f = model.fieldOfColumn(c);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, roles::FooterCount).toInt(), set.recordCount());
        if (!set.fieldDefs()[f].isNumeric()) {
            // Text columns still answer the row count, but their sum must be an invalid variant,
            // not zero.
            EXPECT_FALSE(model.headerData(c, Qt::Horizontal, roles::FooterSum).isValid());
            continue;
        }
        EXPECT_EQ(QString::number(model.headerData(c, Qt::Horizontal, roles::FooterSum).toDouble(), 'f', 2),
                  freshSum(set, f))
            << "column " << c;
    }
}

} // namespace

TEST(RowSetModel, OneColumnPerShownFieldWithItsRoles)
{
    ClientRowSet set;
    set.loadPacket(wqPacket(3, 2));
    RowSetModel model(&set);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.columnCount(), kFixed + 2); // _key and _version stay hidden
    EXPECT_EQ(model.rowCount(), 3);
    const QStringList names{"ndate", "deptid", "bh", "staid", "name", "f01", "f02"};
    for (int c = 0; c < model.columnCount(); ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), names[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, roles::FieldName).toString(), names[c]);
        // Being numeric here means being an amount: staid is stored as a whole number, yet its
        // column must answer false.
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, roles::FieldNumeric).toBool(), c >= kFixed);
    }
    // The lock is per field: f02 in column 6 refuses edits while f01 beside it stays editable. The
    // refused setData must also leave no change behind in the set.
    set.setFieldReadOnly(model.fieldOfColumn(6), true);
    EXPECT_TRUE(model.headerData(6, Qt::Horizontal, roles::FieldReadOnly).toBool());
    EXPECT_FALSE(model.flags(model.index(0, 6)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model.flags(model.index(0, 5)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(model.setData(model.index(0, 6), 1.0));
    EXPECT_EQ(set.changeCount(), 0);
    // Record ids are the physical rows and survive a re-sort.
    const qint64 id = model.data(model.index(0, 0), roles::RecordId).toLongLong();
    set.setIndexFieldName(QStringLiteral("bh"));
    EXPECT_EQ(model.data(model.index(set.rowOfRecord(int(id)), 4)).toString(), u"职员0");
}

TEST(RowSetModel, DisplayFollowsTheFormatAndEditingShowsThePlainValue)
{
    ClientRowSet set;
    DataPacket p = wqPacket(2, 1);
    p.columns[5].setDouble(0, 1234.5);
    p.columns[5].setDouble(1, 0);
    // The amounts are written into the packet before this line because the packet is moved into
    // the set here.
    set.loadPacket(std::move(p));
    RowSetModel model(&set);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Both indexes are used to the end of the test. That works because nothing below resets the
    // model or moves a row.
    const QModelIndex a = model.index(0, kFixed), zero = model.index(1, kFixed);
    EXPECT_EQ(a.data().toString(), u"1234.5"); // no format: general text
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    set.fieldByName(QStringLiteral("f01")).setDisplayFormat(QStringLiteral("#,###.##"));
    EXPECT_EQ(changed.count(), 1); // the whole column once
    EXPECT_EQ(a.data().toString(), u"1,234.5");
    // With only optional digits in the format a zero shows as blank; "0.00" below forces the
    // digits, and the same zero shows as "0.00".
    EXPECT_EQ(zero.data().toString(), u"");
    set.field(5).setDisplayFormat(QStringLiteral("0.00"));
    EXPECT_EQ(a.data().toString(), u"1234.50");
    EXPECT_EQ(zero.data().toString(), u"0.00");
    EXPECT_EQ(a.data(Qt::EditRole).typeId(), QMetaType::Double);
    EXPECT_EQ(a.data(Qt::EditRole).toDouble(), 1234.5);
    EXPECT_EQ(model.index(0, 3).data(Qt::EditRole).typeId(), QMetaType::LongLong);
    EXPECT_EQ(model.index(0, 0).data().toString(), u"2024-03-31");

    struct Case {
        const char* text;
        bool accepted;
        QVariant stored;
    };
    // The cases run in order on one cell. "abc" is refused and leaves what was there, which is the
    // empty value stored by the "" case just before it; moving it after "12.5" would change its
    // expected result.
    const Case cases[] = {{"12.5", true, 12.5}, {" 7 ", true, 7.0}, {"", true, QVariant()}, {"abc", false, QVariant()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(model.setData(a, QString::fromLatin1(c.text)), c.accepted);
        EXPECT_EQ(a.data(Qt::EditRole), c.stored);
    }
    EXPECT_EQ(a.data().toString(), u"");
    // Typing through the model puts the row into editing but does not post it.
    EXPECT_EQ(set.state(), ClientRowSet::State::Edit);
}

TEST(RowSetModel, TypingAnAmountAnnouncesOneCellAndOneFooter)
{
    ClientRowSet set;
    set.loadPacket(wqPacket(50));
    RowSetModel model(&set);
    QSignalSpy cells(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    // Column 12, the eighth amount, so the default packet must carry at least eight.
    const int col = kFixed + 7;
    const double before = model.headerData(col, Qt::Horizontal, roles::FooterSum).toDouble();
    const double old = model.index(10, col).data(Qt::EditRole).toDouble();
    ASSERT_TRUE(model.setData(model.index(10, col), old + 0.01));
    // ASSERT, not EXPECT, because the lines below read the first recorded signal and need it to
    // exist.
    ASSERT_EQ(cells.count(), 1);
    EXPECT_EQ(cells[0][0].toModelIndex(), model.index(10, col));
    EXPECT_EQ(cells[0][1].toModelIndex(), model.index(10, col));
    ASSERT_EQ(headers.count(), 1);
    // The header signal carries orientation, first and last section; equal first and last mean
    // that one footer alone was announced.
    EXPECT_EQ(headers[0][1].toInt(), col);
    EXPECT_EQ(headers[0][2].toInt(), col);
    EXPECT_EQ(QString::number(model.headerData(col, Qt::Horizontal, roles::FooterSum).toDouble() - before, 'f', 2), u"0.01");
}

TEST(RowSetModel, FootersStayExactThroughARandomSequence)
{
    FakeServerConnection server;
    // The server is declared before the set that keeps a pointer to it, so it is destroyed later.
    // Its packet must be in place before open() fetches it.
    server.packet = wqPacket(40, 4, 7);
    ClientRowSet set;
    set.setRemoteServer(&server);
    set.setProviderName(QStringLiteral("PvWq"));
    set.setIndexFieldName(QStringLiteral("bh"));
    set.open();
    RowSetModel model(&set);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // The fixed seed lets a failing step be reached again by running the same build.
    std::mt19937 rng(20240331);
    // Gives 0 to n - 1, so n must be at least 1; the rows > 0 tests below guard this. With no
    // rows, a draw under 50 falls through to the append branch and the set fills again.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto amount = [&] { return std::uniform_int_distribution<int>(-99999, 999999)(rng) / 100.0; };
    const int firstAmount = set.fieldIndex(QStringLiteral("f01"));
    const int bh = set.fieldIndex(QStringLiteral("bh"));
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const int op = pick(100);
        const int rows = set.recordCount();
        if (op < 40 && rows > 0) { // type an amount through the view
            ASSERT_TRUE(model.setData(model.index(pick(rows), kFixed + pick(4)), amount()));
        } else if (op < 50 && rows > 0) { // type text into an amount
            ASSERT_TRUE(model.setData(model.index(pick(rows), kFixed + pick(4)),
                                      pick(4) == 0 ? QString() : QString::number(amount(), 'f', 2)));
        } else if (op < 58) {
            // Four times in five the new row is left unposted, so later steps and the footer check
            // also meet a row still being entered.
            set.append();
            for (int i = 0; i < 4; ++i)
                if (pick(3) > 0)
                    set.setValue(firstAmount + i, amount());
            set.setValue(bh, QString::number(pick(100)));
            if (pick(5) == 0)
                set.cancel();
        } else if (op < 66 && rows > 0) {
            set.setRecNo(pick(rows));
            set.deleteRecord();
        } else if (op < 72 && rows > 0) { // a renumbered row moves
            set.setRecNo(pick(rows));
            // The set is sorted by bh, so a new value can move the row. Only 100 values are drawn,
            // which makes duplicates likely.
            set.setValue(bh, QString::number(pick(100)));
        } else if (op < 78) {
            set.cancel();
        } else if (op < 82) {
            set.cancelUpdates();
        } else if (op < 85) {
            set.applyUpdates(0);
        } else if (op < 87) {
            // The new packet, 20 to 39 rows, must be set before the set is reopened, since open()
            // is what loads it.
            server.packet = wqPacket(20 + pick(20), 4, unsigned(step));
            set.close();
            set.open();
        } else if (op < 93 && rows > 0) { // a walk with the display suspended
            set.disableControls();
            for (set.first(); !set.eof(); set.next())
                if (pick(2) == 0)
                    set.setValue(firstAmount + pick(4), amount());
            set.enableControls();
        } else {
            set.post();
        }
        expectFooters(model, set);
        // Stops at the first bad step, whose number the trace prints; otherwise one wrong footer
        // would be reported again by the steps after it.
        if (HasFailure())
            return;
    }
    // Shows that the random run really passed through resets and not only through single-cell
    // changes.
    EXPECT_GT(resets.count(), 10);
}

TEST(RowSetModel, DisabledControlsFreezeTheViewUntilOneReset)
{
    ClientRowSet set;
    set.loadPacket(wqPacket(5, 1));
    RowSetModel model(&set);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    set.disableControls();
    // One row added and two deleted turn 5 into 4. The append is posted before first() moves away,
    // so the deletions start from the top.
    set.append();
    set.post();
    set.first();
    set.deleteRecord();
    set.deleteRecord();
    EXPECT_EQ(model.rowCount(), 5); // what the view last heard
    // Row 4 still exists for the view but has no record behind it now, so reading it must give an
    // invalid value and not run past the end.
    EXPECT_FALSE(model.index(4, 0).data().isValid());
    EXPECT_EQ(inserted.count() + removed.count() + headers.count() + resets.count(), 0);
    set.enableControls();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);
    expectFooters(model, set);
}
