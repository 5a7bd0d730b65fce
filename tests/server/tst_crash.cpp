// A save killed at any moment: a child process saving a batch of 10,000 changes
// is killed with SIGKILL at random points of the save; afterwards the database
// opens, passes its integrity check and holds all of the batch or none of it.
#include "ServerFixture.h"

#include <QElapsedTimer>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kRows = 10000;
constexpr int kKills = 20;
const QString kMay = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5");

class CrashDuringSave : public ServerTest {
protected:
    void fill()
    {
        if (isPostgres())
            sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01) SELECT '2024-05-31 00:00:00', '01',"
                               " lpad(i::text, 5, '0'), i, '某', 0 FROM generate_series(1, %1) i").arg(kRows));
        else
            sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                               " INSERT INTO wq (ndate, deptid, bh, staid, name, f01)"
                               " SELECT '2024-05-31 00:00:00', '01', printf('%05d', i), i, '某', 0 FROM n").arg(kRows));
    }

    // Saves the log in a child process; kills it `killAfterUs` microseconds after
    // the save began (never when negative). Returns the microseconds the child ran.
    qint64 saveInChild(const pay::ChangeLog& log, qint64 killAfterUs)
    {
        // The child gets no open database handle of ours (SQLite keeps
        // per-process lock state that must not be shared across fork).
        m_server.reset();
        m_db.close();
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int code = 0;
            try {
                auto c = payserver::openConnection(m_url);
                const char go = 1;
                if (write(ready[1], &go, 1) != 1)
                    _exit(3);
                if (c->applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount != 0)
                    code = 2;
            } catch (...) {
                code = 1;
            }
            _exit(code); // no destructors, no atexit: as abrupt as a crash, minus the signal
        }
        close(ready[1]);
        char go = 0;
        pollfd p{ready[0], POLLIN, 0};
        const bool started = poll(&p, 1, 10000) == 1 && read(ready[0], &go, 1) == 1;
        close(ready[0]);
        QElapsedTimer t;
        t.start();
        if (started && killAfterUs >= 0) {
            usleep(useconds_t(killAfterUs));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const qint64 ran = t.nsecsElapsed() / 1000;
        EXPECT_TRUE(started);
        if (killAfterUs < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_TRUE(m_db.open());
        if (isPostgres())
            sql(QStringLiteral("SET search_path TO %1").arg(m_schema)); // lost with the closed session
        m_server = payserver::openConnection(m_url); // opens after the crash (SQLite recovers its log here)
        return ran;
    }

    // All rows hold `all` or all hold `none`; which one it is.
    int holds(int all, int none)
    {
        QSqlQuery q(m_db);
        if (isPostgres()) {
            // Wait for the killed client's transaction to end on the server:
            // SHARE conflicts with the row locks of its updates.
            EXPECT_TRUE(q.exec(QStringLiteral("BEGIN")));
            EXPECT_TRUE(q.exec(QStringLiteral("LOCK TABLE wq IN SHARE MODE")));
        } else {
            EXPECT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        }
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), MIN(f01), MAX(f01), MIN(row_version), MAX(row_version) FROM wq")) && q.next());
        const int count = q.value(0).toInt();
        const int lo = q.value(1).toInt(), hi = q.value(2).toInt();
        const bool sameVersion = q.value(3).toInt() == q.value(4).toInt();
        q.finish();
        if (isPostgres())
            q.exec(QStringLiteral("COMMIT"));
        EXPECT_EQ(count, kRows);
        EXPECT_TRUE(sameVersion);
        EXPECT_EQ(lo, hi) << "part of the batch was stored";
        EXPECT_TRUE(lo == all || lo == none) << lo;
        return lo;
    }
};

TEST_P(CrashDuringSave, KilledAtRandomMomentsTheDatabaseHoldsAllOfTheBatchOrNone)
{
    fill();
    const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    ASSERT_EQ(p.rowCount(), kRows);
    const int f01 = p.fieldIndex(QStringLiteral("f01"));
    const int version = p.fieldIndex(QString::fromLatin1(pay::kVersionField));
    pay::ChangeLog log = logFor(p);
    for (int r = 0; r < kRows; ++r) {
        pay::RowChange c;
        c.kind = pay::ChangeKind::Update;
        c.original = rowValues(p, r);
        c.values = c.original;
        log.changes.push_back(std::move(c));
    }
    // Every row of a state has the same version, so one number keeps the log current.
    int stored = 0;
    qint64 rowVersion = p.value(0, version).toLongLong();
    auto aim = [&](int marker) {
        for (pay::RowChange& c : log.changes) {
            c.original[f01] = double(stored);
            c.original[version] = rowVersion;
            c.values[f01] = double(marker);
            c.values[version] = rowVersion;
        }
    };

    // A save left to finish: how long a whole save takes from the child's start.
    aim(1);
    const qint64 whole = saveInChild(log, -1);
    ASSERT_EQ(holds(1, 0), 1);
    stored = 1;
    ++rowVersion;

    std::random_device seed;
    const unsigned s = seed();
    std::mt19937 rng(s);
    std::uniform_int_distribution<qint64> moment(0, whole + whole / 5);
    int all = 0, none = 0;
    for (int k = 0; k < kKills; ++k) {
        const int marker = k + 2;
        aim(marker);
        const qint64 at = moment(rng);
        saveInChild(log, at);
        const int now = holds(marker, stored);
        (now == marker ? all : none)++;
        if (now == marker) {
            stored = marker;
            ++rowVersion;
        }
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << s << ", kill " << k << " after " << at << " µs of " << whole;
            break;
        }
    }
    RecordProperty("whole_save_us", int(whole));
    RecordProperty("all", all);
    RecordProperty("none", none);
}

} // namespace

PAY_SERVER_BACKENDS(CrashDuringSave);
