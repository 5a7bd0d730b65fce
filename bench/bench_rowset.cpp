// Client row set: resident memory of 100,000 salary rows, and the cost of typing one
// amount with live footers (must not grow with the row count).
#include "BenchSupport.h"
#include "ClientRowSet.h"
#include "DataPacket.h"
#include "ModelRoles.h"
#include "RowSetModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <unistd.h>

using namespace pay;

namespace {

double residentBytes()
{
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void BM_LoadResidentPerRow(benchmark::State& state)
{
    const int rows = int(state.range(0));
    double perRow = 0;
    for (auto _ : state) {
        const double before = residentBytes();
        auto set = std::make_unique<ClientRowSet>();
        set->setIndexFieldName(QStringLiteral("bh"));
        set->loadPacket(bench::wqPacket({rows, 1, 0, false, true}));
        const double after = residentBytes();
        perRow = (after - before) / rows;
        benchmark::DoNotOptimize(set->recordCount());
    }
    state.counters["resident_bytes_per_row"] = perRow;
    state.counters["rows"] = rows;
}
BENCHMARK(BM_LoadResidentPerRow)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TypeAmountWithLiveFooters(benchmark::State& state)
{
    const int rows = int(state.range(0));
    ClientRowSet set;
    set.setIndexFieldName(QStringLiteral("bh"));
    set.loadPacket(bench::wqPacket({rows, 1, 0, false, true}));
    RowSetModel model(&set);
    const int field = set.fieldIndex(QStringLiteral("f07"));
    const int column = model.columnOfField(field);
    double footer = 0;
    // The footer reads its sum when the model announces the column, as the grid does.
    QObject::connect(&model, &QAbstractItemModel::headerDataChanged, [&](Qt::Orientation, int first, int last) {
        for (int c = first; c <= last; ++c)
            footer += model.headerData(c, Qt::Horizontal, roles::FooterSum).toDouble();
    });
    set.setRecNo(rows / 2);
    double v = 1;
    for (auto _ : state) {
        model.setData(model.index(rows / 2, column), v);
        v = v == 1 ? 2.5 : 1;
        set.post();
    }
    benchmark::DoNotOptimize(footer);
    state.counters["rows"] = rows;
}
BENCHMARK(BM_TypeAmountWithLiveFooters)->Arg(1000)->Arg(100000);

// One amount edited and posted on every row, as a column command writes it:
// the cost of a cycle must not grow with the row count or with the changes
// already logged. Controls disabled (the command's way), bh index active.
void editPostEveryRow(benchmark::State& state, bool live)
{
    const int rows = int(state.range(0));
    ClientRowSet set;
    set.setIndexFieldName(QStringLiteral("bh"));
    set.loadPacket(bench::wqPacket({rows, 1, 0, false, true}));
    std::unique_ptr<RowSetModel> model;
    if (live)
        model = std::make_unique<RowSetModel>(&set);
    const int field = set.fieldIndex(QStringLiteral("f30"));
    double v = 0.5;
    for (auto _ : state) {
        if (!live)
            set.disableControls();
        for (int r = 0; r < rows; ++r) {
            set.setRecNo(r);
            set.edit();
            set.setValue(field, v);
            set.post();
            v += 0.01;
        }
        if (!live)
            set.enableControls();
        state.PauseTiming();
        if (set.changeCount() != rows)
            state.SkipWithError("not every row changed");
        set.cancelUpdates();
        state.ResumeTiming();
    }
    state.counters["per_cycle"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rows"] = rows;
}

void BM_EditPostAmountDisabled(benchmark::State& state) { editPostEveryRow(state, false); }
BENCHMARK(BM_EditPostAmountDisabled)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same with a model attached and the signals going out, as typing in a grid.
void BM_EditPostAmountLive(benchmark::State& state) { editPostEveryRow(state, true); }
BENCHMARK(BM_EditPostAmountLive)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
