// The workspace in a real X window under a window manager, driven by real
// input: xdotool moves the pointer, clicks and types through the X server, as
// the clerk's mouse and keyboard do. Message boxes are answered by the scripted
// application object from inside their own modal loop. Each scenario checks the
// database afterwards through a connection of its own.
#include "E2eFixture.h"
#include "E2eHost.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Server.h"
#include "TestHost.h"
#include "wqEditFrm.h"
#include "wqEditTexts.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class RealWindow : public e2e::DemoCompanyTest {
protected:
    void SetUp() override
    {
        e2e::DemoCompanyTest::SetUp();
        if (stopped())
            return;
    }
    void TearDown() override
    {
        if (w) {
            w->hide();
            w.reset();
        }
        host.reset();
        server.reset();
    }
    TwqeditForm& open(bool fullAccess = true, const QString& scope = QString())
    {
        server = payserver::openConnection(url, fullAccess, scope);
        host = std::make_unique<TestHostRecord>();
        if (!fullAccess)
            host->restrictTo(scope);
        host->attach(&app, server.get());
        w = std::make_unique<TwqeditForm>(&app, host->ctx);
        w->create();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get(), 10000));
        QTest::qWait(100); // the manager's frame and the first paint
        return *w;
    }
    QTreeWidgetItem* node(const char* id) const
    {
        for (QTreeWidgetItemIterator it(w->TreeView1); *it; ++it)
            if ((*it)->text(0).startsWith(U(id) + QLatin1Char('_')))
                return *it;
        return nullptr;
    }
    void clickNode(const char* id)
    {
        QTreeWidgetItem* item = node(id);
        ASSERT_NE(item, nullptr) << id;
        w->TreeView1->scrollToItem(item);
        e2e::click(w->TreeView1->viewport(), w->TreeView1->visualItemRect(item).center());
    }
    QModelIndex cell(int row, const char* field) const
    {
        return w->DBGridEh1->columnsModel()->index(row, w->DBGridEh1->columnOfField(QString::fromLatin1(field)));
    }
    void clickCell(int row, const char* field)
    {
        const QModelIndex i = cell(row, field);
        ASSERT_TRUE(i.isValid()) << field;
        static_cast<QAbstractItemView*>(w->DBGridEh1)->scrollTo(i);
        QTest::qWait(20);
        e2e::click(w->DBGridEh1->viewport(), w->DBGridEh1->visualRect(i).center());
    }
    static QVariant value(const pay::DataPacket& p, int row, const char* field)
    {
        const int f = p.fieldIndex(QString::fromLatin1(field));
        return f < 0 || row >= p.rowCount() ? QVariant() : p.columns[size_t(f)].value(row);
    }
    static int rowOfBh(const pay::DataPacket& p, const QString& bh)
    {
        for (int r = 0; r < p.rowCount(); ++r)
            if (value(p, r, "bh").toString() == bh)
                return r;
        return -1;
    }

    std::unique_ptr<pay::ServerConnection> server;
    std::unique_ptr<TestHostRecord> host;
    std::unique_ptr<TwqeditForm> w;
};

// The clerk's round: a department picked by mouse with another branch open,
// amounts typed (one refused, one with a thousands separator), F5, another
// period, a batch command from the menu, 关闭.
TEST_F(RealWindow, ClerksRoundByMouseAndKeyboard)
{
    TwqeditForm& f = open();
    const QDate today = QDate::currentDate();
    node("02")->setExpanded(true);
    QTest::qWait(50);
    // With 01 and 02 open, a click on 0201: the clicked node is the selected one.
    clickNode("0201");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.SelectedDeptId() == QStringLiteral("0201"); }, 10000));
    QTest::qWait(100);
    ASSERT_EQ(f.TreeView1->selectedItems().size(), 1);
    EXPECT_EQ(f.TreeView1->selectedItems().front(), node("0201"));
    EXPECT_TRUE(f.wq->commandText().endsWith(QStringLiteral("deptid like '0201%'")));
    // With 02 open, one click on 04 further down.
    clickNode("04");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.SelectedDeptId() == QStringLiteral("04"); }, 10000));
    QTest::qWait(100);
    ASSERT_EQ(f.TreeView1->selectedItems().size(), 1);
    EXPECT_EQ(f.TreeView1->selectedItems().front(), node("04"));
    clickNode("0201");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.SelectedDeptId() == QStringLiteral("0201"); }, 10000));
    ASSERT_GT(f.wq->recordCount(), 1);

    // A deduction amount of the first row: "abc" is refused, "1,200" is 1200.
    const QString field = f.DBGridEh1->column(2).field;
    const QByteArray fieldName = field.toLatin1();
    const QString bh = f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("bh"))).toString();
    const double before = f.wq->valueAt(0, f.wq->fieldIndex(field)).toDouble();
    clickCell(0, fieldName.constData());
    e2e::type(QStringLiteral("abc"));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(waitShown(U("\"abc\"不是有效的数值")));
    QTest::qWait(100);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex(field)).toDouble(), before);
    clickCell(0, fieldName.constData());
    e2e::type(QStringLiteral("1,200"));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.wq->valueAt(0, f.wq->fieldIndex(field)).toDouble() == 1200; }, 10000));
    EXPECT_TRUE(f.ActSave->isEnabled());
    e2e::key(QStringLiteral("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ActSave->isEnabled(); }, 10000));
    {
        const pay::DataPacket p = stored(QStringLiteral("0201"), today.year(), today.month());
        const int r = rowOfBh(p, bh);
        ASSERT_GE(r, 0);
        EXPECT_EQ(value(p, r, fieldName.constData()).toDouble(), 1200);
    }

    // The month before, typed into the month box.
    const QDate prev = today.addMonths(-1);
    e2e::click(f.monthEdit, f.monthEdit->rect().center());
    e2e::key(QStringLiteral("ctrl+a"));
    e2e::type(QString::number(prev.month()));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.month() == prev.month(); }, 10000));
    if (prev.year() != today.year()) {
        e2e::click(f.yearEdit, f.yearEdit->rect().center());
        e2e::key(QStringLiteral("ctrl+a"));
        e2e::type(QString::number(prev.year()));
        e2e::key(QStringLiteral("Return"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.year() == prev.year(); }, 10000));
    }
    EXPECT_TRUE(f.wq->commandText().contains(QStringLiteral("datepart(mm,ndate)=%1 ").arg(prev.month())));
    ASSERT_GT(f.wq->recordCount(), 0);

    // 编号整理 from the menu 工资数据操作, confirmed.
    app.clearShown();
    app.queueAnswer(pay::Answer::Yes);
    QWidget* menuButton = f.dxBarSubItem1->parentWidget(); // the bar item that drops the menu
    ASSERT_NE(menuButton, nullptr);
    // The menu runs its own loop from the press: its entry is clicked from there.
    bool dropped = false;
    QObject::connect(f.dxBarSubItem1, &QMenu::aboutToShow, f.dxBarSubItem1, [&] {
        dropped = true;
        QTimer::singleShot(200, f.dxBarSubItem1, [&] {
            e2e::clickDetached(f.dxBarSubItem1, f.dxBarSubItem1->actionGeometry(f.dxBarButton4).center());
        });
    }, Qt::SingleShotConnection);
    e2e::click(menuButton, menuButton->rect().center());
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.shown().isEmpty(); }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(app.shown().front().text, U("本次操作将重新排列职员的工资表编号,是否继续?"));
    {
        const pay::DataPacket p = stored(QStringLiteral("0201"), prev.year(), prev.month());
        QStringList bhs;
        for (int r = 0; r < p.rowCount(); ++r)
            bhs << value(p, r, "bh").toString();
        QStringList sorted = bhs;
        sorted.sort();
        EXPECT_EQ(bhs, sorted);
        EXPECT_EQ(f.wq->recordCount(), p.rowCount());
    }

    // 关闭 by mouse: nothing is pending, the window closes.
    QWidget* close = f.BtnClose;
    ASSERT_NE(close, nullptr);
    e2e::click(close, close->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 10000));
}

// A restricted clerk: the scope refusal opens no editor and loses nothing; a
// refused department change brings the highlight back to the rows shown.
TEST_F(RealWindow, RefusalsKeepTheWindowTheRowsAndTheHighlight)
{
    TwqeditForm& f = open(false, QStringLiteral("02"));
    const QDate today = QDate::currentDate();
    ASSERT_EQ(f.SelectedDeptId(), QStringLiteral("01"));
    const QString field = f.DBGridEh1->column(2).field;
    const QByteArray fieldName = field.toLatin1();
    const double before = f.wq->valueAt(0, f.wq->fieldIndex(field)).toDouble();
    clickCell(0, fieldName.constData());
    e2e::type(QStringLiteral("5"));
    ASSERT_TRUE(waitShown(U(wqtext::kNoScope)));
    QTest::qWait(100);
    EXPECT_FALSE(f.DBGridEh1->isEditing());
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex(field)).toDouble(), before);
    EXPECT_TRUE(f.isVisible());

    // In 02 the clerk types, then clicks 03 before saving.
    clickNode("02");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.SelectedDeptId() == QStringLiteral("02"); }, 10000));
    ASSERT_GT(f.wq->recordCount(), 0);
    const QString bh = f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("bh"))).toString();
    clickCell(0, fieldName.constData());
    e2e::type(QStringLiteral("77"));
    app.clearShown();
    clickNode("03");
    ASSERT_TRUE(waitShown(U(wqtext::kSaveFirst)));
    QTest::qWait(150);
    EXPECT_EQ(f.SelectedDeptId(), QStringLiteral("02"));
    ASSERT_EQ(f.TreeView1->selectedItems().size(), 1);
    EXPECT_EQ(f.TreeView1->selectedItems().front(), node("02"));
    EXPECT_EQ(f.wq->valueAt(0, f.wq->fieldIndex(field)).toDouble(), 77); // the typed value kept
    e2e::key(QStringLiteral("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ActSave->isEnabled(); }, 10000));
    const pay::DataPacket p = stored(QStringLiteral("02"), today.year(), today.month());
    const int r = rowOfBh(p, bh);
    ASSERT_GE(r, 0);
    EXPECT_EQ(value(p, r, fieldName.constData()).toDouble(), 77);
}

} // namespace
