#include "Driver.h"
#include "Server.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>

namespace payserver {

namespace {

std::atomic<int> g_connectionSerial{0};

[[noreturn]] void raise(const QString& text) { throw pay::EServerError(text); }

// A conninfo value in single quotes, as libpq reads it.
QString conninfoQuote(QString v)
{
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

} // namespace

std::unique_ptr<Driver> Driver::open(const QString& url)
{
    std::unique_ptr<Driver> d(new Driver);
    d->m_name = QStringLiteral("payserver-%1").arg(++g_connectionSerial);
    d->m_description = maskUrl(url);
    if (url.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
        QString path = url.mid(7);
        if (path.startsWith(QLatin1String("//")))
            path = path.mid(2);
        if (path.isEmpty())
            raise(QStringLiteral("数据库地址“%1”缺少文件名").arg(d->m_description));
        d->connectSqlite(path);
    } else if (url.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
               || url.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        d->connectPostgres(url);
    } else {
        raise(QStringLiteral("不支持的数据库地址“%1”：应为 sqlite:文件 或 postgresql://…").arg(d->m_description));
    }
    d->migrate();
    return d;
}

Driver::~Driver()
{
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

void Driver::connectSqlite(const QString& path)
{
    m_kind = Kind::Sqlite;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        raise(QStringLiteral("缺少 Qt 的 SQLite 驱动（QSQLITE）"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    // Another workstation's writer holds the lock briefly; wait rather than fail.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open())
        raise(QStringLiteral("无法打开数据库“%1”：%2").arg(m_description, m_db.lastError().text()));
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Switching a new file to WAL needs it to itself, and SQLite does not wait on
    // the busy timeout for that: when another workstation opens the same new file
    // at the same moment, retry for a while instead of failing.
    QSqlQuery q(m_db);
    for (int attempt = 0;; ++attempt) {
        if (q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && q.next())
            break;
        if (attempt >= 100 || !q.lastError().text().contains(QLatin1String("locked"), Qt::CaseInsensitive))
            fail(q, QStringLiteral("PRAGMA journal_mode"));
        QThread::msleep(100);
    }
    q.finish();
    // WAL with NORMAL keeps every committed batch across an application crash.
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
}

void Driver::connectPostgres(const QString& url)
{
    m_kind = Kind::Postgres;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        raise(QStringLiteral("缺少 Qt 的 PostgreSQL 驱动（QPSQL）"));
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid())
        raise(QStringLiteral("数据库地址“%1”格式不正确").arg(m_description));
    QString host = u.host(QUrl::FullyDecoded);
    int port = u.port(-1);
    QString user = u.userName(QUrl::FullyDecoded);
    QString password = u.password(QUrl::FullyDecoded);
    QString dbname = u.path(QUrl::FullyDecoded);
    if (dbname.startsWith(QLatin1Char('/')))
        dbname = dbname.mid(1);
    QStringList options;
    // Query parameters are libpq's own keywords; the ones Qt takes separately are
    // lifted out, the rest pass through (sslmode, options, connect_timeout, …).
    const auto items = QUrlQuery(u).queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        if (key == u"host")
            host = value;
        else if (key == u"port") {
            bool ok = false;
            port = value.toInt(&ok);
            if (!ok)
                raise(QStringLiteral("数据库地址“%1”的端口不正确").arg(m_description));
        } else if (key == u"user")
            user = value;
        else if (key == u"password")
            password = value;
        else if (key == u"dbname")
            dbname = value;
        else {
            if (value.contains(QLatin1Char(';')) || !QRegularExpression(QStringLiteral("^[a-z_]+$")).match(key).hasMatch())
                raise(QStringLiteral("数据库地址“%1”的参数“%2”不正确").arg(m_description, key));
            options << key + QLatin1Char('=') + conninfoQuote(value);
        }
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    m_db.setHostName(host);
    m_db.setDatabaseName(dbname);
    m_db.setUserName(user);
    // No password in the URL: leave it unset so that libpq reads PGPASSWORD or
    // ~/.pgpass, as its users expect (an empty one would override them).
    if (!password.isEmpty())
        m_db.setPassword(password);
    if (port > 0)
        m_db.setPort(port);
    if (!options.isEmpty())
        m_db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!m_db.open()) {
        QString why = m_db.lastError().text();
        if (!password.isEmpty())
            why.replace(password, QStringLiteral("***"));
        raise(QStringLiteral("无法连接数据库“%1”：%2").arg(m_description, why));
    }
    exec(QStringLiteral("SET client_min_messages = warning"));
}

void* Driver::sqliteHandle() const
{
    if (m_kind != Kind::Sqlite)
        return nullptr;
    const QVariant v = m_db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<void* const*>(v.constData());
    return nullptr;
}

void Driver::begin()
{
    if (m_depth == 0)
        exec(m_kind == Kind::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    ++m_depth;
}

void Driver::commit()
{
    if (m_depth == 1)
        exec(QStringLiteral("COMMIT"));
    --m_depth;
}

void Driver::rollback()
{
    // Called while unwinding: never throw from here. An inner rollback leaves the
    // outer transaction to its own caller, which the same error reaches next.
    if (m_depth > 0 && --m_depth == 0) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
    }
}

void Driver::savepoint() { exec(QStringLiteral("SAVEPOINT pay_change")); }
void Driver::releaseSavepoint() { exec(QStringLiteral("RELEASE SAVEPOINT pay_change")); }
void Driver::rollbackToSavepoint() { exec(QStringLiteral("ROLLBACK TO SAVEPOINT pay_change")); }

void Driver::exec(const QString& sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        fail(q, sql.left(40));
}

QSqlQuery Driver::prepare(const QString& sql)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q, sql.left(60));
    return q;
}

void Driver::run(QSqlQuery& q)
{
    if (!q.exec())
        fail(q, q.lastQuery().left(60));
}

void Driver::fail(const QSqlQuery& q, const QString& what) const
{
    raise(QStringLiteral("数据库操作失败（%1）：%2").arg(what, q.lastError().text()));
}

QVariant Driver::dateParam(const QDateTime& dt)
{
    if (!dt.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return dt.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
           + dt.time().toString(QStringLiteral("HH:mm:ss"));
}

QDateTime Driver::readDate(const QVariant& v)
{
    if (v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        return QDateTime(dt.date(), dt.time(), Qt::UTC);
    }
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
    QString s = v.toString().trimmed();
    s.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid())
        dt = QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0));
    return dt.isValid() ? QDateTime(dt.date(), dt.time(), Qt::UTC) : QDateTime();
}

QString Driver::schemaText(QString sql) const
{
    const bool lite = m_kind == Kind::Sqlite;
    sql.replace(QLatin1String("{{KEY}}"), lite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                               : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("{{REAL}}"), lite ? QStringLiteral("REAL") : QStringLiteral("DOUBLE PRECISION"));
    sql.replace(QLatin1String("{{DATETIME}}"), lite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP"));
    return sql;
}

void Driver::migrate()
{
    // One transaction for the whole upgrade, so two workstations opening a new
    // database at once cannot both apply it: BEGIN IMMEDIATE serialises SQLite,
    // an advisory lock (held to the commit) serialises PostgreSQL.
    begin();
    try {
        if (m_kind == Kind::Postgres)
            exec(QStringLiteral("SELECT pg_advisory_xact_lock(7270311)"));
        migrateLocked();
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void Driver::migrateLocked()
{
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name VARCHAR(100) NOT NULL)"));
    int current = 0;
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_migrations")))
            fail(q, QStringLiteral("schema_migrations"));
        if (q.next())
            current = q.value(0).toInt();
    }
    QDir dir(QStringLiteral(":/payserver/schema"));
    const QStringList files = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const int version = file.section(QLatin1Char('_'), 0, 0).toInt();
        if (version <= current)
            continue;
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            raise(QStringLiteral("无法读取数据库结构脚本 %1").arg(file));
        QString text;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (!line.trimmed().startsWith(QLatin1String("--")))
                text += line + QLatin1Char('\n');
        begin();
        try {
            checkBeforeMigration(*this, version);
            for (const QString& stmt : schemaText(text).split(QLatin1Char(';'))) {
                if (!stmt.trimmed().isEmpty())
                    exec(stmt.trimmed());
            }
            QSqlQuery q = prepare(QStringLiteral("INSERT INTO schema_migrations (version, name) VALUES (?, ?)"));
            q.addBindValue(version);
            q.addBindValue(file);
            run(q);
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }
}

} // namespace payserver

// ---- cursors ----------------------------------------------------------------
#include <sqlite3.h>

namespace payserver {

namespace {

qint64 wallMSecs(const QDateTime& dt)
{
    return dt.isValid() ? QDateTime(dt.date(), dt.time(), Qt::UTC).toMSecsSinceEpoch() : 0;
}

class QtCursor final : public Driver::Cursor {
public:
    QtCursor(Driver& d, const QString& sql, const QVariantList& params) : m_q(d.prepare(sql))
    {
        for (int i = 0; i < params.size(); ++i)
            m_q.bindValue(i, params[i]);
        d.run(m_q);
    }
    bool next() override { return m_q.next(); }
    bool isNull(int c) override { return m_q.isNull(c); }
    double toDouble(int c) override { return m_q.value(c).toDouble(); }
    qint64 toInt(int c) override { return m_q.value(c).toLongLong(); }
    QString toString(int c) override { return m_q.value(c).toString(); }
    qint64 toDateMSecs(int c) override { return wallMSecs(Driver::readDate(m_q.value(c))); }

private:
    QSqlQuery m_q;
};

class SqliteCursor final : public Driver::Cursor {
public:
    SqliteCursor(sqlite3* db, const QString& sql, const QVariantList& params) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
            fail();
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params[i];
            int rc;
            if (v.isNull())
                rc = sqlite3_bind_null(m_stmt, i + 1);
            else if (v.typeId() == QMetaType::Double)
                rc = sqlite3_bind_double(m_stmt, i + 1, v.toDouble());
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Bool)
                rc = sqlite3_bind_int64(m_stmt, i + 1, v.toLongLong());
            else {
                const QByteArray b = v.toString().toUtf8();
                rc = sqlite3_bind_text(m_stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK)
                fail();
        }
    }
    ~SqliteCursor() override { sqlite3_finalize(m_stmt); }
    bool next() override
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    bool isNull(int c) override { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    double toDouble(int c) override { return sqlite3_column_double(m_stmt, c); }
    qint64 toInt(int c) override { return sqlite3_column_int64(m_stmt, c); }
    QString toString(int c) override
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, c)) : QString();
    }
    qint64 toDateMSecs(int c) override
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        const int n = sqlite3_column_bytes(m_stmt, c);
        if (!p)
            return 0;
        // A month's rows share a handful of dates: parse each text once.
        const QByteArray text = QByteArray::fromRawData(p, n);
        if (text == m_lastDate)
            return m_lastMSecs;
        m_lastDate = QByteArray(p, n);
        m_lastMSecs = wallMSecs(Driver::readDate(QString::fromLatin1(m_lastDate)));
        return m_lastMSecs;
    }

private:
    [[noreturn]] void fail()
    {
        throw pay::EServerError(QStringLiteral("数据库操作失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    QByteArray m_lastDate;
    qint64 m_lastMSecs = 0;
};

} // namespace

std::unique_ptr<Driver::Cursor> Driver::select(const QString& sql, const QVariantList& params)
{
    if (auto* h = static_cast<sqlite3*>(sqliteHandle()))
        return std::make_unique<SqliteCursor>(h, sql, params);
    return std::make_unique<QtCursor>(*this, sql, params);
}

} // namespace payserver
