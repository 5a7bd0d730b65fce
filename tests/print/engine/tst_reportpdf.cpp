// PDF export: the pages come out with their Chinese text readable by an
// independent reader (pdftotext), fonts embedded, one PDF page per page.
#include "ReportFixture.h"
#include "ReportLayout.h"
#include "ReportRender.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace payreport;

namespace {

TEST(ReportPdf, TwoPagesWithChineseTextAndSums)
{
    MemoryDataSet set(QStringLiteral("frxDBDataset1"), {QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01")});
    fillRows(set, 60);
    Report r;
    r.registerDataSet(&set);
    r.setVariable(QStringLiteral("Customer"), QStringLiteral("'演示公司'"));
    r.setVariable(QStringLiteral("TITLE"), QStringLiteral("'工资表'"));
    r.pages() << sheetPage();
    const PreparedReport out = prepareReport(r);
    ASSERT_EQ(out.pages.size(), 2);

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
    exportPdf(out, pdf, QStringLiteral("工资表"));
    const QString all = pdfText(pdf);
    EXPECT_TRUE(all.contains(QStringLiteral("演示公司工资表"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("基本工资")));
    EXPECT_TRUE(all.contains(QStringLiteral("职员60")));
    EXPECT_TRUE(all.contains(QStringLiteral("第2页 共2页")));
    // 60 * 100 + (1 + ... + 60) / 100 = 6,018.30
    EXPECT_TRUE(all.contains(QStringLiteral("6,018.30")));
    EXPECT_TRUE(all.contains(QStringLiteral("合计60人")));
    // Page by page: row 47 ends page 1, row 48 starts page 2.
    const QString page2 = pdfText(pdf, {QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2")});
    EXPECT_TRUE(page2.contains(QStringLiteral("职员48")));
    EXPECT_FALSE(page2.contains(QStringLiteral("职员47 ")));
    EXPECT_FALSE(page2.contains(QStringLiteral("演示公司工资表")));
    EXPECT_TRUE(page2.contains(QStringLiteral("姓名")));
}

TEST(ReportPdf, UnwritableFileIsReported)
{
    Report r;
    EXPECT_THROW(exportPdf(prepareReport(r), QStringLiteral("/nonexistent/folder/x.pdf")), ReportError);
}

TEST(ReportPdf, PageRendersInk)
{
    MemoryDataSet set(QStringLiteral("frxDBDataset1"), {QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01")});
    fillRows(set, 3);
    Report r;
    r.registerDataSet(&set);
    r.setVariable(QStringLiteral("Customer"), QStringLiteral("'演示公司'"));
    r.setVariable(QStringLiteral("TITLE"), QStringLiteral("'工资表'"));
    r.pages() << sheetPage();
    const PreparedReport out = prepareReport(r);
    QImage img(210, 297, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    renderPage(p, out.pages[0], 1.0);
    p.end();
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 200);
}

} // namespace
