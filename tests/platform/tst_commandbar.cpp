// Command bars: function keys, disabled buttons, the check-marked list, the
// progress item, spin boxes, submenus and the toggle-caption button.
#include "CommandBar.h"
#include "Errors.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using pay::CommandBar;

namespace {

// A window like ours: a dialog with two bars in a layout.
struct BarWindow : ::testing::Test {
    // Declared first, because the bars and actions below take it as their parent. It also deletes
    // them, so the bare pointers need no cleanup.
    QDialog window;
    CommandBar* tools = new CommandBar(QStringLiteral("工具"), &window);
    CommandBar* options = new CommandBar(QStringLiteral("选项"), &window);
    QAction* insert = new QAction(QStringLiteral("增加[F2]"), &window);
    QAction* save = new QAction(QStringLiteral("保存[F5]"), &window);
    QAction* settle = new QAction(QStringLiteral("计算"), &window);

    void SetUp() override
    {
        auto* lay = new QVBoxLayout(&window);
        lay->addWidget(tools);
        lay->addWidget(options);
        lay->addStretch();
        // The button has a caption of its own that differs from the action's text. The next one
        // passes an empty caption and shows the action's text.
        tools->addButton(insert, QStringLiteral("生成[F2]"), Qt::Key_F2);
        tools->addButton(save, QString(), Qt::Key_F5);
        tools->addGroupSeparator();
        tools->addButton(settle, QStringLiteral(" 设置[10]"), Qt::Key_F10);
        window.resize(600, 200);
        window.show();
        window.activateWindow();
        // The keys are window shortcuts and work just in the active window. Without this wait a
        // key press could get lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

} // namespace

// The key belongs to the action, so it must go dead and come back together with the button. The
// last case shows that neither state sticks.
TEST_F(BarWindow, FunctionKeysFollowTheButtonState)
{
    struct Case {
        const char* name;
        bool enabled;
        bool visible;
        int triggered;
    };
    const Case cases[] = {
        {"enabled", true, true, 1},
        {"disabled", false, true, 0}, // a disabled button's key does nothing
        {"hidden", true, false, 0},
        {"enabled again", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each case, so the count covers one key press.
        QSignalSpy spy(save, &QAction::triggered);
        save->setEnabled(c.enabled);
        save->setVisible(c.visible);
        QCoreApplication::processEvents(); // the bar lays out its items later
        if (c.visible) // Qt also disables a hidden action
            EXPECT_EQ(tools->buttonOf(save)->isEnabled(), c.enabled);
        else
            EXPECT_FALSE(tools->buttonOf(save)->isVisible());
        QTest::keyClick(&window, Qt::Key_F5);
        EXPECT_EQ(spy.count(), c.triggered);
    }
    // The other button's key still works after all the switching on save.
    QSignalSpy other(insert, &QAction::triggered);
    QTest::keyClick(&window, Qt::Key_F2);
    EXPECT_EQ(other.count(), 1);
    EXPECT_EQ(insert->shortcutContext(), Qt::WindowShortcut);
}

// A caption given to addButton() stays fixed. Without one the button follows later changes of the
// action's text.
TEST_F(BarWindow, ButtonsShowTheirOwnCaptionOrTheActions)
{
    EXPECT_EQ(tools->buttonOf(insert)->text(), QStringLiteral("生成[F2]"));
    EXPECT_EQ(tools->buttonOf(save)->text(), QStringLiteral("保存[F5]"));
    save->setText(QStringLiteral("存盘"));
    EXPECT_EQ(tools->buttonOf(save)->text(), QStringLiteral("存盘"));
    insert->setText(QStringLiteral("新"));
    EXPECT_EQ(tools->buttonOf(insert)->text(), QStringLiteral("生成[F2]"));
    EXPECT_EQ(tools->buttonOf(insert)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QSignalSpy spy(insert, &QAction::triggered);
    // A click on the button goes through the same action as the key, so handlers need to connect
    // to the action alone.
    QTest::mouseClick(tools->buttonOf(insert), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(tools->isMovable());
    EXPECT_FALSE(tools->isFloatable());
    EXPECT_EQ(tools->contextMenuPolicy(), Qt::PreventContextMenu);
}

// A handler may ask the list for its current entry, so the mark must have moved before the signal
// is sent.
TEST_F(BarWindow, CheckListMovesItsMarkBeforeReporting)
{
    const QStringList entries{"显示全部", "仅显示应发项", "仅显示扣除项", "仅显示奖勤项", "仅显示辅助项"};
    pay::CheckListItem* list = options->addCheckList(QStringLiteral("数据列选择"), entries, 2);
    EXPECT_EQ(list->currentIndex(), 2);
    EXPECT_EQ(list->entries(), entries);
    QVector<int> seen, currentWhenSeen;
    // Notes both the index reported and the one the list holds at that moment. The two series are
    // compared below.
    QObject::connect(list, &pay::CheckListItem::clicked, [&](int i) {
        seen << i;
        currentWhenSeen << list->currentIndex();
    });
    // 4 comes twice: choosing the marked entry again reports again and does not take the mark
    // away.
    for (int i : {0, 4, 4}) {
        list->entry(i)->trigger();
        // Exactly one entry is checked after each choice.
        for (int k = 0; k < entries.size(); ++k)
            EXPECT_EQ(list->entry(k)->isChecked(), k == i) << i << k;
    }
    EXPECT_EQ(seen, (QVector<int>{0, 4, 4}));
    EXPECT_EQ(currentWhenSeen, seen);
    list->setCurrentIndex(1); // set by the window: no report
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(list->currentIndex(), 1);
}

TEST_F(BarWindow, ProgressItemShowsOnlyWhileACommandRuns)
{
    pay::ProgressItem* progress = options->addProgress(QStringLiteral("正在运算"));
    // The toolbar's action and the widget must agree, since hiding the action is what takes the
    // item out of the bar's layout.
    auto shown = [&] { return progress->toolBarAction()->isVisible() && progress->isVisible(); };
    EXPECT_FALSE(shown());
    {
        // The scope shows the item when it is made and hides it when it ends, so a command cannot
        // forget to.
        pay::ProgressScope scope(progress, 100);
        EXPECT_TRUE(shown());
        EXPECT_EQ(progress->maximum(), 100);
        scope.setPosition(10);
        EXPECT_EQ(progress->position(), 10);
        // A position beyond the maximum is cut to it: 170 of 100 gives 100.
        scope.setPosition(170);
        EXPECT_EQ(progress->position(), 100);
    }
    EXPECT_FALSE(shown());
    try {
        pay::ProgressScope scope(progress);
        scope.setPosition(70);
        // Leaves the block by an error. Unwinding destroys the scope, and the item must be hidden
        // just as after a normal end.
        throw pay::EServerError(QStringLiteral("存储过程失败"));
    } catch (const pay::Exception&) {
    }
    EXPECT_FALSE(shown());
    EXPECT_FALSE(progress->running());
    // At the right end: after everything else on the bar.
    EXPECT_GE(progress->x(), options->width() / 2);
}

TEST_F(BarWindow, SpinBoxesKeepTheirRanges)
{
    struct Case {
        const char* caption;
        int min, max, width, preset, value;
    };
    // A preset of 1999 is raised to the minimum 2000, 13 is lowered to 12, and 2025 lies within
    // the range and stays.
    const Case cases[] = {
        {"年度", 2000, 3000, 58, 1999, 2000},
        {"年度", 2000, 3000, 58, 2025, 2025},
        {"月份", 1, 12, 41, 13, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        QSpinBox* spin = options->addSpinBox(QString::fromUtf8(c.caption), c.min, c.max, c.width);
        EXPECT_EQ(spin->minimum(), c.min);
        EXPECT_EQ(spin->maximum(), c.max);
        // The width applies to the spin box itself, without its caption.
        EXPECT_EQ(spin->width(), c.width);
        spin->setValue(c.preset);
        EXPECT_EQ(spin->value(), c.value);
    }
}

TEST_F(BarWindow, SubMenuAndToggleButton)
{
    QMenu* menu = options->addSubMenu(QStringLiteral("工资数据操作"));
    menu->addAction(QStringLiteral("加入新的工资数据"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("编号整理"));
    // The separator counts as an action too, so two commands make three entries.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_TRUE(menu->actions()[1]->isSeparator());

    // The first text is the caption at the start, the second the one shown after a click. Each
    // click swaps them.
    pay::CommandButton* enter = options->addToggleButton(QStringLiteral("回车键方向↓"), QStringLiteral("回车键方向→"));
    QStringList seen;
    // Reads the text while the signal is handled. It is already the new one, so a handler can tell
    // from it which state was chosen.
    QObject::connect(enter->command(), &QAction::triggered, [&] { seen << enter->command()->text(); });
    QTest::mouseClick(enter, Qt::LeftButton);
    QTest::mouseClick(enter, Qt::LeftButton);
    EXPECT_EQ(seen, (QStringList{"回车键方向→", "回车键方向↓"}));
    EXPECT_EQ(enter->text(), QStringLiteral("回车键方向↓"));
    // The tooltip changes along with the caption and is back at the first text after two clicks.
    EXPECT_EQ(enter->toolTip(), QStringLiteral("回车键方向↓"));
}
