// The print and design commands in the real window: template path, variables
// on every run, the default template, unsaved edits on the sheet, and a
// layout saved in the designer used by the next print.
#include "workspace/WorkspaceFixture.h"

#include "ReportDesigner.h"
#include "ReportExpr.h"
#include "ReportPreview.h"
#include "wqPrint.h"
#include "wqPrintComponents.h"
#include "wqPrintTexts.h"

#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace wqtest;
using namespace payreport;

namespace {

struct PathCase {
    const char* name;
    QString baseDir, subDir, expected;
};

// The three parts are joined as they stand: no separator is put in and none is changed, so each
// folder field has to end with its own.
TEST(TemplatePath, BaseDirThenSubDirThenTheFileName)
{
    const QString file = U("工资表.fr3");
    const PathCase cases[] = {
        {"windows", QStringLiteral("D:\\pay\\"), QStringLiteral("rep\\"), QStringLiteral("D:\\pay\\rep\\") + file},
        {"posix", QStringLiteral("/srv/pay/"), QStringLiteral("report/"), QStringLiteral("/srv/pay/report/") + file},
        {"no_subdir", QStringLiteral("/srv/pay/"), QString(), QStringLiteral("/srv/pay/") + file},
        {"full_fields", QString(72, u'b'), QString(48, u's'), QString(72, u'b') + QString(48, u's') + file},
    };
    for (const PathCase& c : cases) {
        TestHostRecord host;
        hostctx::SetField(host.ctx.BaseDir, hostctx::kBaseDirCapacity, c.baseDir);
        hostctx::SetField(host.ctx.SubDir, hostctx::kSubDirCapacity, c.subDir);
        EXPECT_EQ(TemplateFileName(host.ctx), c.expected) << c.name;
    }
}

struct NameCase {
    const char* name;
    QString company, user;
    QString customer, username; // the variables' values
};

TEST(ReportVariablesOfTheHost, NamesQuotedWithQuotesDoubledAndNeverCut)
{
    const QString company100 = QString(50, QChar(0x516C)); // 50 Chinese characters: 100 bytes in GBK
    const QString user30 = QString(29, u'u') + u'\'';       // 30 bytes, the last a quote
    // Inside the enclosing quotes each quote is doubled. The 30-byte user ends in a quote, so its
    // value closes with three: two for the name's own quote and one for the end of the string, 1 +
    // 29 + 3 = 33 characters in all.
    const NameCase cases[] = {
        {"plain", U("演示公司"), U("张三"), U("'演示公司'"), U("'张三'")},
        {"quote_in_user", U("演示公司"), U("O'Neil"), U("'演示公司'"), U("'O''Neil'")},
        {"quote_in_company", U("李'记'"), U("x"), U("'李''记'''"), U("'x'")},
        {"company_100_bytes", company100, U("x"), U("'") + company100 + U("'"), U("'x'")},
        {"user_30_bytes_ending_in_quote", U("c"), user30, U("'c'"), U("'") + QString(29, u'u') + U("'''")},
    };
    for (const NameCase& c : cases) {
        TestHostRecord host(c.company, c.user);
        Report r;
        SetReportVariables(r, host.ctx);
        EXPECT_EQ(r.variableExpression(U("Customer")), c.customer) << c.name;
        EXPECT_EQ(r.variableExpression(U("username")), c.username) << c.name;
        EXPECT_EQ(r.variableExpression(U("TITLE")), U("'工资表'")) << c.name;
        // Each value reads back as the one name it was.
        ExprScope scope;
        // c.username was compared with the variable's expression above, so evaluating it tests the
        // stored value: 'O''Neil' gives O'Neil. A plain string refers to no data, so an empty
        // scope and context are enough.
        EXPECT_EQ(evalExpr(compileExpr(c.username, scope), ExprContext()).toString(), c.user) << c.name;
        EXPECT_EQ(evalExpr(compileExpr(c.customer, scope), ExprContext()).toString(), c.company) << c.name;
    }
}

// Gives each test its own template folder name below a temporary directory and drives the preview
// through a queued dialog handler.
class PrintTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Both folders end in a slash, since TemplateFileName() adds none.
        hostctx::SetField(ctx.BaseDir, hostctx::kBaseDirCapacity, dir.path() + QLatin1Char('/'));
        hostctx::SetField(ctx.SubDir, hostctx::kSubDirCapacity, QStringLiteral("report/"));
    }
    QString templateFile() const { return TemplateFileName(ctx); }

    // Runs print; the driver looks at the preview while it is shown.
    // `direct`: the handler itself, as while edits keep the button disabled.
    void print(const std::function<void(ReportPreview&)>& look, bool direct = false)
    {
        // Queued before the command, which returns only when the preview is closed. The handler
        // completes the layout first, so look sees every page, and then closes the preview itself.
        app.queueModal([look](QDialog* d) {
            auto* preview = qobject_cast<ReportPreview*>(d);
            ASSERT_TRUE(preview);
            preview->finishPreparation();
            look(*preview);
            d->reject();
        });
        // A disabled action ignores trigger(), so with edits pending the handler has to be called
        // directly.
        if (direct)
            app.guard([this] { w->ActPrintExecute(); });
        else
            w->ActPrint->trigger();
        QApplication::processEvents();
    }
    static QStringList texts(const ReportPreview& p)
    {
        QStringList t;
        for (const PreparedPage& page : p.prepared().pages)
            for (const PreparedItem& i : page.items)
                t << i.text;
        return t;
    }

    QTemporaryDir dir;
};

TEST_F(PrintTest, ButtonsWorkAndTheDesignButtonStaysHiddenUntilRevealed)
{
    open();
    EXPECT_TRUE(w->ActPrint->isEnabled());
    EXPECT_EQ(w->ActPrint->shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_FALSE(w->ActSettle->isVisible());
    EXPECT_EQ(w->ActSettle->shortcut(), QKeySequence(Qt::Key_F10));
    w->Panel4DblClick();
    EXPECT_TRUE(w->ActSettle->isVisible());
    EXPECT_TRUE(w->ActSettle->isEnabled());
}

TEST_F(PrintTest, F7AndF10OpenThePreviewAndTheDesignerWhileNothingIsPending)
{
    // With the template in place neither command asks whether to create one, so no answer is
    // queued.
    CreateDefaultTemplate(templateFile(), {});
    TwqeditForm& f = open();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QStringList seen;
    app.queueModal([&](QDialog* d) {
        seen << d->metaObject()->className();
        d->reject();
    });
    QTest::keyClick(&f, Qt::Key_F7);
    // A hidden action's shortcut does not fire, so the design action must be revealed before F10.
    f.Panel4DblClick();
    f.activateWindow(); // back from the preview
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    app.queueModal([&](QDialog* d) {
        seen << d->metaObject()->className();
        d->reject();
    });
    QTest::keyClick(&f, Qt::Key_F10);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("payreport::ReportPreview"), QStringLiteral("payreport::ReportDesigner")}));
    // A typed amount puts the window in edit state: no print until it is saved or undone.
    ASSERT_TRUE(typeInto(0, QStringLiteral("f02"), 1.0));
    EXPECT_FALSE(f.ActPrint->isEnabled());
    EXPECT_FALSE(f.ActSettle->isEnabled());
}

TEST_F(PrintTest, MissingTemplateCreatedOnRequestWithCaptionsRowsAndSums)
{
    open();
    ASSERT_TRUE(selectNode(QStringLiteral("01")));
    app.queueAnswer(pay::Answer::Yes);
    QStringList shown;
    print([&](ReportPreview& p) { shown = texts(p); });
    EXPECT_TRUE(messageShown(QString::fromUtf8(wqprint::kCreateTemplate).arg(QDir::toNativeSeparators(templateFile())).toUtf8().constData(),
                             "提示"));
    EXPECT_TRUE(QFile::exists(templateFile()));
    // Title, captions, staff, head count, amounts and footer are looked up in one flat list, so
    // this proves presence, not place on the page.
    for (const char* t : {"测试公司工资表", "编号", "姓名", "应发工资", "养老保险", "所得税", "李四", "张三", "张丽", "合计", "3人",
                          "15,000.00", "1,200.00", "1,234.50", "第1页 共1页", "制表人: 张三"})
        EXPECT_TRUE(shown.contains(U(t))) << t;
    EXPECT_FALSE(shown.contains(U("王五"))); // another department
}

TEST_F(PrintTest, MissingTemplateDeclinedShowsAnEmptyReportAndWritesNothing)
{
    open();
    app.queueAnswer(pay::Answer::No);
    // Starts at a value no report has, so the 1 below proves that the handler ran and the empty
    // text list is a real result.
    int pages = -1;
    QStringList shown;
    print([&](ReportPreview& p) {
        pages = p.totalPages();
        shown = texts(p);
    });
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_FALSE(QFile::exists(templateFile()));
}

TEST_F(PrintTest, VariablesSetOnEveryRunAfterTheTemplatesOwn)
{
    // A template saved with older values of the three variables.
    CreateDefaultTemplate(templateFile(), {});
    Report saved;
    saved.loadFromFile(templateFile());
    saved.setVariable(U(" vType"), QString());
    saved.addVariable(U("vType"), U("Customer"), U("'旧公司'"));
    saved.saveToFile(templateFile());

    open();
    // The second run catches state carried over from the first: variables that pile up would make
    // the list longer.
    for (int run = 0; run < 2; ++run) {
        QStringList shown;
        print([&](ReportPreview& p) { shown = texts(p); });
        EXPECT_TRUE(shown.contains(U("测试公司工资表"))) << run;
        QStringList names;
        for (const Variable& v : w->frxComponents().frxReport1.variables())
            names << v.name;
        // Customer stands twice, once from the template and once from the run, yet the printed
        // title shows the host's company.
        EXPECT_EQ(names, (QStringList{U(" vType"), U("Customer"), U("Customer"), U("TITLE"), U("username")})) << run;
    }
}

TEST_F(PrintTest, EditsNotYetSavedAppearInBhOrder)
{
    // Added before the window opens, so it is loaded with the other rows. Its bh sorts last as
    // text, since '1' comes after '0'.
    server.rows.push_back({"0101", "10", U("赵六"), QDate::currentDate(), {1, 0, 0, 0, 0}});
    open();
    ASSERT_TRUE(selectNode(QStringLiteral("0101")));
    CreateDefaultTemplate(templateFile(), {{"F02", U("养老保险"), U("扣除项"), 10}});
    ASSERT_TRUE(typeInto(0, QStringLiteral("f02"), 7777.5)); // the window opens on the deduction columns
    QStringList names;
    QStringList shown;
    // Called with direct set, since the typed amount has disabled the print action.
    print([&](ReportPreview& p) {
        shown = texts(p);
        // Items printed from Data2 carry the names, so this picks one text a row, in the order of
        // the prepared page.
        for (const PreparedItem& i : p.prepared().pages[0].items)
            if (i.style->name == u"Data2")
                names << i.text;
    }, true);
    EXPECT_TRUE(shown.contains(U("7,777.50")));
    EXPECT_EQ(names, (QStringList{U("李四"), U("张三"), U("赵六")})); // "001" < "002" < "10"
    // The typed amount is printed from the window's own data; printing must not save it to the
    // server.
    EXPECT_EQ(server.applyCalls, 0);
}

TEST_F(PrintTest, DesignSaveThenPrintUsesTheNewLayout)
{
    open();
    CreateDefaultTemplate(templateFile(), {{"F01", U("应发工资"), U("发放项"), 10}});
    w->Panel4DblClick();
    // The designer: drag the name column of the data band 20 mm to the right and save.
    app.queueModal([](QDialog* d) {
        auto* designer = qobject_cast<ReportDesigner*>(d);
        ASSERT_TRUE(designer);
        int band = -1;
        for (int b = 0; b < designer->page().bands.size(); ++b)
            if (designer->page().bands[b].kind == BandKind::MasterData)
                band = b;
        ASSERT_GE(band, 0);
        const QRect r = designer->canvas->objectRect(band, 1);
        // The drag starts at the centre, away from the handle at the bottom-right corner, so it
        // moves the column instead of resizing it.
        const QPoint from = r.center();
        const QPoint to = from + QPoint(qRound(20 * DesignCanvas::kPxPerMm), 0);
        QTest::mousePress(designer->canvas, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), designer->canvas->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(designer->canvas, &move);
        QTest::mouseRelease(designer->canvas, Qt::LeftButton, {}, to);
        EXPECT_TRUE(designer->modified());
        EXPECT_EQ(designer->selection(), (DesignSelection{band, 1}));
        // The template came from a file, so saving needs no file dialog and none is queued.
        EXPECT_TRUE(designer->ActSaveExecute());
        d->reject();
    });
    w->ActSettle->trigger();
    QApplication::processEvents();
    Report back;
    ASSERT_TRUE(back.loadFromFile(templateFile()));
    double left = -1;
    for (const Band& b : back.pages()[0].bands)
        if (b.kind == BandKind::MasterData)
            left = b.objects[1].rect.left();
    // The column starts at 48 pixels of 1/96 inch, 48 * 25.4 / 96 = 12.7 mm, so the drag puts it
    // at about 32.7 mm.
    EXPECT_NEAR(left, 48 * 25.4 / 96 + 20, 0.5);

    double printedLeft = -1;
    print([&](ReportPreview& p) {
        for (const PreparedItem& i : p.prepared().pages[0].items)
            if (i.style->name == u"Data2")
                printedLeft = i.rect.left();
    });
    // Object positions count from the margin, prepared ones from the edge of the sheet: about 10 +
    // 32.7 = 42.7 mm.
    EXPECT_NEAR(printedLeft, 10 + left, 0.01); // the page's 10 mm margin
}

TEST_F(PrintTest, DesignWithoutTemplateStartsEmptyWithNoFileName)
{
    open();
    app.queueAnswer(pay::Answer::No);
    // Not empty at first, so an empty name afterwards shows that the handler ran and read it.
    QString fileName = U("x");
    int bands = -1;
    app.queueModal([&](QDialog* d) {
        auto* designer = qobject_cast<ReportDesigner*>(d);
        ASSERT_TRUE(designer);
        fileName = designer->report().fileName();
        bands = designer->page().bands.size();
        d->reject();
    });
    // The handler is called directly because the design action has not been revealed in this test.
    w->ActSettleExecute();
    EXPECT_TRUE(fileName.isEmpty());
    EXPECT_EQ(bands, 0);
}

TEST_F(PrintTest, ExportFromThePreviewWritesAPdfWithChineseText)
{
    open();
    // With an empty id 王五 is on the sheet, whom the print of department 01 leaves out.
    ASSERT_TRUE(selectNode(QString()));
    CreateDefaultTemplate(templateFile(), {{"F01", U("应发工资"), U("发放项"), 10}});
    const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
    app.queueModal([&](QDialog* d) {
        auto* preview = qobject_cast<ReportPreview*>(d);
        ASSERT_TRUE(preview);
        preview->actExport->trigger();
        d->reject();
    });
    // The second handler is for the file dialog that the first one opens from inside the preview,
    // so the handlers are queued in the order the dialogs appear. The reject() above runs only
    // after the export has returned.
    app.queueModal([&](QDialog* d) {
        auto* files = qobject_cast<QFileDialog*>(d);
        ASSERT_TRUE(files);
        files->selectFile(pdf);
        static_cast<QDialog*>(files)->accept();
    });
    w->ActPrint->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess p;
    // Needs the pdftotext program on the search path; the - sends the text to standard output,
    // where the test reads it.
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* t : {"测试公司工资表", "应发工资", "王五", "18,000.00"})
        EXPECT_TRUE(text.contains(U(t))) << t << "\n" << text.toStdString();
}

} // namespace
