// The structure editor, the formula recompute and the payroll sheet's print in
// a real X window under a window manager, driven by real input (xdotool). Each
// scenario checks the database or the written file afterwards.
#include "E2eFixture.h"
#include "E2eHost.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "ReportPreview.h"
#include "Server.h"
#include "TestHost.h"
#include "wqEditFrm.h"
#include "wqEditTexts.h"
#include "wqSet1Frm.h"
#include "wqSet1Texts.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class RealWindowTools : public e2e::DemoCompanyTest {
protected:
    void SetUp() override
    {
        e2e::DemoCompanyTest::SetUp();
        if (stopped())
            return;
        server = payserver::openConnection(url);
        host = std::make_unique<TestHostRecord>(U("演示公司"), U("李会计"));
        hostctx::SetField(host->ctx.BaseDir, hostctx::kBaseDirCapacity, dir.path() + QLatin1Char('/'));
        hostctx::SetField(host->ctx.SubDir, hostctx::kSubDirCapacity, QStringLiteral("rep/"));
        hostctx::SetField(host->ctx.ModuleCaption, hostctx::kModuleCaptionCapacity, U("工资结构设置"));
        host->attach(&app, server.get());
    }
    void TearDown() override
    {
        if (w) {
            w->hide();
            w.reset();
        }
        if (s) {
            s->hide();
            s.reset();
        }
        host.reset();
        server.reset();
    }

    TwqeditForm& openWorkspace()
    {
        w = std::make_unique<TwqeditForm>(&app, host->ctx);
        w->create();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get(), 5000));
        QTest::qWait(100);
        return *w;
    }
    TkhlxForm& openStructure()
    {
        s = std::make_unique<TkhlxForm>(&app, host->ctx);
        s->create();
        s->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(s.get(), 5000));
        QTest::qWait(100);
        return *s;
    }

    // A cell of a grid clicked by mouse, scrolled into view first.
    static void clickCell(pay::DataGrid* grid, int row, const char* field)
    {
        const QModelIndex i = grid->model()->index(row, grid->columnOfField(QString::fromLatin1(field)));
        ASSERT_TRUE(i.isValid()) << field;
        static_cast<QAbstractItemView*>(grid)->scrollTo(i);
        QTest::qWait(20);
        e2e::click(grid->viewport(), grid->visualRect(i).center());
    }
    static int rowOf(const pay::ClientRowSet& set, const char* field, const QString& v)
    {
        const int f = set.fieldIndex(QString::fromLatin1(field));
        for (int r = 0; r < set.recordCount(); ++r)
            if (set.valueAt(r, f).toString() == v)
                return r;
        return -1;
    }
    // An entry of a drop-down menu clicked by mouse: the menu runs its own loop
    // from the press, so its entry is clicked from there.
    static bool pickFromMenu(QWidget* button, QMenu* menu, QAction* entry)
    {
        bool dropped = false;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [&dropped, menu, entry] {
            dropped = true;
            QTimer::singleShot(200, menu, [menu, entry] { e2e::clickDetached(menu, menu->actionGeometry(entry).center()); });
        }, Qt::SingleShotConnection);
        e2e::click(button, button->rect().center());
        return dropped;
    }
    // "显示全部" from the column-set list, by mouse.
    bool showAllColumns(TwqeditForm& f)
    {
        pay::CheckListItem* list = f.dxBarListItem1;
        return pickFromMenu(list, list->menu(), list->entry(0)) &&
               QTest::qWaitFor([&] { return f.DBGridEh1->columnOfField(QStringLiteral("F01")) >= 0; }, 3000);
    }
    bool shownContaining(const QString& caption, const QString& part) const
    {
        for (const pay::ShownMessage& m : app.shown())
            if (m.caption == caption && m.text.contains(part))
                return true;
        return false;
    }

    // A fresh read through a connection of its own.
    pay::DataPacket read(const QString& provider, const QString& sql) const
    {
        auto reader = payserver::openConnection(url);
        return reader->open(provider, sql);
    }
    pay::DataPacket storedMonth(const QString& dept) const
    {
        const QDate t = QDate::currentDate();
        return read(QStringLiteral("PvWq"), QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2 "
                                                           "and deptid like '%3%'")
                                                .arg(t.year())
                                                .arg(t.month())
                                                .arg(dept));
    }
    pay::DataPacket storedStructure() const
    {
        return read(QString::fromLatin1(wqset1::kProvider), QString::fromLatin1(wqset1::kCommandText));
    }
    static QVariant value(const pay::DataPacket& p, int row, const char* field)
    {
        const int f = p.fieldIndex(QString::fromLatin1(field));
        return f < 0 || row >= p.rowCount() ? QVariant() : p.columns[size_t(f)].value(row);
    }
    static int rowOf(const pay::DataPacket& p, const char* field, const QString& v)
    {
        for (int r = 0; r < p.rowCount(); ++r)
            if (value(p, r, field).toString() == v)
                return r;
        return -1;
    }
    // F29 made a formula column by a structure row of the server's own, as
    // another workstation's editor would leave it.
    void makeFormulaColumn(const char* fname, const char* formula)
    {
        pay::ClientRowSet set;
        set.setRemoteServer(server.get());
        set.setProviderName(QString::fromLatin1(wqset1::kProvider));
        set.setCommandText(QString::fromLatin1(wqset1::kCommandText));
        set.open();
        const int r = rowOf(set, "fname", QString::fromLatin1(fname));
        ASSERT_GE(r, 0);
        set.setRecNo(r);
        set.edit();
        set.setValue(QStringLiteral("readonly"), true);
        set.setValue(QStringLiteral("expressions"), QString::fromLatin1(formula));
        set.post();
        ASSERT_EQ(set.applyUpdates(0), 0);
    }

    std::unique_ptr<pay::ServerConnection> server;
    std::unique_ptr<TestHostRecord> host;
    std::unique_ptr<TwqeditForm> w;
    std::unique_ptr<TkhlxForm> s;
};

// The clerk makes 备用一 a formula column in 工资结构: a broken formula on 备用二
// is refused under "出错" and nothing is sent; mended, both are saved. The
// workspace opened afterwards computes the new column as an amount is typed,
// and stores it.
TEST_F(RealWindowTools, StructureEditSavedThenComputedInTheWorkspace)
{
    TkhlxForm& e = openStructure();
    pay::ClientRowSet& set = *e.rowSet();
    const int f29 = rowOf(set, "fname", QStringLiteral("F29"));
    const int f30 = rowOf(set, "fname", QStringLiteral("F30"));
    ASSERT_GE(f29, 0);
    ASSERT_GE(f30, 0);
    clickCell(e.grid(), f29, "readonly");
    clickCell(e.grid(), f29, "expressions");
    e2e::type(QStringLiteral("[F01]*0.1"));
    e2e::key(QStringLiteral("Return"));
    clickCell(e.grid(), f30, "readonly");
    clickCell(e.grid(), f30, "expressions");
    e2e::type(QStringLiteral("[F01]*(2"));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return set.valueAt(f30, set.fieldIndex(QStringLiteral("expressions"))).toString() ==
                                             QStringLiteral("[F01]*(2"); }, 3000));
    EXPECT_TRUE(set.valueAt(f29, set.fieldIndex(QStringLiteral("readonly"))).toBool());

    e2e::click(e.saveButton(), e.saveButton()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownContaining(U(wqset1::kReconcileCaption), QStringLiteral("F30")); }, 3000));
    {
        const pay::DataPacket p = storedStructure();
        EXPECT_EQ(value(p, rowOf(p, "fname", QStringLiteral("F29")), "expressions").toString(), QString()) << "nothing is sent";
    }

    clickCell(e.grid(), f30, "expressions");
    e2e::type(QStringLiteral("[F29]+1"));
    e2e::key(QStringLiteral("Return"));
    app.clearShown();
    e2e::click(e.saveButton(), e.saveButton()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return set.changeCount() == 0; }, 3000));
    EXPECT_TRUE(app.shown().isEmpty());
    {
        const pay::DataPacket p = storedStructure();
        const int r29 = rowOf(p, "fname", QStringLiteral("F29"));
        const int r30 = rowOf(p, "fname", QStringLiteral("F30"));
        EXPECT_EQ(value(p, r29, "expressions").toString(), QStringLiteral("[F01]*0.1"));
        EXPECT_TRUE(value(p, r29, "readonly").toBool());
        EXPECT_EQ(value(p, r30, "expressions").toString(), QStringLiteral("[F29]+1"));
    }
    // Nothing is pending: 退出 closes without a question.
    e2e::click(e.exitButton(), e.exitButton()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !e.isVisible(); }, 3000));
    EXPECT_TRUE(app.shown().isEmpty());

    TwqeditForm& f = openWorkspace();
    ASSERT_TRUE(showAllColumns(f));
    ASSERT_GT(f.wq->recordCount(), 0);
    const QString bh = f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("bh"))).toString();
    clickCell(f.DBGridEh1, 0, "F01");
    e2e::type(QStringLiteral("5432"));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("F01"))).toDouble() == 5432; }, 3000));
    EXPECT_DOUBLE_EQ(f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("F29"))).toDouble(), 543.2);
    EXPECT_DOUBLE_EQ(f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("F30"))).toDouble(), 544.2);
    e2e::key(QStringLiteral("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ActSave->isEnabled(); }, 3000));
    const pay::DataPacket p = storedMonth(f.SelectedDeptId());
    const int r = rowOf(p, "bh", bh);
    ASSERT_GE(r, 0);
    EXPECT_DOUBLE_EQ(value(p, r, "F01").toDouble(), 5432);
    EXPECT_DOUBLE_EQ(value(p, r, "F29").toDouble(), 543.2);
    EXPECT_DOUBLE_EQ(value(p, r, "F30").toDouble(), 544.2);
    EXPECT_NEAR(value(p, r, "F26").toDouble(), value(p, r, "F24").toDouble() - value(p, r, "F25").toDouble(), 0.005);
}

// A formula given to a column after the month was stored: "重新计算公式列" from
// the menu, confirmed, fills it on every row of the department, in the
// database and in the grid.
TEST_F(RealWindowTools, RecomputeFromTheMenuFillsANewFormulaColumn)
{
    makeFormulaColumn("F29", "[F01]*0.1");
    TwqeditForm& f = openWorkspace();
    const QString dept = f.SelectedDeptId();
    ASSERT_FALSE(dept.isEmpty());
    ASSERT_GT(f.wq->recordCount(), 1);
    int unset = 0;
    {
        const pay::DataPacket p = storedMonth(dept);
        for (int r = 0; r < p.rowCount(); ++r)
            unset += std::abs(value(p, r, "F29").toDouble() - value(p, r, "F01").toDouble() * 0.1) > 0.005;
    }
    ASSERT_GT(unset, 0) << "the stored month predates the formula";

    app.clearShown();
    app.queueAnswer(pay::Answer::Yes);
    ASSERT_TRUE(pickFromMenu(f.dxBarSubItem1->parentWidget(), f.dxBarSubItem1, f.dxBarButton9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.shown().isEmpty(); }, 3000));
    EXPECT_TRUE(app.shown().front().text.contains(U("公式列")));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const pay::DataPacket q = storedMonth(dept);
        for (int r = 0; r < q.rowCount(); ++r)
            if (std::abs(value(q, r, "F29").toDouble() - value(q, r, "F01").toDouble() * 0.1) > 0.005)
                return false;
        return q.rowCount() > 0;
    }, 3000));
    const pay::DataPacket q = storedMonth(dept);
    ASSERT_EQ(f.wq->recordCount(), q.rowCount());
    for (int r = 0; r < f.wq->recordCount(); ++r) {
        const QString bh = f.wq->valueAt(r, f.wq->fieldIndex(QStringLiteral("bh"))).toString();
        const int s = rowOf(q, "bh", bh);
        ASSERT_GE(s, 0) << bh.toStdString();
        EXPECT_NEAR(f.wq->valueAt(r, f.wq->fieldIndex(QStringLiteral("F29"))).toDouble(), value(q, s, "F29").toDouble(), 0.005)
            << bh.toStdString();
        EXPECT_NEAR(value(q, s, "F26").toDouble(), value(q, s, "F24").toDouble() - value(q, s, "F25").toDouble(), 0.005);
    }
    EXPECT_FALSE(f.ActSave->isEnabled()) << "the recompute leaves nothing pending";
}

// F7 with no template yet: the default sheet is created on the clerk's yes, the
// preview shows it, and 导出 PDF with a typed file name writes a PDF whose
// text holds the title, a typed and saved amount and the sheet's total.
TEST_F(RealWindowTools, PrintToPreviewAndExportPdf)
{
    TwqeditForm& f = openWorkspace();
    ASSERT_TRUE(showAllColumns(f));
    ASSERT_GT(f.wq->recordCount(), 0);
    clickCell(f.DBGridEh1, 0, "F01");
    e2e::type(QStringLiteral("7654.3"));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("F01"))).toDouble() == 7654.3; }, 3000));
    e2e::key(QStringLiteral("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ActSave->isEnabled(); }, 3000));

    const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
    int pages = 0;
    bool previewShown = false, filesShown = false;
    app.clearShown();
    app.queueAnswer(pay::Answer::Yes); // create the default template
    app.queueModal([&](QDialog* d) {
        auto* preview = qobject_cast<payreport::ReportPreview*>(d);
        ASSERT_TRUE(preview);
        previewShown = true;
        ASSERT_TRUE(QTest::qWaitForWindowActive(preview, 5000));
        QTest::qWait(100);
        pages = preview->totalPages();
        QWidget* exportButton = preview->bar->widgetForAction(preview->actExport);
        ASSERT_NE(exportButton, nullptr);
        e2e::click(exportButton, exportButton->rect().center()); // the file dialog runs inside this click
        QTest::qWait(100);
        e2e::key(QStringLiteral("Escape"));
    });
    app.queueModal([&](QDialog* d) {
        ASSERT_TRUE(qobject_cast<QFileDialog*>(d));
        filesShown = true;
        ASSERT_TRUE(QTest::qWaitForWindowActive(d, 5000));
        QTest::qWait(100);
        e2e::type(pdf);
        e2e::key(QStringLiteral("Return"));
        EXPECT_TRUE(QTest::qWaitFor([d] { return !d->isVisible(); }, 3000));
    });
    e2e::key(QStringLiteral("F7"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewShown && app.pendingModals() == 0 && app.modalDepth() == 0; }, 10000));
    EXPECT_TRUE(filesShown);
    EXPECT_GE(pages, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("rep/工资表.fr3"))));
    ASSERT_TRUE(QFile::exists(pdf));

    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    const pay::DataPacket rows = storedMonth(f.SelectedDeptId());
    double sum = 0;
    for (int r = 0; r < rows.rowCount(); ++r)
        sum += value(rows, r, "F01").toDouble();
    QLocale c(QLocale::C);
    c.setNumberOptions(QLocale::DefaultNumberOptions); // with the thousands separator
    const QString total = c.toString(sum, 'f', 2);
    for (const QString& t : {U("演示公司工资表"), U("基本工资"), U("7,654.30"), total,
                             value(rows, 0, "name").toString()})
        EXPECT_TRUE(text.contains(t)) << t.toStdString() << "\n" << text.left(2000).toStdString();
}

} // namespace
