// The application server against raw SQLite on a month of 10,000 salary rows:
// opening the month through the provider, and saving 10,000 changed rows.
#include "BenchSqlite.h"
#include "Server.h"

#include "DataPacket.h"
#include "Errors.h"
#if __has_include("ClientRowSet.h")
#include "ClientRowSet.h"
#define PAY_HAVE_ROWSET 1
#endif

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 10000;
const QString kMonthText = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5");

struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<pay::ServerConnection> server;
    sqlite3* raw = nullptr;

    Fixture()
    {
        path = dir.filePath(QStringLiteral("bench.sqlite"));
        server = payserver::openConnection(QStringLiteral("sqlite:") + path);
        sqlite3_open(path.toUtf8().constData(), &raw);
        bench::fillSalaryRows(raw, kRows);
    }
    ~Fixture()
    {
        sqlite3_close(raw);
        server.reset();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_OpenPvWq(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        pay::DataPacket p = f.server->open(QStringLiteral("PvWq"), kMonthText);
        if (p.rowCount() != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OpenPvWq)->Unit(benchmark::kMillisecond);

// The same rows with the C API into plain columns: the floor for any reader.
void BM_RawSqliteRead(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        if (bench::rawReadMonth(f.raw) != kRows)
            state.SkipWithError("wrong row count");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSqliteRead)->Unit(benchmark::kMillisecond);

#ifdef PAY_HAVE_ROWSET
void BM_OpenIntoRowSet(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        pay::ClientRowSet rs;
        rs.setRemoteServer(f.server.get());
        rs.setProviderName(QStringLiteral("PvWq"));
        rs.setCommandText(kMonthText);
        rs.open();
        if (rs.recordCount() != kRows)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OpenIntoRowSet)->Unit(benchmark::kMillisecond);
#endif

void BM_ApplyUpdates(benchmark::State& state)
{
    Fixture& f = fixture();
    double delta = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const pay::DataPacket p = f.server->open(QStringLiteral("PvWq"), kMonthText);
        pay::ChangeLog log;
        log.fields = p.fields;
        const int f01 = p.fieldIndex(QStringLiteral("f01"));
        delta += 1;
        for (int r = 0; r < p.rowCount(); ++r) {
            pay::RowChange c;
            c.kind = pay::ChangeKind::Update;
            for (int k = 0; k < p.fieldCount(); ++k)
                c.original << p.value(r, k);
            c.values = c.original;
            c.values[f01] = c.original[f01].toDouble() + delta;
            log.changes.push_back(std::move(c));
        }
        state.ResumeTiming();
        const pay::ApplyResult res = f.server->applyUpdates(QStringLiteral("PvWq"), log, 0);
        if (res.errorCount != 0)
            state.SkipWithError("refused changes");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ApplyUpdates)->Unit(benchmark::kMillisecond)->Iterations(10);

// One prepared, version-guarded UPDATE per row in one transaction.
void BM_RawUpdateLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::pair<long long, long long>> keys;
        {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(f.raw, "SELECT key, row_version FROM wq", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                keys.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
            sqlite3_finalize(st);
        }
        state.ResumeTiming();
        sqlite3_exec(f.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* up = nullptr;
        sqlite3_prepare_v2(f.raw, "UPDATE wq SET f01 = ?, row_version = row_version + 1 WHERE key = ? AND row_version = ?", -1, &up,
                           nullptr);
        int changed = 0;
        for (const auto& [key, version] : keys) {
            sqlite3_bind_double(up, 1, double(key) / 3);
            sqlite3_bind_int64(up, 2, key);
            sqlite3_bind_int64(up, 3, version);
            sqlite3_step(up);
            changed += sqlite3_changes(f.raw);
            sqlite3_reset(up);
        }
        sqlite3_finalize(up);
        sqlite3_exec(f.raw, "COMMIT", nullptr, nullptr, nullptr);
        if (changed != kRows)
            state.SkipWithError("rows not changed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawUpdateLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

// The end of a timed save: what it wrote to the WAL is copied into the database
// (a passive checkpoint, as SQLite's own after 1,000 pages). Both sides of a
// pair pay for their own pages: a save with its history crosses SQLite's
// threshold and checkpoints inside its commit, the same save without it stops
// short of it and would leave its checkpoint to the next round's set-up.
void checkpointWhatWasWritten(Fixture& f)
{
    sqlite3_wal_checkpoint_v2(f.raw, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Runs `round` with the history on and off, one pair an iteration, the order
// alternating; reports the ratio's median and spread (on / off) beside the
// rounds' median times. `round` returns its timed milliseconds.
template <class Round>
void historyPair(benchmark::State& state, Round&& round)
{
    Fixture& f = fixture();
    std::vector<double> ratios, onMs, offMs;
    bool onFirst = false;
    for (auto _ : state) {
        double on = 0, off = 0;
        if (onFirst) {
            on = round(true);
            off = round(false);
        } else {
            off = round(false);
            on = round(true);
        }
        onFirst = !onFirst;
        state.SetIterationTime((on + off) / 1000.0);
        ratios.push_back(on / off);
        onMs.push_back(on);
        offMs.push_back(off);
    }
    payserver::setHistoryRecording(*f.server, true);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    state.counters["on_ms"] = median(onMs);
    state.counters["off_ms"] = median(offMs);
}

// Saving 10,000 changed rows with the change history recorded against the same
// save without it: one pair of rounds an iteration, the order alternating, each
// round from an empty history and a checkpointed WAL, timed until its own pages
// are checkpointed. Reports the ratio's median and spread (on / off) beside the
// rounds' median times.
void BM_SaveHistoryOnVsOff(benchmark::State& state)
{
    Fixture& f = fixture();
    double delta = 0;
    auto round = [&](bool history) {
        const pay::DataPacket p = f.server->open(QStringLiteral("PvWq"), kMonthText);
        pay::ChangeLog log;
        log.fields = p.fields;
        const int f01 = p.fieldIndex(QStringLiteral("f01"));
        delta += 1;
        for (int r = 0; r < p.rowCount(); ++r) {
            pay::RowChange c;
            c.kind = pay::ChangeKind::Update;
            for (int k = 0; k < p.fieldCount(); ++k)
                c.original << p.value(r, k);
            c.values = c.original;
            c.values[f01] = c.original[f01].toDouble() + delta;
            log.changes.push_back(std::move(c));
        }
        sqlite3_exec(f.raw, "DELETE FROM wq_history", nullptr, nullptr, nullptr);
        sqlite3_wal_checkpoint_v2(f.raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        payserver::setHistoryRecording(*f.server, history);
        const auto t0 = std::chrono::steady_clock::now();
        const pay::ApplyResult res = f.server->applyUpdates(QStringLiteral("PvWq"), log, 0);
        checkpointWhatWasWritten(f);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (res.errorCount != 0)
            state.SkipWithError("refused changes");
        return ms;
    };
    historyPair(state, round);
}
BENCHMARK(BM_SaveHistoryOnVsOff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

#ifdef PAY_HAVE_ROWSET
// The same pair as the workspace's save sees it: 10,000 rows edited in the
// client row set (not timed), then ApplyUpdates timed, which sends the change
// log and merges the refreshed rows.
void BM_RowSetSaveHistoryOnVsOff(benchmark::State& state)
{
    Fixture& f = fixture();
    double delta = 0;
    auto round = [&](bool history) {
        pay::ClientRowSet rs;
        rs.setRemoteServer(f.server.get());
        rs.setProviderName(QStringLiteral("PvWq"));
        rs.setCommandText(kMonthText);
        rs.open();
        const int f01 = rs.fieldIndex(QStringLiteral("f01"));
        delta += 1;
        for (int r = 0; r < rs.recordCount(); ++r) {
            rs.setRecNo(r);
            rs.edit();
            rs.setValue(f01, rs.value(f01).toDouble() + delta);
            rs.post();
        }
        sqlite3_exec(f.raw, "DELETE FROM wq_history", nullptr, nullptr, nullptr);
        sqlite3_wal_checkpoint_v2(f.raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        payserver::setHistoryRecording(*f.server, history);
        const auto t0 = std::chrono::steady_clock::now();
        const int errors = rs.applyUpdates(0);
        checkpointWhatWasWritten(f);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (errors != 0 || rs.changeCount() != 0)
            state.SkipWithError("refused changes");
        return ms;
    };
    historyPair(state, round);
}
BENCHMARK(BM_RowSetSaveHistoryOnVsOff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
