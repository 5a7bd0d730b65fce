// The headless print as a firm's monthly script runs it: payhost --print-pdf
// writes the sheet of a department and month and exits; failures say why.
#include "ClientRowSet.h"
#include "NumberFormat.h"
#include "Server.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// code holds the exit code, or -2 after a failed wait and -3 after a crash, so a comparison with
// an expected exit code fails in both cases.
struct ProcessRun {
    int code = -1;
    QString out;
};

// Runs any program, here payhost and pdftotext, and returns both output channels as one text.
// Offscreen is a choice of the caller, while the desktop's own display variables are dropped
// either way.
ProcessRun run(const QString& program, const QStringList& args, bool offscreen)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    // Messages on the error channel land in out too, so a test need not know which channel the
    // host uses.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-2, QString::fromUtf8(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, QString::fromUtf8(p.readAll())};
}

// Gives each test its own folder with a database, a base directory for templates and room for the
// PDF files. The tests print through payhost() and read the result back through pdfText().
class PrintPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running on a folder that does not
        // exist.
        ASSERT_TRUE(dir.isValid());
        db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("pay.sqlite"));
        // Passed as --base-dir. A template placed in report/ below this folder is the one the host
        // prints with.
        base = dir.path() + QLatin1Char('/');
    }
    // payhost without any display: printing to a file needs none.
    ProcessRun payhost(QStringList args, bool offscreen = false)
    {
        // The common options come first and those of the test after them. --demo fills the
        // database, which stays in the folder after the run and can be opened by the test.
        args = QStringList{QStringLiteral("--db"), db, QStringLiteral("--demo"), QStringLiteral("--base-dir"), base} + args;
        return run(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("payhost")), args, offscreen);
    }
    // Extracts the text with the pdftotext tool, which must be on the path. The last argument "-"
    // sends the text to standard output, where run() collects it, and -layout keeps the words of a
    // row together. pages takes options such as -f 2 -l 2 to limit the range.
    static QString pdfText(const QString& pdf, const QStringList& pages = {})
    {
        return run(QStringLiteral("pdftotext"), pages + QStringList{QStringLiteral("-layout"), pdf, QStringLiteral("-")}, false).out;
    }
    // Removes the folder with the database, templates and sheets when the fixture goes.
    QTemporaryDir dir;
    QString db, base;
};

TEST_F(PrintPdf, TwoPageSheetOfADepartmentWithCaptionsNamesAndSums)
{
    // A file name outside ASCII, so the path must survive the command line and the writing of the
    // file.
    const QString pdf = dir.filePath(QStringLiteral("二月.pdf"));
    const ProcessRun r = payhost({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--dept"), QStringLiteral("02")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("80 rows, 2 pages"))) << r.out.toStdString();

    // What the sheet must show, read from the database on our own.
    auto server = payserver::openConnection(db);
    pay::ClientRowSet wq;
    // The row set gets a bare pointer. It is declared after the connection and is therefore
    // destroyed before it.
    wq.setRemoteServer(server.get());
    wq.setProviderName(QStringLiteral("PvWq"));
    // No --period was given, so the sheet is expected to cover the current month.
    const QDate today = QDate::currentDate();
    // The prefix match takes in the departments below 02 as well, for example 0201, as the sheet
    // does for --dept 02.
    wq.setCommandText(QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2 and deptid like '02%'")
                          .arg(today.year())
                          .arg(today.month()));
    wq.open();
    // Ties this query to the 80 rows the host reported. If the counts differ, comparing names and
    // sums would mean nothing, so the test stops here.
    ASSERT_EQ(wq.recordCount(), 80);
    const int name = wq.fieldIndex(QStringLiteral("name"));
    const int f01 = wq.fieldIndex(QStringLiteral("f01"));
    // Summed in the wider type to keep rounding errors of the 80 additions out of the cents that
    // are compared below.
    long double sum = 0;
    for (int i = 0; i < wq.recordCount(); ++i)
        sum += wq.floatAt(i, f01);

    const QString all = pdfText(pdf);
    // Captions of the title, the columns and the footer. 80人 is the head count in the total and
    // must agree with the row count above.
    for (const char* t : {"演示科技有限公司工资表", "编号", "姓名", "基本工资", "实发工资", "合计", "80人", "第1页 共2页", "第2页 共2页"})
        EXPECT_TRUE(all.contains(U(t))) << t;
    for (int i = 0; i < wq.recordCount(); ++i)
        EXPECT_TRUE(all.contains(wq.valueAt(i, name).toString())) << wq.valueAt(i, name).toString().toStdString();
    // The total is compared as printed text, with grouped thousands and two decimals, not as a
    // number.
    EXPECT_TRUE(all.contains(pay::formatFloat(double(sum), QStringLiteral("#,##0.00")))) << double(sum);
    // The header repeats on page 2, the title does not.
    const QString page2 = pdfText(pdf, {QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2")});
    EXPECT_TRUE(page2.contains(U("基本工资")));
    EXPECT_FALSE(page2.contains(U("演示科技有限公司工资表")));
}

TEST_F(PrintPdf, TheTemplateInTheHostsFolderIsUsed)
{
    QDir().mkpath(dir.filePath(QStringLiteral("report")));
    // The host finds the template by this path below --base-dir, so folder and file name must
    // match exactly.
    QFile t(dir.filePath(QStringLiteral("report/工资表.fr3")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    // A small layout with a title band and a data band. The quotes around the field name are
    // written as &quot; because they stand inside an XML attribute.
    t.write(R"(<PayReport><Page><Band kind="ReportTitle" height="20"><Text width="150" height="10" text="[Customer]月报 [username]"/></Band>
<Band kind="MasterData" height="5" dataSet="frxDBDataset1"><Text width="50" height="5" text="[frxDBDataset1.&quot;name&quot;]"/></Band></Page></PayReport>)");
    // Closing flushes the template to disk. The host is another process and would otherwise find
    // an empty or partial file.
    t.close();
    const QString pdf = dir.filePath(QStringLiteral("t.pdf"));
    // The period is the current month, written as yyyy-MM. The apostrophe in the user name must
    // reach the sheet unchanged, neither ending a quoted text nor being doubled.
    const ProcessRun r = payhost({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--period"), QDate::currentDate().toString(QStringLiteral("yyyy-MM")),
                           QStringLiteral("--user"), QStringLiteral("O'Neil")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The host must not report that it fell back to its built-in layout.
    EXPECT_FALSE(r.out.contains(QStringLiteral("default layout")));
    // Both placeholders are replaced: [Customer] by the company's name and [username] by the value
    // of --user.
    EXPECT_TRUE(pdfText(pdf).contains(U("演示科技有限公司月报 O'Neil")));
}

TEST_F(PrintPdf, FailuresExitNonZeroWithAClearMessage)
{
    // One failing call: its options, the exit code and a part of the message that names the
    // reason.
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* says;
    };
    // Code 2 stands for options that are refused, 4 for a print that was tried and failed. Month
    // 13 has the right shape but is no month, and --dept alone is refused because it belongs to
    // --print-pdf.
    const Case cases[] = {
        {"unwritable_file", {QStringLiteral("--print-pdf"), QStringLiteral("/nonexistent/folder/x.pdf")}, 4, "printing failed"},
        {"bad_period", {QStringLiteral("--print-pdf"), dir.filePath(QStringLiteral("x.pdf")), QStringLiteral("--period"), QStringLiteral("2024-13")}, 2, "YYYY-MM"},
        {"dept_without_print", {QStringLiteral("--dept"), QStringLiteral("02")}, 2, "--print-pdf"},
    };
    for (const Case& c : cases) {
        // Offscreen here, since a missing display also exits with 2 and could be mistaken for the
        // refusal of --dept without a print.
        const ProcessRun r = payhost(c.args, true);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.says))) << c.name << ": " << r.out.toStdString();
    }
    // A template that names an unknown field is the engine's error, reported.
    QDir().mkpath(dir.filePath(QStringLiteral("report")));
    QFile t(dir.filePath(QStringLiteral("report/工资表.fr3")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(R"(<PayReport><Page><Band kind="MasterData" height="5" dataSet="frxDBDataset1"><Text text="[frxDBDataset1.nosuch]"/></Band></Page></PayReport>)");
    t.close();
    // This time the target can be written, so the 4 comes from the template, and the message must
    // name the field.
    const ProcessRun r = payhost({QStringLiteral("--print-pdf"), dir.filePath(QStringLiteral("y.pdf"))});
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.out.contains(QStringLiteral("nosuch"))) << r.out.toStdString();
}

} // namespace
