// The workspace window: opening on a month of 10,000 rows with 30 amount
// columns (creation sequence to first paint), and typing one amount with live
// footers on 1,000 and 100,000 rows (the footers must not rescan the rows).
#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Fonts.h"
#include "BenchSupport.h"
#include "TestHost.h"
#include "HostContext.h"
#include "Server.h"
#include "wqEditFrm.h"

#include <QApplication>
#include <QDate>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

// Two benchmarks drive a real TwqeditForm through Host, which ties an Application and a
// HostContext to a server. The opening benchmark reads a temporary SQLite database that
// ServerFixture fills through applyUpdates, while the typing benchmark gets ready-made packets
// from MemoryServer. The server is created before its Host and the Host before the window, so
// destruction runs the other way round and nothing outlives what it points to.
constexpr int kRows = 10000;

// dept works as a prefix: %3 is the placeholder and only the percent sign after it stays in the
// SQL, so 01 becomes like '01%' and matches 0101. It is filled in last, so a percent sign inside
// it is not taken for another placeholder.
QString monthText(const QDate& d, const QString& dept)
{
    return QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2 and deptid like '%3%'")
        .arg(d.year()).arg(d.month()).arg(dept);
}

// A demo company plus kRows salary rows of department 01 in the current month,
// stored through the server's own change resolution.
struct ServerFixture {
    QTemporaryDir dir;
    std::unique_ptr<pay::ServerConnection> server;

    ServerFixture()
    {
        server = payserver::openConnection(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("ws.sqlite")));
        payserver::seedDemo(*server);
        const QDate today = QDate::currentDate();
        pay::ChangeLog log;
        // Only the field list is taken from this packet. It fixes the order in which every
        // inserted row must list its values.
        log.fields = server->open(QStringLiteral("PvWq"), monthText(today, QStringLiteral("zz"))).fields;
        for (int r = 0; r < kRows; ++r) {
            pay::RowChange c;
            c.kind = pay::ChangeKind::Insert;
            for (const pay::FieldDef& f : log.fields) {
                const QString n = f.name.toLower();
                QVariant v;
                // The first matching name wins, so the formula reaches only Float fields not named
                // before it; row 2 of f05 gets (62 + 35) / 4 = 24.25. bh and staid grow with r,
                // which keeps them distinct.
                if (n == QLatin1String("ndate")) v = QDateTime(today, QTime(0, 0));
                else if (n == QLatin1String("deptid")) v = QStringLiteral("0101");
                else if (n == QLatin1String("bh")) v = QString::number(500000 + r);
                else if (n == QLatin1String("staid")) v = qint64(900000 + r);
                else if (n == QLatin1String("name")) v = QStringLiteral("职员%1").arg(r);
                else if (f.type == pay::FieldType::Float) v = double((r * 31 + n.mid(1).toInt() * 7) % 10000) / 4.0;
                // Appended even when no branch set it, because values are matched to log.fields by
                // position.
                c.values << v;
            }
            log.changes.push_back(std::move(c));
        }
        const pay::ApplyResult res = server->applyUpdates(QStringLiteral("PvWq"), log, -1);
        if (res.errorCount != 0)
            qFatal("fixture rows refused");
    }
};

// Packets made in memory: the typing benchmark measures the window, not the server.
class MemoryServer : public pay::ServerConnection {
public:
    explicit MemoryServer(int rows) : m_rows(rows) {}
    // The provider name alone picks the packet and the command text is ignored; any name other
    // than the first two gets the salary rows.
    pay::DataPacket open(const QString& provider, const QString&) override
    {
        pay::DataPacket p;
        auto add = [&](const char* name, pay::FieldType t) {
            pay::FieldDef f;
            f.name = QString::fromLatin1(name);
            f.type = t;
            p.addField(f);
        };
        if (provider == QLatin1String("pv1")) {
            add("id", pay::FieldType::String);
            add("name", pay::FieldType::String);
            // Cells go straight into the columns, so each column has to receive the same number of
            // values.
            p.columns[0].append(QStringLiteral("01"));
            p.columns[1].append(QStringLiteral("行政部"));
        } else if (provider == QLatin1String("PvWqStru")) {
            add("fname", pay::FieldType::String);
            add("cname", pay::FieldType::String);
            add("class", pay::FieldType::String);
            add("length", pay::FieldType::Integer);
            add("readonly", pay::FieldType::Boolean);
            for (int i = 1; i <= 30; ++i) {
                // Padded to two digits: 5 gives F05, the name the typing benchmark looks up.
                p.columns[0].append(QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')));
                p.columns[1].append(QStringLiteral("项目%1").arg(i));
                p.columns[2].append(QStringLiteral("扣除项"));
                p.columns[3].append(10);
                p.columns[4].append(false);
            }
        } else {
            add("bh", pay::FieldType::String);
            add("name", pay::FieldType::String);
            for (int i = 1; i <= 30; ++i)
                add(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')).toLatin1().constData(), pay::FieldType::Float);
            for (auto& c : p.columns)
                c.reserve(m_rows);
            for (int r = 0; r < m_rows; ++r) {
                p.columns[0].appendString(QString::number(100000 + r));
                p.columns[1].appendString(QStringLiteral("职员"));
                // i counts from 0 while the names count from 1, and two text columns come first:
                // row 3 with i = 4 fills column 6, f05, with 7 / 4 = 1.75.
                for (int i = 0; i < 30; ++i)
                    p.columns[size_t(2 + i)].appendDouble(double((r + i) % 1000) / 4.0);
            }
        }
        return p;
    }
    void execute(const QString&, const QString&) override {}
    pay::ApplyResult applyUpdates(const QString&, const pay::ChangeLog&, int) override { return {}; }
    QString description() const override { return QStringLiteral("memory"); }

private:
    int m_rows;
};

// app is declared before record, so it exists when attach takes its address and is destroyed after
// record. ctx is only a reference into record.
struct Host {
    pay::Application app{QStringLiteral("主程序")};
    TestHostRecord record;
    HostContext& ctx = record.ctx;
    explicit Host(pay::ServerConnection* server)
    {
        app.setScripted(true);
        record.attach(&app, server);
    }
};

void BM_OpenWindowOnTenThousandRows(benchmark::State& state)
{
    // Static, so the costly fill happens once and before the timed loop.
    static ServerFixture fixture;
    Host host(fixture.server.get());
    for (auto _ : state) {
        // A new window for each iteration; its destruction at the end of the body is timed too.
        auto w = std::make_unique<TwqeditForm>(&host.app, host.ctx);
        w->create();
        w->dxBarListItem1->entry(0)->trigger(); // all 30 columns
        w->show();
        // show() leaves painting to the event queue; handling the events here brings the first
        // paint into the measured time.
        QApplication::processEvents();
        if (w->wq->recordCount() < kRows)
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(w->DBGridEh1->footerText(2));
        w->hide();
    }
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_OpenWindowOnTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TypeOneAmountWithLiveFooters(benchmark::State& state)
{
    MemoryServer server(int(state.range(0)));
    Host host(&server);
    TwqeditForm w(&host.app, host.ctx);
    w.create();
    w.show();
    QApplication::processEvents();
    const int col = w.DBGridEh1->columnOfField(QStringLiteral("F05"));
    // One index in the middle row serves the whole loop, so the model must not be reset while it
    // runs.
    const QModelIndex idx = w.DBGridEh1->columnsModel()->index(int(state.range(0)) / 2, col);
    double v = 0;
    for (auto _ : state) {
        // Raised each time (1.25, 2.5, 3.75) so that every pass writes a value different from the
        // last.
        v += 1.25;
        w.DBGridEh1->columnsModel()->setData(idx, v, Qt::EditRole);
        w.wq->post();
        benchmark::DoNotOptimize(w.DBGridEh1->footerText(col));
    }
    // Drops the changes the loop posted before the window is destroyed.
    w.wq->cancelUpdates();
}
BENCHMARK(BM_TypeOneAmountWithLiveFooters)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace


int main(int argc, char** argv) { return bench::runWithWindows(argc, argv); }
