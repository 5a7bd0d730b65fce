// The server against its floor on both backends, 10,000 salary rows of one month:
// a save of every row through the row set against a raw version-checked UPDATE
// loop (SQLite; the save with its change history and without) or libpq's
// pipelined UPDATEs (PostgreSQL), and a load through the
// provider against a raw read of every column. Each pair runs in alternating
// rounds in one process, a WAL checkpoint (SQLite) before every round; the
// counters give the ratio's median and its spread over the rounds.
// PostgreSQL pairs run when PAY_TEST_PG_URL names a database (scripts/pg-throwaway).
#include "BenchSqlite.h"
#include "Server.h"

#include "ClientRowSet.h"
#include "DataPacket.h"
#include "Errors.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Measures saves and loads through the server connection against hand-written database calls doing
// comparable work, on SQLite and on PostgreSQL. A fixture per backend holds a server connection
// and a raw connection to the same data. Each benchmark supplies an untimed prepare step and two
// timed functions, and pair() runs them and fills the counters. The timed functions also count
// rows, so a side that did too little marks the benchmark as failed instead of looking fast.
// Fixtures are shared between benchmarks, so saved changes carry over from one to the next.
constexpr int kRows = 10000;
// An odd count gives the median a true middle value: with nine sorted entries it is index 4.
constexpr int kRounds = 9;
// The month must agree with the dates the fixtures insert; otherwise the load counts would not
// reach kRows.
const QString kMonthText = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5");

using bench::amountList;
// Column positions matter to the PostgreSQL load, which reads by index: 0 to 6 are the named
// columns and the amounts start at 7. The date range is half-open.
const std::string kSelect = "SELECT key, row_version, ndate, deptid, bh, staid, name, " + amountList()
                            + " FROM wq WHERE ndate >= $1 AND ndate < $2 ORDER BY bh, key";

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs `ours` and `peer` in alternating rounds, `prepare` (untimed) before each;
// reports both medians and the ratio's median, minimum and maximum.
void pair(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& ours,
          const std::function<void()>& peer)
{
    // Index i in all three lists belongs to the same round, whichever side ran first.
    std::vector<double> a, b, ratio;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternate which side goes first, so neither always meets a warm cache.
            for (int side = 0; side < 2; ++side) {
                // In even rounds side 0 is ours; in odd rounds side 0 is the peer. Both sides
                // therefore run exactly once per round.
                const bool mine = (side == 0) == (round % 2 == 0);
                // Runs before each side, not once per round, because a save changes the rows and
                // versions that the other side would start from.
                prepare();
                const auto t = Clock::now();
                (mine ? ours : peer)();
                (mine ? a : b).push_back(msSince(t));
            }
            // Both last entries come from the round just finished, so a slow spell of the machine
            // tends to affect both halves of the ratio.
            ratio.push_back(a.back() / b.back());
        }
    }
    // Takes a copy, so sorting leaves the caller's list in round order. The list must not be
    // empty.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["ours_ms"] = median(a);
    state.counters["peer_ms"] = median(b);
    // The median of the ratios is not the ratio of the medians: with ours 10, 20, 30 and peer 20,
    // 5, 10 the ratios are 0.5, 4 and 3, so this gives 3, while the medians give 20 / 10 = 2.
    state.counters["ratio_median"] = median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
}

// ---- SQLite ----------------------------------------------------------------

struct SqliteFixture {
    // Declared first so that it is destroyed last, after both connections to the file inside it
    // have closed.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<pay::ServerConnection> server;
    sqlite3* raw = nullptr;

    SqliteFixture()
    {
        path = dir.filePath(QStringLiteral("bench.sqlite"));
        // The server connection opens before the raw one, so the database is set up by the time
        // the raw connection fills in the salary rows.
        server = payserver::openConnection(QStringLiteral("sqlite:") + path);
        sqlite3_open(path.toUtf8().constData(), &raw);
        bench::fillSalaryRows(raw, kRows);
    }
    ~SqliteFixture()
    {
        sqlite3_close(raw);
        server.reset();
    }
    void checkpoint() { sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr); }
};

SqliteFixture& sqliteFixture()
{
    // One database serves the SQLite benchmarks. Row versions keep rising from round to round, so
    // code that needs them reads them afresh.
    static SqliteFixture f;
    return f;
}

// One amount changed on every row, as a column command leaves the row set.
void editEveryRow(pay::ClientRowSet& set, double delta)
{
    // The field is looked up once, outside the loop over the rows.
    const int f01 = set.fieldIndex(QStringLiteral("f01"));
    set.disableControls();
    for (int r = 0; r < set.recordCount(); ++r) {
        // Makes row r current; the reads and writes below act on the current row. The set is
        // indexed on bh, so changing f01 does not move rows while r counts through them.
        set.setRecNo(r);
        set.setValue(f01, set.value(f01).toDouble() + delta);
        set.post();
    }
    set.enableControls();
}

void openRowSet(pay::ClientRowSet& set, pay::ServerConnection* server)
{
    // The same set is reused in every round, so it is closed and loaded again. The peer raises
    // row_version directly in the database, and a set kept open would still hold the old versions.
    set.close();
    set.setRemoteServer(server);
    set.setProviderName(QStringLiteral("PvWq"));
    set.setCommandText(kMonthText);
    set.setIndexFieldName(QStringLiteral("bh"));
    set.open();
}

// The save with the change history on (as every workstation saves) or off (what
// the save costs without it); the raw loop records no history either way.
void sqliteSaveVsRawUpdateLoop(benchmark::State& state, bool history)
{
    SqliteFixture& f = sqliteFixture();
    // The switch belongs to the shared connection, so it is turned back on after the rounds for
    // whichever benchmark runs next.
    payserver::setHistoryRecording(*f.server, history);
    pay::ClientRowSet set;
    std::vector<std::pair<long long, long long>> keys;
    // Grows by one with each prepare and is never zero when used, so every edit really changes the
    // amount.
    double delta = 0;
    int refused = 0;
    // Sets up both sides each time, whichever is about to run, so they start from the same state:
    // a freshly edited row set and a current list of keys.
    auto prepare = [&] {
        openRowSet(set, f.server.get());
        delta += 1;
        editEveryRow(set, delta);
        keys.clear();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(f.raw, "SELECT key, row_version FROM wq", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            keys.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
        sqlite3_finalize(st);
        // Comes last, after the statement is finalized, because an open read can keep a truncating
        // checkpoint from completing.
        f.checkpoint();
    };
    // Whatever applyUpdates returns is added up, and anything but zero at the end fails the
    // benchmark.
    auto ours = [&] { refused += set.applyUpdates(0); };
    auto peer = [&] {
        // Takes the write lock at the start instead of at the first UPDATE, and makes the whole
        // loop one commit.
        sqlite3_exec(f.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* up = nullptr;
        // The version in the WHERE clause is the conflict check: a row changed since its version
        // was read matches nothing and stays as it is.
        sqlite3_prepare_v2(f.raw, "UPDATE wq SET f01 = ?, row_version = row_version + 1 WHERE key = ? AND row_version = ?", -1, &up,
                           nullptr);
        int changed = 0;
        for (const auto& [key, version] : keys) {
            sqlite3_bind_double(up, 1, double(key) / 3);
            sqlite3_bind_int64(up, 2, key);
            sqlite3_bind_int64(up, 3, version);
            sqlite3_step(up);
            // Must be read before the next UPDATE runs, as it describes the latest one: 1 when key
            // and version matched, 0 when they did not.
            changed += sqlite3_changes(f.raw);
            sqlite3_reset(up);
        }
        sqlite3_finalize(up);
        sqlite3_exec(f.raw, "COMMIT", nullptr, nullptr, nullptr);
        // A round counts as one refusal however many rows it missed; the exact number does not
        // matter to the check below.
        if (changed != kRows)
            refused += 1;
    };
    pair(state, prepare, ours, peer);
    payserver::setHistoryRecording(*f.server, true);
    if (refused)
        state.SkipWithError("changes refused");
}
void BM_SqliteSaveVsRawUpdateLoop(benchmark::State& state) { sqliteSaveVsRawUpdateLoop(state, true); }
void BM_SqliteSaveHistoryOffVsRawUpdateLoop(benchmark::State& state) { sqliteSaveVsRawUpdateLoop(state, false); }
// One iteration is enough because pair() runs its own rounds. The framework's own time also
// includes the preparing, so the counters are the figures to read.
BENCHMARK(BM_SqliteSaveVsRawUpdateLoop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSaveHistoryOffVsRawUpdateLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteLoadVsRawStep(benchmark::State& state)
{
    SqliteFixture& f = sqliteFixture();
    int wrong = 0;
    auto ours = [&] {
        // The packet is destroyed when the function returns, so freeing it is part of the measured
        // time.
        const pay::DataPacket p = f.server->open(QStringLiteral("PvWq"), kMonthText);
        // The comparison adds 0 or 1, so wrong counts the runs with a bad row count.
        wrong += p.rowCount() != kRows;
    };
    // Every column into plain columns, as a packet holds them.
    auto peer = [&] { wrong += bench::rawReadMonth(f.raw) != kRows; };
    // Neither side writes, so a checkpoint is all the preparation needed.
    pair(state, [&] { f.checkpoint(); }, ours, peer);
    if (wrong)
        state.SkipWithError("wrong row count");
}
BENCHMARK(BM_SqliteLoadVsRawStep)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- PostgreSQL ------------------------------------------------------------

struct PgFixture {
    QString url;
    QString schema;
    PGconn* raw = nullptr;
    std::unique_ptr<pay::ServerConnection> server;
    // Set as the constructor's last step. An early return leaves it false, and the benchmarks test
    // it before they touch either connection.
    bool ok = false;

    PgFixture()
    {
        const QString base = qEnvironmentVariable("PAY_TEST_PG_URL");
        if (base.isEmpty())
            return;
        const QUrl u(base);
        const QUrlQuery q(u);
        // Rebuilds the URL as libpq keywords: a path of /pay with user bench and a query item
        // host=/tmp becomes "dbname=pay user=bench host=/tmp". mid(1) drops the leading slash, and
        // host and port are read from the query part.
        QString conninfo = QStringLiteral("dbname=%1 user=%2").arg(u.path().mid(1), u.userName());
        if (q.hasQueryItem(QStringLiteral("host")))
            conninfo += QStringLiteral(" host=") + q.queryItemValue(QStringLiteral("host"));
        if (q.hasQueryItem(QStringLiteral("port")))
            conninfo += QStringLiteral(" port=") + q.queryItemValue(QStringLiteral("port"));
        raw = PQconnectdb(conninfo.toUtf8().constData());
        // The connection object exists even when connecting failed, so raw is kept and the
        // destructor frees it.
        if (PQstatus(raw) != CONNECTION_OK)
            return;
        // Twelve hex digits of a fresh UUID keep runs in the same database apart. Id128 has no
        // braces or dashes, so the name needs no quoting in SQL.
        schema = QStringLiteral("b_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        exec("CREATE SCHEMA " + schema.toStdString());
        exec("SET search_path TO " + schema.toStdString());
        // Points the server connection at the same schema the raw one uses. %3D is an escaped
        // equals sign, needed inside a query value. The schema has to exist before the server
        // opens.
        url = base + (base.contains(u'?') ? QStringLiteral("&") : QStringLiteral("?")) + QStringLiteral("options=-csearch_path%3D") + schema;
        server = payserver::openConnection(url);
        std::string sql = "INSERT INTO wq (ndate, deptid, bh, staid, name, " + amountList() + ") SELECT '2024-05-31', "
                          "CASE WHEN r % 3 = 0 THEN '02' ELSE '0101' END, (100000 + r)::text, r, '职员' || r";
        // Amounts are quarter steps from 0 to 2499.75, which a double holds exactly. For r = 100
        // and i = 1: (3100 + 7) % 10000 = 3107, and 3107 / 4 = 776.75.
        for (int i = 0; i < 30; ++i)
            sql += ", ((r * 31 + " + std::to_string(i * 7) + ") % 10000) / 4.0";
        sql += " FROM generate_series(0, " + std::to_string(kRows - 1) + ") r";
        exec(sql);
        // Gives the planner statistics for the rows just inserted instead of leaving it to guess
        // or wait for autovacuum.
        exec("ANALYZE wq");
        ok = true;
    }
    ~PgFixture()
    {
        // The server's connection closes first, so it holds no locks on the tables when the schema
        // is dropped.
        server.reset();
        if (ok)
            exec("DROP SCHEMA " + schema.toStdString() + " CASCADE");
        // Also right when no URL was set: PQfinish accepts a null pointer.
        PQfinish(raw);
    }
    void exec(const std::string& sql)
    {
        PGresult* r = PQexec(raw, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(raw));
        PQclear(r);
    }
};

PgFixture& pgFixture()
{
    static PgFixture f;
    return f;
}

void BM_PostgresSaveVsPipelinedUpdates(benchmark::State& state)
{
    PgFixture& f = pgFixture();
    if (!f.ok) {
        state.SkipWithError("PAY_TEST_PG_URL names no reachable database");
        return;
    }
    pay::ClientRowSet set;
    std::vector<std::pair<std::string, std::string>> keys;
    double delta = 0;
    int refused = 0;
    // Prepared once, outside the rounds, so parsing the statement is not timed. The name belongs
    // to this session, and the null type list leaves the parameter types to the server.
    PGresult* prep = PQprepare(f.raw, "up", "UPDATE wq SET f01 = $1, row_version = row_version + 1 WHERE key = $2 AND row_version = $3", 3,
                               nullptr);
    PQclear(prep);
    auto prepare = [&] {
        openRowSet(set, f.server.get());
        delta += 1;
        editEveryRow(set, delta);
        keys.clear();
        PGresult* r = PQexec(f.raw, "SELECT key, row_version FROM wq");
        // Keys and versions stay as text, since they go straight back to the server as text
        // parameters.
        for (int i = 0; i < PQntuples(r); ++i)
            keys.emplace_back(PQgetvalue(r, i, 0), PQgetvalue(r, i, 1));
        PQclear(r);
    };
    auto ours = [&] { refused += set.applyUpdates(0); };
    // The prepared UPDATE for every row, sent in one pipeline inside one transaction.
    auto peer = [&] {
        // BEGIN and COMMIT stand outside the pipeline because PQexec is not allowed in pipeline
        // mode.
        PQclear(PQexec(f.raw, "BEGIN"));
        PQenterPipelineMode(f.raw);
        std::vector<std::string> values(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            // The new amount comes from the position in the list, not the key: i = 1 sends
            // 0.333333.
            values[i] = std::to_string(double(i) / 3);
            const char* p[3] = {values[i].c_str(), keys[i].first.c_str(), keys[i].second.c_str()};
            PQsendQueryPrepared(f.raw, "up", 3, p, nullptr, nullptr, 0);
        }
        // Marks the end of the batch and flushes what is still buffered, so the server works
        // through everything queued.
        PQpipelineSync(f.raw);
        long changed = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            // Results come back in sending order, each query's result followed by a null. Reading
            // up to that null moves on to the next query, so the outer loop must run once per
            // query sent.
            while (PGresult* r = PQgetResult(f.raw)) {
                changed += std::atol(PQcmdTuples(r));
                PQclear(r);
            }
        }
        // The sync yields one result with no null after it. It has to be taken before leaving
        // pipeline mode, which fails while results are pending.
        PQclear(PQgetResult(f.raw)); // the sync
        PQexitPipelineMode(f.raw);
        PQclear(PQexec(f.raw, "COMMIT"));
        if (changed != kRows)
            refused += 1;
    };
    pair(state, prepare, ours, peer);
    if (refused)
        state.SkipWithError("changes refused");
}
BENCHMARK(BM_PostgresSaveVsPipelinedUpdates)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PostgresLoadVsPreparedSelect(benchmark::State& state)
{
    PgFixture& f = pgFixture();
    if (!f.ok) {
        state.SkipWithError("PAY_TEST_PG_URL names no reachable database");
        return;
    }
    PQclear(PQprepare(f.raw, "sel", kSelect.c_str(), 2, nullptr));
    int wrong = 0;
    auto ours = [&] {
        const pay::DataPacket p = f.server->open(QStringLiteral("PvWq"), kMonthText);
        wrong += p.rowCount() != kRows;
    };
    // Every column into plain columns: numbers parsed, texts copied.
    auto peer = [&] {
        // The upper bound is excluded, so the whole of 31 May is in and 1 June is out.
        const char* p[2] = {"2024-05-01 00:00:00", "2024-06-01 00:00:00"};
        PGresult* r = PQexecPrepared(f.raw, "sel", 2, p, nullptr, nullptr, 0);
        const int rows = PQntuples(r);
        std::vector<std::vector<double>> amounts(30, std::vector<double>(size_t(rows)));
        std::vector<std::string> texts;
        std::vector<long long> ints;
        // Four text columns per row, so 40,000 strings fit without the vector growing.
        texts.reserve(size_t(rows) * 4);
        for (int i = 0; i < rows; ++i) {
            // By position in kSelect: key, row_version and staid are whole numbers; ndate, deptid,
            // bh and name are texts; the 30 amounts follow from 7.
            for (int c : {0, 1, 5})
                ints.push_back(std::strtoll(PQgetvalue(r, i, c), nullptr, 10));
            for (int c : {2, 3, 4, 6})
                texts.emplace_back(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c)));
            for (int k = 0; k < 30; ++k)
                amounts[size_t(k)][size_t(i)] = std::strtod(PQgetvalue(r, i, 7 + k), nullptr);
        }
        // The values point into the result, so it can be freed only after they have been parsed or
        // copied.
        PQclear(r);
        wrong += rows != kRows;
        // Keeps the compiler from dropping the parsing, whose results are otherwise unused.
        benchmark::DoNotOptimize(amounts);
    };
    pair(state, [] {}, ours, peer);
    if (wrong)
        state.SkipWithError("wrong row count");
}
BENCHMARK(BM_PostgresLoadVsPreparedSelect)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // No windows are opened here, so the plain core application is enough.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
