#pragma once
// What every real-window scenario starts from: the demo company seeded into a
// database of its own and the application object answering in scripted mode.
#include "Application.h"
#include "DataPacket.h"
#include "E2eHost.h"
#include "Server.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <gtest/gtest.h>

namespace e2e {

// A fresh schema of the PostgreSQL that PAY_TEST_PG_URL names (scripts/test
// starts a throwaway one), dropped again when the scenario ends; the server
// finds the schema through libpq's options in the URL.
class PostgresSchema {
public:
    ~PostgresSchema()
    {
        if (m_db.isOpen()) {
            if (!m_schema.isEmpty())
                QSqlQuery(m_db).exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema));
            m_db.close();
        }
        m_db = QSqlDatabase();
        if (!m_name.isEmpty())
            QSqlDatabase::removeDatabase(m_name);
    }
    // The URL of the new schema, or empty after a failure it reported.
    QString create(const QString& base)
    {
        m_name = QStringLiteral("e2e-") + QUuid::createUuid().toString(QUuid::Id128);
        const QUrl u(base);
        const QUrlQuery q(u);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setUserName(u.userName());
        m_db.setDatabaseName(u.path().mid(1));
        m_db.setHostName(q.hasQueryItem(QStringLiteral("host")) ? q.queryItemValue(QStringLiteral("host")) : u.host());
        if (q.hasQueryItem(QStringLiteral("port")))
            m_db.setPort(q.queryItemValue(QStringLiteral("port")).toInt());
        if (!m_db.open()) {
            ADD_FAILURE() << "PostgreSQL: " << m_db.lastError().text().toStdString();
            return QString();
        }
        const QString schema = QStringLiteral("e2e_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("CREATE SCHEMA %1").arg(schema))) {
            ADD_FAILURE() << "CREATE SCHEMA: " << query.lastError().text().toStdString();
            return QString();
        }
        m_schema = schema;
        return base + (base.contains(u'?') ? QStringLiteral("&") : QStringLiteral("?")) + QStringLiteral("options=-csearch_path%3D")
               + schema;
    }

private:
    QString m_name;
    QString m_schema;
    QSqlDatabase m_db;
};

class DemoCompanyTest : public ::testing::Test {
protected:
    // Scenarios call this first and stop when it skipped or failed.
    void SetUp() override { start("sqlite"); }
    // The demo company on "sqlite" (a file in `dir`) or "postgresql" (skipped
    // when PAY_TEST_PG_URL names no database).
    void start(const char* backend)
    {
        if (!haveDisplay())
            GTEST_SKIP() << "no X display with a window manager (scripts/test starts one)";
        ASSERT_TRUE(dir.isValid());
        if (QLatin1String(backend) == QLatin1String("postgresql")) {
            const QString base = qEnvironmentVariable("PAY_TEST_PG_URL");
            if (base.isEmpty())
                GTEST_SKIP() << "PAY_TEST_PG_URL is not set";
            url = pg.create(base);
            ASSERT_FALSE(url.isEmpty());
        } else {
            url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("e2e.sqlite"));
        }
        {
            auto seed = payserver::openConnection(url);
            ASSERT_TRUE(payserver::seedDemo(*seed));
        }
        app.setScripted(true);
    }
    bool stopped() const { return IsSkipped() || HasFatalFailure(); }
    // Whether the application has shown a message of exactly this text, waiting for it.
    bool waitShown(const QString& text, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const pay::ShownMessage& m : app.shown())
                    if (m.text == text)
                        return true;
                return false;
            },
            ms);
    }
    // A fresh read of the stored rows of a department (and those below it) and
    // month, by a connection of its own.
    pay::DataPacket stored(const QString& dept, int year, int month) const
    {
        auto reader = payserver::openConnection(url);
        return reader->open(QStringLiteral("PvWq"), QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and "
                                                                   "datepart(mm,ndate)=%2 and deptid like '%3%'")
                                                        .arg(year)
                                                        .arg(month)
                                                        .arg(dept));
    }
    bool postgres() const { return url.startsWith(QLatin1String("postgresql:")); }

    QTemporaryDir dir;
    PostgresSchema pg; // declared before the url's users, so dropped after them
    QString url;
    pay::Application app{QStringLiteral("工资管理")};
};

// The same once per backend: INSTANTIATE_TEST_SUITE_P(Backends, Suite, e2e::kBackends, e2e::backendName).
class DemoCompanyOnBackend : public DemoCompanyTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { start(GetParam()); }
};
inline const auto kBackends = ::testing::Values("sqlite", "postgresql");
inline std::string backendName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

} // namespace e2e
