/*
 * Gives the server one interface over SQLite and PostgreSQL: open() picks the implementation from
 * the address, connects, brings the schema up to date and installs the history. The shared part
 * counts nested transactions, caches prepared statements and maps both libraries' error codes to
 * one set of failure kinds. SQL is written with "?" placeholders; values go in through bind(),
 * exec() runs the statement, and next() with the typed readers walks its rows. SQLite statements
 * share a history recorder with their driver, and its pending rows must be flushed before COMMIT.
 * Batches run item by item on SQLite and as one pipelined round trip on PostgreSQL.
 */
#include "Driver.h"
#include "DriverHistory.h"
#include "Server.h"

#include "WallClock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unordered_map>

namespace payserver {

namespace {

// Read once by each SQLite connection as it opens, so a change reaches later connections and
// leaves open ones as they are. The default is ten seconds.
std::atomic<int> g_busyTimeoutMs{10000};

[[noreturn]] void raise(const QString& text) { throw pay::EServerError(text); }

} // namespace

// ---- failures ---------------------------------------------------------------

DatabaseError::DatabaseError(Kind kind, QString code)
    : pay::EServerError(QStringLiteral("%1（数据库代码 %2）").arg(wording(kind), code)), m_kind(kind), m_code(std::move(code))
{
}

QString DatabaseError::wording(Kind kind)
{
    // Other leaves the switch for the general text below, which also covers a value outside the
    // enum.
    switch (kind) {
    case Kind::Conflict:
        return QStringLiteral("其他用户正在同时保存相同的记录，本次保存未完成，所有修改仍保留，请再保存一次");
    case Kind::Constraint: return QStringLiteral("数据不符合数据库的约束条件（重复、缺少必填内容或取值超出允许范围），未保存");
    case Kind::ConnectionLost: return QStringLiteral("与数据库的连接已中断，操作未完成，请检查网络和数据库服务后重试");
    case Kind::DiskFull: return QStringLiteral("数据库所在的磁盘已满，操作未完成，请腾出磁盘空间后重试");
    case Kind::ReadOnly: return QStringLiteral("数据库是只读的，不能写入，操作未完成");
    case Kind::Other: break;
    }
    return QStringLiteral("数据库操作失败，操作未完成");
}

DatabaseError::Kind DatabaseError::ofSqlite(int code)
{
    // An extended code keeps its primary code in the low byte. SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff is 5, SQLITE_BUSY; a unique violation, 2067, gives 19, SQLITE_CONSTRAINT.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Kind::Conflict;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG: return Kind::Constraint;
    case SQLITE_FULL: return Kind::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return Kind::ReadOnly;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return (code == SQLITE_IOERR_NOMEM || code == SQLITE_FULL) ? Kind::DiskFull : Kind::ConnectionLost;
    default: return Kind::Other;
    }
}

DatabaseError::Kind DatabaseError::ofPostgres(const QByteArray& s)
{
    // An SQLSTATE has five characters and the first two name its class. A unique violation, 23505,
    // is caught by the "23" prefix below, while codes from mixed classes are listed in full.
    if (s == "40P01" || s == "40001" || s == "55P03")
        return Kind::Conflict; // deadlock, serialization failure, lock not available
    if (s.startsWith("23") || s == "22001" || s == "22003" || s == "22P02" || s == "22007" || s == "22008")
        return Kind::Constraint; // integrity rules; values too long, out of range, malformed
    // The 57P codes mean that the server is shutting down, has crashed or is not accepting
    // connections yet, so they count as a lost connection although their class is not 08.
    if (s.startsWith("08") || s == "57P01" || s == "57P02" || s == "57P03")
        return Kind::ConnectionLost;
    if (s == "53100" || s == "53200" || s == "53400")
        return Kind::DiskFull;
    if (s == "25006" || s == "42501")
        return Kind::ReadOnly;
    return Kind::Other;
}

// ---- common -----------------------------------------------------------------

void Driver::setSqliteBusyTimeout(int ms) { g_busyTimeoutMs = ms; }

void Driver::Statement::bind(int i, const QVariant& v)
{
    // Covers both an empty variant and a typed null, such as the null string dateParam() returns
    // for an invalid date. Without it the default branch would store an empty text instead of
    // NULL.
    if (!v.isValid() || v.isNull()) {
        bindNull(i);
        return;
    }
    // The stored type decides the binding, not what the value could be converted to: the text "12"
    // is bound as text, and true as the integer 1.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: bindDouble(i, v.toDouble()); break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool: bindInt(i, v.toLongLong()); break;
    // A plain date becomes midnight of that day and takes the same text form as a date-time, so
    // both kinds compare alike in the database.
    case QMetaType::QDate:
    case QMetaType::QDateTime: bindText(i, dateParam(v.toDateTime()).toString()); break;
    default: bindText(i, v.toString()); break;
    }
}

void Driver::Statement::bindAll(const QVariantList& values)
{
    // Positions count from 0. A shorter list leaves the remaining parameters as they were, which
    // on a reused statement means the values of its previous execution.
    for (int i = 0; i < values.size(); ++i)
        bind(i, values[i]);
}

Driver::Statement& Driver::cached(const QString& sql)
{
    // The lookup is by the exact SQL text, so a difference in spacing alone makes a second
    // statement. The reference handed out stays good until dropStatements().
    if (Statement* st = m_cacheIndex.value(sql))
        return *st;
    // m_cache owns the statement and m_cacheIndex only points to it. If makeStatement() throws,
    // neither container has changed and the next call tries again.
    m_cache.push_back(makeStatement(sql, true));
    m_cacheIndex.insert(sql, m_cache.back().get());
    return *m_cache.back();
}

void Driver::dropStatements()
{
    // The index goes first, so that it does not hold pointers to statements already destroyed.
    m_cacheIndex.clear();
    m_cache.clear();
}

std::unique_ptr<Driver::Statement> Driver::prepare(const QString& sql) { return makeStatement(sql, false); }

std::unique_ptr<Driver::Cursor> Driver::select(const QString& sql, const QVariantList& params)
{
    auto st = makeStatement(sql, false);
    st->bindAll(params);
    // Running the statement here makes its errors surface from select(). On SQLite this steps to
    // the first row only, so an error further on comes out of next().
    st->exec();
    return st;
}

qint64 Driver::execute(const QString& sql, const QVariantList& params)
{
    auto st = makeStatement(sql, false);
    st->bindAll(params);
    st->exec();
    return st->affected();
}

void Driver::exec(const QString& sql) { execText(sql); }

std::unique_ptr<Driver::Batch> Driver::batch() { return makeBatch(); }

Driver::~Driver() = default;

void Driver::begin()
{
    // Only the outermost begin() sends SQL. IMMEDIATE takes SQLite's write lock at the start, so
    // the wait for another writer happens here and not at the first write, when a transaction that
    // has already read may be refused.
    if (m_depth == 0)
        exec(m_kind == Kind::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    // Counted after the BEGIN has succeeded: if that throws, the depth is still 0 and a rollback()
    // has nothing to undo.
    ++m_depth;
}

void Driver::commit()
{
    // Inner commits only lower the count. With begin() called twice, the first commit() takes the
    // depth from 2 to 1 without SQL and the second sends COMMIT.
    if (m_depth == 1) {
        // Announced while the transaction is still open, because SQLite writes its pending history
        // rows in answer to it. If this or the COMMIT throws, the depth stays at 1, and the
        // caller's rollback() then really rolls back.
        transactionEvent(Transaction::Committing);
        exec(QStringLiteral("COMMIT"));
        transactionEvent(Transaction::Ended);
    }
    --m_depth;
}

void Driver::rollback()
{
    // Called while unwinding: never throw from here. An inner rollback leaves the
    // outer transaction to its own caller, which the same error reaches next.
    if (m_depth > 0 && --m_depth == 0) {
        // The outcome is ignored on purpose: after some errors SQLite has already rolled the
        // transaction back, and this ROLLBACK then fails with nothing left to undo.
        execQuietly(QStringLiteral("ROLLBACK"));
        transactionEvent(Transaction::Ended);
    }
}

void Driver::savepoint()
{
    // The event follows the SQL here and in the two methods below, so the history recorder moves
    // its own mark only once the database has done the same.
    exec(QStringLiteral("SAVEPOINT pay_change"));
    transactionEvent(Transaction::Savepoint);
}

void Driver::releaseSavepoint()
{
    exec(QStringLiteral("RELEASE SAVEPOINT pay_change"));
    transactionEvent(Transaction::Released);
}

void Driver::rollbackToSavepoint()
{
    // Both databases keep the savepoint after rolling back to it. It can be rolled back to again,
    // and releaseSavepoint() is still needed to remove it.
    exec(QStringLiteral("ROLLBACK TO SAVEPOINT pay_change"));
    transactionEvent(Transaction::RolledBackToSavepoint);
}

QVariant Driver::dateParam(const QDateTime& dt)
{
    // A null of string type, which bind() sends as NULL.
    if (!dt.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return pay::wallclock::toText(pay::wallclock::toMSecs(dt));
}

QDateTime Driver::readDate(const QVariant& v)
{
    // A value that cannot be read as a date gives an invalid QDateTime rather than an exception.
    qint64 ms = 0;
    return pay::wallclock::fromVariant(v, &ms) ? pay::wallclock::fromMSecs(ms) : QDateTime();
}

QString Driver::schemaText(QString sql) const
{
    const bool lite = m_kind == Kind::Sqlite;
    // For example "id {{KEY}}" becomes "id INTEGER PRIMARY KEY AUTOINCREMENT" on SQLite. BY
    // DEFAULT on the PostgreSQL side still lets an INSERT supply its own id.
    sql.replace(QLatin1String("{{KEY}}"), lite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                               : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("{{REAL}}"), lite ? QStringLiteral("REAL") : QStringLiteral("DOUBLE PRECISION"));
    sql.replace(QLatin1String("{{DATETIME}}"), lite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP"));
    // A BLOB column in SQLite converts nothing: a number stays a number and a text stays a text,
    // as each was bound.
    sql.replace(QLatin1String("{{VALUE}}"), lite ? QStringLiteral("BLOB") : QStringLiteral("TEXT"));
    return sql;
}

void Driver::migrate()
{
    // One transaction for the whole upgrade, so two workstations opening a new
    // database at once cannot both apply it: BEGIN IMMEDIATE serialises SQLite,
    // an advisory lock (held to the commit) serialises PostgreSQL. The lock is
    // the schema's own: a workstation whose session sets lock_timeout must not
    // fail to open because another company's schema is being set up.
    begin();
    try {
        // Taken before migrateLocked() reads the version. A second workstation waits here, then
        // reads the version the first one committed and skips those scripts.
        if (m_kind == Kind::Postgres)
            exec(QStringLiteral("SELECT pg_advisory_xact_lock(7270311, hashtext(current_schema()))"));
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
        // MAX over an empty table still returns one row, holding NULL, hence the isNull() test;
        // current then stays 0. The enclosing block destroys the cursor before the scripts run,
        // since SQLite refuses changes such as DROP TABLE while a read is unfinished.
        auto q = select(QStringLiteral("SELECT MAX(version) FROM schema_migrations"), {});
        if (q->next() && !q->isNull(0))
            current = int(q->toInt(0));
    }
    QDir dir(QStringLiteral(":/payserver/schema"));
    // The order is by name as text, so version numbers need leading zeros: "10_x.sql" would sort
    // before "2_x.sql" and run first.
    const QStringList files = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        // "0003_x.sql" gives 3. A name that does not start with a number gives 0, which is not
        // above current, so that file is skipped.
        const int version = file.section(QLatin1Char('_'), 0, 0).toInt();
        if (version <= current)
            continue;
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            raise(QStringLiteral("无法读取数据库结构脚本 %1").arg(file));
        QString text;
        // Drops lines that hold nothing but a comment. A "--" after code on the same line stays in
        // the text.
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (!line.trimmed().startsWith(QLatin1String("--")))
                text += line + QLatin1Char('\n');
        // migrate() already holds the transaction, so this begin() only raises the depth from 1 to
        // 2 and the commit() below lowers it again. An error in one script therefore undoes every
        // script applied during this opening.
        begin();
        try {
            // Runs before the script's first statement, so an exception from it leaves the data as
            // this version found it.
            checkBeforeMigration(*this, version);
            for (const QString& stmt : schemaStatements(schemaText(text)))
                exec(stmt);
            // Recorded in the same transaction as the changes, so the version table cannot claim a
            // script whose changes were rolled back.
            execute(QStringLiteral("INSERT INTO schema_migrations (version, name) VALUES (?, ?)"), {version, file});
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }
}

// ---- SQLite -------------------------------------------------------------------

namespace {

[[noreturn]] void sqliteFail(sqlite3* db, int rc)
{
    // The handle's extended code is more precise than rc. When the handle is null or reports no
    // error, rc is used instead, so the message does not show code 0 for a real failure.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw DatabaseError(DatabaseError::ofSqlite(code ? code : rc), QStringLiteral("SQLITE %1").arg(code ? code : rc));
}

// A prepared SQLite statement that is also its own cursor. exec() takes the first step and next()
// the following ones, while the history recorder is told around each step which columns the
// statement writes and is wound back if the step fails.
class SqliteStatement final : public Driver::Statement {
public:
    SqliteStatement(sqlite3* db, const QString& sql, SqliteHistory* history)
        : m_db(db), m_history(history), m_readsHistory(sql.contains(QLatin1String("wq_history"), Qt::CaseInsensitive))
    {
        const QByteArray text = sql.toUtf8();
        int rc = SQLITE_OK;
        auto prepare = [&] { rc = sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr); };
        if (m_history)
            m_writes = m_history->preparing(prepare);
        else
            prepare();
        if (rc != SQLITE_OK) {
            // A statement half made is still the library's to free.
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            sqliteFail(db, rc);
        }
    }
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    // Callers count parameters from 0 and SQLite from 1. SQLite refuses to bind a statement that
    // is stopped on a row, so a cached one must be read to its end before it gets new values.
    void bindNull(int i) override { check(sqlite3_bind_null(m_stmt, i + 1)); }
    void bindDouble(int i, double v) override { check(sqlite3_bind_double(m_stmt, i + 1, v)); }
    void bindInt(int i, qint64 v) override { check(sqlite3_bind_int64(m_stmt, i + 1, v)); }
    void bindText(int i, const QString& v) override
    {
        const QByteArray b = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which it needs because b is gone when this
        // method returns.
        check(sqlite3_bind_text(m_stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT));
    }
    void exec() override
    {
        // A previous execution may have stopped on a row. Resetting keeps the bound values.
        sqlite3_reset(m_stmt);
        m_first = true;
        // Null when there is no recorder or it is not recording; the statement then runs without
        // any of the history steps below.
        SqliteHistory* h = m_history && m_history->recording() ? m_history : nullptr;
        bool own = false;
        if (h) {
            // The history the statement reads holds every row the transaction wrote.
            if (m_readsHistory && h->pending())
                h->flush();
            // A write outside a transaction gets one, so that its history goes with it.
            own = m_writes.wq && sqlite3_get_autocommit(m_db) && !sqlite3_stmt_readonly(m_stmt) && sqlite3_column_count(m_stmt) == 0;
            // Only a write that returns no rows gets this transaction, because it is complete
            // after a single step. One with RETURNING is still delivering rows after exec(), so
            // settle() deals with its history at the end.
            if (own)
                run("BEGIN IMMEDIATE");
            // Remembers where the pending history stands before the step, so that failed() can
            // drop just what this statement added.
            m_mark = h->mark();
            h->setStatementColumns(m_writes.columns);
        }
        m_rc = sqlite3_step(m_stmt);
        // Put back before the result is looked at, so that an error cannot leave the recorder
        // limited to this statement's columns.
        if (h)
            h->setStatementColumns(SqliteHistory::kAllColumns);
        if (m_rc != SQLITE_ROW && m_rc != SQLITE_DONE) {
            // Read first, because the ROLLBACK below would replace the connection's error code.
            const int code = sqlite3_extended_errcode(m_db);
            sqlite3_reset(m_stmt);
            if (own)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            failed(h);
            throw DatabaseError(DatabaseError::ofSqlite(code), QStringLiteral("SQLITE %1").arg(code));
        }
        // SQLite reports the count of the connection's latest INSERT, UPDATE or DELETE, so it
        // means something only after a write. A statement that has stopped on a row leaves 0 here.
        m_changes = m_rc == SQLITE_DONE ? sqlite3_changes64(m_db) : 0;
        if (m_rc == SQLITE_DONE)
            sqlite3_reset(m_stmt); // releases its read lock at once
        // The statement's own transaction must be ended here. Otherwise a finished statement
        // settles its history now, and one with rows to deliver does so when next() reaches the
        // end.
        if (own)
            commitWithHistory(h);
        else if (h && m_rc == SQLITE_DONE)
            settle(h);
    }
    qint64 affected() override { return m_changes; }
    bool next() override
    {
        // exec() has already stepped to the first row, so the first call only reports it. Stepping
        // again would lose that row.
        if (m_first) {
            m_first = false;
            return m_rc == SQLITE_ROW;
        }
        // Once the rows have ended, further calls return false without stepping, since SQLite
        // would run the statement again from the start.
        if (m_rc != SQLITE_ROW)
            return false;
        SqliteHistory* h = m_history && m_history->recording() ? m_history : nullptr;
        if (h)
            h->setStatementColumns(m_writes.columns);
        m_rc = sqlite3_step(m_stmt);
        if (h)
            h->setStatementColumns(SqliteHistory::kAllColumns);
        if (m_rc == SQLITE_ROW)
            return true;
        if (m_rc != SQLITE_DONE) {
            const int code = sqlite3_extended_errcode(m_db);
            sqlite3_reset(m_stmt);
            failed(h);
            throw DatabaseError(DatabaseError::ofSqlite(code ? code : m_rc), QStringLiteral("SQLITE %1").arg(code ? code : m_rc));
        }
        // Ends the read and its lock. The column readers have no row to read after this.
        sqlite3_reset(m_stmt);
        if (h)
            settle(h);
        return false;
    }
    bool isNull(int c) override { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    double toDouble(int c) override { return sqlite3_column_double(m_stmt, c); }
    qint64 toInt(int c) override { return sqlite3_column_int64(m_stmt, c); }
    QString toString(int c) override
    {
        // Text is asked for before the byte count, because the conversion to UTF-8 can change the
        // length. NULL comes back as a null QString.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, c)) : QString();
    }
    qint64 toDateMSecs(int c) override
    {
        // NULL and unreadable text both give 0, which is also the value of a real moment, so
        // callers that need the difference ask isDate() first.
        qint64 ms = 0;
        return date(c, &ms) ? ms : 0;
    }
    bool isNumber(int c) override
    {
        const int t = sqlite3_column_type(m_stmt, c);
        return t == SQLITE_FLOAT || t == SQLITE_INTEGER;
    }
    Read readDouble(int c, double* out) override
    {
        // SQLite can keep a text in a REAL column when it does not look like a number. Such a
        // value is reported as Bad, and *out is left untouched, as it is for Null.
        switch (sqlite3_column_type(m_stmt, c)) {
        case SQLITE_NULL: return Read::Null;
        case SQLITE_FLOAT:
        case SQLITE_INTEGER: *out = sqlite3_column_double(m_stmt, c); return Read::Ok;
        default: return Read::Bad;
        }
    }
    bool isInteger(int c) override
    {
        const int t = sqlite3_column_type(m_stmt, c);
        if (t == SQLITE_INTEGER)
            return true;
        if (t != SQLITE_FLOAT)
            return false;
        // A whole number stored as a float counts: 3.0 survives the trip through qint64, while 3.5
        // comes back as 3.0 and is rejected.
        const double d = sqlite3_column_double(m_stmt, c);
        return d == double(qint64(d));
    }
    bool isDate(int c) override
    {
        // The type is tested first because date() asks SQLite for text and would be given a
        // number's digits as well.
        qint64 ms = 0;
        return sqlite3_column_type(m_stmt, c) == SQLITE_TEXT && date(c, &ms);
    }

private:
    bool date(int c, qint64* out)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        const int n = sqlite3_column_bytes(m_stmt, c);
        if (!p)
            return false;
        // A month's rows share a handful of dates: parse each text once.
        if (m_lastOk && n == m_lastDate.size() && std::memcmp(p, m_lastDate.constData(), size_t(n)) == 0) {
            *out = m_lastMSecs;
            return true;
        }
        // A text that cannot be parsed leaves the remembered date alone, so the next row can still
        // match it.
        if (!pay::wallclock::parseText(p, n, out))
            return false;
        m_lastDate = QByteArray(p, n);
        m_lastMSecs = *out;
        m_lastOk = true;
        return true;
    }
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            sqliteFail(m_db, rc);
    }
    void run(const char* sql)
    {
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            sqliteFail(m_db, rc);
    }
    // A failed statement took back its own writes (their history goes too), or
    // the whole transaction with them.
    void failed(SqliteHistory* h)
    {
        if (!h)
            return;
        // Autocommit being on again means that no transaction is left, so no pending row may
        // survive. Inside a transaction that is still open, only the rows added since m_mark go.
        if (sqlite3_get_autocommit(m_db))
            h->clear();
        else
            h->undo(m_mark);
    }
    // A write that returned rows outside a transaction has committed by now:
    // its history follows at once in a transaction of its own.
    void settle(SqliteHistory* h)
    {
        // Inside a transaction the rows stay pending until Driver::commit() announces Committing
        // and the driver flushes them.
        if (!h->pending() || !sqlite3_get_autocommit(m_db))
            return;
        run("BEGIN IMMEDIATE");
        commitWithHistory(h);
    }

    // Ends the statement's own transaction with the history it wrote: both or neither.
    void commitWithHistory(SqliteHistory* h)
    {
        // A COMMIT that fails can leave the transaction open, so both steps share the same
        // rollback. The pending rows are cleared on either path; otherwise the next flush would
        // write them again.
        try {
            h->flush();
            run("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            h->clear();
            throw;
        }
        h->clear();
    }

    sqlite3* m_db;
    SqliteHistory* m_history;
    bool m_readsHistory;
    // The position in the pending history just before the latest exec().
    SqliteHistory::Mark m_mark;
    SqliteHistory::Writes m_writes;
    sqlite3_stmt* m_stmt = nullptr;
    // Result of the latest step. SQLITE_ROW means the statement stands on a row; SQLITE_DONE lets
    // next() return false.
    int m_rc = SQLITE_DONE;
    bool m_first = false;
    qint64 m_changes = 0;
    QByteArray m_lastDate;
    qint64 m_lastMSecs = 0;
    // Needed because m_lastDate starts out empty and an empty text would otherwise match it.
    bool m_lastOk = false;
};

// SQLite has no round trips to save: each execution runs as it is added.
class SqliteBatch final : public Driver::Batch {
public:
    int add(Driver::Statement& st) override
    {
        const int item = int(m_affected.size());
        // Set before the statement runs, so that if it throws, failedItem() names this item. It
        // goes back to -1 once the item is through.
        m_failed = item;
        st.exec();
        m_affected.push_back(st.affected());
        // Keeps the first two columns of the first row for returnedInt(). With "INSERT … RETURNING
        // id" giving 7, m_returned gets 7; a statement without rows gets 0.
        const bool row = st.next();
        m_returned.push_back(row ? st.toInt(0) : 0);
        m_returned2.push_back(row ? st.toInt(1) : 0);
        // Reads the rest so that the statement finishes: only then is it reset, ready to be bound
        // again, and its history settled.
        while (row && st.next()) {
        }
        m_failed = -1;
        return item;
    }
    void run() override {}
    qint64 affected(int item) const override { return m_affected[size_t(item)]; }
    qint64 returnedInt(int item, int col) const override
    {
        return col == 0 ? m_returned[size_t(item)] : m_returned2[size_t(item)];
    }
    int failedItem() const override { return m_failed; }

private:
    std::vector<qint64> m_affected, m_returned, m_returned2;
    int m_failed = -1;
};

class SqliteDriver final : public Driver {
public:
    explicit SqliteDriver(const QString& description, const QString& path)
    {
        m_kind = Kind::Sqlite;
        m_description = description;
        const QByteArray file = QFile::encodeName(path);
        // A connection serves one thread at a time (its server connection's), so the
        // library's per-call locking of the handle is not needed.
        const int rc = sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        // SQLite usually hands out a handle even when opening fails. It carries the error code, so
        // that is read first, and it must still be closed.
        if (rc != SQLITE_OK) {
            const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
            sqlite3_close(m_db);
            m_db = nullptr;
            raise(QStringLiteral("无法打开数据库“%1”：%2（数据库代码 SQLITE %3）")
                      .arg(m_description, DatabaseError::wording(DatabaseError::ofSqlite(code)))
                      .arg(code));
        }
        sqlite3_extended_result_codes(m_db, 1);
        // Another workstation's writer holds the lock briefly; wait rather than fail.
        sqlite3_busy_timeout(m_db, g_busyTimeoutMs);
        // This setting belongs to the connection and is off unless SQLite was built otherwise. It
        // has no effect inside a transaction, so it is set here, before migrate() begins one.
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        // Switching a new file to WAL needs it to itself, and SQLite does not wait on
        // the busy timeout for that: when another workstation opens the same new file
        // at the same moment, retry for a while instead of failing.
        for (int attempt = 0;; ++attempt) {
            try {
                auto q = select(QStringLiteral("PRAGMA journal_mode = WAL"), {});
                q->next();
                break;
            } catch (const DatabaseError& e) {
                // Attempts 0 to 99 each sleep 100 ms after a conflict and attempt 100 gives up,
                // which makes about ten seconds of pauses. Any other kind of error is passed on at
                // once.
                if (attempt >= 100 || e.kind() != DatabaseError::Kind::Conflict)
                    throw;
            }
            QThread::msleep(100);
        }
        // WAL with NORMAL keeps every committed batch across an application crash.
        exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        // Silent until the history is installed (after the migrations).
        m_recorder = std::make_unique<SqliteHistory>(m_db, &m_history);
    }
    ~SqliteDriver() override
    {
        // Cached statements belong to the connection and are finalized while it is open, then the
        // recorder goes. This has to happen here, since Driver's own destructor runs after the
        // handle is closed.
        dropStatements();
        m_recorder.reset();
        sqlite3_close_v2(m_db);
    }

protected:
    void recordHistory(bool on) override
    {
        m_recorder->setRecording(on);
    }
    void transactionEvent(Transaction t) override
    {
        if (!m_recorder)
            return;
        // Keeps the pending history in step with the transaction. The flush for Committing runs
        // inside it, and an exception there reaches Driver::commit() before the COMMIT is sent.
        // Ended follows a commit or a rollback, and after either nothing pending may remain.
        switch (t) {
        case Transaction::Committing:
            if (m_recorder->pending())
                m_recorder->flush();
            break;
        case Transaction::Ended: m_recorder->clear(); break;
        case Transaction::Savepoint: m_recorder->savepoint(); break;
        case Transaction::Released: m_recorder->release(); break;
        case Transaction::RolledBackToSavepoint: m_recorder->rollbackToSavepoint(); break;
        }
    }
    std::unique_ptr<Statement> makeStatement(const QString& sql, bool) override
    {
        // The flag for a kept statement makes no difference here: SQLite prepares both sorts
        // alike, and the cache decides how long one lives.
        return std::make_unique<SqliteStatement>(m_db, sql, m_recorder.get());
    }
    std::unique_ptr<Batch> makeBatch() override { return std::make_unique<SqliteBatch>(); }
    void execText(const QString& sql) override
    {
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_exec(m_db, text.constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            sqliteFail(m_db, rc);
    }
    void execQuietly(const QString& sql) noexcept override
    {
        sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    }

private:
    sqlite3* m_db = nullptr;
    std::unique_ptr<SqliteHistory> m_recorder;
};

} // namespace

} // namespace payserver

// ---- PostgreSQL ----------------------------------------------------------------

namespace payserver {

namespace {

// A conninfo value in single quotes, as libpq reads it.
QByteArray conninfoQuote(const QString& value)
{
    QByteArray v = value.toUtf8();
    // Backslashes come first; done second, this would also double the ones added before quotes.
    // The value a'b\c becomes 'a\'b\\c'.
    v.replace("\\", "\\\\");
    v.replace("'", "\\'");
    return '\'' + v + '\'';
}

// "?" placeholders as PostgreSQL's $1, $2, … (our statements hold no "?" in literals).
QByteArray numbered(const QString& sql, int* count)
{
    const QByteArray in = sql.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 16);
    int n = 0;
    // A "?" inside single quotes is left alone, so "a = ? AND b = '?' AND c = ?" becomes "a = $1
    // AND b = '?' AND c = $2" with a count of 2. A doubled quote inside a literal flips the flag
    // twice and leaves it as it was.
    bool quoted = false;
    for (const char c : in) {
        if (c == '\'')
            quoted = !quoted;
        if (c == '?' && !quoted) {
            out += '$';
            out += QByteArray::number(++n);
        } else
            out += c;
    }
    *count = n;
    return out;
}

// Sole owner of a libpq result: it can be moved but not copied, so each result is cleared once.
// PQclear accepts null, which is what a moved-from object holds.
struct PgResult {
    PGresult* r = nullptr;
    PgResult() = default;
    explicit PgResult(PGresult* p) : r(p) {}
    PgResult(PgResult&& o) noexcept : r(o.r) { o.r = nullptr; }
    PgResult& operator=(PgResult&& o) noexcept
    {
        if (this != &o) {
            PQclear(r);
            r = o.r;
            o.r = nullptr;
        }
        return *this;
    }
    ~PgResult() { PQclear(r); }
};

[[noreturn]] void pgFail(PGconn* c, const PGresult* r)
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // A broken connection outranks whatever the result says. 08006, connection failure, stands in
    // when there is no state to report.
    if (PQstatus(c) != CONNECTION_OK)
        throw DatabaseError(DatabaseError::Kind::ConnectionLost, QString::fromLatin1(state && *state ? state : "08006"));
    // XX000 stands in when there is no SQLSTATE, as after a failed send, and is classed as Other.
    const QByteArray s = state ? QByteArray(state) : QByteArray("XX000");
    throw DatabaseError(DatabaseError::ofPostgres(s), QString::fromLatin1(s));
}

void pgCheck(PGconn* c, const PGresult* r)
{
    // libpq returns a null result when it could not send the command or ran out of memory, and
    // that counts as a failure too.
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        pgFail(c, r);
}

// Parameters as text, which the server reads by the statement's own types.
struct PgParams {
    // Runs parallel to null, with one entry per placeholder; a set flag wins over whatever text is
    // still stored.
    std::vector<QByteArray> text;
    std::vector<char> null;
    void resize(int n)
    {
        text.resize(size_t(n));
        // Every parameter starts as NULL until it is bound.
        null.assign(size_t(n), 1);
    }
    void set(int i, QByteArray v)
    {
        if (i < 0 || size_t(i) >= text.size())
            throw pay::EServerError(QStringLiteral("数据库语句的参数个数不符"));
        text[size_t(i)] = std::move(v);
        null[size_t(i)] = 0;
    }
    void setNull(int i)
    {
        if (i >= 0 && size_t(i) < null.size())
            null[size_t(i)] = 1;
    }
    std::vector<const char*> values() const
    {
        // The pointers borrow from text, so they are good only until the next set() or resize().
        // Callers build the list afresh for each execution.
        std::vector<const char*> v(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            v[i] = null[i] ? nullptr : text[i].constData();
        return v;
    }
};

QByteArray doubleText(double v)
{
    // Seventeen significant digits bring back exactly the same double: 0.1 is sent as
    // 0.10000000000000001. The longest such text has 24 characters, so the buffer is large enough.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return QByteArray(buf);
}

// A PostgreSQL statement. With a name it is prepared on the server once and then run by that name;
// without one its SQL travels with each execution. exec() fetches the whole result, while send()
// only queues the statement for a PgBatch, which reads the results itself.
class PgStatement final : public Driver::Statement {
public:
    PgStatement(PGconn* c, qint64* roundTrips, const QString& sql, QByteArray name)
        : m_conn(c), m_roundTrips(roundTrips), m_name(std::move(name))
    {
        int n = 0;
        m_sql = numbered(sql, &n);
        m_params.resize(n);
        // Preparing costs a round trip of its own, which pays off from the second execution on.
        if (!m_name.isEmpty()) {
            ++*m_roundTrips;
            PgResult r(PQprepare(m_conn, m_name.constData(), m_sql.constData(), n, nullptr));
            pgCheck(m_conn, r.r);
        }
    }
    void bindNull(int i) override { m_params.setNull(i); }
    void bindDouble(int i, double v) override { m_params.set(i, doubleText(v)); }
    void bindInt(int i, qint64 v) override { m_params.set(i, QByteArray::number(v)); }
    void bindText(int i, const QString& v) override { m_params.set(i, v.toUtf8()); }
    void exec() override
    {
        const std::vector<const char*> v = m_params.values();
        const int n = int(v.size());
        ++*m_roundTrips;
        // The final 0 asks for results as text, which the readers below parse. The assignment also
        // frees the previous execution's result.
        m_result = PgResult(m_name.isEmpty() ? PQexecParams(m_conn, m_sql.constData(), n, nullptr, v.data(), nullptr, nullptr, 0)
                                             : PQexecPrepared(m_conn, m_name.constData(), n, v.data(), nullptr, nullptr, 0));
        pgCheck(m_conn, m_result.r);
        // Before the first row; next() has to be called before any value is read.
        m_row = -1;
        m_rows = PQntuples(m_result.r);
    }
    // Sends the execution without waiting (pipeline mode).
    void send()
    {
        // libpq copies the values into its own buffer, so the same statement can be bound again
        // and added once more before the batch runs.
        const std::vector<const char*> v = m_params.values();
        const int n = int(v.size());
        const int ok = m_name.isEmpty() ? PQsendQueryParams(m_conn, m_sql.constData(), n, nullptr, v.data(), nullptr, nullptr, 0)
                                        : PQsendQueryPrepared(m_conn, m_name.constData(), n, v.data(), nullptr, nullptr, 0);
        if (!ok)
            pgFail(m_conn, nullptr);
    }
    qint64 affected() override
    {
        // The count is an empty text for commands without one, such as CREATE TABLE, which gives
        // 0. For a SELECT it is the number of rows.
        const char* t = m_result.r ? PQcmdTuples(m_result.r) : "";
        return *t ? std::strtoll(t, nullptr, 10) : 0;
    }
    bool next() override { return m_result.r && ++m_row < m_rows; }
    bool isNull(int c) override { return PQgetisnull(m_result.r, m_row, c) != 0; }
    double toDouble(int c) override { return std::strtod(PQgetvalue(m_result.r, m_row, c), nullptr); }
    qint64 toInt(int c) override
    {
        // PostgreSQL sends booleans as "t" and "f". The "f" needs no case of its own, because
        // strtoll finds no digits in it and returns 0.
        const char* p = PQgetvalue(m_result.r, m_row, c);
        if (*p == 't')
            return 1; // a boolean result
        return std::strtoll(p, nullptr, 10);
    }
    QString toString(int c) override
    {
        // NULL comes out as an empty string here but as a null QString on SQLite, so isNull() is
        // the test that works on both.
        return QString::fromUtf8(PQgetvalue(m_result.r, m_row, c), PQgetlength(m_result.r, m_row, c));
    }
    qint64 toDateMSecs(int c) override
    {
        const char* p = PQgetvalue(m_result.r, m_row, c);
        const int n = PQgetlength(m_result.r, m_row, c);
        // Rows often repeat the same date, so its text is parsed once. No flag is needed: an empty
        // text, which is also how NULL arrives, can match only before the first date is
        // remembered, and m_lastMSecs is still 0 then.
        if (n == m_lastDate.size() && std::memcmp(p, m_lastDate.constData(), size_t(n)) == 0)
            return m_lastMSecs;
        qint64 ms = 0;
        if (!pay::wallclock::parseText(p, n, &ms))
            return 0;
        m_lastDate = QByteArray(p, n);
        m_lastMSecs = ms;
        return ms;
    }
    // The server checks every stored value against its column's type.
    bool isNumber(int) override { return true; }
    bool isInteger(int) override { return true; }
    bool isDate(int c) override
    {
        qint64 ms = 0;
        return pay::wallclock::parseText(PQgetvalue(m_result.r, m_row, c), PQgetlength(m_result.r, m_row, c), &ms);
    }

private:
    PGconn* m_conn;
    qint64* m_roundTrips;
    QByteArray m_name;
    QByteArray m_sql;
    PgParams m_params;
    PgResult m_result;
    int m_row = -1;
    int m_rows = 0;
    QByteArray m_lastDate;
    qint64 m_lastMSecs = 0;
};

// Every execution sent at once in pipeline mode, then one sync and the results
// read back in order: one round trip for a whole save.
class PgBatch final : public Driver::Batch {
public:
    PgBatch(PGconn* c, qint64* roundTrips) : m_conn(c), m_roundTrips(roundTrips) {}
    ~PgBatch() override
    {
        // libpq refuses PQexec in pipeline mode, so a batch abandoned by an exception must be
        // destroyed before the ROLLBACK is sent. After a run() that read all its results the mode
        // is already off and nothing happens here.
        if (PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF) {
            // Unwinding part-way: finish the round trip, drain it, then leave the mode.
            if (!m_synced)
                PQpipelineSync(m_conn);
            drain();
            PQexitPipelineMode(m_conn);
        }
    }
    int add(Driver::Statement& st) override
    {
        // The first item switches the connection over, so an empty batch does not touch it. From
        // here until run() ends, ordinary executions are refused, and so is preparing: cached
        // statements must be obtained before the first add().
        if (PQpipelineStatus(m_conn) == PQ_PIPELINE_OFF && !PQenterPipelineMode(m_conn))
            pgFail(m_conn, nullptr);
        // The statement has to come from the same driver, because the cast is not checked.
        static_cast<PgStatement&>(st).send();
        m_affected.push_back(0);
        m_returned.emplace_back();
        return int(m_affected.size()) - 1;
    }
    void run() override
    {
        if (m_affected.empty())
            return;
        if (!PQpipelineSync(m_conn))
            pgFail(m_conn, nullptr);
        // Tells the destructor not to send a second sync if reading the results is cut short.
        m_synced = true;
        ++*m_roundTrips;
        // Results come as: per query its result(s) then a null; finally the sync.
        QByteArray failState;
        bool connectionBroken = false;
        for (size_t item = 0; item < m_affected.size(); ++item) {
            for (;;) {
                PGresult* raw = PQgetResult(m_conn);
                if (!raw) {
                    // A null normally ends one query's results. On a broken connection nulls would
                    // keep coming, so both loops are left at once.
                    if (PQstatus(m_conn) != CONNECTION_OK) {
                        connectionBroken = true;
                        item = m_affected.size();
                    }
                    break;
                }
                PgResult r(raw);
                const ExecStatusType s = PQresultStatus(raw);
                if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
                    const char* t = PQcmdTuples(raw);
                    // Later results of the same item overwrite earlier ones. Items that return no
                    // rows keep the zeros they were added with.
                    m_affected[item] = *t ? std::strtoll(t, nullptr, 10) : 0;
                    if (s == PGRES_TUPLES_OK && PQntuples(raw) > 0)
                        for (int c = 0; c < PQnfields(raw) && c < 2; ++c)
                            m_returned[item][size_t(c)] = std::strtoll(PQgetvalue(raw, 0, c), nullptr, 10);
                } else if (s == PGRES_PIPELINE_ABORTED) {
                    // skipped after an earlier failure
                } else if (failState.isEmpty()) {
                    const char* st = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                    failState = st ? QByteArray(st) : QByteArray("XX000");
                    // Only the first failure is kept. If the third of five items breaks a unique
                    // rule, items 0 and 1 have succeeded, m_failed is 2, and items 3 and 4 arrive
                    // as aborted and are passed over.
                    m_failed = int(item);
                }
            }
        }
        if (connectionBroken || PQstatus(m_conn) != CONNECTION_OK)
            throw DatabaseError(DatabaseError::Kind::ConnectionLost, QStringLiteral("08006"));
        // The sync's result has to be read before libpq agrees to leave pipeline mode. The failure
        // is thrown only after that, so the caller can roll back on a connection in its normal
        // mode.
        drain();
        PQexitPipelineMode(m_conn);
        if (!failState.isEmpty())
            throw DatabaseError(DatabaseError::ofPostgres(failState), QString::fromLatin1(failState));
    }
    qint64 affected(int item) const override { return m_affected[size_t(item)]; }
    qint64 returnedInt(int item, int col) const override { return m_returned[size_t(item)][size_t(col)]; }
    int failedItem() const override { return m_failed; }

private:
    // Reads up to and including the sync's result.
    void drain()
    {
        // Each query's results end with a null; the sync's result closes the round trip.
        for (int nulls = 0; PQstatus(m_conn) == CONNECTION_OK;) {
            PGresult* raw = PQgetResult(m_conn);
            if (!raw) {
                // Stops the loop even if the sync's result does not come. With three items it
                // gives up at the sixth null.
                if (++nulls > int(m_affected.size()) + 2)
                    return;
                continue;
            }
            const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
            PQclear(raw);
            if (sync)
                return;
        }
    }

    PGconn* m_conn;
    qint64* m_roundTrips;
    bool m_synced = false;
    std::vector<qint64> m_affected;
    // The first two columns of each item's first row, as integers.
    std::vector<std::array<qint64, 2>> m_returned;
    int m_failed = -1;
};

class PgDriver final : public Driver {
public:
    PgDriver(const QString& description, const QString& url)
    {
        m_kind = Kind::Postgres;
        m_description = description;
        const QUrl u(url, QUrl::StrictMode);
        if (!u.isValid())
            raise(QStringLiteral("数据库地址“%1”格式不正确").arg(m_description));
        // Each part is decoded, so a password written as p%40ss in the address is sent as p@ss.
        QString host = u.host(QUrl::FullyDecoded);
        int port = u.port(-1);
        QString user = u.userName(QUrl::FullyDecoded);
        QString password = u.password(QUrl::FullyDecoded);
        QString dbname = u.path(QUrl::FullyDecoded);
        if (dbname.startsWith(QLatin1Char('/')))
            dbname = dbname.mid(1);
        QByteArray conninfo;
        auto add = [&](const char* key, const QString& value) {
            conninfo += key;
            conninfo += '=';
            conninfo += conninfoQuote(value);
            conninfo += ' ';
        };
        // Query parameters are libpq's own keywords (sslmode, options, connect_timeout, …).
        const auto items = QUrlQuery(u).queryItems(QUrl::FullyDecoded);
        QList<QPair<QString, QString>> extra;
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
                // The value is quoted in the conninfo text but its keyword is not, so a space or
                // an equals sign in the keyword would change what libpq reads.
                if (!QRegularExpression(QStringLiteral("^[a-z_]+$")).match(key).hasMatch())
                    raise(QStringLiteral("数据库地址“%1”的参数“%2”不正确").arg(m_description, key));
                extra.append({key, value});
            }
        }
        if (!host.isEmpty())
            add("host", host);
        // An address without a port gives -1, and the setting is left out so that libpq uses its
        // default.
        if (port > 0)
            add("port", QString::number(port));
        if (!user.isEmpty())
            add("user", user);
        // No password in the URL: leave it unset so that libpq reads PGPASSWORD or
        // ~/.pgpass, as its users expect (an empty one would override them).
        if (!password.isEmpty())
            add("password", password);
        if (!dbname.isEmpty())
            add("dbname", dbname);
        for (const auto& [key, value] : extra)
            add(key.toLatin1().constData(), value);
        // Added last so that it takes the place of a client_encoding given in the address: all
        // text here is converted to and from UTF-8.
        add("client_encoding", QStringLiteral("UTF8"));
        m_conn = PQconnectdb(conninfo.constData());
        if (PQstatus(m_conn) != CONNECTION_OK) {
            // libpq's text names the host and what failed; never the password.
            QString why = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
            if (!password.isEmpty())
                why.replace(password, QStringLiteral("***"));
            PQfinish(m_conn);
            m_conn = nullptr;
            raise(QStringLiteral("无法连接数据库“%1”：%2").arg(m_description, why));
        }
        // Silences notices, such as the one CREATE TABLE IF NOT EXISTS raises at each opening when
        // the table is there; libpq would print them to stderr.
        exec(QStringLiteral("SET client_min_messages = warning"));
        // Stored date-times come back as "yyyy-mm-dd hh:mm:ss[.f]" whatever the server's default.
        exec(QStringLiteral("SET datestyle = ISO"));
        // Makes the server send doubles with enough digits to be read back unchanged, the
        // counterpart of doubleText().
        exec(QStringLiteral("SET extra_float_digits = 3"));
    }
    ~PgDriver() override
    {
        dropStatements();
        PQfinish(m_conn);
    }

protected:
    std::unique_ptr<Statement> makeStatement(const QString& sql, bool keep) override
    {
        // Kept statements are named pay1, pay2 and so on. The number is not reset by
        // dropStatements(), because the server still knows the old names and would refuse to
        // prepare one of them again. An empty name marks a statement for a single use.
        return std::make_unique<PgStatement>(m_conn, &m_roundTrips, sql, keep ? QByteArray("pay") + QByteArray::number(++m_serial) : QByteArray());
    }
    std::unique_ptr<Batch> makeBatch() override { return std::make_unique<PgBatch>(m_conn, &m_roundTrips); }
    void execText(const QString& sql) override
    {
        ++m_roundTrips;
        PgResult r(PQexec(m_conn, sql.toUtf8().constData()));
        pgCheck(m_conn, r.r);
    }
    void execQuietly(const QString& sql) noexcept override
    {
        ++m_roundTrips;
        PQclear(PQexec(m_conn, sql.toUtf8().constData()));
    }

private:
    PGconn* m_conn = nullptr;
    int m_serial = 0;
};

} // namespace

std::unique_ptr<Driver> Driver::open(const QString& url)
{
    // This form is used in every message below, in place of the address itself.
    const QString description = maskUrl(url);
    std::unique_ptr<Driver> d;
    if (url.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
        QString path = url.mid(7);
        if (path.startsWith(QLatin1String("//")))
            path = path.mid(2);
        if (path.isEmpty())
            raise(QStringLiteral("数据库地址“%1”缺少文件名").arg(description));
        d = std::make_unique<SqliteDriver>(description, path);
    } else if (url.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
               || url.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        d = std::make_unique<PgDriver>(description, url);
    } else {
        raise(QStringLiteral("不支持的数据库地址“%1”：应为 sqlite:文件 或 postgresql://…").arg(description));
    }
    // The history is installed once the schema is current, so the migrations themselves are not
    // recorded. If either call throws, the driver is destroyed and its connection closed.
    d->migrate();
    d->installHistory();
    return d;
}

} // namespace payserver
