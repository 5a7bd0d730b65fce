// The exchange commands in a real X window under a window manager, driven by
// real input: a month exported by F8 to a DBF table (read back by dbfread), a
// column replaced from the edited DBF through the menu and saved with F5, the
// month exported again to a workbook (read back by xlrd), and the workbook and
// the table imported by F9 into two other months and saved: the stored months
// then hold the same texts and amounts.
// The dialogs are typed into from inside their own modal loops.
#include "E2eFixture.h"
#include "E2eHost.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Server.h"
#include "TestHost.h"
#include "wqEditFrm.h"

#include <QAction>
#include <QFile>
#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QJsonArray python(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python: " << p.readAllStandardError().constData();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

class ExchangeWindow : public e2e::DemoCompanyTest {
protected:
    void SetUp() override
    {
        e2e::DemoCompanyTest::SetUp();
        if (stopped())
            return;
        server = payserver::openConnection(url);
        host.attach(&app, server.get());
        hostctx::SetField(host.ctx.SubDir, hostctx::kSubDirCapacity, QStringLiteral("report/"));
        w = std::make_unique<TwqeditForm>(&app, host.ctx);
        w->create();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 5000));
        QTest::qWait(100);
    }
    void TearDown() override
    {
        if (w) {
            w->hide();
            w.reset();
        }
        server.reset();
    }
    void clickNode(const char* id)
    {
        for (QTreeWidgetItemIterator it(w->TreeView1); *it; ++it)
            if ((*it)->text(0).startsWith(U(id) + QLatin1Char('_'))) {
                w->TreeView1->scrollToItem(*it);
                e2e::click(w->TreeView1->viewport(), w->TreeView1->visualItemRect(*it).center());
                return;
            }
        ADD_FAILURE() << "no node " << id;
    }
    void clickCell(int row, const char* field)
    {
        const QModelIndex i =
            w->DBGridEh1->columnsModel()->index(row, w->DBGridEh1->columnOfField(QString::fromLatin1(field)));
        ASSERT_TRUE(i.isValid()) << field;
        static_cast<QAbstractItemView*>(w->DBGridEh1)->scrollTo(i);
        QTest::qWait(20);
        e2e::click(w->DBGridEh1->viewport(), w->DBGridEh1->visualRect(i).center());
    }
    // The next modal dialog is worked by these keys from inside its loop.
    void typeIntoNextDialog(std::function<void()> keys)
    {
        app.queueModal([keys](QDialog* d) {
            // The keys that follow tell whether the dialog came up in time.
            (void)QTest::qWaitForWindowActive(d, 3000);
            QTest::qWait(100);
            keys();
            // The keys end with the default button: wait for the loop to end.
            (void)QTest::qWaitFor([d] { return !d->isVisible(); }, 3000);
        });
    }

    // The month typed into the options bar, then F9 from `file` with the
    // department's old rows deleted first (Yes to the warning), then F5.
    void importIntoMonth(const QDate& month, const QString& file)
    {
        startImport(month, file);
        ASSERT_TRUE(waitShown(U("数据导入结束")));
        e2e::key(QStringLiteral("F5"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->ActSave->isEnabled(); }, 3000));
    }
    // importIntoMonth up to F9, which is left to run.
    void startImport(const QDate& month, const QString& file)
    {
        TwqeditForm& f = *w;
        f.yearEdit->setValue(month.year());
        e2e::click(f.monthEdit, f.monthEdit->rect().center());
        e2e::key(QStringLiteral("ctrl+a"));
        e2e::type(QString::number(month.month()));
        e2e::key(QStringLiteral("Return"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.month() == month.month() && f.year() == month.year(); }, 3000));
        app.clearShown();
        app.queueAnswer(pay::Answer::Yes);
        typeIntoNextDialog([&] {
            e2e::key(QStringLiteral("ctrl+a"));
            e2e::type(file);
            e2e::key(QStringLiteral("Tab"));
            e2e::key(QStringLiteral("Tab"));
            e2e::key(QStringLiteral("space")); // 同时删除原部门数据
            e2e::key(QStringLiteral("Return"));
        });
        e2e::key(QStringLiteral("F9"));
    }
    // F8 of the selected department's month to the workbook `xls`: the type
    // list to the workbook, back to the name, Enter.
    void exportWorkbook(const QString& xls)
    {
        app.clearShown();
        typeIntoNextDialog([&] {
            e2e::key(QStringLiteral("Tab"));
            e2e::key(QStringLiteral("Tab"));
            e2e::key(QStringLiteral("Down"));
            e2e::key(QStringLiteral("shift+Tab"));
            e2e::key(QStringLiteral("shift+Tab"));
            e2e::key(QStringLiteral("ctrl+a"));
            e2e::type(xls);
            e2e::key(QStringLiteral("Return"));
        });
        e2e::key(QStringLiteral("F8"));
        ASSERT_TRUE(waitShown(U("数据导出结束")));
    }
    // A message shown since the last clearShown() that holds all of `parts`.
    bool waitShownWith(const QStringList& parts, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const pay::ShownMessage& m : app.shown())
                    if (std::all_of(parts.begin(), parts.end(), [&](const QString& p) { return m.text.contains(p); }))
                        return true;
                return false;
            },
            ms);
    }
    // The stored month `to` holds the rows of `from` (texts and every amount,
    // row by row in bh order), each dated in its own month.
    void expectSameRows(const QDate& from, const QDate& to, const char* what)
    {
        SCOPED_TRACE(what);
        const pay::DataPacket a = stored(QStringLiteral("0102"), from.year(), from.month());
        const pay::DataPacket b = stored(QStringLiteral("0102"), to.year(), to.month());
        ASSERT_GT(a.rowCount(), 1);
        ASSERT_EQ(b.rowCount(), a.rowCount());
        QStringList fields{QStringLiteral("bh"), QStringLiteral("staid"), QStringLiteral("name")};
        for (int i = 1; i <= 30; ++i)
            fields << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        for (const QString& name : fields) {
            const int ca = a.fieldIndex(name), cb = b.fieldIndex(name);
            ASSERT_GE(ca, 0) << name.toStdString();
            ASSERT_GE(cb, 0) << name.toStdString();
            for (int r = 0; r < a.rowCount(); ++r)
                EXPECT_EQ(b.columns[size_t(cb)].value(r), a.columns[size_t(ca)].value(r))
                    << name.toStdString() << " row " << r;
        }
        const int nd = b.fieldIndex(QStringLiteral("ndate"));
        EXPECT_EQ(b.columns[size_t(nd)].value(0).toDateTime().date().month(), to.month());
    }

    std::unique_ptr<pay::ServerConnection> server;
    TestHostRecord host;
    std::unique_ptr<TwqeditForm> w;
};

TEST_F(ExchangeWindow, ExportReplaceImportAndSave)
{
    TwqeditForm& f = *w;
    const QDate today = QDate::currentDate();
    clickNode("0102");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.SelectedDeptId() == QStringLiteral("0102"); }, 3000));
    const int n = f.wq->recordCount();
    ASSERT_GT(n, 1);
    const QString dbf = dir.filePath(QStringLiteral("may.dbf"));
    const QString xls = dir.filePath(QStringLiteral("may.xls"));

    // F8: the name typed over the first one, Enter for 确定.
    typeIntoNextDialog([&] {
        e2e::key(QStringLiteral("ctrl+a"));
        e2e::type(dbf);
        e2e::key(QStringLiteral("Return"));
    });
    e2e::key(QStringLiteral("F8"));
    ASSERT_TRUE(waitShown(U("数据导出结束")));

    // Another program reads the table with the names intact; python3-dbf edits one amount in it.
    const QString firstName = f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("name"))).toString();
    const QJsonArray peer = python(QStringLiteral(R"(
import sys, json, dbfread, dbf
d = [r['NAME'] for r in dbfread.DBF(sys.argv[1])]
t = dbf.Table(sys.argv[1]); t.open(dbf.READ_WRITE)
with t[0] as r: r.f22 = 123.45
t.close()
print(json.dumps(d))
)"),
                                   {dbf});
    ASSERT_EQ(peer.size(), n);
    EXPECT_EQ(peer[0].toString(), firstName);

    // 从外部文件导入字段数据 from the menu with a cell of 其他扣款 (F22) selected.
    clickCell(0, "F22");
    typeIntoNextDialog([&] {
        e2e::key(QStringLiteral("ctrl+a"));
        e2e::type(dbf);
        e2e::key(QStringLiteral("Tab")); // the browse button
        e2e::key(QStringLiteral("Tab")); // the source link column: staid stays
        e2e::key(QStringLiteral("Tab"));
        e2e::type(QStringLiteral("f22"));
        e2e::key(QStringLiteral("Return")); // 替换
    });
    bool listed = false;
    app.queueModal([&](QDialog* d) { // the list of rows not found, closed with 退出
        (void)QTest::qWaitForWindowActive(d, 3000);
        listed = true;
        e2e::key(QStringLiteral("Escape"));
        (void)QTest::qWaitFor([d] { return !d->isVisible(); }, 3000);
    });
    QWidget* menuButton = f.dxBarSubItem1->parentWidget();
    ASSERT_NE(menuButton, nullptr);
    bool dropped = false;
    QObject::connect(f.dxBarSubItem1, &QMenu::aboutToShow, f.dxBarSubItem1, [&] {
        dropped = true;
        QTimer::singleShot(200, f.dxBarSubItem1, [&] {
            e2e::clickDetached(f.dxBarSubItem1, f.dxBarSubItem1->actionGeometry(f.dxBarButton3).center());
        });
    }, Qt::SingleShotConnection);
    e2e::click(menuButton, menuButton->rect().center());
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, 8000));
    QTest::qWait(200);
    EXPECT_DOUBLE_EQ(f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("f22"))).toDouble(), 123.45);
    e2e::key(QStringLiteral("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ActSave->isEnabled(); }, 3000));

    // F8 again, of the saved month, to the workbook.
    exportWorkbook(xls);
    const QJsonArray names = python(QStringLiteral(R"(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_name('数据库')
print(json.dumps([s.cell_value(r, 4) for r in range(1, s.nrows)]))
)"),
                                    {xls});
    ASSERT_EQ(names.size(), n);
    EXPECT_EQ(names[0].toString(), firstName);

    // The month before, then F9 from the workbook with the old rows deleted
    // first: it now holds this month's rows. Two months before, the same from
    // the DBF, which carries the replaced 其他扣款 too.
    const QDate prev = today.addMonths(-1);
    importIntoMonth(prev, xls);
    expectSameRows(today, prev, "imported from the workbook");
    const QDate prev2 = today.addMonths(-2);
    importIntoMonth(prev2, dbf);
    expectSameRows(today, prev2, "imported from the DBF table");
}

// A workbook another program cut short (a copy broken off at half its
// length): F9 from it into the month before is refused with the file named,
// after the Yes to deleting the old rows, and neither the grid nor the stored
// month changes; the whole workbook then imports into the same month.
TEST_F(ExchangeWindow, AWorkbookCutShortIsRefusedAndTheMonthKept)
{
    TwqeditForm& f = *w;
    clickNode("0102");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.SelectedDeptId() == QStringLiteral("0102"); }, 3000));
    const QString xls = dir.filePath(QStringLiteral("june.xls"));
    exportWorkbook(xls);
    QFile file(xls);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    ASSERT_TRUE(QFile::resize(xls, (whole.size() / 2) & ~qint64(511)));

    const QDate prev = QDate::currentDate().addMonths(-1);
    const int storedBefore = stored(QStringLiteral("0102"), prev.year(), prev.month()).rowCount();
    app.clearShown();
    startImport(prev, xls);
    ASSERT_TRUE(waitShownWith({xls, U("工作簿")}));
    EXPECT_FALSE(waitShown(U("数据导入结束"), 300));
    EXPECT_EQ(app.pendingAnswers(), 0); // the Yes was asked for before the file was read
    EXPECT_FALSE(f.ActSave->isEnabled());
    EXPECT_EQ(f.wq->recordCount(), storedBefore);
    EXPECT_EQ(stored(QStringLiteral("0102"), prev.year(), prev.month()).rowCount(), storedBefore);

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(whole);
    file.close();
    importIntoMonth(prev, xls);
    expectSameRows(QDate::currentDate(), prev, "imported from the whole workbook");
}

} // namespace
