/*
 * Gives each test a fresh database that no other test shares, and two ways into it: the server
 * connection under test and a plain QSqlDatabase for seeding and checking past the server. SetUp
 * builds the URL and opens both; m_schema stays empty on SQLite, which is how the backends are
 * told apart later. The free functions turn a packet read from the server into a change log:
 * logFor first, then the results of updateOf, deleteOf or insertOf appended to its changes.
 */
#pragma once
// Runs a server test once per backend: SQLite in a temporary folder and, when
// PAY_TEST_PG_URL names a database, PostgreSQL in a schema of its own.
#include "Server.h"

#include "DataPacket.h"
#include "Errors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class ServerTest : public ::testing::TestWithParam<const char*> {
protected:
    // ASSERT and GTEST_SKIP return from this function only, so a derived SetUp has to test
    // IsSkipped() and HasFatalFailure() before it goes on.
    void SetUp() override
    {
        m_name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
        if (QString::fromLatin1(GetParam()) == u"sqlite") {
            ASSERT_TRUE(m_dir.isValid());
            const QString path = m_dir.filePath(QStringLiteral("pay.sqlite"));
            m_url = QStringLiteral("sqlite:") + path;
            m_server = payserver::openConnection(m_url);
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            m_db.setDatabaseName(path);
            ASSERT_TRUE(m_db.open());
            return;
        }
        const QString base = qEnvironmentVariable("PAY_TEST_PG_URL");
        if (base.isEmpty())
            GTEST_SKIP() << "PAY_TEST_PG_URL is not set";
        // A fresh schema per test; the server finds it through libpq's options.
        m_schema = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QUrl u(base);
        const QUrlQuery q(u);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setUserName(u.userName());
        m_db.setDatabaseName(u.path().mid(1));
        m_db.setHostName(q.hasQueryItem(QStringLiteral("host")) ? q.queryItemValue(QStringLiteral("host")) : u.host());
        if (q.hasQueryItem(QStringLiteral("port")))
            m_db.setPort(q.queryItemValue(QStringLiteral("port")).toInt());
        ASSERT_TRUE(m_db.open()) << m_db.lastError().text().toStdString();
        sql(QStringLiteral("CREATE SCHEMA %1").arg(m_schema));
        // The search path belongs to a session, so this connection sets its own and the server's
        // gets it through the URL below.
        sql(QStringLiteral("SET search_path TO %1").arg(m_schema));
        m_url = base + (base.contains(u'?') ? QStringLiteral("&") : QStringLiteral("?"))
                + QStringLiteral("options=-csearch_path%3D") + m_schema;
        m_server = payserver::openConnection(m_url);
    }

    // Runs after a skipped or failed SetUp too, hence the isValid() check. The server goes first:
    // a transaction it still held open would block the DROP SCHEMA.
    void TearDown() override
    {
        m_server.reset();
        if (m_db.isValid()) {
            if (!m_schema.isEmpty())
                sql(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema));
            m_db.close();
            // Qt wants no QSqlDatabase object left on a connection when it is removed, so the
            // member lets go of it first.
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
        }
    }

    bool isPostgres() const { return !m_schema.isEmpty(); }

    // A second client on the same database.
    std::unique_ptr<pay::ServerConnection> connectAgain() const { return payserver::openConnection(m_url); }

    // Fixture set-up behind the server's back (staff, departments, piece-work).
    void sql(const QString& text)
    {
        // A failing statement marks the test as failed but returns only from this helper; the
        // caller runs on.
        QSqlQuery q(m_db);
        ASSERT_TRUE(q.exec(text)) << text.toStdString() << ": " << q.lastError().text().toStdString();
    }
    QVariant scalar(const QString& text)
    {
        // An invalid QVariant stands both for a failed statement and for a result without rows.
        QSqlQuery q(m_db);
        if (!q.exec(text) || !q.next())
            return QVariant();
        return q.value(0);
    }

    pay::ServerConnection& server() { return *m_server; }

    // Declared first and so destroyed last: the folder is deleted after both connections to the
    // file in it are gone.
    QTemporaryDir m_dir;
    QString m_url;
    QString m_schema;
    QString m_name;
    QSqlDatabase m_db;
    std::unique_ptr<pay::ServerConnection> m_server;
};

#define PAY_SERVER_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values("sqlite", "postgresql"), \
                             [](const auto& info) { return std::string(info.param); })

// Row helpers over a packet.
inline QString text(const pay::DataPacket& p, int row, const char* field)
{
    const int f = p.fieldIndex(QString::fromLatin1(field));
    return f < 0 ? QStringLiteral("<no field>") : p.value(row, f).toString();
}
inline QString cents(const pay::DataPacket& p, int row, const char* field)
{
    const int f = p.fieldIndex(QString::fromLatin1(field));
    const QVariant v = p.value(row, f);
    return v.isValid() ? QString::number(v.toDouble(), 'f', 2) : QStringLiteral("null");
}

// A change log over the fields of a packet.
inline pay::ChangeLog logFor(const pay::DataPacket& p)
{
    pay::ChangeLog log;
    log.fields = p.fields;
    return log;
}
inline QVector<QVariant> rowValues(const pay::DataPacket& p, int row)
{
    QVector<QVariant> v;
    for (int f = 0; f < p.fieldCount(); ++f)
        v << p.value(row, f);
    return v;
}
// Both value lists hold the whole row as read, so the change differs from its original in one
// field. That field must exist in the packet, as its index is used directly.
inline pay::RowChange updateOf(const pay::DataPacket& p, int row, const char* field, const QVariant& value)
{
    pay::RowChange c;
    c.kind = pay::ChangeKind::Update;
    c.original = rowValues(p, row);
    c.values = c.original;
    c.values[p.fieldIndex(QString::fromLatin1(field))] = value;
    return c;
}
inline pay::RowChange deleteOf(const pay::DataPacket& p, int row)
{
    pay::RowChange c;
    c.kind = pay::ChangeKind::Delete;
    c.original = rowValues(p, row);
    return c;
}
inline pay::RowChange insertOf(const pay::DataPacket& p, const QList<QPair<const char*, QVariant>>& values)
{
    pay::RowChange c;
    c.kind = pay::ChangeKind::Insert;
    // Fields the caller does not list stay invalid QVariants, that is, null; original stays empty.
    c.values.resize(p.fieldCount());
    for (const auto& [name, v] : values)
        c.values[p.fieldIndex(QString::fromLatin1(name))] = v;
    return c;
}
