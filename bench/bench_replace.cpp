// Column data replace over 100,000 loaded rows with a 21-term formula, through
// the real window, against its floor: the same formula compiled once and
// evaluated 100,000 times plus writing the results into the row set.
#include "Freplace.h"
#include "wqEditFrm.h"
#include "wqReplace.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "DataPacket.h"
#include "BenchSupport.h"
#include "TestHost.h"
#include "HostContext.h"
#include "Parser10.h"
#include "Server.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

using namespace pay;

namespace {

constexpr int kRows = 100000;

QString formula21()
{
    QStringList terms;
    for (int i = 1; i <= 21; ++i)
        terms << QStringLiteral("[F%1]").arg(i, 2, 10, QLatin1Char('0')) + (i <= 3 ? QStringLiteral("*0.5") : QString());
    return terms.join(QLatin1Char('+'));
}

// Formula shapes: 0 the plain sum, 1 with powers, 2 with DIV and MOD, 3 with
// the employee number (a text field) beside the amounts.
QString shapeFormula(int shape)
{
    QStringList terms;
    for (int i = 1; i <= 21; ++i) {
        const QString f = QStringLiteral("[F%1]").arg(i, 2, 10, QLatin1Char('0'));
        switch (shape) {
        case 1: terms << (i <= 3 ? f + QStringLiteral("^2*0.001") : i == 4 ? QStringLiteral("1.01^") + f + QStringLiteral("*0") : f); break;
        case 2: terms << (i == 1 ? f + QStringLiteral("DIV100") : i == 2 ? f + QStringLiteral("MOD7") : f); break;
        case 3: terms << (i == 1 ? QStringLiteral("[BH]") : f); break;
        default: terms << f + (i <= 3 ? QStringLiteral("*0.5") : QString());
        }
    }
    return terms.join(QLatin1Char('+'));
}

// The same formula with variables V0, V1, ... in place of the references.
QString withVariables(const QString& formula, int* count)
{
    QString out;
    int k = 0;
    for (qsizetype i = 0; i < formula.size(); ++i) {
        if (formula[i] == u'[') {
            i = formula.indexOf(u']', i);
            out += QStringLiteral("V%1").arg(k++);
        } else {
            out += formula[i];
        }
    }
    *count = k;
    return out;
}

// The window on the demo server with 100,000 rows loaded in its row set.
struct Workspace {
    QTemporaryDir dir;
    std::unique_ptr<ServerConnection> server;
    Application app{QStringLiteral("bench")};
    TestHostRecord host;
    HostContext& ctx = host.ctx;
    std::unique_ptr<TwqeditForm> w;

    Workspace()
    {
        server = payserver::openConnection(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("pay.sqlite")));
        payserver::seedDemo(*server);
        app.setScripted(true);
        host.attach(&app, server.get());
        w = std::make_unique<TwqeditForm>(&app, ctx);
        w->create();
        w->wq->loadPacket(bench::wqPacket({kRows, 7, -50000, true, false}));
    }
    ~Workspace() { w.reset(); }
};

// Made on first use and closed before the application object goes.
std::unique_ptr<Workspace> g_workspace;

Workspace& workspace()
{
    if (!g_workspace)
        g_workspace = std::make_unique<Workspace>();
    return *g_workspace;
}

void undo(Workspace& ws)
{
    ws.w->ActUndoExecute();
}

// The command as a clerk runs it: F30 set to the formula on every row.
void BM_ColumnReplace(benchmark::State& state)
{
    Workspace& ws = workspace();
    const QString f = shapeFormula(int(state.range(0)));
    for (auto _ : state) {
        ws.app.queueModal([f](QDialog* d) {
            auto* dlg = static_cast<TFReplaceForm*>(d);
            dlg->FlatComboBox1->setCurrentIndex(29); // [F30]
            dlg->FlatEdit1->setText(f);
            dlg->BitBtn1->click();
        });
        ws.w->dxBarButton2->trigger();
        state.PauseTiming();
        if (ws.w->wq->changeCount() != kRows) {
            for (const ShownMessage& m : ws.app.shown())
                std::fprintf(stderr, "%s\n", m.text.toUtf8().constData());
            std::fprintf(stderr, "changed %d of %d\n", ws.w->wq->changeCount(), ws.w->wq->recordCount());
            state.SkipWithError("not every row changed");
            break;
        }
        undo(ws);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The floor: the formula compiled once, evaluated once per row, and the
// row set written as the command writes it (edit with its guard, set, post).
void BM_CompiledFormulaPlusWrites(benchmark::State& state)
{
    Workspace& ws = workspace();
    ClientRowSet& wq = *ws.w->wq;
    TParser parser;
    int count = 0;
    const QString text = withVariables(shapeFormula(int(state.range(0))), &count);
    std::vector<double> cells(size_t(count), 1.5);
    for (int i = 0; i < count; ++i)
        parser.addVariable(QStringLiteral("V%1").arg(i), &cells[size_t(i)]);
    parser.setExpression(text);
    const int target = wq.fieldIndex(QStringLiteral("f30"));
    for (auto _ : state) {
        wq.disableControls();
        for (int r = 0; r < kRows; ++r) {
            wq.setRecNo(r);
            const double x = double(parser.value());
            wq.edit();
            wq.setValue(target, x);
            wq.post();
        }
        wq.enableControls();
        state.PauseTiming();
        undo(ws);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The way that compiles each row's substituted text, for comparison.
void BM_SubstitutedPerRow(benchmark::State& state)
{
    Workspace& ws = workspace();
    TParser parser;
    ColumnFormula plan(*ws.w->wq, formula21(), parser);
    double sum = 0;
    for (auto _ : state)
        for (int r = 0; r < kRows; ++r)
            sum += plan.evaluateTextual(r).value_or(0);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The compiled-once formula alone, reading each row's fields into its cells.
void BM_CompiledOncePerRow(benchmark::State& state)
{
    Workspace& ws = workspace();
    TParser parser;
    ColumnFormula plan(*ws.w->wq, shapeFormula(int(state.range(0))), parser);
    if (!plan.compiledOnce())
        state.SkipWithError("formula not compiled once");
    double sum = 0;
    for (auto _ : state)
        for (int r = 0; r < kRows; ++r)
            sum += plan.evaluate(r).value_or(0);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

BENCHMARK(BM_ColumnReplace)->Unit(benchmark::kMillisecond)->MinTime(2.0)->DenseRange(0, 3);
BENCHMARK(BM_CompiledFormulaPlusWrites)->Unit(benchmark::kMillisecond)->MinTime(2.0)->DenseRange(0, 3);
BENCHMARK(BM_CompiledOncePerRow)->Unit(benchmark::kMillisecond)->DenseRange(0, 3);
BENCHMARK(BM_SubstitutedPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);


int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pay::installFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_workspace.reset();
    return 0;
}
