// The workspace's bars, actions, keys and hints, the initial period, the order
// of the creation sequence and the department tree under the mouse.
#include "WorkspaceFixture.h"

#include "CommandBar.h"
#include "wqEditTexts.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>

using namespace wqtest;

namespace {

class Bars : public WindowTest {};

// What a bar shows, left to right: captions, "-" for a group separator, "~"
// for the stretch that pushes the rest to the right end.
QStringList barItems(const QToolBar* bar)
{
    QStringList out;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        QWidget* w = bar->widgetForAction(a);
        if (auto* b = qobject_cast<QToolButton*>(w))
            out << b->text();
        else if (auto* p = qobject_cast<pay::ProgressItem*>(w))
            out << p->findChild<QLabel*>()->text();
        else if (QLabel* l = w ? w->findChild<QLabel*>() : nullptr)
            out << l->text();
        else
            out << QStringLiteral("~");
    }
    return out;
}

TEST_F(Bars, ToolsAndOptionsBarsInOrderWithTheirGroups)
{
    TwqeditForm& f = open();
    EXPECT_EQ(barItems(f.toolsBar), (QStringList{U("生成[F2]"), U("查找[F3]"), U("删除[F4]"), U("保存[F5]"), U("撤消[F6]"), "-",
                                                 U("打印[F7]"), U("导出[F8]"), "-", U("导入[F9]"), U(" 设置[10]"), "~",
                                                 U("关闭")}));
    EXPECT_EQ(barItems(f.optionsBar), (QStringList{U("年度"), U("月份"), U("数据列选择"), "-", U("工资数据操作"),
                                                   U("回车键方向↓"), U("零显示开关"), "~", U("正在运算")}));
    // Flat buttons, glyph above caption; the bars stay where they are.
    for (pay::CommandButton* b : {f.BtnInsert, f.BtnSearch, f.BtnClose}) {
        EXPECT_TRUE(b->autoRaise());
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_FALSE(b->icon().isNull());
    }
    EXPECT_FALSE(f.toolsBar->isMovable());
    EXPECT_FALSE(f.optionsBar->isFloatable());
    // The caption of a drop-down item is not covered by its arrow.
    for (QToolButton* b : {static_cast<QToolButton*>(f.dxBarListItem1), qobject_cast<QToolButton*>(f.dxBarSubItem1->parentWidget())}) {
        ASSERT_NE(b, nullptr);
        EXPECT_GT(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 12) << b->text().toStdString();
    }
}

struct ActionCase {
    QAction* TwqeditForm::*action;
    pay::CommandButton* TwqeditForm::*button;
    const char* actionCaption;
    const char* buttonCaption;
    int key; // 0: none
};

TEST_F(Bars, ActionsCarryTheirCaptionsAndKeysAndTheButtonsTheirOwnWords)
{
    TwqeditForm& f = open();
    const ActionCase cases[] = {
        {&TwqeditForm::ActInsert, &TwqeditForm::BtnInsert, "增加[F2]", "生成[F2]", Qt::Key_F2},
        {&TwqeditForm::ActFind, &TwqeditForm::BtnSearch, "查找[F3]", "查找[F3]", Qt::Key_F3},
        {&TwqeditForm::ActDelete, &TwqeditForm::BtnDelete, "删除[F4]", "删除[F4]", Qt::Key_F4},
        {&TwqeditForm::ActSave, &TwqeditForm::BtnSave, "保存[F5]", "保存[F5]", Qt::Key_F5},
        {&TwqeditForm::ActUndo, &TwqeditForm::BtnCancel, "撤消[F6]", "撤消[F6]", Qt::Key_F6},
        {&TwqeditForm::ActPrint, &TwqeditForm::BtnPrint, "打印[F7]", "打印[F7]", Qt::Key_F7},
        {&TwqeditForm::ActExport, &TwqeditForm::BtnLeave, "导出[F8]", "导出[F8]", Qt::Key_F8},
        {&TwqeditForm::ActGethering, &TwqeditForm::BtnGathering, "导入", "导入[F9]", Qt::Key_F9},
        {&TwqeditForm::ActSettle, &TwqeditForm::BtnSettle, "计算", " 设置[10]", Qt::Key_F10},
        {&TwqeditForm::ActClose, &TwqeditForm::BtnClose, "关闭", "关闭", 0},
    };
    QList<QKeySequence> keys;
    for (QAction* a : f.findChildren<QAction*>())
        if (!a->shortcut().isEmpty())
            keys << a->shortcut();
    for (const ActionCase& c : cases) {
        QAction* a = f.*c.action;
        pay::CommandButton* b = f.*c.button;
        SCOPED_TRACE(c.actionCaption);
        EXPECT_EQ(a->text(), U(c.actionCaption));
        EXPECT_EQ(b->command(), a);
        EXPECT_EQ(b->text(), U(c.buttonCaption));
        // A button's hint is in the words it shows.
        EXPECT_EQ(b->toolTip(), U(c.buttonCaption).trimmed());
        EXPECT_EQ(a->shortcut(), c.key ? QKeySequence(c.key) : QKeySequence());
        if (c.key) { // each key belongs to exactly one action
            EXPECT_EQ(keys.count(QKeySequence(c.key)), 1);
        }
    }
}

TEST_F(Bars, HintsOfTheOptionsBar)
{
    TwqeditForm& f = open();
    EXPECT_EQ(f.dxBarButton1->toolTip(), U("生成本月数据"));
    EXPECT_TRUE(f.dxBarSubItem1->toolTipsVisible());
    EXPECT_EQ(f.dxBarButton3->toolTip(), U("从外部文件导入字段数据"));
    EXPECT_EQ(f.dxBarButton7->text(), U("零显示开关"));
    EXPECT_EQ(f.dxBarButton7->toolTip(), U("零显示开关"));
    EXPECT_EQ(f.dxBarButton6->toolTip(), U("回车键方向↓"));
    EXPECT_EQ(f.ProgressBar1->toolTip(), U("正在运算"));
}

struct StateCase {
    pay::CommandButton* TwqeditForm::*button;
    bool browse, edit;
};

// The buttons follow the table of states; the design button stays disabled
// while it is hidden.
TEST_F(Bars, ButtonStatesFollowThePendingCount)
{
    TwqeditForm& f = open();
    const StateCase cases[] = {
        {&TwqeditForm::BtnSearch, true, false}, {&TwqeditForm::BtnSave, false, true},
        {&TwqeditForm::BtnCancel, false, true}, {&TwqeditForm::BtnInsert, true, true},
        {&TwqeditForm::BtnDelete, true, true},  {&TwqeditForm::BtnClose, true, true},
        {&TwqeditForm::BtnPrint, true, false}, {&TwqeditForm::BtnLeave, true, false},
        {&TwqeditForm::BtnGathering, true, false},
        {&TwqeditForm::BtnSettle, false, false}, // hidden until revealed, and a hidden action is disabled
    };
    for (int count : {0, 1, 3, 0}) {
        f.UpdateCommandButtons(count);
        for (const StateCase& c : cases)
            EXPECT_EQ((f.*c.button)->isEnabled(), count == 0 ? c.browse : c.edit)
                << (f.*c.button)->text().toStdString() << " count " << count;
    }
}

TEST_F(Bars, PeriodSpinEditsBeforeAndAfterCreation)
{
    TwqeditForm f(&app, ctx);
    EXPECT_EQ(f.yearEdit->value(), 2005);
    EXPECT_EQ(f.monthEdit->value(), 10);
    EXPECT_EQ(f.yearEdit->minimum(), 2000);
    EXPECT_EQ(f.yearEdit->maximum(), 3000);
    EXPECT_EQ(f.monthEdit->minimum(), 1);
    EXPECT_EQ(f.monthEdit->maximum(), 12);
    EXPECT_EQ(f.yearEdit->width(), 58);
    EXPECT_EQ(f.monthEdit->width(), 41);
    EXPECT_EQ(f.yearEdit->text(), QStringLiteral("2005"));
    f.yearEdit->setValue(2012);
    EXPECT_EQ(f.yearEdit->text(), QStringLiteral("2012")); // no digit grouping
}

// The first department loads for October 2005, the columns are built, then the
// year and the month each reload when they change: the server sees exactly that.
TEST_F(Bars, CreationSequenceLoadsTheInitialPeriodBeforeToday)
{
    open();
    const QDate today = QDate::currentDate();
    auto rows = [](int y, int m) {
        return QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2 and deptid like '01%'")
            .arg(y).arg(m);
    };
    QStringList expected{U(wqtext::kDeptCommand), rows(2005, 10), QStringLiteral("select * from wqstru order by fname")};
    if (today.year() != 2005)
        expected << rows(today.year(), 10);
    if (today.month() != 10)
        expected << rows(today.year(), today.month());
    EXPECT_EQ(server.commands, expected);
}

// Only the amount fields take the zero-display format; the employee's staff id
// (an integer), the texts and the date keep theirs, in both states.
TEST_F(Bars, NumberFormatTouchesOnlyTheAmountFields)
{
    TwqeditForm& f = open();
    for (bool zeros : {false, true}) {
        if (zeros)
            f.dxBarButton7->click();
        for (int field = 0; field < f.wq->fieldCount(); ++field) {
            const bool amount = f.wq->fieldDefs()[field].type == pay::FieldType::Float;
            EXPECT_EQ(f.wq->displayFormat(field), amount ? (zeros ? U("0.00") : U("#,###.##")) : QString())
                << f.wq->fieldDefs()[field].name.toStdString();
        }
    }
    EXPECT_EQ(f.wq->displayTextAt(1, f.wq->fieldIndex("staid")), QStringLiteral("2"));
}

TEST_F(Bars, SaveWithNothingPendingSendsNothing)
{
    TwqeditForm& f = open();
    f.UpdateCommandButtons(1);
    f.ActSave->trigger();
    EXPECT_EQ(server.applyCalls, 0);
    EXPECT_FALSE(f.BtnSave->isEnabled()); // nothing failed: browse state
    EXPECT_TRUE(app.shown().isEmpty());
}

TEST_F(Bars, FailedColumnRebuildLeavesTheGridWithoutColumnsUntilTheNextOne)
{
    TwqeditForm& f = open();
    ASSERT_GT(f.DBGridEh1->columnCount(), 2);
    server.failOpen = true;
    f.dxBarListItem1->entry(0)->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown().front().kind, pay::ShownMessage::Kind::Error);
    EXPECT_EQ(f.DBGridEh1->columnCount(), 0);
    EXPECT_EQ(f.DBGridEh1->frozenCount(), 0);
    EXPECT_TRUE(f.wq->active()); // the rows stay loaded
    server.failOpen = false;
    f.dxBarListItem1->entry(0)->trigger();
    EXPECT_EQ(f.DBGridEh1->columnCount(), 5);
    EXPECT_EQ(f.DBGridEh1->frozenCount(), 2);
}

struct FullAccessCase {
    char fullAccess;
    bool passes;
};

TEST_F(Bars, CheckFullAccessPassesOnlyTheDigitOne)
{
    for (const FullAccessCase c : {FullAccessCase{'1', true}, FullAccessCase{'0', false}, FullAccessCase{'\0', false}}) {
        ctx.FullAccess = c.fullAccess;
        app.clearShown();
        open();
        EXPECT_EQ(app.guard([&] { w->CheckFullAccess(); }), c.passes) << int(c.fullAccess);
        EXPECT_EQ(messageShown(wqtext::kNoFullAccess, wqtext::kHint), !c.passes);
    }
}

// ---------------------------------------------------------------- the tree under the mouse

class Tree : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        server.depts = {{"01", U("行政部")}, {"0101", U("办公室")}, {"010101", U("文书组")}, {"02", U("生产部")}, {"0201", U("一车间")}};
    }
    QTreeWidgetItem* node(const char* id) const
    {
        QTreeWidgetItemIterator it(w->TreeView1);
        for (; *it; ++it)
            if ((*it)->text(0).startsWith(U(id) + QLatin1Char('_')))
                return *it;
        return nullptr;
    }
    void click(QTreeWidgetItem* item, Qt::MouseButton button)
    {
        w->TreeView1->scrollToItem(item);
        QTest::mouseClick(w->TreeView1->viewport(), button, {}, w->TreeView1->visualItemRect(item).center());
        QApplication::processEvents();
    }
};

TEST_F(Tree, RightClickSelectsAndLoadsTheDepartment)
{
    TwqeditForm& f = open();
    click(node("02"), Qt::RightButton);
    EXPECT_EQ(f.SelectedNodeText(), U("02_生产部"));
    EXPECT_TRUE(f.wq->commandText().endsWith(QStringLiteral("deptid like '02%'")));
    EXPECT_EQ(f.wq->recordCount(), 1);
}

// Selecting a node opens it and closes the node selected before, unless the new
// one lies inside it.
TEST_F(Tree, SelectingANodeExpandsItAndClosesThePreviousBranch)
{
    TwqeditForm& f = open();
    ASSERT_TRUE(node("01")->isExpanded()); // selected at creation
    click(node("0101"), Qt::LeftButton);
    EXPECT_TRUE(node("0101")->isExpanded());
    EXPECT_TRUE(node("01")->isExpanded()); // the new node is inside it
    click(node("02"), Qt::LeftButton);
    EXPECT_TRUE(node("02")->isExpanded());
    EXPECT_FALSE(node("0101")->isExpanded());
    EXPECT_TRUE(node("01")->isExpanded()); // only the node selected before closes, not the nodes above it
    click(node("0201"), Qt::LeftButton);
    EXPECT_TRUE(node("02")->isExpanded());
    click(node("02"), Qt::LeftButton);
    EXPECT_TRUE(node("02")->isExpanded());
    // A refused move changes nothing in the tree either.
    ASSERT_TRUE(typeInto(0, "F02", 1.0));
    click(node("01"), Qt::LeftButton);
    EXPECT_TRUE(messageShown(wqtext::kSaveFirst, wqtext::kHint));
    EXPECT_EQ(f.SelectedNodeText(), U("02_生产部"));
    EXPECT_TRUE(node("02")->isExpanded());
}

TEST_F(Tree, LabelsAreReadOnlyAndTheSelectionFillsTheRowAndStaysVisible)
{
    TwqeditForm& f = open();
    QTreeWidgetItem* item = node("010101");
    f.TreeView1->expandAll();
    QTest::mouseDClick(f.TreeView1->viewport(), Qt::LeftButton, {}, f.TreeView1->visualItemRect(item).center());
    QApplication::processEvents();
    EXPECT_EQ(f.TreeView1->currentItem(), item);
    for (const QLineEdit* editor : f.TreeView1->findChildren<QLineEdit*>())
        EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(f.TreeView1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(item->text(0), U("010101_文书组"));
    EXPECT_EQ(f.TreeView1->selectionBehavior(), QAbstractItemView::SelectRows);
    const QPalette& pal = f.TreeView1->palette();
    EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Highlight), pal.color(QPalette::Active, QPalette::Highlight));
    // The highlight reaches the left edge, through the indentation of the third level.
    f.DBGridEh1->setFocus();
    const QImage shot = f.TreeView1->viewport()->grab().toImage();
    const int y = f.TreeView1->visualItemRect(item).center().y() * shot.height() / f.TreeView1->viewport()->height();
    EXPECT_EQ(QColor(shot.pixel(1, y)), pal.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 2, y)), pal.color(QPalette::Active, QPalette::Highlight));
}

} // namespace
