// Schema upgrades on open: applied once, also when two workstations open a new database together.
#include "ServerFixture.h"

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

} // namespace

PAY_SERVER_BACKENDS(Migrations);
