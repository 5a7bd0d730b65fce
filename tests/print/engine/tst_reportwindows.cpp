// The preview and the designer through their real widgets, with dialogs
// answered by the scripted application object.
#include "Application.h"
#include "ReportDesigner.h"
#include "ReportFixture.h"
#include "ReportPageSetup.h"
#include "ReportPreview.h"
#include "ReportTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace payreport;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From here on dialogs and questions are answered from the queues the tests fill, so an
        // answer must be queued before the action that needs it.
        app.setScripted(true);
        fillRows(set, 200); // 47 + 51 + 51 + 51 = 200: four pages, the summary on a fifth
        report.registerDataSet(&set);
        report.setMainDataSet(set.userName());
        report.setVariable(U(" vType"), QString());
        report.addVariable(U("vType"), U("Customer"), U("'演示公司'"));
        report.addVariable(U("vType"), U("TITLE"), U("'工资表'"));
        report.pages() << sheetPage();
    }
    static void waitUntil(const std::function<bool()>& done)
    {
        // Gives up after 500 rounds of about 10 ms at most, some 5 seconds, and does not fail by
        // itself; the caller's next expectation has to notice that the condition never came true.
        for (int i = 0; i < 500 && !done(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The order of declaration matters: members are destroyed from last to first, so report goes
    // before the data set whose address it was given, and app outlives both.
    pay::Application app{U("主程序")};
    MemoryDataSet set{QStringLiteral("frxDBDataset1"), {QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01")}};
    Report report;
    QTemporaryDir dir;
};

TEST_F(Windows, PreviewShowsTheFirstPageAtOnceAndTheRestAsTheyAreReady)
{
    ReportPreview p(report, &app);
    p.show();
    p.prepare();
    // No event is processed between prepare() and these checks, so the total is already known
    // while a single page is laid out.
    EXPECT_EQ(p.totalPages(), 5);
    EXPECT_EQ(p.pageCount(), 1);
    EXPECT_TRUE(p.preparing());
    EXPECT_EQ(p.pageLabel->text(), U(text::kPreparing).arg(1).arg(5));
    waitUntil([&] { return !p.preparing(); });
    EXPECT_EQ(p.pageCount(), 5);
    EXPECT_EQ(p.pageLabel->text(), U("第 1 页 / 共 5 页"));
    // Preparing again clears the previous result instead of adding to it.
    p.prepare();
    waitUntil([&] { return !p.preparing(); });
    EXPECT_EQ(p.pageCount(), 5);
}

TEST_F(Windows, PreviewNavigatorAndZoom)
{
    ReportPreview p(report, &app);
    p.show();
    p.prepare();
    EXPECT_FALSE(p.actPrior->isEnabled());
    p.actNext->trigger();
    EXPECT_EQ(p.currentPage(), 2);
    p.actLast->trigger();
    EXPECT_EQ(p.currentPage(), 5); // laid out on demand, before the timer got there
    EXPECT_FALSE(p.actNext->isEnabled());
    EXPECT_EQ(p.pageEdit->value(), 5);
    p.pageEdit->setValue(3);
    EXPECT_EQ(p.currentPage(), 3);
    // The key press is meant for an active window, so the test waits until the platform has made
    // it one.
    p.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
    QTest::keyClick(&p, Qt::Key_PageDown);
    EXPECT_EQ(p.currentPage(), 4);
    p.actFirst->trigger();
    EXPECT_EQ(p.currentPage(), 1);

    const int w100 = p.view->width();
    p.setZoom(2);
    // The test counts 20 pixels of the width as fixed and the rest as page: a view of 820 pixels
    // at 100 % has to become 20 + 2 * 800 = 1620, give or take 2.
    EXPECT_NEAR(p.view->width() - 20, 2 * (w100 - 20), 2);
    p.zoomBox->setCurrentIndex(p.zoomBox->findData(-1.0));
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test emits it.
    emit p.zoomBox->activated(p.zoomBox->currentIndex());
    EXPECT_LE(p.view->width(), p.scroll->viewport()->width());
}

TEST_F(Windows, PreviewFindGoesFromMatchToMatchAndSaysWhenThereIsNone)
{
    ReportPreview p(report, &app);
    p.show();
    p.prepare();
    // Page 1 holds 47 rows, so the 48th is the first on page 2.
    p.findEdit->setText(U("职员48"));
    p.actFind->trigger();
    EXPECT_EQ(p.currentPage(), 2);
    p.findEdit->setText(U("第"));
    p.actFind->trigger();
    const int first = p.currentPage();
    p.actFind->trigger();
    // Each hit is a page footer, and the search wraps: from page 2 it goes to 3, from page 5 to 5
    // % 5 + 1 = 1.
    EXPECT_EQ(p.currentPage(), first % 5 + 1); // one footer a page
    EXPECT_TRUE(app.shown().isEmpty());
    p.findEdit->setText(U("没有的文字"));
    p.actFind->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, U("未找到 \"没有的文字\""));
    EXPECT_EQ(app.shown()[0].caption, U("提示"));
}

TEST_F(Windows, PreviewPageSetupLaysTheReportOutAgain)
{
    ReportPreview p(report, &app);
    p.show();
    p.prepare();
    // The handler is queued first because the trigger below does not return until the dialog is
    // closed.
    app.queueModal([](QDialog* d) {
        auto* setup = qobject_cast<ReportPageSetup*>(d);
        ASSERT_TRUE(setup);
        setup->orientationBox->setCurrentIndex(1);
        setup->topEdit->setValue(20);
        d->accept();
    });
    p.actPageSetup->trigger();
    p.finishPreparation();
    EXPECT_DOUBLE_EQ(p.prepared().pages[0].width, 297);
    EXPECT_EQ(report.pages()[0].orientation, Orientation::Landscape);
    // 180 mm printable: (180-10-20-10)/5 = 28 rows on page 1, then (180-10-10)/5 = 32.
    EXPECT_EQ(p.totalPages(), 7);
}

TEST_F(Windows, PreviewExportsAndPrintsThroughTheirDialogs)
{
    ReportPreview p(report, &app);
    p.show();
    p.prepare();
    const QString pdf = dir.filePath(QStringLiteral("export.pdf"));
    app.queueModal([&](QDialog* d) {
        auto* files = qobject_cast<QFileDialog*>(d);
        ASSERT_TRUE(files);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        files->selectFile(pdf);
        // QFileDialog::accept() is protected; through the base class the call is allowed and still
        // reaches the override.
        static_cast<QDialog*>(files)->accept();
    });
    p.actExport->trigger();
    // prepare() lays out page 1 alone, so the footer of page 5 shows that the export completes the
    // layout first.
    EXPECT_TRUE(pdfText(pdf).contains(U("第5页 共5页")));

    // Print pages 2 to 3 on a printer that writes a file.
    const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
    app.queueModal([&](QDialog* d) {
        auto* dialog = qobject_cast<QPrintDialog*>(d);
        ASSERT_TRUE(dialog);
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(printed);
        dialog->printer()->setPrintRange(QPrinter::PageRange);
        dialog->printer()->setFromTo(2, 3);
        d->done(QDialog::Accepted); // accept() would take the settings back from the dialog's fields
    });
    p.actPrint->trigger();
    const QString text = pdfText(printed);
    EXPECT_TRUE(text.contains(U("第2页 共5页"))) << text.toStdString();
    EXPECT_TRUE(text.contains(U("第3页 共5页")));
    EXPECT_FALSE(text.contains(U("第1页 共5页")));
    EXPECT_FALSE(text.contains(U("第4页 共5页")));
}

TEST_F(Windows, DesignerEditsBandsObjectsAndProperties)
{
    // With the summary gone, one band kind is free to add; this comes before the designer is built
    // on the report.
    report.pages()[0].bands.removeLast(); // no summary
    ReportDesigner d(report, &app);
    d.show();
    EXPECT_EQ(d.bandList->count(), 4);
    // A kind already present cannot be added twice.
    for (QAction* a : d.addBandMenu->actions())
        EXPECT_EQ(a->isEnabled(), a->text() == bandKindCaption(BandKind::ReportSummary)) << a->text().toStdString();
    d.addBand(BandKind::ReportSummary);
    EXPECT_EQ(d.page().bands.last().kind, BandKind::ReportSummary);
    // A selection is a band index and an object index; -1 means the band itself.
    EXPECT_EQ(d.selection(), (DesignSelection{4, -1}));
    // A second title is ignored: the count stays at 5 and the summary stays selected, so the new
    // text lands in band 4.
    d.addBand(BandKind::ReportTitle);
    EXPECT_EQ(d.page().bands.size(), 5);

    // A new text object, edited through the property widgets.
    d.actAddText->trigger();
    ASSERT_EQ(d.page().bands[4].objects.size(), 1);
    d.propText->setPlainText(U("合计"));
    d.propHAlign->setCurrentIndex(2);
    d.propFormat->setCurrentText(QStringLiteral("0.00"));
    d.propBold->setChecked(true);
    d.propWidth->setValue(42.5);
    const TextObject& o = d.page().bands[4].objects[0];
    EXPECT_EQ(o.font, (FontSpec{QStringLiteral("Arial"), 13, true, false})); // the designer's default font, made bold here
    EXPECT_EQ(o.text, U("合计"));
    EXPECT_EQ(o.hAlign, HAlign::Right);
    EXPECT_EQ(o.displayFormat, QStringLiteral("0.00"));
    EXPECT_TRUE(o.font.bold);
    EXPECT_DOUBLE_EQ(o.rect.width(), 42.5);
    EXPECT_TRUE(d.modified());

    // Fields and variables are inserted from their lists.
    QListWidgetItem* field = d.fieldList->findItems(QStringLiteral("frxDBDataset1.\"f01\""), Qt::MatchExactly).value(0);
    // value(0) gives a null pointer when the list has no match, so the emit below must not run
    // without this check.
    ASSERT_TRUE(field);
    emit d.fieldList->itemDoubleClicked(field);
    EXPECT_EQ(d.page().bands[4].objects[0].text, U("合计[frxDBDataset1.\"f01\"]"));
    // Top-level items are the categories, here vType, with their variables below them; Customer
    // was added first.
    QTreeWidgetItem* customer = d.variableTree->topLevelItem(0)->child(0);
    ASSERT_EQ(customer->text(0), U("Customer"));
    emit d.variableTree->itemDoubleClicked(customer, 0);
    EXPECT_TRUE(d.page().bands[4].objects[0].text.endsWith(U("[Customer]")));

    // Resize by the handle at the bottom-right corner.
    const QRect r = d.canvas->objectRect(4, 0);
    QTest::mousePress(d.canvas, Qt::LeftButton, {}, r.bottomRight());
    const QPoint to = r.bottomRight() + QPoint(qRound(10 * DesignCanvas::kPxPerMm), 0);
    // During a drag Qt reports a move with no changed button but the left one held; the canvas
    // gets exactly that here.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), d.canvas->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(d.canvas, &move);
    QTest::mouseRelease(d.canvas, Qt::LeftButton, {}, to);
    // 42.5 mm plus the 10 mm drag; the tolerance covers rounding to whole pixels.
    EXPECT_NEAR(d.page().bands[4].objects[0].rect.width(), 52.5, 0.5);
    EXPECT_NEAR(d.propWidth->value(), 52.5, 0.5);

    // Arrows nudge, with Shift they resize.
    const QRectF before = d.page().bands[4].objects[0].rect;
    d.canvas->setFocus();
    QTest::keyClick(d.canvas, Qt::Key_Right);
    QTest::keyClick(d.canvas, Qt::Key_Down);
    QTest::keyClick(d.canvas, Qt::Key_Left, Qt::ShiftModifier);
    const QRectF after = d.page().bands[4].objects[0].rect;
    // The left edge moves by 0.5 for Right alone: Shift+Left takes 0.5 mm off the width and leaves
    // the position as it is.
    EXPECT_DOUBLE_EQ(after.left(), before.left() + 0.5);
    EXPECT_DOUBLE_EQ(after.top(), before.top() + 0.5);
    EXPECT_DOUBLE_EQ(after.width(), before.width() - 0.5);
    EXPECT_DOUBLE_EQ(d.propLeft->value(), after.left());

    d.actRemoveObject->trigger();
    EXPECT_TRUE(d.page().bands[4].objects.isEmpty());
    d.select({0, -1});
    d.actRemoveBand->trigger();
    EXPECT_EQ(d.page().bands.size(), 4);
    // The title was band 0, so its removal moves the later bands down by one index and the page
    // header becomes the first.
    EXPECT_EQ(d.page().bands[0].kind, BandKind::PageHeader);

    // The band's own properties.
    d.select({1, -1});
    d.propBandHeight->setValue(7);
    EXPECT_DOUBLE_EQ(d.page().bands[1].height, 7);
}

TEST_F(Windows, DesignerSavesToItsFileOrAsksForOneAndAsksBeforeLosingChanges)
{
    Report empty;
    ReportDesigner d(empty, &app);
    d.show();
    // The test sets up no band for this text: the designer gives the empty report a page and a
    // band, which the reload below finds at index 0.
    d.addText(U("标题"));
    // No file name yet: save asks for one.
    const QString file = dir.filePath(QStringLiteral("new.fr3"));
    app.queueModal([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_TRUE(files);
        files->selectFile(file);
        static_cast<QDialog*>(files)->accept();
    });
    d.actSave->trigger();
    EXPECT_EQ(empty.fileName(), file);
    EXPECT_FALSE(d.modified());
    Report back;
    ASSERT_TRUE(back.loadFromFile(file));
    EXPECT_EQ(back.pages()[0].bands[0].objects[0].text, U("标题"));

    // A later save writes to the same file without asking.
    d.propText->setPlainText(U("新标题"));
    d.actSave->trigger();
    EXPECT_EQ(app.pendingModals(), 0);
    back.loadFromFile(file);
    EXPECT_EQ(back.pages()[0].bands[0].objects[0].text, U("新标题"));

    // Closing with unsaved changes asks; Cancel keeps the designer open, No closes without saving.
    d.propText->setPlainText(U("未保存"));
    // Each of the two closes asks its own question, so each gets its own queued answer.
    app.queueAnswer(pay::Answer::Cancel);
    d.actClose->trigger();
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, U(text::kSaveChanges));
    EXPECT_EQ(app.shown()[0].buttons, pay::Buttons::YesNoCancel);
    app.queueAnswer(pay::Answer::No);
    d.actClose->trigger();
    EXPECT_FALSE(d.isVisible());
    back.loadFromFile(file);
    // The file still holds the text of the last save, not the one dropped by No.
    EXPECT_EQ(back.pages()[0].bands[0].objects[0].text, U("新标题"));
}

TEST_F(Windows, DesignerClosesWithoutAQuestionWhenNothingChanged)
{
    ReportDesigner d(report, &app);
    d.show();
    d.actClose->trigger();
    EXPECT_FALSE(d.isVisible());
    // An untouched designer counts as unmodified; opening it must not itself mark the report
    // changed.
    EXPECT_TRUE(app.shown().isEmpty());
}

} // namespace
