// The real workspace window on a small in-memory server, driven headless with
// scripted message-box answers.
#include "WorkspaceFixture.h"

#include "CommandBar.h"
#include "FooterModel.h"
#include "NumberFormat.h"
#include "RowSetModel.h"
#include "wqColumns.h"
#include "wqEditTexts.h"
#include "wqFindFrm.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <random>

using namespace wqtest;

namespace {

// Adds nothing to WindowTest but the suite name. GoogleTest builds a new fixture object for each
// test, so the server data, context fields and queued answers one test sets up do not carry over
// into the next.
class Workspace : public WindowTest {};

TEST_F(Workspace, CreationSelectsTheFirstDepartmentAndLoadsTheCurrentMonth)
{
    TwqeditForm& f = open();
    EXPECT_TRUE(app.shown().isEmpty());
    EXPECT_EQ(f.TreeView1->topLevelItem(0)->text(0), U("所有部门"));
    EXPECT_TRUE(f.TreeView1->topLevelItem(0)->isExpanded());
    // Creation moves on from the root to its first department, so the id here is "01" and the row
    // query below ends in like '01%'. That prefix also takes in the departments below it, which is
    // why three rows from 0101 and 0105 appear.
    EXPECT_EQ(f.SelectedNodeText(), U("01_行政部"));
    EXPECT_EQ(f.SelectedDeptId(), U("01"));
    EXPECT_EQ(f.year(), QDate::currentDate().year());
    EXPECT_EQ(f.month(), QDate::currentDate().month());
    const QDate today = QDate::currentDate();
    EXPECT_EQ(f.wq->commandText(), QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2 and deptid like '01%'")
                                       .arg(today.year()).arg(today.month()));
    // 0101 and 0105 rows, ordered by bh.
    ASSERT_EQ(f.wq->recordCount(), 3);
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex("name")).toString(), U("李四"));
    // Deductions only, first two frozen; browse state.
    EXPECT_EQ(f.DBGridEh1->columnCount(), 4);
    EXPECT_EQ(f.DBGridEh1->frozenCount(), 2);
    EXPECT_TRUE(f.ActFind->isEnabled());
    EXPECT_FALSE(f.ActSave->isEnabled());
    EXPECT_FALSE(f.ActUndo->isEnabled());
    EXPECT_FALSE(f.ActSettle->isVisible());
    // Every item of the payroll submenu, in order, with its group separators.
    QStringList menu;
    // Separators go into the list as "-", so one comparison covers the captions, their order and
    // the grouping. A new menu item or a moved separator has to be entered in the expected list as
    // well.
    for (QAction* a : f.dxBarSubItem1->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (QStringList{U("加入新的工资数据"), "-", U("编号整理"), U("计算所得税"), U("列数据替换"),
                                 U("导入计件工资"), U("重新计算公式列"), "-", U("从外部文件导入字段数据"), "-", U("修改记录")}));
    EXPECT_EQ(f.BtnInsert->text(), U("生成[F2]"));
    EXPECT_EQ(f.BtnGathering->text(), U("导入[F9]"));
    EXPECT_EQ(f.BtnSettle->text(), U(" 设置[10]"));
    EXPECT_EQ(f.ActInsert->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(f.ActSettle->shortcut(), QKeySequence(Qt::Key_F10));
    EXPECT_FALSE(f.ProgressBar1->isVisible());
}

TEST_F(Workspace, RootShowsEveryDepartmentAndPanel4RevealsTheDesignButton)
{
    TwqeditForm& f = open();
    // An empty id stands for the root. Its query carries no deptid condition, so four rows load
    // where department 01 gave three.
    ASSERT_TRUE(selectNode(QString()));
    EXPECT_EQ(f.SelectedDeptId(), QString());
    EXPECT_FALSE(f.wq->commandText().contains(QStringLiteral("deptid")));
    EXPECT_EQ(f.wq->recordCount(), 4);
    QTest::mouseDClick(f.Panel4, Qt::LeftButton);
    EXPECT_TRUE(f.ActSettle->isVisible());
}

TEST_F(Workspace, ServerErrorInCreationIsShownAndTheWindowOpens)
{
    // The failure is set before open() because the department list and the first rows are fetched
    // while the window is being created. The error must be shown without keeping the window from
    // opening, and the row set stays inactive.
    server.failOpen = true;
    TwqeditForm& f = open();
    ASSERT_FALSE(app.shown().isEmpty());
    EXPECT_EQ(app.shown().front().kind, pay::ShownMessage::Kind::Error);
    EXPECT_TRUE(app.shown().front().text.contains(U("服务器不可用")));
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.wq->active());
}

TEST_F(Workspace, MissingServerHandleIsShown)
{
    ctx.ServerConnection = 0;
    open();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown().front().text, U("没有连接应用服务器"));
}

TEST_F(Workspace, CompanyWithoutDepartmentsOpensWithTheRootAloneAndRefusesDepartmentCommands)
{
    // With no department there is no first node to select, so no salary query runs and the row set
    // stays inactive without any message. Deleting and appending then stop at the scope check
    // rather than at the missing rows.
    server.depts.clear();
    TwqeditForm& f = open();
    EXPECT_TRUE(app.shown().isEmpty());
    EXPECT_EQ(f.TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(f.TreeView1->topLevelItem(0)->childCount(), 0);
    EXPECT_FALSE(f.wq->active());
    EXPECT_FALSE(app.guard([&] { f.CheckDeptScope(); }));
    EXPECT_TRUE(messageShown(wqtext::kNoScope, wqtext::kHint));
    app.clearShown();
    app.queueAnswer(pay::Answer::Yes);
    f.ActDelete->trigger();
    EXPECT_TRUE(messageShown(wqtext::kNoScope, wqtext::kHint));
    app.clearShown();
    emit f.DBGridEh1->appendRequested();
    EXPECT_TRUE(messageShown(wqtext::kNoScope, wqtext::kHint));
    EXPECT_TRUE(f.tryClose());
}

// ---------------------------------------------------------------- access through the guard

struct GuardCase {
    // Becomes the last part of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    char fullAccess;
    // Department id prefix the user is limited to. A node passes when its id starts with it: scope
    // "01" admits "0105", but scope "0101" does not admit "01".
    const char* scope;
    const char* node; // "" = root
    // The expected verdict of the scope check alone. Appending under the root is refused even
    // where this is true.
    bool passes;
};

// Each TEST_P of this class runs once for every row of the case table: four tests on seven rows
// make 28 runs. The refused and the admitted cases share one body, so the expectations are written
// in terms of passes.
class Guard : public WindowTest, public ::testing::WithParamInterface<GuardCase> {
protected:
    void openAt()
    {
        // The access fields must be in the context before the window is created. The node is
        // selected next, and the row count is checked because the tests work on an existing row.
        // Messages are cleared last, so that what is found afterwards comes from the command under
        // test.
        ctx.FullAccess = GetParam().fullAccess;
        hostctx::SetField(ctx.DeptScope, hostctx::kDeptScopeCapacity, U(GetParam().scope));
        open();
        ASSERT_TRUE(selectNode(U(GetParam().node)));
        ASSERT_GT(w->wq->recordCount(), 0);
        app.clearShown();
    }
    void expectOutcome(int changesIfPassed)
    {
        // The refusal message and the change must exclude each other: a refused command shows
        // kNoScope and leaves no pending change, an admitted one does the reverse.
        EXPECT_EQ(messageShown(wqtext::kNoScope, wqtext::kHint), !GetParam().passes);
        // An appended row that is still being filled in is not in the change count yet, so the
        // Insert state adds one. An append gives 0 + 1, a posted edit or a deletion 1 + 0, and all
        // three can expect 1.
        EXPECT_EQ(w->wq->changeCount() + (w->wq->state() == pay::ClientRowSet::State::Insert ? 1 : 0),
                  GetParam().passes ? changesIfPassed : 0);
        EXPECT_EQ(w->ActSave->isEnabled(), GetParam().passes);
    }
};

TEST_P(Guard, CheckDeptScope)
{
    openAt();
    EXPECT_EQ(app.guard([&] { w->CheckDeptScope(); }), GetParam().passes);
    EXPECT_EQ(messageShown(wqtext::kNoScope, wqtext::kHint), !GetParam().passes);
}

TEST_P(Guard, EditInTheGrid)
{
    openAt();
    // The result is not checked here because typing is refused in the cases that do not pass. The
    // post() after it turns an open edit into a counted change, and the last line compares "the
    // value arrived" with passes.
    typeInto(0, "F02", 999.0);
    w->wq->post();
    expectOutcome(1);
    EXPECT_EQ(w->wq->valueAt(0, w->wq->fieldIndex("f02")).toDouble() == 999.0, GetParam().passes);
}

TEST_P(Guard, AppendInTheGrid)
{
    openAt();
    const int rows = w->wq->recordCount();
    emit w->DBGridEh1->appendRequested();
    // Under the root there is no department to put the row in, whatever the scope.
    if (!*GetParam().node) {
        // Both root cases end here, scope01_root and empty_scope_root. The second one passes the
        // scope check, so the missing department is a condition of its own. No row may be left
        // behind and the row set must still be browsing.
        EXPECT_TRUE(messageShown(wqtext::kNoDept, wqtext::kHint));
        EXPECT_EQ(w->wq->recordCount(), rows);
        EXPECT_EQ(w->wq->state(), pay::ClientRowSet::State::Browse);
        return;
    }
    expectOutcome(1);
    EXPECT_EQ(w->wq->recordCount(), rows + (GetParam().passes ? 1 : 0));
}

TEST_P(Guard, DeleteCommand)
{
    openAt();
    const int rows = w->wq->recordCount();
    // The answer is queued for every case, because the question is asked even where the scope then
    // refuses. A Yes therefore does not delete by itself: with scope "01" on node "02" the row
    // count stays as it was.
    app.queueAnswer(pay::Answer::Yes);
    w->ActDelete->trigger();
    EXPECT_TRUE(messageShown(wqtext::kDeleteAsk, wqtext::kDeleteCaption));
    expectOutcome(1);
    EXPECT_EQ(w->wq->recordCount(), rows - (GetParam().passes ? 1 : 0));
}

// Full access passes although "09" is no prefix of "02". Without it the prefix decides: the root
// has an empty id, which does not start with "01" but does start with an empty scope, so
// scope01_root is refused and empty_scope_root passes.
INSTANTIATE_TEST_SUITE_P(Cases, Guard,
                         ::testing::Values(GuardCase{"full_access_any_scope", '1', "09", "02", true},
                                           GuardCase{"scope01_node01", '0', "01", "01", true},
                                           GuardCase{"scope01_node0105", '0', "01", "0105", true},
                                           GuardCase{"scope01_node02", '0', "01", "02", false},
                                           GuardCase{"scope01_root", '0', "01", "", false},
                                           GuardCase{"scope0101_node01", '0', "0101", "01", false},
                                           GuardCase{"empty_scope_root", '0', "", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- grid

struct ColumnSetCase {
    int entry;
    // Expected columns from left to right, including the two fixed ones, BH and name, that lead
    // every set.
    QStringList fields;
};

TEST_F(Workspace, ColumnSetsFrozenColumnsTitlesAndWidths)
{
    // One structure row for each kind, plus two special ones. F05 has a kind that none of the sets
    // 1 to 4 picks, so it appears only in set 0. F31 names a field the row set does not have, and
    // it still gets a column.
    server.stru = {{"F01", U("应发工资"), U("发放项"), 10},
                   {"F02", U("养老保险"), U("扣除项"), 8, true},
                   {"F03", U("奖金"), U("奖励项"), 0},
                   {"F04", U("交通补助"), U("辅助项"), 6},
                   {"F05", U("杂项"), U("其他"), 5},
                   {"F31", U("不存在"), U("发放项"), 5}};
    TwqeditForm& f = open();
    const ColumnSetCase cases[] = {
        {0, {"BH", "name", "F01", "F02", "F03", "F04", "F05", "F31"}},
        {1, {"BH", "name", "F01", "F31"}},
        {2, {"BH", "name", "F02"}},
        {3, {"BH", "name", "F03"}},
        {4, {"BH", "name", "F04"}},
    };
    for (const ColumnSetCase& c : cases) {
        // Triggering the entry must both move the list's current index and rebuild the columns, so
        // the two are checked together for each set.
        f.dxBarListItem1->entry(c.entry)->trigger();
        EXPECT_EQ(f.dxBarListItem1->currentIndex(), c.entry);
        QStringList fields;
        for (const pay::GridColumn& col : f.DBGridEh1->columns())
            fields << col.field;
        EXPECT_EQ(fields, c.fields) << "entry " << c.entry;
        EXPECT_EQ(f.DBGridEh1->frozenCount(), 2);
    }
    // Back to the full set, because the checks below go by column number: 0 is BH, 1 is name, and
    // 2 to 7 are the structure rows in order. Column 3 is thus F02 and column 6 is F05.
    f.dxBarListItem1->entry(0)->trigger();
    const pay::DataGrid& g = *f.DBGridEh1;
    EXPECT_EQ(g.column(0).title, U("编号"));
    EXPECT_EQ(g.column(0).width, 48);
    EXPECT_EQ(g.column(0).footer, pay::GridColumn::Text);
    EXPECT_EQ(g.column(0).footerText, U("合计"));
    EXPECT_EQ(g.column(1).title, U("姓名"));
    EXPECT_EQ(g.column(1).width, 72);
    EXPECT_EQ(g.column(1).footer, pay::GridColumn::Count);
    EXPECT_EQ(g.column(2).titleColor, QColor(0, 0, 128));
    // The structure gives F01 a width of 10, which becomes 70 pixels. The 0 given for F03 stays 0
    // in column 4.
    EXPECT_EQ(g.column(2).width, 70);
    EXPECT_EQ(g.column(3).titleColor, QColor(128, 0, 0));
    EXPECT_TRUE(g.column(3).readOnly);
    EXPECT_EQ(g.column(4).width, 0);
    EXPECT_FALSE(g.column(4).titleColor.isValid());
    EXPECT_EQ(g.column(6).footer, pay::GridColumn::Sum);
    // The read-only column refuses typing, and counts as read-only for the column commands.
    g.columnsModel(); // the grid's own model decides editability
    // The refused typing still leaves the cursor in the F02 column, and the next checks rely on
    // that: they ask about the current column, not about a column number.
    EXPECT_FALSE(typeInto(0, "F02", 1.0));
    EXPECT_TRUE(f.currentColumnReadOnly());
    EXPECT_EQ(f.currentColumnField(), QStringLiteral("F02"));
    EXPECT_EQ(f.currentColumnTitle(), U("养老保险"));
    EXPECT_EQ(f.wq->changeCount(), 0);
    // The unknown field shows nothing.
    const QModelIndex unknown = g.columnsModel()->index(0, g.columnOfField("F31"));
    EXPECT_EQ(unknown.data().toString(), QString());
}

TEST_F(Workspace, EmptyStructureGivesTheTwoFixedColumnsUnfrozen)
{
    server.stru.clear();
    TwqeditForm& f = open();
    EXPECT_EQ(f.DBGridEh1->columnCount(), 2);
    // Two columns are frozen only when others follow them. With nothing but BH and name the count
    // is 0, not 2.
    EXPECT_EQ(f.DBGridEh1->frozenCount(), 0);
}

TEST_F(Workspace, ZeroDisplaySwitchFormatsAmounts)
{
    // F03 is declared as a deduction because the window opens on the deductions set. It is the
    // only one, so it lands in column 2, right after the two fixed columns.
    server.stru = {{"F03", U("所得税"), U("扣除项"), 8}};
    TwqeditForm& f = open();
    // Both indexes are taken once and read again after the switch, so changing the format must not
    // rebuild the columns. After a new column set the test looks its index up afresh.
    const QModelIndex zero = f.DBGridEh1->columnsModel()->index(0, 2);  // 李四: 0
    const QModelIndex amount = f.DBGridEh1->columnsModel()->index(1, 2); // 张三: 1234.5
    EXPECT_EQ(zero.data().toString(), QString());
    EXPECT_EQ(amount.data().toString(), U("1,234.5"));
    EXPECT_EQ(f.DBGridEh1->footerText(2), U("1,234.5"));
    f.dxBarButton7->click();
    EXPECT_TRUE(f.ZeroVisible);
    EXPECT_EQ(zero.data().toString(), U("0.00"));
    EXPECT_EQ(amount.data().toString(), U("1234.50"));
    EXPECT_EQ(f.DBGridEh1->footerText(2), U("1234.50"));
    // Editing shows the plain value.
    EXPECT_EQ(amount.data(Qt::EditRole).toDouble(), 1234.5);
    // A new column set keeps the format; a reload applies it again.
    f.dxBarListItem1->entry(0)->trigger();
    // Leaves the current month and comes back, since a spin box reports a value only when it
    // changes. January goes to 2 and every other month to the one before, which keeps the value
    // within 1 to 12. The second reload brings the same rows back.
    f.monthEdit->setValue(f.month() == 1 ? 2 : f.month() - 1);
    f.monthEdit->setValue(QDate::currentDate().month());
    EXPECT_EQ(f.DBGridEh1->columnsModel()->index(1, f.DBGridEh1->columnOfField("F03")).data().toString(), U("1234.50"));
    f.dxBarButton7->click();
    EXPECT_FALSE(f.ZeroVisible);
    EXPECT_EQ(f.DBGridEh1->columnsModel()->index(1, f.DBGridEh1->columnOfField("F03")).data().toString(), U("1,234.5"));
}

TEST_F(Workspace, ModelsPassTheModelTester)
{
    TwqeditForm& f = open();
    f.dxBarListItem1->entry(0)->trigger();
    // The testers are attached before the changes, so they check each model's signals during
    // typing, appending, deleting, undoing and reloading. In Fatal mode a violation aborts the
    // run, which is why hardly anything else is asserted here.
    QAbstractItemModelTester t1(f.wqModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(f.DBGridEh1->columnsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t3(f.DBGridEh1->footerModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    typeInto(0, "F01", 1.0);
    emit f.DBGridEh1->appendRequested();
    app.queueAnswer(pay::Answer::Yes);
    f.ActDelete->trigger();
    f.ActUndo->trigger();
    EXPECT_EQ(f.wq->changeCount(), 0);
    // Works only because the undo above left nothing pending. With a change outstanding the
    // department switch would be refused and the testers would see no reload.
    ASSERT_TRUE(selectNode(QString()));
    f.dxBarListItem1->entry(2)->trigger();
    SUCCEED();
}

// After any sequence of changes every footer equals a fresh sum of the loaded rows.
TEST_F(Workspace, FootersFollowEveryChange)
{
    server.stru = {{"F01", U("应发工资"), U("发放项"), 10}, {"F02", U("养老保险"), U("扣除项"), 8}};
    for (int i = 0; i < 40; ++i)
        server.rows.push_back({"0101", QStringLiteral("1%1").arg(i, 2, 10, QLatin1Char('0')), U("职员"), QDate::currentDate(),
                               {1000.0 + i * 10.25, 80.5 + i, 0, 0, 0}});
    TwqeditForm& f = open();
    f.dxBarListItem1->entry(0)->trigger();
    // The fixed seed makes a failing run repeatable. The digits collected in ops name the
    // operations up to the failing step.
    std::mt19937 rng(20261222);
    QString ops;
    // Works out each total independently of the code under test. Amounts are rounded to whole
    // cents before adding, so 1010.25 counts as 101025 and no binary rounding error builds up over
    // the rows. The row set's own sum and the footer text are compared separately, which tells a
    // wrong sum from a stale footer.
    auto check = [&](int step) {
        // Read anew on each check, because the zero-display switch is one of the random operations
        // and changes the expected text.
        const QString fmt = AmountFormat(f.ZeroVisible);
        for (int c = 0; c < f.DBGridEh1->columnCount(); ++c) {
            const pay::GridColumn& col = f.DBGridEh1->column(c);
            if (col.footer == pay::GridColumn::Count) {
                EXPECT_EQ(f.DBGridEh1->footerText(c), QString::number(f.wq->recordCount())) << "step " << step;
            }
            if (col.footer != pay::GridColumn::Sum)
                continue;
            const int field = f.wq->fieldIndex(col.field);
            long long cents = 0;
            for (int r = 0; r < f.wq->recordCount(); ++r)
                cents += std::llround(f.wq->floatAt(r, field) * 100);
            EXPECT_EQ(pay::formatFloat(f.wq->fieldSum(field), fmt), pay::formatFloat(double(cents) / 100, fmt)) << "row set sum";
            EXPECT_EQ(f.DBGridEh1->footerText(c), pay::formatFloat(double(cents) / 100, fmt))
                << "step " << step << " column " << col.field.toStdString() << " ops " << ops.toStdString();
        }
    };
    check(-1);
    for (int step = 0; step < 200; ++step) {
        // Taken before the operation and used for picking a row. The cases that use it as a
        // divisor test it first, since a remainder by zero is undefined.
        const int n = f.wq->recordCount();
        const unsigned op = rng() % 7;
        ops += QString::number(op);
        switch (op) {
        case 0: case 1: case 2:
            if (n > 0)
                typeInto(int(rng() % n), rng() % 2 ? "F01" : "F02", double(int(rng() % 1000000)) / 100);
            break;
        case 3:
            // Under the root the append is refused and no row is added, so the amount is then
            // aimed at the last row already there. The row count is read again after the append
            // for the same reason.
            emit f.DBGridEh1->appendRequested();
            typeInto(f.wq->recordCount() - 1, "F01", double(int(rng() % 100000)) / 100);
            break;
        case 4:
            if (n > 0) {
                // The delete command works on the current row, so the cursor is first put on a
                // random one. Each deletion needs its own Yes.
                f.wq->setRecNo(int(rng() % n));
                app.queueAnswer(pay::Answer::Yes);
                f.ActDelete->trigger();
            }
            break;
        case 5: f.ActUndo->trigger(); break;
        case 6:
            // One time in four the department changes, otherwise the zero display flips. The undo
            // comes first because pending changes would block the move. Going from "01" to the
            // root takes the rows from 43 to 44, so the footers must follow a reload as well.
            if (rng() % 4 == 0) {
                f.ActUndo->trigger();
                selectNode(rng() % 2 ? QString() : QStringLiteral("01"));
            } else {
                f.dxBarButton7->click();
            }
            break;
        }
        check(step);
    }
}

// ---------------------------------------------------------------- record commands

TEST_F(Workspace, EditSaveReturnsToBrowse)
{
    TwqeditForm& f = open();
    ASSERT_TRUE(typeInto(0, "F02", 411.5));
    // The edit is not posted yet, but the buttons have already changed over. Saving must take in
    // this open edit by itself: the log sent to the server holds one change although the test
    // never calls post().
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Edit);
    EXPECT_TRUE(f.ActSave->isEnabled());
    EXPECT_TRUE(f.ActUndo->isEnabled());
    EXPECT_FALSE(f.ActFind->isEnabled());
    f.ActSave->trigger();
    EXPECT_EQ(server.applyCalls, 1);
    ASSERT_EQ(server.lastLog.changes.size(), 1u);
    EXPECT_EQ(f.wq->changeCount(), 0);
    EXPECT_FALSE(f.ActSave->isEnabled());
    EXPECT_TRUE(f.ActFind->isEnabled());
    EXPECT_TRUE(app.shown().isEmpty());
}

TEST_F(Workspace, RefusedSaveShowsTheServersMessageAndStaysInEditState)
{
    TwqeditForm& f = open();
    typeInto(0, "F02", 1.0);
    typeInto(1, "F02", 2.0);
    // Holds for one save only, so the second save below goes through without resetting it. In
    // between, both changes must still be pending, or the repeated save would lose data.
    server.refuseNext = U("该记录已被其他用户修改");
    f.ActSave->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, U("该记录已被其他用户修改"));
    EXPECT_EQ(app.shown()[0].caption, U("主程序"));
    EXPECT_EQ(f.wq->changeCount(), 2);
    EXPECT_TRUE(f.ActSave->isEnabled());
    // Saved again once the server accepts.
    f.ActSave->trigger();
    EXPECT_EQ(f.wq->changeCount(), 0);
    EXPECT_FALSE(f.ActSave->isEnabled());
}

TEST_F(Workspace, UndoBringsBackADeletedRow)
{
    TwqeditForm& f = open();
    f.wq->setRecNo(1);
    app.queueAnswer(pay::Answer::No);
    f.ActDelete->trigger();
    EXPECT_EQ(f.wq->recordCount(), 3); // declined
    app.queueAnswer(pay::Answer::Yes);
    f.ActDelete->trigger();
    EXPECT_EQ(f.wq->recordCount(), 2);
    EXPECT_TRUE(f.ActUndo->isEnabled());
    f.ActUndo->trigger();
    ASSERT_EQ(f.wq->recordCount(), 3);
    EXPECT_EQ(f.wq->valueAt(1, f.wq->fieldIndex("name")).toString(), U("张三"));
    EXPECT_FALSE(f.ActUndo->isEnabled());
    EXPECT_EQ(f.wq->changeCount(), 0);
}

TEST_F(Workspace, FindGoesToTheFirstNameWithThePrefix)
{
    TwqeditForm& f = open(); // rows 李四, 张三, 张丽 in bh order
    auto find = [&](const QString& text) {
        // Queued before the action is triggered, because a modal dialog does not return until it
        // is closed. The function fills in the dialog and has to close it itself.
        app.queueModal([text](QDialog* d) {
            auto* dlg = qobject_cast<TwqfindForm*>(d);
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->windowTitle(), U("查找..."));
            EXPECT_EQ(dlg->width(), dlg->Panel1->width() + 2 * dlg->Panel1->x());
            dlg->Edit1->setText(text);
            dlg->BitBtn1->click();
        });
        f.ActFind->trigger();
    };
    // Two names start with 张, in rows 1 and 2 by bh, and the first one wins. The later search for
    // 王 finds nothing and must leave the cursor where it was.
    find(U("张"));
    EXPECT_EQ(f.wq->value("name").toString(), U("张三"));
    EXPECT_EQ(f.DBGridEh1->currentIndex().row(), 1); // the grid follows
    EXPECT_TRUE(app.shown().isEmpty());
    find(U("王"));
    EXPECT_TRUE(messageShown(wqtext::kNotFound, wqtext::kHint));
    EXPECT_EQ(f.wq->value("name").toString(), U("张三"));
    // Cancel searches nothing.
    app.clearShown();
    app.queueModal([](QDialog* d) { d->reject(); });
    f.ActFind->trigger();
    EXPECT_TRUE(app.shown().isEmpty());
}

TEST_F(Workspace, PendingChangesKeepTheWindowDepartmentAndPeriod)
{
    TwqeditForm& f = open();
    typeInto(0, "F02", 7.0);
    f.wq->post();
    const int month = f.month();
    // Close.
    EXPECT_FALSE(f.tryClose());
    EXPECT_TRUE(messageShown(wqtext::kSaveFirst, wqtext::kHint));
    EXPECT_TRUE(f.isVisible());
    // Another department.
    app.clearShown();
    const QString node = f.SelectedNodeText();
    selectNode(QStringLiteral("02"));
    EXPECT_EQ(f.SelectedNodeText(), node);
    EXPECT_TRUE(messageShown(wqtext::kSaveFirst, wqtext::kHint));
    // Another month: refused, the spin edit goes back, nothing dropped.
    app.clearShown();
    // Picks a neighbouring month inside the range, 11 for December and otherwise one more. The
    // spin box would hold 13 back at 12, so in December no change would happen and nothing would
    // be refused.
    f.monthEdit->setValue(month == 12 ? 11 : month + 1);
    EXPECT_TRUE(messageShown(wqtext::kSaveFirst, wqtext::kHint));
    EXPECT_EQ(f.month(), month);
    EXPECT_EQ(f.wq->changeCount(), 1);
    app.clearShown();
    f.yearEdit->setValue(f.year() + 1);
    EXPECT_TRUE(messageShown(wqtext::kSaveFirst, wqtext::kHint));
    EXPECT_EQ(f.year(), QDate::currentDate().year());
    // An edit in progress counts as well.
    f.ActUndo->trigger();
    typeInto(0, "F02", 8.0);
    // Unlike the first half of the test, this edit is not posted. The close query must therefore
    // look at the row set's state as well as at its change count.
    ASSERT_EQ(f.wq->state(), pay::ClientRowSet::State::Edit);
    app.clearShown();
    EXPECT_FALSE(f.tryClose());
    f.ActUndo->trigger();
    EXPECT_TRUE(f.tryClose());
}

// The tax command works on the column under the cursor; a reload must not move it.
TEST_F(Workspace, CursorColumnSurvivesReloads)
{
    TwqeditForm& f = open();
    f.DBGridEh1->setCurrentColumn(f.DBGridEh1->columnOfField("F02"));
    ASSERT_EQ(f.currentColumnField(), U("F02"));
    selectNode(QStringLiteral("02"));
    EXPECT_EQ(f.currentColumnField(), U("F02"));
    f.LoadSalaryRows();
    EXPECT_EQ(f.currentColumnField(), U("F02"));
    // A reload keeps the column but not the row: the cursor goes to the first row, or to -1 when
    // there are no rows.
    EXPECT_EQ(f.DBGridEh1->currentIndex().row(), f.wq->isEmpty() ? -1 : 0);
    // A new column set starts from the first column again.
    f.dxBarListItem1->setCurrentIndex(0);
    f.dxBarListItem1Click();
    EXPECT_NE(f.currentColumnField(), U("F02"));
}

TEST_F(Workspace, AppendSwitchesToEditState)
{
    TwqeditForm& f = open();
    f.DBGridEh1->setFocus();
    // Row 2 is the last of the three loaded rows. Down from any earlier row would merely move the
    // cursor.
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(2, 0));
    QTest::keyClick(f.DBGridEh1, Qt::Key_Down); // Down on the last row appends
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Insert);
    EXPECT_EQ(f.wq->recordCount(), 4);
    EXPECT_TRUE(f.ActSave->isEnabled());
    EXPECT_FALSE(f.ActFind->isEnabled());
}

class Keys : public WindowTest {
protected:
    // Key tests need real focus: QApplication::focusWidget() is null while no window of the
    // application is active. So the window is activated and waited for before the grid gets the
    // focus.
    TwqeditForm& openActive()
    {
        TwqeditForm& f = open();
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        f.DBGridEh1->setFocus();
        QApplication::processEvents();
        return f;
    }
};

TEST_F(Keys, EnterMovesDownOrRightAndWraps)
{
    TwqeditForm& f = openActive();
    ASSERT_EQ(QApplication::focusWidget(), f.DBGridEh1);
    // Three rows are loaded. Return goes from row 0 to 1, the keypad's Enter from 1 to 2, and the
    // third press stays at 2. Both keys must behave alike.
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(0, 2));
    QTest::keyClick(f.DBGridEh1, Qt::Key_Return);
    EXPECT_EQ(f.wq->recNo(), 1);
    EXPECT_EQ(f.DBGridEh1->currentIndex().row(), 1);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Enter);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Return); // on the last row: stays
    EXPECT_EQ(f.wq->recNo(), 2);

    f.dxBarButton6->click();
    EXPECT_EQ(f.dxBarButton6->text(), U("回车键方向→"));
    EXPECT_EQ(f.dxBarButton6->toolTip(), U("回车键方向↓"));
    const int last = f.DBGridEh1->columnCount() - 1;
    // Starting one column before the end, the first Return reaches the last column and the second
    // wraps to column 0. The wrap stays in the same row, so the record number is still 2.
    f.DBGridEh1->setCurrentColumn(last - 1);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Return);
    EXPECT_EQ(f.DBGridEh1->currentColumn(), last);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Return);
    EXPECT_EQ(f.DBGridEh1->currentColumn(), 0);
    EXPECT_EQ(f.wq->recNo(), 2);
    f.dxBarButton6->click();
    EXPECT_EQ(f.dxBarButton6->text(), U("回车键方向↓"));
}

TEST_F(Keys, ClerkEditsSavesUndoesAndClosesWithTheKeyboard)
{
    TwqeditForm& f = openActive();
    const int col = f.DBGridEh1->columnOfField("F02");
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(0, col));
    QTest::keyClick(f.DBGridEh1, Qt::Key_5); // opens the cell editor with the first digit
    ASSERT_NE(QApplication::focusWidget(), f.DBGridEh1);
    // Goes to the focused widget, which is now the cell editor and no longer the grid. The 5 that
    // opened the editor is kept as its first character, so the value becomes 512.5.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12.5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex("f02")).toDouble(), 512.5);
    EXPECT_EQ(f.wq->recNo(), 1); // Enter committed, then moved down
    EXPECT_TRUE(f.ActSave->isEnabled());
    QTest::keyClick(&f, Qt::Key_F5);
    EXPECT_EQ(server.applyCalls, 1);
    EXPECT_FALSE(f.ActSave->isEnabled());
    // F5 with its button disabled does nothing.
    QTest::keyClick(&f, Qt::Key_F5);
    EXPECT_EQ(server.applyCalls, 1);
    // F4 asks, F6 undoes.
    app.queueAnswer(pay::Answer::Yes);
    QTest::keyClick(&f, Qt::Key_F4);
    EXPECT_TRUE(messageShown(wqtext::kDeleteAsk, wqtext::kDeleteCaption));
    EXPECT_EQ(f.wq->recordCount(), 2);
    QTest::keyClick(&f, Qt::Key_F6);
    EXPECT_EQ(f.wq->recordCount(), 3);
    // F3 finds.
    app.queueModal([](QDialog* d) {
        static_cast<TwqfindForm*>(d)->Edit1->setText(U("张丽"));
        static_cast<TwqfindForm*>(d)->accept();
    });
    QTest::keyClick(&f, Qt::Key_F3);
    EXPECT_EQ(f.wq->value("name").toString(), U("张丽"));
    // Escape closes through the close query.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
}

} // namespace

namespace {

// A key that carries its text, as an input method delivers a Chinese character.
void typeText(QWidget* w, const QString& text)
{
    // Sends one UTF-16 unit per key press, which is enough for the characters used here.
    // Key_unknown stands for no particular key, so the receiving field has to go by the event's
    // text.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// The clerk's round with the keyboard alone: F3, type 张, Enter; an amount and
// Enter; F5; F4 answered No, then Yes; Escape refused; F6; Escape.
TEST_F(Keys, ClerkFindsTypesSavesDeletesUndoesAndLeavesByKeyboardOnly)
{
    TwqeditForm& f = openActive();
    // Filled in while the dialog is open and checked after the F3 key has returned, when the
    // dialog is already gone.
    QString findFocus;
    QSize findSize;
    app.queueModal([&](QDialog* d) {
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        QApplication::processEvents(); // the focus follows the activation
        auto* dlg = static_cast<TwqfindForm*>(d);
        findFocus = QApplication::focusWidget() == dlg->Edit1 ? QStringLiteral("Edit1") : QStringLiteral("elsewhere");
        findSize = d->size();
        typeText(QApplication::focusWidget(), U("张"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the default button: OK
    });
    QTest::keyClick(&f, Qt::Key_F3);
    EXPECT_EQ(findFocus, QStringLiteral("Edit1"));
    EXPECT_FALSE(findSize.isEmpty());
    EXPECT_EQ(f.wq->value("name").toString(), U("张三"));
    EXPECT_TRUE(app.shown().isEmpty());

    // Back in the grid on 张三's row: two columns right to the pension column, type, Enter.
    // (Without a window manager nobody hands the activation back to the window.)
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.DBGridEh1->setFocus();
    ASSERT_EQ(f.DBGridEh1->currentIndex().row(), 1);
    // Starts from column 0 so that the two Right keys count from a known place: BH, name, then F02
    // as the first deduction.
    f.DBGridEh1->setCurrentColumn(0);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Right);
    QTest::keyClick(f.DBGridEh1, Qt::Key_Right);
    ASSERT_EQ(f.currentColumnField(), QStringLiteral("F02"));
    QTest::keyClicks(f.DBGridEh1, QStringLiteral("7"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("5.25"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(f.wq->valueAt(1, f.wq->fieldIndex("f02")).toDouble(), 75.25);
    EXPECT_EQ(f.wq->recNo(), 2); // committed, then down
    EXPECT_TRUE(f.BtnSave->isEnabled());
    EXPECT_FALSE(f.BtnSearch->isEnabled());

    QTest::keyClick(&f, Qt::Key_F5);
    EXPECT_EQ(server.applyCalls, 1);
    ASSERT_EQ(server.lastLog.changes.size(), 1u);
    EXPECT_EQ(f.wq->changeCount(), 0);
    EXPECT_FALSE(f.BtnSave->isEnabled());
    EXPECT_TRUE(f.BtnSearch->isEnabled());

    app.queueAnswer(pay::Answer::No);
    QTest::keyClick(&f, Qt::Key_F4);
    EXPECT_TRUE(messageShown(wqtext::kDeleteAsk, wqtext::kDeleteCaption));
    EXPECT_EQ(f.wq->recordCount(), 3);
    // After the No nothing is pending, so undo stays disabled. After the Yes the deletion is a
    // pending change, and that is what makes the first Escape below fail and the second, after F6,
    // succeed.
    EXPECT_FALSE(f.BtnCancel->isEnabled());
    app.queueAnswer(pay::Answer::Yes);
    QTest::keyClick(&f, Qt::Key_F4);
    EXPECT_EQ(f.wq->recordCount(), 2);
    EXPECT_TRUE(f.BtnCancel->isEnabled());

    app.clearShown();
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_TRUE(messageShown(wqtext::kSaveFirst, wqtext::kHint));
    EXPECT_TRUE(f.isVisible());

    QTest::keyClick(&f, Qt::Key_F6);
    EXPECT_EQ(f.wq->recordCount(), 3);
    EXPECT_FALSE(f.BtnCancel->isEnabled());
    app.clearShown();
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_TRUE(app.shown().isEmpty());
    EXPECT_FALSE(f.isVisible());
}

TEST(FindDialog, SizesItselfToItsPanelAndButtonsAndLabelsTheNameField)
{
    // The dialog is never shown here, so its size and layout must be complete once the constructor
    // has run.
    TwqfindForm d;
    const QRect p = d.Panel1->geometry();
    // The panel's margin all round, no empty band under the buttons.
    EXPECT_EQ(d.width(), p.width() + 2 * p.x());
    // Measured from the lower edge of the OK button plus the panel's top margin, so the space
    // below the buttons equals the space above the panel.
    EXPECT_EQ(d.height(), d.BitBtn1->y() + d.BitBtn1->height() + p.y());
    EXPECT_EQ(d.windowTitle(), U("查找..."));
    EXPECT_EQ(d.Label1->text(), U("姓名"));
    EXPECT_EQ(d.Label1->buddy(), d.Edit1);
    EXPECT_TRUE(d.BitBtn1->isDefault());
    // Both buttons and the field lie inside the dialog, none cut off.
    for (QWidget* c : {static_cast<QWidget*>(d.BitBtn1), static_cast<QWidget*>(d.BitBtn2)})
        EXPECT_TRUE(d.rect().contains(c->geometry()));
    // Geometry is relative to the parent: the field is compared with the panel's rectangle, the
    // buttons above with the dialog's.
    EXPECT_TRUE(d.Panel1->rect().contains(d.Edit1->geometry()));
    EXPECT_GE(d.Label1->width(), d.Label1->sizeHint().width());
}

} // namespace
