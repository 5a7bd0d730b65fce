// Schema upgrades on open: applied once, also when two workstations open a new database together.
#include "ServerFixture.h"

#include <QThread>
#include <atomic>
#include <thread>

namespace {

using Migrations = ServerTest;

TEST_P(Migrations, TwoClientsOpeningANewDatabaseTogetherApplyItOnce)
{
    QString url;
    if (isPostgres()) {
        const QString fresh = QStringLiteral("m_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        sql(QStringLiteral("CREATE SCHEMA %1").arg(fresh));
        url = m_url.left(m_url.indexOf(QStringLiteral("options="))) + QStringLiteral("options=-csearch_path%3D") + fresh;
    } else {
        url = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("fresh.sqlite"));
    }
    std::atomic<int> failures{0};
    std::vector<std::string> errors(2);
    auto open = [&](int i) {
        try {
            auto c = payserver::openConnection(url);
            c->open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru order by fname"));
        } catch (const std::exception& e) {
            errors[size_t(i)] = e.what();
            ++failures;
        }
    };
    std::thread a(open, 0), b(open, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0) << errors[0] << " / " << errors[1];
    auto again = payserver::openConnection(url); // and a third open finds nothing left to do
    EXPECT_EQ(again->open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru ")).rowCount(), 0);
}

// While another company's schema of the same database is being set up, a
// workstation whose session sets a short lock_timeout still opens its own: the
// upgrade of one schema keeps only the opens of that schema waiting.
TEST_P(Migrations, AnUpgradeOfAnotherSchemaKeepsNoWorkstationWaiting)
{
    if (!isPostgres())
        GTEST_SKIP() << "SQLite files have no schemas";
    const QString other = QStringLiteral("m_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    sql(QStringLiteral("CREATE SCHEMA %1").arg(other));
    const QString otherUrl = m_url.left(m_url.indexOf(QStringLiteral("options="))) + QStringLiteral("options=-csearch_path%3D") + other;
    // The other schema's upgrade stops at its first table, which this session
    // holds uncommitted, so it stays inside its upgrade until the rollback.
    sql(QStringLiteral("BEGIN"));
    sql(QStringLiteral("CREATE TABLE %1.schema_migrations (version INTEGER PRIMARY KEY, name VARCHAR(100) NOT NULL)").arg(other));
    std::string upgradeError;
    std::thread upgrade([&] {
        try {
            payserver::openConnection(otherUrl);
        } catch (const std::exception& e) {
            upgradeError = e.what();
        }
    });
    // Until the upgrade waits on the held table (the activity view is read anew
    // each time: inside a transaction it would keep its first snapshot).
    auto upgradeWaits = [&] {
        scalar(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
        return scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")).toInt() > 0;
    };
    for (int i = 0; i < 500 && !upgradeWaits(); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(upgradeWaits());
    try {
        payserver::openConnection(m_url + QStringLiteral("%20-clock_timeout%3D200"));
    } catch (const pay::EServerError& e) {
        ADD_FAILURE() << "kept waiting by the other schema's upgrade: " << e.message().toStdString();
    }
    sql(QStringLiteral("ROLLBACK"));
    upgrade.join();
    EXPECT_EQ(upgradeError, "");
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM %1.wqstru").arg(other)).toInt(), 0); // and it was set up
    sql(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(other));
}

} // namespace

PAY_SERVER_BACKENDS(Migrations);
