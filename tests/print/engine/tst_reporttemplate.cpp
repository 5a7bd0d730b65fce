// The template file: round trip of every property, a missing file, wrong files.
#include "ReportExpr.h"
#include "ReportFixture.h"
#include "ReportLayout.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

using namespace payreport;

namespace {

TEST(ReportTemplate, SaveAndLoadKeepEverything)
{
    Report r;
    PageSpec p = sheetPage();
    p.orientation = Orientation::Landscape;
    p.paperSize = 8;
    p.paperWidth = 297;
    p.paperHeight = 420;
    p.leftMargin = 12.5;
    // o refers into p, so its edits must come before p is copied into the report's page list; a
    // later change would not reach the saved report.
    TextObject& o = p.bands[1].objects[1];
    o.font = FontSpec{QStringLiteral("黑体"), 16, true, true};
    o.hAlign = HAlign::Right;
    o.vAlign = VAlign::Bottom;
    o.wordWrap = true;
    o.frame = false;
    // These characters have a meaning of their own in XML markup, so the text comes back whole
    // only if the writer escapes them.
    o.text = QStringLiteral("两行\n<文本> & \"引号\" 'x'");
    r.pages() << p << Report::defaultPage();
    r.setVariable(QStringLiteral(" vType"), QString());
    r.addVariable(QStringLiteral("vType"), QStringLiteral("Customer"), quotedString(QStringLiteral("O'Neil & 子")));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("工资表.fr3"));
    r.saveToFile(file);
    EXPECT_EQ(r.fileName(), file);

    Report back;
    EXPECT_TRUE(back.loadFromFile(file));
    EXPECT_EQ(back.fileName(), file);
    EXPECT_EQ(back.pages(), r.pages());
    EXPECT_EQ(back.variables(), r.variables());
    // Saved again, the text is the same byte for byte.
    EXPECT_EQ(back.toXml(), r.toXml());
}

TEST(ReportTemplate, MissingFileLeavesAnEmptyReportAndNoError)
{
    Report r;
    // Page, variable and file name are filled first, so that finding them empty later shows the
    // failed load cleared them.
    r.pages() << sheetPage();
    r.setVariable(QStringLiteral("x"), QStringLiteral("1"));
    r.setFileName(QStringLiteral("/old/name.fr3"));
    // Starts as true, so the false below can only come from the call's own result.
    bool loaded = true;
    EXPECT_NO_THROW(loaded = r.loadFromFile(QStringLiteral("/nonexistent/folder/工资表.fr3")));
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(r.variables().isEmpty());
    EXPECT_TRUE(r.fileName().isEmpty());
}

struct BadFile {
    // Becomes part of the test name through the lambda at the end, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    const char* content;
};

// Only not_xml and truncated break XML syntax. The other four are well-formed, so they are refused
// only if the loader itself checks root name, band kind, number format and nesting.
const BadFile kBadFiles[] = {
    {"not_xml", "this is no template"},
    {"other_root", "<?xml version=\"1.0\"?><Something/>"},
    {"band_kind", "<PayReport><Page><Band kind=\"Nonsense\"/></Page></PayReport>"},
    {"number", "<PayReport><Page paperWidth=\"wide\"/></PayReport>"},
    {"text_outside_band", "<PayReport><Page><Text/></Page></PayReport>"},
    {"truncated", "<PayReport><Page><Band kind=\"MasterData\">"},
};

class BadTemplate : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadTemplate, RaisesAReportError)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bad.fr3"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GetParam().content);
    // Closing flushes the buffered bytes, so the load reads the whole content.
    f.close();
    Report r;
    EXPECT_THROW(r.loadFromFile(file), ReportError);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTemplate, ::testing::ValuesIn(kBadFiles), [](const auto& info) { return std::string(info.param.name); });

// Damaged templates, as a disk or a careless edit leaves them: each one loads
// and prepares, or is refused with a ReportError; none brings the program down.
TEST(ReportTemplate, RandomlyDamagedTemplatesLoadOrAreRefused)
{
    MemoryDataSet set(QStringLiteral("frxDBDataset1"), {QStringLiteral("bh"), QStringLiteral("name"), QStringLiteral("f01")});
    fillRows(set, 30);
    Report good;
    good.pages() << sheetPage();
    good.setVariable(QStringLiteral("Customer"), QStringLiteral("'c'"));
    good.setVariable(QStringLiteral("TITLE"), QStringLiteral("'t'"));
    const QByteArray xml = good.toXml();
    // A fixed seed gives the same damaged texts on every run, so a failure can be repeated.
    std::mt19937 rng(17);
    const char alphabet[] = "<>/=\"' []()+-*.,0123456789abcSUMPage#&;\n";
    int refused = 0, loaded = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bad = xml;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const int at = int(rng() % bad.size());
            switch (rng() % 3) {
            case 0: bad[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            // Six edits take out at most 6 * 20 = 120 bytes, so bad.size(), the divisor above,
            // stays above zero for a template longer than that.
            case 1: bad.remove(at, 1 + int(rng() % 20)); break;
            default: bad.insert(at, QByteArray(1 + int(rng() % 3), alphabet[rng() % (sizeof alphabet - 1)])); break;
            }
        }
        Report r;
        r.registerDataSet(&set);
        try {
            r.fromXml(bad);
            // Counted as loaded only after preparation too: a template that parses but whose
            // expressions fail counts as refused. An exception of another type leaves the loop and
            // fails the test.
            const PreparedReport out = prepareReport(r);
            EXPECT_GE(out.pages.size(), 1);
            ++loaded;
        } catch (const ReportError&) {
            ++refused;
        }
    }
    // Both kinds occur, so the damage reached the parser and the expressions.
    EXPECT_GT(refused, 100);
    EXPECT_GT(loaded, 100);
}

TEST(ReportTemplate, SaveIntoAMissingFolderFailsAndKeepsTheName)
{
    Report r;
    r.setFileName(QStringLiteral("/a.fr3"));
    EXPECT_THROW(r.saveToFile(QStringLiteral("/nonexistent/folder/x.fr3")), ReportError);
    // A successful save takes over the new name; a failed one must leave the report tied to its
    // old file.
    EXPECT_EQ(r.fileName(), QStringLiteral("/a.fr3"));
}

} // namespace
