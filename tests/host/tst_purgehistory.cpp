// The administrator's purge of old change history: payhost --purge-history-before
// runs without a window, only for a user with full access, and never deletes
// history younger than the retention.
#include "Server.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// code is the exit code of the host, or -3 when it crashed or was killed after the timeout.
struct HostRun {
    int code = -1;
    QString out;
};

// Sets up a database with fresh demo history and two old rows, runs the host on it as a separate
// process and counts what is left through a connection of its own.
class PurgeHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("pay.sqlite"));
        {
            // The block ends this connection before the test opens its own and before the host
            // writes to the same SQLite file.
            auto server = payserver::openConnection(QStringLiteral("sqlite:") + path);
            ASSERT_TRUE(payserver::seedDemo(*server)); // history of today, source 演示数据
        }
        // A named connection leaves Qt's default one alone. rows() and TearDown() find it again by
        // this name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("purge"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // One row 15 and one 11 years old. Both lie beyond a limit of ten years, so the purge that
        // is allowed has exactly two rows to delete.
        for (int years : {15, 11})
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO wq_history (changed_at, user_name, key, action, source)"
                                              " VALUES ('%1 08:00:00', '旧', 1, 'U', '保存')")
                                   .arg(QDate::currentDate().addYears(-years).toString(QStringLiteral("yyyy-MM-dd")))));
    }
    // By now the QSqlDatabase and QSqlQuery objects of SetUp() and rows() are out of scope, as Qt
    // requires before a connection is removed.
    void TearDown() override { QSqlDatabase::removeDatabase(QStringLiteral("purge")); }
    // Counts afresh on each call, so it sees what the host process has deleted. A failed query
    // gives -1, which cannot pass for an empty table.
    int rows()
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("purge")));
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM wq_history")) && q.next() ? q.value(0).toInt() : -1;
    }
    // Puts the database option before those of the test and returns the exit code with both output
    // channels.
    HostRun payhost(QStringList args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY")); // no window, so no display needed
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("payhost")),
                QStringList{QStringLiteral("--db"), QStringLiteral("sqlite:") + path} + args);
        if (!p.waitForFinished(30000))
            p.kill();
        // Returns at once after a normal end. After kill() it waits for the process to go, which
        // then counts as a crash and gives -3.
        p.waitForFinished();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, QString::fromUtf8(p.readAll())};
    }
    // The same day some years back, in the form the purge option takes. It is worked out from
    // today, so the cases do not age.
    static QString ago(int years) { return QDate::currentDate().addYears(-years).toString(QStringLiteral("yyyy-MM-dd")); }

    QTemporaryDir dir;
    QString path;
};

TEST_F(PurgeHistory, OnlyAnAdministratorPurgesAndOnlyBeyondTheRetention)
{
    const int all = rows();
    // More than the two rows inserted above, so there is demo history that a purge must leave in
    // place.
    ASSERT_GT(all, 2);
    // The cases share one database and run in this order. With ten years to keep, a limit nine
    // years back is refused and one ten years back deletes the rows of 15 and 11 years. With
    // twelve years to keep, eleven is refused. 30 February has the right form but is no date. The
    // last case is allowed but finds nothing, because the old rows are already gone and the rest
    // is from today.
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* says;
        int deleted;
    } cases[] = {
        {"clerk", {QStringLiteral("--full-access"), QStringLiteral("0"), QStringLiteral("--purge-history-before"), ago(10)}, 4,
         "你没有工资数据管理的操作权限", 0},
        {"within_retention", {QStringLiteral("--purge-history-before"), ago(9)}, 4, "须保留 10 年", 0},
        {"shorter_retention_still_kept", {QStringLiteral("--history-retention-years"), QStringLiteral("12"),
                                          QStringLiteral("--purge-history-before"), ago(11)}, 4, "须保留 12 年", 0},
        {"bad_date", {QStringLiteral("--purge-history-before"), QStringLiteral("2016-02-30")}, 2, "YYYY-MM-DD", 0},
        {"administrator", {QStringLiteral("--purge-history-before"), ago(10)}, 0, "2 history rows", 2},
        {"retention_of_one_year", {QStringLiteral("--history-retention-years"), QStringLiteral("1"),
                                   QStringLiteral("--purge-history-before"), ago(1)}, 0, "0 history rows", 0},
    };
    // The expected count carried from case to case: it stays at all through the refusals and drops
    // by two at the administrator's purge.
    int left = all;
    for (const Case& c : cases) {
        const HostRun r = payhost(c.args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.says))) << c.name << ": " << r.out.toStdString();
        left -= c.deleted;
        // Checked after each run, so a refusal that deleted something would show at the case that
        // caused it.
        EXPECT_EQ(rows(), left) << c.name;
    }
}

} // namespace
