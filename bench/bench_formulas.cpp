// Recomputing the formula columns of 10,000 rows on the server ("重新计算公式列",
// read, compute, write in one transaction) against the column replace of the
// same three formulas through the workspace window. One process, rounds
// alternating in order, a WAL checkpoint before each round.
#include "Freplace.h"
#include "wqEditFrm.h"

#include "Application.h"
#include "BenchSupport.h"
#include "ClientRowSet.h"
#include "HostContext.h"
#include "Server.h"
#include "TestHost.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

using namespace pay;

namespace {

// Times the same three total columns worked out twice: by a statement the server runs on its
// database, and by commands driven through the edit window on a loaded row set. One Bench object,
// built on first use, holds the temporary database, the server connection, a second raw SQLite
// connection for setup, and the window. An iteration runs both rounds and swaps which goes first.
// The recompute round spoils the stored totals before its clock starts, and the replace round
// undoes its edits after its clock stops, so later rounds again have work to do.
constexpr int kRows = 10000;

// The demo structure's totals.
QString total(int from, int to)
{
    QStringList terms;
    // Numbers are padded to two digits to match the field names: total(1, 3) gives
    // [F01]+[F02]+[F03].
    for (int i = from; i <= to; ++i)
        terms << QStringLiteral("[F%1]").arg(i, 2, 10, QLatin1Char('0'));
    return terms.join(QLatin1Char('+'));
}

// Member order matters: members are destroyed in reverse, so the temporary directory, declared
// first, is removed after the connections that use its file are gone.
struct Bench {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ServerConnection> server;
    sqlite3* raw = nullptr;
    Application app{QStringLiteral("bench")};
    TestHostRecord host;
    HostContext& ctx = host.ctx;
    std::unique_ptr<TwqeditForm> w;

    Bench()
    {
        path = dir.filePath(QStringLiteral("pay.sqlite"));
        server = payserver::openConnection(QStringLiteral("sqlite:") + path);
        payserver::seedDemo(*server);
        sqlite3_open(path.toUtf8().constData(), &raw);
        // One transaction around the inserts; without it SQLite would commit after every row and
        // the setup would take far longer.
        exec("BEGIN");
        // Parameters 1 to 3 are bh, staid and name; 4 to 33 are the amounts f01 to f30, which is
        // why the bind below uses 4 + i.
        std::string sql = "INSERT INTO wq (ndate, deptid, bh, staid, name";
        for (int i = 1; i <= 30; ++i)
            sql += ", f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        sql += ") VALUES ('2024-03-31 00:00:00', '04', ?, ?, ?";
        for (int i = 1; i <= 30; ++i)
            sql += ", ?";
        sql += ")";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
        // The fixed seed gives the same amounts on every run. They range from 0 to 10000.00 in
        // steps of a cent.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> cents(0, 1000000);
        for (int r = 0; r < kRows; ++r) {
            const std::string bh = std::to_string(100000 + r);
            // SQLITE_TRANSIENT makes SQLite take its own copy, needed because bh is a new local
            // string on each pass.
            sqlite3_bind_text(st, 1, bh.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, 1000 + r);
            sqlite3_bind_text(st, 3, "职员", -1, SQLITE_TRANSIENT);
            for (int i = 0; i < 30; ++i)
                sqlite3_bind_double(st, 4 + i, cents(rng) / 100.0);
            sqlite3_step(st);
            // A stepped statement must be reset before it can be bound again. Old bindings stay,
            // but every parameter is overwritten on the next pass.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");

        // The window's columns are built with the totals writable, so that the
        // column replace may set them; the server reads them read-only again.
        exec("UPDATE wqstru SET readonly = 0 WHERE fname IN ('F24', 'F25', 'F26')");
        app.setScripted(true);
        host.attach(&app, server.get());
        w = std::make_unique<TwqeditForm>(&app, ctx);
        w->create();
        exec("UPDATE wqstru SET readonly = 1 WHERE fname IN ('F24', 'F25', 'F26')");
        // The filter covers March 2024 and departments starting with 04, which takes in every row
        // inserted above.
        w->wq->loadPacket(server->open(QStringLiteral("PvWq"),
                                       QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and "
                                                      "datepart(mm,ndate)=3 and deptid like '04%'")));
    }
    ~Bench()
    {
        // The window goes first because it was built on app and ctx and loaded from the server
        // connection.
        w.reset();
        sqlite3_close(raw);
    }
    void exec(const char* sql) { sqlite3_exec(raw, sql, nullptr, nullptr, nullptr); }
    // TRUNCATE copies the log into the database file and cuts the log to zero length, so a round
    // does not start with the previous round's writes still in it.
    void checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

    // The three totals set by the column replace, in column order, as a clerk runs it.
    double replaceRound()
    {
        checkpoint();
        QElapsedTimer t;
        t.start();
        // Targets count from zero, so 23 stands for [F24]. The order matters: F24 sums F01 to F15,
        // F25 sums F16 to F23, and F26 subtracts the second from the first, so it has to come
        // last.
        for (int target : {23, 24, 25}) {
            const QString formula = target == 23 ? total(1, 15) : target == 24 ? total(16, 23) : QStringLiteral("[F24]-[F25]");
            // The handler is queued before the trigger because the command opens its dialog
            // modally and the handler must be waiting to fill it in. It captures by value since it
            // runs later.
            app.queueModal([target, formula](QDialog* d) {
                auto* dlg = static_cast<TFReplaceForm*>(d);
                for (int i = 0; i < dlg->FlatComboBox1->count(); ++i)
                    if (dlg->FlatComboBox1->itemText(i).startsWith(QStringLiteral("[F%1]").arg(target + 1)))
                        dlg->FlatComboBox1->setCurrentIndex(i);
                dlg->FlatEdit1->setText(formula);
                dlg->BitBtn1->click();
            });
            w->dxBarButton2->trigger();
        }
        const double s = t.nsecsElapsed() / 1e9;
        // This counts changed rows, not cells: three columns set on one row still count as one.
        if (w->wq->changeCount() != kRows)
            std::fprintf(stderr, "replace changed %d of %d rows\n", w->wq->changeCount(), kRows);
        w->ActUndoExecute();
        return s;
    }
    // The server's recompute of the same rows, every total wrong before it.
    double recomputeRound()
    {
        // Zeroing the totals makes the stored values wrong, so the recompute cannot pass by
        // finding them already right. It happens before the checkpoint and outside the timing.
        exec("UPDATE wq SET f24 = 0, f25 = 0, f26 = 0 WHERE deptid = '04'");
        checkpoint();
        QElapsedTimer t;
        t.start();
        const DataPacket r = server->open(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_CountFormula '04','2024-03-31'"));
        const double s = t.nsecsElapsed() / 1e9;
        // The reply is expected to be one row whose first cell is the number of rows written. More
        // than kRows is accepted; -1 is printed when no row came back.
        if (r.rowCount() != 1 || r.value(0, 0).toInt() < kRows)
            std::fprintf(stderr, "recompute wrote %d rows\n", r.rowCount() ? r.value(0, 0).toInt() : -1);
        return s;
    }
};

Bench& bench()
{
    // Built during the first call, which comes before the benchmark's loop, so filling the
    // database is not timed. Later repetitions reuse the same object.
    static Bench b;
    return b;
}

// Timed: the server's recompute; counters: both sides and their ratio.
void BM_RecomputeAgainstColumnReplace(benchmark::State& state)
{
    Bench& b = bench();
    double server = 0, client = 0;
    int n = 0;
    for (auto _ : state) {
        double s, c;
        if (n % 2 == 0) {
            s = b.recomputeRound();
            c = b.replaceRound();
        } else {
            c = b.replaceRound();
            s = b.recomputeRound();
        }
        // The server's seconds alone become the benchmark's time; the client's go into the
        // counters.
        state.SetIterationTime(s);
        server += s;
        client += c;
        ++n;
    }
    state.counters["recompute_ms"] = server / n * 1e3;
    state.counters["replace_ms"] = client / n * 1e3;
    // A ratio of summed times, not a mean of ratios: 0.2 s against 0.8 s gives 0.25, and below 1
    // the server is faster.
    state.counters["ratio"] = server / client;
}

} // namespace

// Four iterations let each side go first twice per repetition, since n restarts at zero. Manual
// time is needed for SetIterationTime to count.
BENCHMARK(BM_RecomputeAgainstColumnReplace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) { return bench::runWithWindows(argc, argv); }
