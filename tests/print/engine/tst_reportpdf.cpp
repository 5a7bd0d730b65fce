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

// Runs the whole path from rows to file. Sixty rows split into 47 and 13, so the file covers a
// page break, a footer on each page and the summary on the last.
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

    // Removes the folder with the PDF when it goes out of scope, so it has to outlive the reads
    // below.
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
    // The title band prints on the first page only, while the column headings repeat.
    EXPECT_FALSE(page2.contains(QStringLiteral("演示公司工资表")));
    EXPECT_TRUE(page2.contains(QStringLiteral("姓名")));
}

struct FontCase {
    const char* name;
    const char* family;
    // With wrap the text gets a box 30 mm wide and 30 mm high, narrow enough to need several
    // lines; without it the box is 150 by 10 mm.
    bool bold, italic, wrap;
};

// Our writer embeds TrueType faces (and fakes bold and italic where the family
// has none); a font of another kind goes through Qt's writer. Either way the
// text reads back, Chinese characters from the CJK fallback included.
const FontCase kFonts[] = {
    {"songti", "宋体", false, false, false},
    {"songti_bold_italic", "宋体", true, true, false},
    {"latin_font_with_chinese", "DejaVu Sans", false, false, false},
    {"wrapped", "宋体", false, false, true},
    {"opentype_cff_via_qt", "Noto Sans CJK SC", true, false, false},
};

class PdfFonts : public ::testing::TestWithParam<FontCase> {};

// Checks each font twice over: the text must come back through one reader, and a second one must
// list the fonts in the file as embedded and mapped to Unicode.
TEST_P(PdfFonts, TextReadsBackAndFontsAreEmbedded)
{
    const FontCase& c = GetParam();
    Report r;
    PageSpec p;
    Band title{BandKind::ReportTitle, QStringLiteral("t"), 40, {}, {}};
    // Mixes Latin and Chinese so that a Latin family needs a second font. Brackets and backslash
    // are the characters that have to be escaped in a PDF string literal.
    TextObject o = textObject(0, 0, c.wrap ? 30 : 150, c.wrap ? 30 : 10, QStringLiteral("Total 合计 (a+b)\\ 12,345.67"));
    o.font.family = QString::fromUtf8(c.family);
    o.font.bold = c.bold;
    o.font.italic = c.italic;
    o.wordWrap = c.wrap;
    title.objects << o;
    p.bands << title;
    r.pages() << p;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("f.pdf"));
    exportPdf(prepareReport(r), pdf);
    QString text = pdfText(pdf);
    // Line breaks and blanks depend on wrapping and on how the reader spaces the glyphs, so both
    // are dropped and the expected text is written without them.
    text.remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
    EXPECT_TRUE(text.contains(QStringLiteral("Total合计(a+b)\\12,345.67"))) << text.toStdString();
    QProcess fonts;
    fonts.start(QStringLiteral("pdffonts"), {pdf});
    ASSERT_TRUE(fonts.waitForFinished(20000));
    const QStringList lines = QString::fromUtf8(fonts.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // pdffonts prints two heading lines before the first font. Fewer than three lines would mean
    // that no font was listed and the loop below checked nothing.
    ASSERT_GE(lines.size(), 3);
    for (int i = 2; i < lines.size(); ++i) {
        // Counted from the right, because the type column can hold blanks, as in "CID TrueType".
        // The object ID takes the last two columns, so uni is third from the end, sub fourth and
        // emb fifth.
        const QStringList cols = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts); // ... emb sub uni object ID
        ASSERT_GE(cols.size(), 5);
        EXPECT_EQ(cols[cols.size() - 5], QStringLiteral("yes")) << "embedded: " << lines[i].toStdString();
        EXPECT_EQ(cols[cols.size() - 3], QStringLiteral("yes")) << "text mapping: " << lines[i].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfFonts, ::testing::ValuesIn(kFonts), [](const auto& info) { return std::string(info.param.name); });

// The empty report prepares without error into one blank page, so the exception comes from writing
// to a folder that does not exist.
TEST(ReportPdf, UnwritableFileIsReported)
{
    Report r;
    EXPECT_THROW(exportPdf(prepareReport(r), QStringLiteral("/nonexistent/folder/x.pdf")), ReportError);
}

// Draws on an image instead of a PDF, to show that a prepared page leaves visible marks. It says
// nothing about where they are.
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
    // One pixel per millimetre of A4 portrait, matching the scale of 1.0 passed to renderPage.
    QImage img(210, 297, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    renderPage(p, out.pages[0], 1.0);
    // Painting has to be finished before the image's pixels are read.
    p.end();
    int dark = 0;
    // Each pixel darker than mid-grey adds one. The frames that textObject switches on count as
    // well as the letters, so the number is a low bar out of 62370 pixels, not a measure of the
    // text.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 200);
}

} // namespace
