// The edit path of the workspace grid as the clerk uses it: real key presses on
// the shown, active window, message boxes really shown and answered from inside
// their own modal loop.
#include "WorkspaceFixture.h"

#include "CommandBar.h"
#include "RegionalSettings.h"
#include "wqEditTexts.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <QTreeWidgetItemIterator>

using namespace wqtest;

namespace {

QStringList g_viewWarnings;
QtMessageHandler g_previousHandler = nullptr;

class EditPath : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        g_viewWarnings.clear();
        g_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(QLatin1String("QAbstractItemView")) || text.contains(QLatin1String("editor")))
                g_viewWarnings << text;
            if (g_previousHandler)
                g_previousHandler(type, context, text);
        });
        // While any box is up, no cell editor may be open behind it.
        QObject::connect(&app, &pay::Application::modalRunning, &app, [this](QWidget*) {
            if (w && (w->DBGridEh1->isEditing()))
                ++editorsBehindBoxes;
        });
    }
    void TearDown() override
    {
        qInstallMessageHandler(g_previousHandler);
        EXPECT_TRUE(g_viewWarnings.isEmpty()) << g_viewWarnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(editorsBehindBoxes, 0);
        WindowTest::TearDown();
    }
    int editorsBehindBoxes = 0;

    TwqeditForm& openActive()
    {
        TwqeditForm& f = open();
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        f.DBGridEh1->setFocus();
        QApplication::processEvents();
        return f;
    }
    void goTo(int row, const char* field)
    {
        w->DBGridEh1->setFocus();
        w->DBGridEh1->setCurrentIndex(w->DBGridEh1->columnsModel()->index(row, w->DBGridEh1->columnOfField(field)));
    }
    // Types into the current cell as the clerk does: the first key opens the editor.
    void type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* target = QApplication::focusWidget();
            if (!target)
                target = w->DBGridEh1;
            if (c.unicode() < 128) {
                QTest::keyClicks(target, QString(c));
                continue;
            }
            // A character an input method delivers: a key that carries its text.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : target, &release);
        }
    }
    void key(Qt::Key k)
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : w->DBGridEh1, k);
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }
    double amount(int row, const char* field) const { return w->wq->valueAt(row, w->wq->fieldIndex(field)).toDouble(); }
    int shownCount(const char* text) const
    {
        int n = 0;
        for (const pay::ShownMessage& m : app.shown())
            n += m.text == U(text);
        return n;
    }
};

// A refused cell value is told after the editor has gone, the program goes on
// and the cell keeps its old value; what was pending stays.
TEST_F(EditPath, RefusedNumberIsToldAfterTheEditorClosedAndTheCellKeepsItsValue)
{
    TwqeditForm& f = openActive();
    goTo(1, "F02");
    type(QStringLiteral("7"));
    key(Qt::Key_Return);
    settle();
    ASSERT_EQ(f.wq->changeCount() + (f.wq->state() == pay::ClientRowSet::State::Edit ? 1 : 0) > 0, true);
    goTo(0, "F02");
    type(QStringLiteral("abc"));
    // A real display delivers deferred deletes inside any modal loop: the
    // editor a message box took the focus from goes then.
    QTimer::singleShot(0, [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(shownCount("\"abc\"不是有效的数值"), 1);
    EXPECT_EQ(amount(0, "f02"), 400);
    EXPECT_EQ(amount(1, "f02"), 7);
    EXPECT_TRUE(f.isVisible());
    // The grid still takes typing.
    goTo(0, "F02");
    type(QStringLiteral("9"));
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(amount(0, "f02"), 9);
}

// The row-change guard runs before an editor opens: a refused row takes no typing.
TEST_F(EditPath, RefusedRowShowsTheRuleAndOpensNoEditor)
{
    host.restrictTo(U("02"));
    TwqeditForm& f = openActive();
    goTo(0, "F02");
    type(QStringLiteral("5"));
    settle();
    EXPECT_EQ(shownCount(wqtext::kNoScope), 1);
    EXPECT_FALSE(f.DBGridEh1->isEditing());
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Browse);
    EXPECT_EQ(amount(0, "f02"), 400);
    EXPECT_FALSE(f.ActSave->isEnabled());
    // No keyboard search either: the row stays.
    EXPECT_EQ(f.wq->recNo(), 0);
    EXPECT_TRUE(f.isVisible());
}

// The first keystroke puts the row into editing and switches the buttons.
TEST_F(EditPath, FirstKeystrokeStartsTheEditAndEscapeWithoutAChangeEndsIt)
{
    TwqeditForm& f = openActive();
    goTo(1, "F02");
    type(QStringLiteral("3"));
    EXPECT_TRUE(f.DBGridEh1->isEditing());
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Edit);
    EXPECT_TRUE(f.ActSave->isEnabled());
    EXPECT_FALSE(f.ActFind->isEnabled());
    key(Qt::Key_Escape);
    settle();
    EXPECT_FALSE(f.DBGridEh1->isEditing());
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Browse);
    EXPECT_FALSE(f.ActSave->isEnabled());
    EXPECT_TRUE(f.isVisible()); // Escape went to the editor, not to the window
}

// Amounts as the grid shows them and as an input method types them.
TEST_F(EditPath, TypedAmountsReadGroupingAndFullWidthDigits)
{
    struct Case {
        const char* typed;
        double stored; // NaN: refused
    } cases[] = {
        {"1,200", 1200}, {"12,345.5", 12345.5}, {"５０００", 5000}, {"－３", -3}, {"１，２００．５", 1200.5},
        {"-1,000", -1000}, {"1,2", NAN}, {"12,34", NAN}, {"1.200,5", NAN}, {"abc", NAN}, {"5０a", NAN},
    };
    TwqeditForm& f = openActive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        app.clearShown();
        goTo(1, "F02");
        const double before = amount(1, "f02");
        type(U(c.typed));
        key(Qt::Key_Return);
        settle();
        if (std::isnan(c.stored)) {
            EXPECT_EQ(amount(1, "f02"), before);
            EXPECT_EQ(shownCount(QString(U("\"%1\"不是有效的数值")).arg(U(c.typed)).toUtf8().constData()), 1);
        } else {
            EXPECT_EQ(amount(1, "f02"), c.stored);
            EXPECT_TRUE(app.shown().isEmpty());
        }
    }
    EXPECT_TRUE(f.isVisible());
}

// An open editor is a row being edited: F5 saves what it holds, the close query
// and the batch commands see it.
TEST_F(EditPath, OpenEditorIsSavedByF5AndSeenByCloseAndCommands)
{
    TwqeditForm& f = openActive();
    goTo(0, "F02");
    type(QStringLiteral("999"));
    ASSERT_TRUE(f.DBGridEh1->isEditing());
    QTest::keyClick(&f, Qt::Key_F5);
    settle();
    EXPECT_EQ(server.applyCalls, 1);
    ASSERT_EQ(server.lastLog.changes.size(), 1u);
    EXPECT_EQ(amount(0, "f02"), 999);
    EXPECT_EQ(f.wq->changeCount(), 0);
    EXPECT_FALSE(f.ActSave->isEnabled());

    // 关闭 with a typed value: refused, the value kept.
    goTo(1, "F02");
    type(QStringLiteral("888"));
    f.ActClose->trigger();
    settle();
    EXPECT_EQ(shownCount(wqtext::kSaveFirst), 1);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(amount(1, "f02"), 888);

    // F2 (copy) with a typed value: refused before anything is asked or sent.
    app.clearShown();
    const int commands = int(server.commands.size());
    goTo(2, "F02");
    type(QStringLiteral("777"));
    QTest::keyClick(&f, Qt::Key_F2);
    settle();
    EXPECT_EQ(shownCount(wqtext::kSaveFirst), 1);
    EXPECT_EQ(int(server.commands.size()), commands);
    EXPECT_EQ(amount(2, "f02"), 777);
    EXPECT_EQ(f.wq->changeCount(), 1); // row 2 still in editing
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Edit);

    // A refused text ends F5 after its message, nothing sent.
    app.clearShown();
    goTo(0, "F02");
    type(QStringLiteral("x1"));
    QTest::keyClick(&f, Qt::Key_F5);
    settle();
    EXPECT_EQ(shownCount("\"x1\"不是有效的数值"), 1);
    EXPECT_EQ(server.applyCalls, 1);
    EXPECT_EQ(f.wq->changeCount(), 2);
}

// Typing into a read-only column tells so; the cursor stays on its row.
TEST_F(EditPath, TypingIntoAReadOnlyColumnShowsTheNotice)
{
    TwqeditForm& f = openActive();
    goTo(1, "F03");
    type(QStringLiteral("z")); // a keyboard search would jump to 张三's row
    settle();
    EXPECT_EQ(shownCount(wqtext::kReadOnlyColumn), 1);
    EXPECT_EQ(app.shown().front().caption, U(wqtext::kWarning));
    EXPECT_EQ(f.wq->recNo(), 1);
    EXPECT_EQ(f.DBGridEh1->currentRow(), 1);
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Browse);
}

// A new row belongs to the period and department shown, is filled cell by cell
// and can be saved; Tab never opens another row's editor.
TEST_F(EditPath, AppendedRowTakesThePeriodAndDepartmentAndTabStaysInIt)
{
    TwqeditForm& f = openActive();
    ASSERT_TRUE(selectNode(U("0105")));
    f.DBGridEh1->setFocus();
    goTo(0, "BH");
    const QString firstBh = f.wq->valueAt(0, f.wq->fieldIndex("bh")).toString();
    key(Qt::Key_Down); // below the last row: a new row
    settle();
    ASSERT_EQ(f.wq->state(), pay::ClientRowSet::State::Insert);
    const int row = f.wq->recNo();
    EXPECT_EQ(f.DBGridEh1->currentRow(), row);
    type(QStringLiteral("099"));
    key(Qt::Key_Tab);
    type(QStringLiteral("Zhao"));
    key(Qt::Key_Tab);
    EXPECT_EQ(f.currentColumnField(), QStringLiteral("F02"));
    type(QStringLiteral("12"));
    key(Qt::Key_Tab);
    key(Qt::Key_Tab); // past the read-only tax column, back to the row's first cell
    settle();
    EXPECT_EQ(f.DBGridEh1->currentRow(), row);
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex("bh")).toString(), firstBh);
    QTest::keyClick(&f, Qt::Key_F5);
    settle();
    EXPECT_TRUE(app.shown().isEmpty()) << app.shown().front().text.toStdString();
    ASSERT_EQ(server.lastLog.changes.size(), 1u);
    const QVector<QVariant>& v = server.lastLog.changes[0].values;
    auto field = [&](const char* name) { return v.value(f.wq->fieldIndex(QString::fromLatin1(name))); };
    const QDate today = QDate::currentDate();
    EXPECT_EQ(field("ndate").toDate(), QDate(today.year(), today.month(), 1).addMonths(1).addDays(-1));
    EXPECT_EQ(field("deptid").toString(), QStringLiteral("0105"));
    EXPECT_EQ(field("bh").toString(), QStringLiteral("099"));
    EXPECT_EQ(field("name").toString(), QStringLiteral("Zhao"));
    EXPECT_EQ(field("f02").toDouble(), 12);
}

// Without a selected node no department command runs.
TEST_F(EditPath, NoDepartmentCommandWithoutASelectedNode)
{
    server.depts.clear();
    TwqeditForm& f = open();
    ASSERT_EQ(f.TreeView1->currentItem(), nullptr);
    app.queueAnswer(pay::Answer::Yes);
    f.dxBarButton4->trigger(); // 编号整理
    app.queueAnswer(pay::Answer::Yes);
    f.dxBarButton8->trigger(); // 导入计件工资
    EXPECT_EQ(shownCount(wqtext::kNoDept), 2);
    for (const QString& c : server.commands)
        EXPECT_FALSE(c.startsWith(QStringLiteral("exec"))) << c.toStdString();
}

// Every member is set before the first child is created: the event filter that
// the window installs on its children runs from then on and reads them.
TEST_F(EditPath, MembersAreSetBeforeTheFirstChildIsCreated)
{
    alignas(TwqeditForm) static unsigned char storage[sizeof(TwqeditForm)];
    std::memset(storage, 0xA5, sizeof storage);
    auto* form = reinterpret_cast<TwqeditForm*>(storage);
    struct Probe : QObject {
        TwqeditForm* form = nullptr;
        int children = 0;
        QStringList garbage;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (o != static_cast<QObject*>(form) || e->type() != QEvent::ChildAdded)
                return false;
            ++children;
            const std::pair<const char*, const void*> members[] = {
                {"Panel4", form->Panel4}, {"Panel1", form->Panel1}, {"TreeView1", form->TreeView1},
                {"DBGridEh1", form->DBGridEh1}, {"wqBinding", form->wqBinding}, {"wq", form->wq},
                {"toolsBar", form->toolsBar}, {"ActSettle", form->ActSettle}, {"yearEdit", form->yearEdit},
                {"dxBarButton6", form->dxBarButton6}, {"ProgressBar1", form->ProgressBar1}, {"Parser1", form->Parser1},
            };
            for (const auto& [name, p] : members) {
                std::uintptr_t bits;
                std::memcpy(&bits, &p, sizeof bits);
                if (bits == std::uintptr_t(0xA5A5A5A5A5A5A5A5ull) && !garbage.contains(QLatin1String(name)))
                    garbage << QLatin1String(name);
            }
            return false;
        }
    } probe;
    probe.form = form;
    qApp->installEventFilter(&probe);
    new (storage) TwqeditForm(&app, ctx);
    qApp->removeEventFilter(&probe);
    EXPECT_GT(probe.children, 0);
    EXPECT_TRUE(probe.garbage.isEmpty()) << probe.garbage.join(QLatin1Char(' ')).toStdString();
    form->~TwqeditForm();
}

// The tree under the mouse: the clicked node is the selected node, always.
class TreeClicks : public EditPath {
protected:
    void SetUp() override
    {
        EditPath::SetUp();
        server.depts = {{"01", U("行政部")}, {"0101", U("办公室")}, {"0102", U("财务科")}, {"0103", U("人事科")},
                        {"02", U("生产部")}, {"0201", U("一车间")}, {"0202", U("二车间")}, {"03", U("销售部")},
                        {"04", U("技术部")}};
        server.rows << Salary{"0201", "101", U("周建"), QDate::currentDate(), {100, 10, 0, 0, 0}}
                    << Salary{"04", "401", U("吴刚"), QDate::currentDate(), {200, 20, 0, 0, 0}};
    }
    QTreeWidgetItem* node(const char* id) const
    {
        for (QTreeWidgetItemIterator it(w->TreeView1); *it; ++it)
            if ((*it)->text(0).startsWith(U(id) + QLatin1Char('_')))
                return *it;
        return nullptr;
    }
    // Press, let the events run as they do while the button is down, release.
    void click(const char* id)
    {
        QTreeWidgetItem* item = node(id);
        ASSERT_NE(item, nullptr);
        const QPoint at = w->TreeView1->visualItemRect(item).center();
        QWidget* vp = w->TreeView1->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, at);
        settle();
        underMouseWhilePressed = w->TreeView1->itemAt(at) == item;
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        settle();
    }
    QTreeWidgetItem* selected() const
    {
        const QList<QTreeWidgetItem*> s = w->TreeView1->selectedItems();
        return s.size() == 1 ? s.front() : nullptr;
    }
    bool underMouseWhilePressed = false;
};

TEST_F(TreeClicks, TheClickedNodeIsSelectedWhateverBranchCloses)
{
    TwqeditForm& f = openActive();
    ASSERT_TRUE(node("01")->isExpanded());
    // With 01 open, one click on 04 below it.
    click("04");
    EXPECT_TRUE(underMouseWhilePressed);
    EXPECT_EQ(selected(), node("04"));
    EXPECT_EQ(f.SelectedDeptId(), QStringLiteral("04"));
    EXPECT_EQ(f.wq->recordCount(), 1);
    EXPECT_FALSE(node("01")->isExpanded()); // the branch selected before closed, afterwards
    // With 01 and 02 open, a click on 0201.
    node("01")->setExpanded(true);
    node("02")->setExpanded(true);
    click("0102");
    EXPECT_EQ(selected(), node("0102"));
    node("02")->setExpanded(true);
    click("0201");
    EXPECT_TRUE(underMouseWhilePressed);
    EXPECT_EQ(selected(), node("0201"));
    EXPECT_EQ(f.SelectedDeptId(), QStringLiteral("0201"));
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex("name")).toString(), U("周建"));
}

TEST_F(TreeClicks, ARefusedMoveBringsTheHighlightBackToTheRowsShown)
{
    TwqeditForm& f = openActive();
    goTo(0, "F02");
    type(QStringLiteral("5"));
    key(Qt::Key_Return);
    settle();
    ASSERT_TRUE(f.hasPendingChanges());
    click("04");
    EXPECT_EQ(shownCount(wqtext::kSaveFirst), 1);
    EXPECT_EQ(selected(), node("01"));
    EXPECT_EQ(f.TreeView1->currentItem(), node("01"));
    EXPECT_EQ(f.SelectedDeptId(), QStringLiteral("01"));
    EXPECT_EQ(amount(0, "f02"), 5);
    // Never without a selected node: the selection cleared comes back.
    f.TreeView1->clearSelection();
    f.TreeView1->setCurrentItem(nullptr);
    settle();
    EXPECT_EQ(selected(), node("01"));
}

// The column-set list, the payroll menu and the two switches from the keyboard.
TEST_F(EditPath, OptionsBarItemsOpenFromTheKeyboard)
{
    TwqeditForm& f = openActive();
    QWidget* menuButton = f.dxBarSubItem1->parentWidget();
    for (QWidget* item : {static_cast<QWidget*>(f.dxBarListItem1), menuButton}) {
        ASSERT_TRUE(item->focusPolicy() & Qt::TabFocus);
        item->setFocus();
        QMenu* menu = item == menuButton ? f.dxBarSubItem1 : qobject_cast<QToolButton*>(item)->menu();
        ASSERT_NE(menu, nullptr);
        bool dropped = false;
        QTimer::singleShot(50, menu, [&] {
            dropped = menu->isVisible();
            menu->hide();
        });
        QTest::keyClick(item, Qt::Key_Down);
        settle();
        EXPECT_TRUE(dropped);
    }
    f.dxBarButton7->setFocus();
    QTest::keyClick(f.dxBarButton7, Qt::Key_Return);
    EXPECT_TRUE(f.ZeroVisible);
    f.dxBarButton6->setFocus();
    QTest::keyClick(f.dxBarButton6, Qt::Key_Space);
    EXPECT_TRUE(f.enterGoesRight());
}

} // namespace
