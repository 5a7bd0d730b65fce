// The five server batch commands on a department month of 10,000 rows, each
// through the real window (stored-procedure call plus reload of the rows), against
// the same database work written by hand as one SQL transaction on the raw SQLite
// C API followed by the same select of the month's rows.
#include "BenchSqlite.h"
#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "Fonts.h"
#include "BenchSupport.h"
#include "TestHost.h"
#include "HostContext.h"
#include "Server.h"
#include "seletemonth.h"
#include "wqEditFrm.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The constructor of World seeds this many employees and aborts if the window then shows another
// number of rows.
constexpr int kRows = 10000;
constexpr const char* kDept = "04"; // 技术部: a leaf of the demo tree
// The month is a half-open range: kTo is the first moment no longer in it, so a row at any time on
// 31 January still counts. kPeriod, the date the January rows carry, lies inside.
constexpr const char* kFrom = "2006-01-01 00:00:00";
constexpr const char* kTo = "2006-02-01 00:00:00";
constexpr const char* kPeriod = "2006-01-31 00:00:00";

// Serves prepare, open and step alike, so the two results of a normal step, SQLITE_ROW and
// SQLITE_DONE, pass as well as SQLITE_OK. Anything else stops the program, since a timing of
// failed work would mean nothing.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

void exec(sqlite3* db, const std::string& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", sql.c_str(), err ? err : "");
        std::abort();
    }
}

using bench::amountList;

// The column names carry no table alias, so this condition fits only statements where wq is the
// one table in reach; the piece-rate statement joins and spells it out with its own alias. The
// LIKE also takes in departments whose id merely begins with kDept.
const std::string kMonth = std::string("ndate >= '") + kFrom + "' AND ndate < '" + kTo + "' AND deptid LIKE '" + kDept + "%'";

// Holds one row of the select in rawReload: seven leading columns, then the thirty amounts. The
// text is copied because SQLite's own buffers do not outlive the next step.
struct Row {
    long long key, version;
    std::string ndate, deptid, bh, name;
    long long staid;
    double amounts[30];
};

// The reload, by hand: every column of the month's rows into memory, by bh.
size_t rawReload(sqlite3* db)
{
    // Prepared on the first call and kept, so later calls pay for running the query and not for
    // compiling it. The statement belongs to the connection of that first call; every caller must
    // pass the same one.
    static sqlite3_stmt* st = nullptr;
    if (!st)
        check(sqlite3_prepare_v2(db, ("SELECT key, row_version, ndate, deptid, bh, staid, name, " + amountList() + " FROM wq WHERE "
                                      + kMonth + " ORDER BY bh, key").c_str(), -1, &st, nullptr),
              db, "prepare reload");
    std::vector<Row> rows;
    rows.reserve(kRows);
    // A NULL column comes back as a null pointer, from which a std::string must not be built; it
    // becomes an empty text.
    auto text = [](sqlite3_stmt* s, int c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row r;
        r.key = sqlite3_column_int64(st, 0);
        r.version = sqlite3_column_int64(st, 1);
        r.ndate = text(st, 2);
        r.deptid = text(st, 3);
        r.bh = text(st, 4);
        r.staid = sqlite3_column_int64(st, 5);
        r.name = text(st, 6);
        // The amounts start at column 7 of the select, after key to name. SQLite returns 0.0 for a
        // NULL amount, so empty and zero look the same here.
        for (int i = 0; i < 30; ++i)
            r.amounts[i] = sqlite3_column_double(st, 7 + i);
        rows.push_back(std::move(r));
    }
    // The loop ends on any result but a row; this tells the normal end, SQLITE_DONE, from an error
    // halfway.
    check(rc, db, "reload");
    sqlite3_reset(st);
    return rows.size();
}

// The shared setting of all benchmarks: one database file reached by two connections. The window
// works through the server connection, the raw counterparts through db, so both sides of a pair
// handle the same rows, and what one benchmark leaves in January is what the next one finds.
class World {
public:
    World()
    {
        // The server opens and seeds the file before the raw connection joins, because the inserts
        // below need the tables to be there.
        path = dir.filePath(QStringLiteral("bench.sqlite"));
        server = payserver::openConnection(QStringLiteral("sqlite:") + path);
        payserver::seedDemo(*server);
        check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
        // With two connections on one file, a lock held by the other would fail a statement at
        // once, and exec would abort. This waits up to five seconds instead.
        exec(db, "PRAGMA busy_timeout = 5000");
        // One transaction around the bulk inserts saves a commit for each statement.
        exec(db, "BEGIN");
        // 10,000 employees of one department, their December piece-work and December rows to copy from.
        exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) + ")"
                 " INSERT INTO staff (staid, bh, name, deptid, active)"
                 " SELECT 100000 + i, printf('%05d', i), '职员' || i, '" + kDept + "', 1 FROM n");
        // Two deliveries per employee, both in December 2005. Employee 100001 gets 100001 % 90 +
        // 30 = 41 pieces at 2.5 and 100001 % 70 + 10 = 51 at 3.2, which makes 102.50 + 163.20 =
        // 265.70 for the month.
        exec(db, "INSERT INTO piecework (staid, workdate, item, quantity, price)"
                 " SELECT staid, '2005-12-10 00:00:00', '齿轮', staid % 90 + 30, 2.5 FROM staff WHERE staid > 100000"
                 " UNION ALL SELECT staid, '2005-12-20 00:00:00', '轴套', staid % 70 + 10, 3.2 FROM staff WHERE staid > 100000");
        // The remainders spread the amounts over the employees yet give the same figures on each
        // run. Employee 100001 has f01 = 3000 + 1 * 100 = 3100, f02 = 750 and f03 = 550. Columns
        // not listed, such as f04, are not set here.
        exec(db, "INSERT INTO wq (ndate, deptid, bh, staid, name, f01, f02, f03, f11, f12, f16, f17, f18, f19)"
                 " SELECT '2005-12-31 00:00:00', deptid, bh, staid, name, 3000 + staid % 40 * 100, 500 + staid % 8 * 250,"
                 " staid % 15 * 50, 200, staid % 20 * 50, 240, 60, 15, 210 FROM staff WHERE staid > 100000");
        // January: the month the commands work on.
        exec(db, "INSERT INTO wq (ndate, deptid, bh, staid, name, " + amountList() + ")"
                 " SELECT '" + kPeriod + "', deptid, bh, staid, name, " + amountList() + " FROM wq WHERE ndate = '2005-12-31 00:00:00'"
                 " AND deptid = '" + kDept + "'");
        exec(db, "COMMIT");

        // The commands ask before they act; the benchmarks queue the reply ahead of each trigger
        // so that no one has to click.
        app.setScripted(true);
        host.attach(&app, server.get());
        window = std::make_unique<TwqeditForm>(&app, ctx);
        window->create();
        window->show();
        // The underscore ends the id in the item's text, so 04 does not also match an item that
        // begins with 0401.
        for (QTreeWidgetItemIterator it(window->TreeView1); *it; ++it)
            if ((*it)->text(0).startsWith(QString::fromLatin1(kDept) + QLatin1Char('_')))
                window->TreeView1->setCurrentItem(*it);
        // Department, year and month together decide which rows load; the pending events are
        // handled before the count is checked below.
        window->yearEdit->setValue(2006);
        window->monthEdit->setValue(1);
        QApplication::processEvents();
        // The income tax command writes to the grid's current column, so the cursor has to stand
        // on F23, the column the raw statement fills too.
        window->DBGridEh1->setCurrentColumn(window->DBGridEh1->columnOfField(QStringLiteral("F23")));
        // Catches a wrong department or month here, before a benchmark times a smaller or empty
        // set of rows.
        if (window->wq->recordCount() != kRows) {
            std::fprintf(stderr, "expected %d rows, the window shows %d\n", kRows, window->wq->recordCount());
            std::abort();
        }
    }
    ~World()
    {
        window.reset();
        sqlite3_close(db);
    }

    // Triggers a command as its button would and then looks through the messages shown. A failed
    // command may show up only as an error message, so without this look it would be timed as if
    // it had worked. The list is cleared first so that messages of an earlier run are not counted
    // again.
    void run(QAction* command)
    {
        app.clearShown();
        command->trigger();
        for (const pay::ShownMessage& m : app.shown())
            if (m.kind == pay::ShownMessage::Kind::Error) {
                std::fprintf(stderr, "%s\n", m.text.toUtf8().constData());
                std::abort();
            }
    }

    // Members are destroyed in reverse order: the window goes before the application and the
    // context it was built with, and the directory goes last, after the server connection to the
    // file in it. ctx refers into host and must stay below it.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<pay::ServerConnection> server;
    sqlite3* db = nullptr;
    pay::Application app{QStringLiteral("bench")};
    TestHostRecord host;
    HostContext& ctx = host.ctx;
    std::unique_ptr<TwqeditForm> window;
};

// Built on the first call, by which time runWithWindows has created the QApplication the widgets
// need. The benchmarks call it ahead of their timing loop, so the seeding is not measured.
World& world()
{
    static World w;
    return w;
}

void deleteJanuary(sqlite3* db) { exec(db, "DELETE FROM wq WHERE " + kMonth); }
// Gives every row a new bh computed from staid, so each pass starts from the same disorder however
// the last one left the numbers. Employee 100001 gets 100001 * 7919 % 1000003 = 905546, and 100002
// gets 913465. Multiplier and modulus are both prime, so the ids seeded here do not collide.
void scrambleNumbers(sqlite3* db)
{
    exec(db, "UPDATE wq SET bh = printf('%06d', (staid * 7919) % 1000003) WHERE " + kMonth);
}

// ------------------------------------------------------------------ the reload alone

// What every command pays after its call: the month's rows into the window.
void BM_Reload_Window(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        w.window->LoadSalaryRows();
    state.counters["rows"] = w.window->wq->recordCount();
}

void BM_Reload_Raw(benchmark::State& state)
{
    World& w = world();
    size_t n = 0;
    for (auto _ : state)
        n = rawReload(w.db);
    state.counters["rows"] = double(n);
}

// One progress step: the whole window repaints at once (add rows takes five, copy three).
void BM_ProgressStep(benchmark::State& state)
{
    World& w = world();
    w.window->ProgressBar1->begin(100);
    int p = 0;
    // The position differs from the previous one at each step, going from 99 back to 0, so there
    // is a change to show every time.
    for (auto _ : state)
        w.window->ProgressBar1->setPosition(p = (p + 1) % 100);
    w.window->ProgressBar1->end();
}

// ------------------------------------------------------------------ add rows

void BM_AddRows_Window(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        // Emptying the month is preparation and stays out of the measured time.
        state.PauseTiming();
        deleteJanuary(w.db);
        // The reply must be queued before the trigger, as the command asks while run is still
        // executing.
        w.app.queueAnswer(pay::Answer::Yes);
        state.ResumeTiming();
        w.run(w.window->dxBarButton1);
    }
    state.counters["rows"] = w.window->wq->recordCount();
}

// The insert skips employees who already have a row in the month, so January is emptied before
// each pass; otherwise the second pass would add nothing. Only the date and the personal columns
// are filled, which leaves the month without copied amounts until a copy benchmark runs.
void BM_AddRows_Raw(benchmark::State& state)
{
    World& w = world();
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        deleteJanuary(w.db);
        state.ResumeTiming();
        exec(w.db, "BEGIN IMMEDIATE");
        exec(w.db, std::string("INSERT INTO wq (ndate, deptid, bh, staid, name) SELECT '") + kPeriod + "', s.deptid, s.bh, s.staid, s.name"
                   " FROM staff s WHERE s.active = 1 AND s.deptid LIKE '" + kDept + "%' AND NOT EXISTS (SELECT 1 FROM wq"
                   " WHERE wq.staid = s.staid AND wq.ndate >= '" + kFrom + "' AND wq.ndate < '" + kTo + "')"
                   " ORDER BY s.deptid, s.bh, s.staid");
        exec(w.db, "COMMIT");
        n = rawReload(w.db);
    }
    state.counters["rows"] = double(n);
}

// ------------------------------------------------------------------ month copy

void BM_Copy_Window(benchmark::State& state)
{
    // Nothing needs resetting between passes: the copy replaces January from December, and
    // December stays untouched.
    World& w = world();
    for (auto _ : state) {
        w.app.queueAnswer(pay::Answer::Yes);
        w.run(w.window->ActInsert);
    }
    state.counters["rows"] = w.window->wq->recordCount();
}

void BM_Copy_Raw(benchmark::State& state)
{
    World& w = world();
    size_t n = 0;
    for (auto _ : state) {
        exec(w.db, "BEGIN IMMEDIATE");
        // The delete has to come before the insert, or it would take the fresh copies away again.
        exec(w.db, "DELETE FROM wq WHERE " + kMonth);
        exec(w.db, std::string("INSERT INTO wq (ndate, deptid, bh, staid, name, ") + amountList() + ") SELECT '" + kPeriod
                   + "', deptid, bh, staid, name, " + amountList() + " FROM wq WHERE ndate >= '2005-12-01 00:00:00'"
                   " AND ndate < '2006-01-01 00:00:00' AND deptid LIKE '" + kDept + "%' ORDER BY deptid, bh, key");
        exec(w.db, "COMMIT");
        n = rawReload(w.db);
    }
    state.counters["rows"] = double(n);
}

// ------------------------------------------------------------------ renumbering

void BM_Renumber_Window(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        scrambleNumbers(w.db);
        w.app.queueAnswer(pay::Answer::Yes);
        state.ResumeTiming();
        w.run(w.window->dxBarButton4);
    }
    state.counters["rows"] = w.window->wq->recordCount();
}

// Numbers the rows from 00001 in the order of deptid, bh and key. IS NOT also treats a NULL bh as
// different, where <> would skip it, and rows that already have their number keep their
// row_version. The scrambled numbers have at least six digits and the new ones five, so each pass
// rewrites all rows.
void BM_Renumber_Raw(benchmark::State& state)
{
    World& w = world();
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scrambleNumbers(w.db);
        state.ResumeTiming();
        // Takes the write lock at the start of the transaction, not at its first write.
        exec(w.db, "BEGIN IMMEDIATE");
        exec(w.db, "UPDATE wq SET bh = r.nbh, row_version = row_version + 1 FROM (SELECT key AS k,"
                   " printf('%05d', row_number() OVER (ORDER BY deptid, bh, key)) AS nbh FROM wq WHERE " + kMonth + ") r"
                   " WHERE wq.key = r.k AND wq.bh IS NOT r.nbh");
        exec(w.db, "COMMIT");
        n = rawReload(w.db);
    }
    state.counters["rows"] = double(n);
}

// ------------------------------------------------------------------ income tax

void BM_Tax_Window(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        // The reload puts the cursor back on the first column; the clerk places it again.
        w.window->DBGridEh1->setCurrentColumn(w.window->DBGridEh1->columnOfField(QStringLiteral("F23")));
        w.app.queueAnswer(pay::Answer::Yes);
        state.ResumeTiming();
        w.run(w.window->dxBarButton5);
    }
    state.counters["rows"] = w.window->wq->recordCount();
}

void BM_Tax_Raw(benchmark::State& state)
{
    World& w = world();
    size_t n = 0;
    // The demo structure: payments F01-F10 and rewards F11-F14 count, F15 is exempt,
    // the exempt deductions F16-F19 come off; threshold and brackets as seeded.
    std::string gross = "0";
    // In SQL a sum with one NULL in it is NULL, so each column is wrapped to count as 0 when
    // empty. The leading "0" lets every term begin with a plus sign.
    for (int i = 1; i <= 14; ++i) {
        char b[32];
        std::snprintf(b, sizeof b, " + IFNULL(f%02d, 0)", i);
        gross += b;
    }
    gross += " - IFNULL(f16, 0) - IFNULL(f17, 0) - IFNULL(f18, 0) - IFNULL(f19, 0) - 5000";
    const std::string t = "t.x";
    // The inner select computes the taxable amount once as t.x, and the CASE takes the first
    // bracket that fits. Employee 100039 with f04 empty has 10500 in payments and rewards; less
    // 525 in deductions and 5000 that leaves 4975, taxed at 4975 * 0.10 - 210 = 287.50. The
    // subtracted constants make neighbouring brackets meet: at 3000 both give 90.
    const std::string sql =
        "UPDATE wq SET f23 = (SELECT CASE WHEN " + t + " <= 0 THEN 0"
        " WHEN " + t + " <= 3000 THEN round(" + t + " * 0.03, 2)"
        " WHEN " + t + " <= 12000 THEN round(" + t + " * 0.10 - 210, 2)"
        " WHEN " + t + " <= 25000 THEN round(" + t + " * 0.20 - 1410, 2)"
        " WHEN " + t + " <= 35000 THEN round(" + t + " * 0.25 - 2660, 2)"
        " WHEN " + t + " <= 55000 THEN round(" + t + " * 0.30 - 4410, 2)"
        " WHEN " + t + " <= 80000 THEN round(" + t + " * 0.35 - 7160, 2)"
        " ELSE round(" + t + " * 0.45 - 15160, 2) END FROM (SELECT round(" + gross + ", 2) AS x) t),"
        " row_version = row_version + 1 WHERE " + kMonth;
    // f23 is not among the columns summed, so repeated passes compute the same tax and need no
    // reset.
    for (auto _ : state) {
        exec(w.db, "BEGIN IMMEDIATE");
        exec(w.db, sql);
        exec(w.db, "COMMIT");
        n = rawReload(w.db);
    }
    state.counters["rows"] = double(n);
}

// ------------------------------------------------------------------ piece-rate wages

void BM_PieceRate_Window(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        // Clicks OK without touching the boxes, which the command has preset to the month before
        // January 2006. The window therefore sums December 2005, the same month the raw statement
        // names.
        w.app.queueModal([](QDialog* d) { qobject_cast<TselectmonthForm*>(d)->BitBtn1->click(); });
        w.run(w.window->dxBarButton8);
    }
    state.counters["rows"] = w.window->wq->recordCount();
}

// The LEFT JOIN keeps employees without piece-work, so an old f04 of theirs is overwritten with 0
// and not left standing. Employee 100001 gets 265.70 from the two seeded deliveries. Each pass
// writes the same sums, so nothing is reset between them.
void BM_PieceRate_Raw(benchmark::State& state)
{
    World& w = world();
    size_t n = 0;
    for (auto _ : state) {
        exec(w.db, "BEGIN IMMEDIATE");
        // The month's piece-work summed once per employee, joined to the rows; 0 without any.
        exec(w.db, std::string("UPDATE wq SET f04 = IFNULL(x.amount, 0), row_version = row_version + 1 FROM (SELECT r.key AS k,"
                               " g.amount FROM wq r LEFT JOIN (SELECT staid, round(SUM(quantity * price), 2) AS amount FROM piecework"
                               " WHERE workdate >= '2005-12-01 00:00:00' AND workdate < '2006-01-01 00:00:00' GROUP BY staid) g"
                               " ON g.staid = r.staid WHERE r.ndate >= '")
                       + kFrom + "' AND r.ndate < '" + kTo + "' AND r.deptid LIKE '" + kDept + "%') x WHERE wq.key = x.k");
        exec(w.db, "COMMIT");
        n = rawReload(w.db);
    }
    state.counters["rows"] = double(n);
}

} // namespace

BENCHMARK(BM_Reload_Window)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reload_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_ProgressStep)->Unit(benchmark::kMillisecond);
// Benchmarks run in the order they are registered, on the same data. Adding rows leaves January
// without amounts, and the copy that follows brings them back from December, so the tax pair has
// figures to work on. Keep the copy between the two when reordering.
BENCHMARK(BM_AddRows_Window)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_AddRows_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Copy_Window)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Copy_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Renumber_Window)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Renumber_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Tax_Window)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Tax_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_PieceRate_Window)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_PieceRate_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);


// The QApplication has to exist before the first benchmark builds the window, so a plain benchmark
// main would not do.
int main(int argc, char** argv) { return bench::runWithWindows(argc, argv); }
