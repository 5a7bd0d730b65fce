// The payroll sheet of 10,000 rows: prepared and exported to PDF by our engine
// against LibreOffice converting the same rows from an .xls; and the preview's
// first page against preparing every page. Each pair runs in alternating
// rounds in one process; the ratio of every round is kept and its median and
// spread reported.
#include "BenchSupport.h"

#include "ClientRowSet.h"
#include "ReportDataSet.h"
#include "ReportLayout.h"
#include "ReportRender.h"
#include "Xls.h"
#include "wqPrint.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace {

// Measures how long the payroll sheet takes to lay out and print, with one shared Sheet holding
// the rows, the column list and the report built from them. One benchmark compares the in-house
// PDF path with a LibreOffice process given the same data as a workbook, one times the in-house
// path alone, and one compares the first page with the full set. The timing helpers return
// seconds, the loops hand these to the framework as manual time, and Ratios turns the per-round
// ratios into counters.
constexpr int kRows = 10000;

// Members are ordered by dependence: the data set points at wq and the report is given the data
// set's address, so both must outlive the report.
struct Sheet {
    pay::ClientRowSet wq;
    payreport::RowSetDataSet dataSet{QStringLiteral("frxDBDataset1"), &wq};
    payreport::Report report;
    QVector<StructureColumn> structure;

    Sheet()
    {
        wq.loadPacket(bench::wqPacket({kRows, 7, 0, false, true}));
        wq.setIndexFieldName(QStringLiteral("bh"));
        // Filled before the page is made, since DefaultSheetPage builds its layout from this list.
        // Names run from F01 to F30.
        for (int i = 1; i <= 30; ++i)
            structure.push_back({QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("项目%1").arg(i),
                                 QStringLiteral("发放项"), 10, false});
        report.registerDataSet(&dataSet);
        report.setMainDataSet(dataSet.userName());
        report.pages() << DefaultSheetPage(structure);
        report.setVariable(QStringLiteral(" vType"), QString());
        report.addVariable(QStringLiteral("vType"), QStringLiteral("Customer"), QStringLiteral("'演示科技有限公司'"));
        report.addVariable(QStringLiteral("vType"), QStringLiteral("TITLE"), QStringLiteral("'工资表'"));
        report.addVariable(QStringLiteral("vType"), QStringLiteral("username"), QStringLiteral("'管理员'"));
    }

    // The same rows and captions as a workbook, for the peer.
    void writeXls(const QString& path) const
    {
        pay::XlsWorkbook book;
        pay::XlsSheet sheet;
        sheet.name = QStringLiteral("工资表");
        QVector<QVariant> header{QStringLiteral("编号"), QStringLiteral("姓名")};
        for (const StructureColumn& c : structure)
            header << c.cname;
        sheet.rows << header;
        const int bh = wq.fieldIndex(QStringLiteral("bh")), name = wq.fieldIndex(QStringLiteral("name"));
        for (int r = 0; r < wq.recordCount(); ++r) {
            // Cells follow the header's order: number, name, then the 30 amounts, 32 in all.
            QVector<QVariant> row{wq.valueAt(r, bh), wq.valueAt(r, name)};
            for (const StructureColumn& c : structure)
                row << wq.valueAt(r, wq.fieldIndex(c.fname));
            sheet.rows << row;
        }
        book.sheets << sheet;
        book.write(path);
    }
};

Sheet& sheet()
{
    // Built on first use and then shared, so the benchmarks print exactly the same rows.
    static Sheet s;
    return s;
}

struct Ratios {
    std::vector<double> v;
    void report(benchmark::State& state, const char* name)
    {
        // Without a single round there is nothing to index, so no counters are written.
        if (v.empty())
            return;
        // Sorts in place, so round order is lost. With 5 values the median is index 2; with 20 it
        // is index 10, the upper of the two middle ones.
        std::sort(v.begin(), v.end());
        state.counters[std::string(name) + "_median"] = v[v.size() / 2];
        state.counters[std::string(name) + "_min"] = v.front();
        state.counters[std::string(name) + "_max"] = v.back();
    }
};

double oursToPdf(const QString& pdf)
{
    QElapsedTimer t;
    t.start();
    // Covers both laying out the pages and writing the PDF, to match a conversion that has to do
    // both.
    const payreport::PreparedReport out = payreport::prepareReport(sheet().report);
    payreport::exportPdf(out, pdf, QStringLiteral("工资表"));
    return t.nsecsElapsed() / 1e9;
}

double libreOfficeToPdf(const QString& soffice, const QString& xls, const QString& outDir, const QString& profile)
{
    // The clock starts before the process does, so LibreOffice's start-up is part of its time in
    // every round.
    QElapsedTimer t;
    t.start();
    QProcess p;
    // A profile directory of its own keeps the conversion apart from the user's settings and from
    // a LibreOffice that is already open.
    p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + profile, QStringLiteral("--headless"),
                      QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), outDir, xls});
    // Waits up to ten minutes. Failing to start, running out of time or a nonzero exit code gives
    // -1, which no real time can be.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

// One iteration is one round of both sides, the side that goes first alternating.
void BM_SheetPdf_OursVsLibreOffice(benchmark::State& state)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        state.SkipWithError("soffice not installed (scripts/setup --bench)");
        return;
    }
    QTemporaryDir dir;
    const QString xls = dir.filePath(QStringLiteral("sheet.xls"));
    // Written once before the loop, so producing the workbook is not charged to either side.
    sheet().writeXls(xls);
    const QString profile = dir.filePath(QStringLiteral("profile"));
    // Warm-up of both sides: LibreOffice's profile, our fonts and caches.
    libreOfficeToPdf(soffice, xls, dir.path(), profile);
    oursToPdf(dir.filePath(QStringLiteral("ours.pdf")));
    Ratios ratio;
    double ours = 0, peer = 0;
    int round = 0;
    for (auto _ : state) {
        double a, b;
        if (round++ % 2 == 0) {
            a = oursToPdf(dir.filePath(QStringLiteral("ours.pdf")));
            b = libreOfficeToPdf(soffice, xls, dir.path(), profile);
        } else {
            b = libreOfficeToPdf(soffice, xls, dir.path(), profile);
            a = oursToPdf(dir.filePath(QStringLiteral("ours.pdf")));
        }
        // Checked before the figures are added, so a failed conversion never enters the sums or
        // the ratios.
        if (b < 0) {
            state.SkipWithError("soffice failed");
            return;
        }
        ours += a;
        peer += b;
        // Peer over ours, so above 1 the in-house path is faster: 12 s against 3 s gives 4.
        ratio.v.push_back(b / a);
        // The reported time is that of both sides together; the separate averages are in the
        // counters.
        state.SetIterationTime(a + b);
    }
    state.counters["ours_s"] = ours / round;
    state.counters["libreoffice_s"] = peer / round;
    ratio.report(state, "speedup");
    // Asked of a fresh preparer after the timing, so counting the pages costs neither side
    // anything.
    state.counters["pages"] = payreport::ReportPreparer(sheet().report).totalPages();
}
BENCHMARK(BM_SheetPdf_OursVsLibreOffice)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

// Our side alone, for profiling.
void BM_SheetPdf_Ours(benchmark::State& state)
{
    QTemporaryDir dir;
    for (auto _ : state)
        state.SetIterationTime(oursToPdf(dir.filePath(QStringLiteral("ours.pdf"))));
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_SheetPdf_Ours)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the preview waits for before it shows page 1, against every page.
void BM_FirstPageVsAllPages(benchmark::State& state)
{
    payreport::prepareReport(sheet().report); // warm-up
    Ratios ratio;
    double first = 0, all = 0;
    int round = 0;
    for (auto _ : state) {
        auto firstPage = [] {
            QElapsedTimer t;
            t.start();
            // A new preparer each time, so no page carries over from the round before, and its
            // construction is part of the wait being measured.
            payreport::ReportPreparer p(sheet().report);
            p.step(1);
            benchmark::DoNotOptimize(p.result().pages.size());
            return t.nsecsElapsed() / 1e9;
        };
        auto allPages = [] {
            QElapsedTimer t;
            t.start();
            const payreport::PreparedReport out = payreport::prepareReport(sheet().report);
            benchmark::DoNotOptimize(out.pages.size());
            return t.nsecsElapsed() / 1e9;
        };
        double f, a;
        if (round++ % 2 == 0) {
            f = firstPage();
            a = allPages();
        } else {
            a = allPages();
            f = firstPage();
        }
        first += f;
        all += a;
        // Here smaller is better, unlike the speedup above: 5 ms for the first page against 200 ms
        // for the full set gives 0.025.
        ratio.v.push_back(f / a);
        state.SetIterationTime(f + a);
    }
    state.counters["first_page_ms"] = first / round * 1000;
    state.counters["all_pages_ms"] = all / round * 1000;
    ratio.report(state, "first_over_all");
}
// An even number of iterations lets each side go first ten times.
BENCHMARK(BM_FirstPageVsAllPages)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench::runWithWindows(argc, argv); }
