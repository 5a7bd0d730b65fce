// "修改记录" through the real window and dialog: a clerk changes an amount,
// saves, runs the income tax, and reads both changes of the row with their user,
// values and source; the switch shows the department's month. Scripted answers
// run inside the dialog's own modal loop.
#include "Application.h"
#include "CommandBar.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Server.h"
#include "TestHost.h"
#include "wqEditFrm.h"
#include "wqEditTexts.h"
#include "wqHistoryFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// The fixture opens the form on a freshly seeded temporary database, under a named user and
// workstation that the history is expected to show. A window test edits an amount through the grid
// and saves it, then opens the history dialog by its command. A callback queued beforehand runs
// while the dialog is open, copies what it shows into local variables and closes it, and the
// checks follow once the command has returned. The last test needs no window and compares only the
// command texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using pay::Answer;

QString U(const char* s) { return QString::fromUtf8(s); }

// The dialog's rows as "field|old|new|user|source", top to bottom.
QStringList shownRows(const TwqHistoryForm& d)
{
    QStringList l;
    for (int r = 0; r < d.Grid1->rowCount(); ++r) {
        QStringList cells;
        // Grid columns in the order of the text above: 4 field, 5 old, 6 new, 1 user, 7 source.
        // Each of these cells must hold an item, because item() returns null for an unset one.
        for (int c : {4, 5, 6, 1, 7})
            cells << d.Grid1->item(r, c)->text();
        l << cells.join(u'|');
    }
    return l;
}

class WorkspaceHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("pay.sqlite"));
        // The user and workstation given here come back in the history as "张三（WS-1）", which the
        // first test looks for.
        server = payserver::openConnection(url, payserver::ConnectionUser{true, QString(), U("张三"), QStringLiteral("WS-1")});
        ASSERT_TRUE(payserver::seedDemo(*server));
        app.setScripted(true);
        host.attach(&app, server.get());
    }
    void TearDown() override
    {
        // The form is null when the test or SetUp() failed before open().
        if (w)
            w->setModal(false);
        w.reset();
    }
    // Must be called before field() and amount(), which read the form unchecked.
    TwqeditForm& open()
    {
        w = std::make_unique<TwqeditForm>(&app, host.ctx);
        w->create();
        w->show();
        QApplication::processEvents();
        w->dxBarListItem1->setCurrentIndex(0);
        w->dxBarListItem1Click();
        EXPECT_TRUE(w->wq->active());
        return *w;
    }
    int field(const char* name) const { return w->wq->fieldIndex(QString::fromLatin1(name)); }
    // Up to 15 significant digits without trailing zeros, 1234.5 and not 1234.50, because the
    // result is compared with the dialog's old and new texts. That precision also hides binary
    // noise.
    QString amount(int row, const char* name) const { return QString::number(w->wq->floatAt(row, field(name)), 'g', 15); }

    QTemporaryDir dir;
    QString url;
    std::unique_ptr<pay::ServerConnection> server;
    pay::Application app{QStringLiteral("主程序")};
    TestHostRecord host{QStringLiteral("测试公司"), U("张三")};
    std::unique_ptr<TwqeditForm> w;
};

TEST_F(WorkspaceHistoryTest, AClerksAmountAndTheTaxRunShowOnTheRowThenTheWholeMonth)
{
    TwqeditForm& f = open();
    // Kept so that the row can be found again by its number after the tax run, when row 0 may no
    // longer be the same one.
    const QString bh = f.wq->valueAt(0, field("bh")).toString();
    const QString before = amount(0, "f01");
    const QString taxBefore = amount(0, "f23");

    // 基本工资 raised by 3000 through the grid, saved with F5's command.
    const QModelIndex idx = f.DBGridEh1->columnsModel()->index(0, f.DBGridEh1->columnOfField(QStringLiteral("f01")));
    ASSERT_TRUE(f.DBGridEh1->columnsModel()->setData(idx, f.wq->floatAt(0, field("f01")) + 3000, Qt::EditRole));
    f.wq->post();
    const QString raised = amount(0, "f01");
    f.ActSaveExecute();
    ASSERT_EQ(f.wq->changeCount(), 0);

    // The tax of the raised pay, with the cursor in 个人所得税.
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(0, f.DBGridEh1->columnOfField(QStringLiteral("f23"))));
    app.queueAnswer(Answer::Yes);
    f.dxBarButton5->trigger();
    ASSERT_TRUE(f.wq->locate(QStringLiteral("bh"), bh));
    const QString taxAfter = amount(f.wq->recNo(), "f23");
    // The raise has to move the tax; an unchanged tax would leave no tax entry to look for.
    ASSERT_NE(taxAfter, taxBefore);
    // From here on, any message shown belongs to the history command.
    app.clearShown();

    QStringList rowView, monthView;
    bool bhHiddenOnRow = false, bhShownOnMonth = false;
    QString title;
    app.queueModal([&](QDialog* d) {
        auto* h = qobject_cast<TwqHistoryForm*>(d);
        // A failed assertion leaves only the callback; the test itself goes on to the checks
        // below.
        ASSERT_TRUE(h);
        title = h->windowTitle();
        rowView = shownRows(*h);
        bhHiddenOnRow = h->Grid1->isColumnHidden(2);
        // The switch, as a user clicks it.
        QTest::mouseClick(h->CheckBox1, Qt::LeftButton, {}, QPoint(8, h->CheckBox1->height() / 2));
        monthView = shownRows(*h);
        bhShownOnMonth = !h->Grid1->isColumnHidden(2);
        // Closes the dialog; until then the entry's trigger() does not return.
        QTest::mouseClick(h->BitBtn1, Qt::LeftButton);
    });
    QAction* entry = nullptr;
    for (QAction* a : f.dxBarSubItem1->actions())
        if (a->text() == U("修改记录"))
            entry = a;
    ASSERT_TRUE(entry) << "the entry in 工资数据操作";
    entry->trigger();
    // Shows that the dialog really opened and used the callback. Otherwise the captured lists
    // would simply be empty.
    EXPECT_EQ(app.pendingModals(), 0);
    EXPECT_TRUE(app.shown().isEmpty());
    EXPECT_EQ(title, U("修改记录"));

    // Newest first: the tax run, then the save, then the row's creation by the demo.
    const QString user = U("张三（WS-1）");
    // The expected line in the order of shownRows(): field, old, new, user, source.
    const QString taxRow = U("个人所得税|%1|%2|%3|计算所得税（Wq_CountTax）").arg(taxBefore, taxAfter, user);
    const QString saveRow = U("基本工资|%1|%2|%3|保存").arg(before, raised, user);
    ASSERT_GE(rowView.size(), 3);
    const qsizetype tax = rowView.indexOf(taxRow);
    const qsizetype save = rowView.indexOf(saveRow);
    EXPECT_GE(tax, 0) << rowView.join(u'\n').toStdString();
    // indexOf() gives -1 for a missing line, so this check fails both when the save is listed
    // above the tax run and when it is not listed at all.
    EXPECT_GT(save, tax) << rowView.join(u'\n').toStdString();
    // Three bars in a row mean that the old and the new value are both empty; the user comes after
    // them.
    EXPECT_TRUE(rowView.last().startsWith(U("新增本行|||"))) << rowView.last().toStdString();
    EXPECT_TRUE(rowView.filter(U("实发工资|")).size() >= 2) << "the net pay recomputed by both";
    EXPECT_TRUE(bhHiddenOnRow);
    EXPECT_TRUE(bhShownOnMonth);
    // The month also lists entries of other rows, so it must be longer than the list of one row.
    EXPECT_GT(monthView.size(), rowView.size());
    EXPECT_TRUE(monthView.contains(taxRow));
}

// What a clerk sees of one save: the typed amount before the totals it moved
// (the backends record one write in different orders), and a list that fills
// the dialog however often the switch is turned, in rows as low as the grid's.
TEST_F(WorkspaceHistoryTest, ASaveListsTheTypedAmountFirstAndTheListFillsTheDialog)
{
    TwqeditForm& f = open();
    const QModelIndex idx = f.DBGridEh1->columnsModel()->index(0, f.DBGridEh1->columnOfField(QStringLiteral("f16")));
    // f16 is a deduction, so the save moves the deduction total and the net pay but not the gross.
    // That gives the three names expected below.
    ASSERT_TRUE(f.DBGridEh1->columnsModel()->setData(idx, 100.0, Qt::EditRole));
    f.wq->post();
    f.ActSaveExecute();
    ASSERT_EQ(f.wq->changeCount(), 0);

    QStringList fields;
    // The right edge of the last column and the width of the visible area. Equal values mean
    // neither a gap nor a part that has to be scrolled to: a column at 600 that is 200 wide fills
    // a viewport of 800.
    struct Fill {
        int lastRight = -1, viewport = 0;
    };
    QVector<Fill> fills;
    int rowHeight = 0;
    app.queueModal([&](QDialog* d) {
        auto* h = qobject_cast<TwqHistoryForm*>(d);
        ASSERT_TRUE(h);
        // Column widths are measured only once the window is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h));
        for (int r = 0; r < 3 && r < h->Grid1->rowCount(); ++r)
            fields << h->Grid1->item(r, 4)->text();
        rowHeight = h->Grid1->rowHeight(0);
        auto fill = [&] {
            QApplication::processEvents();
            QHeaderView* header = h->Grid1->horizontalHeader();
            // Translates the last visual position into a logical index, which the two size calls
            // below expect.
            const int last = header->logicalIndex(header->count() - 1);
            fills.push_back({header->sectionViewportPosition(last) + header->sectionSize(last), h->Grid1->viewport()->width()});
        };
        fill();
        // Two turns lead to the month and back to the row; with the first measurement that makes
        // three.
        for (int turn = 0; turn < 2; ++turn) {
            QTest::mouseClick(h->CheckBox1, Qt::LeftButton, {}, QPoint(8, h->CheckBox1->height() / 2));
            fill();
        }
        h->accept();
    });
    f.dxBarButton10->trigger();
    EXPECT_EQ(app.pendingModals(), 0);
    EXPECT_EQ(fields, (QStringList{U("养老保险"), U("扣款合计"), U("实发工资")}));
    ASSERT_EQ(fills.size(), 3);
    for (const Fill& x : fills)
        EXPECT_EQ(x.lastRight, x.viewport) << "the 来源 column reaches the right edge";
    // rowHeight starts at 0, so this also fails when the callback never got to measure it.
    EXPECT_GT(rowHeight, 0);
    EXPECT_LE(rowHeight, f.DBGridEh1->rowHeight()) << "rows as low as the workspace grid's";
}

TEST_F(WorkspaceHistoryTest, OutsideTheScopeTheWindowRefusesBeforeAnyRead)
{
    // Set before open(), so the form is restricted from the start.
    host.restrictTo(QStringLiteral("99"));
    TwqeditForm& f = open();
    QAction* entry = nullptr;
    for (QAction* a : f.dxBarSubItem1->actions())
        if (a->text() == U("修改记录"))
            entry = a;
    ASSERT_TRUE(entry);
    app.clearShown();
    entry->trigger();
    // No dialog callback is queued: the refusal is the only thing the command may show.
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, U("你没有编辑该部门工资数据管理的权限"));
    EXPECT_EQ(app.shown()[0].caption, U("提示"));
}

TEST(HistoryCommands, TextsTheServerRecognizes)
{
    EXPECT_EQ(HistoryRowCommand(42), QStringLiteral("select * from wq_history where key=42 order by changed_at desc"));
    // An empty department leaves out the deptid condition.
    EXPECT_EQ(HistoryMonthCommand(2024, 5, QString()),
              QStringLiteral("select * from wq_history where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 order by changed_at desc"));
    // The quote inside the id is doubled, so 0'1 becomes '0''1%' and stays within its SQL literal.
    EXPECT_EQ(HistoryMonthCommand(2024, 5, QStringLiteral("0'1")),
              QStringLiteral("select * from wq_history where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5 and deptid like '0''1%'"
                             " order by changed_at desc"));
}

} // namespace
