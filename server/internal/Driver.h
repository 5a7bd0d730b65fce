#pragma once
// The one place that knows the backends apart: URL parsing, connection set-up,
// statements and their parameters, transaction statements, the schema's type
// spellings, stored date values and the wording of the database's failures.
// SQLite is reached through its C library, PostgreSQL through libpq.
#include "Errors.h"
#include "Server.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace payserver {

// A failure of the database itself, worded for the user: the driver's own text
// never reaches a window, its code stands in the detail.
class PAY_SERVER_EXPORT DatabaseError : public pay::EServerError {
public:
    enum class Kind {
        Conflict,       // deadlock, serialization failure, busy or locked database: save again
        Constraint,     // a unique, foreign-key, check or not-null rule of the schema
        ConnectionLost, // the connection to the database broke off
        DiskFull,       // no room left where the database lives
        ReadOnly,       // the database or its file may not be written
        Other,
    };
    DatabaseError(Kind kind, QString code);
    Kind kind() const { return m_kind; }
    const QString& code() const { return m_code; }
    // The worded message of a kind, without the code.
    static QString wording(Kind kind);
    // The kind of an SQLite result code (extended or primary) or a PostgreSQL SQLSTATE.
    static Kind ofSqlite(int code);
    static Kind ofPostgres(const QByteArray& sqlstate);

private:
    Kind m_kind;
    QString m_code;
};

class Driver {
public:
    enum class Kind { Sqlite, Postgres };

    // Opens the database of the URL and applies the pending migrations.
    // Throws pay::EServerError; messages carry the masked URL only.
    static std::unique_ptr<Driver> open(const QString& url);
    virtual ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    // How many times this connection has waited for a database server's
    // answer (PostgreSQL; SQLite runs inside the process and has none).
    qint64 roundTrips() const { return m_roundTrips; }

    // How long an SQLite connection waits for another writer before the save is
    // refused as busy (milliseconds); applies to connections opened afterwards.
    PAY_SERVER_EXPORT static void setSqliteBusyTimeout(int ms);

    // A prepared statement with positional "?" parameters (numbered from 0 here).
    // exec() runs it with the values bound; a select's rows then come by next().
    class Statement {
    public:
        virtual ~Statement() = default;
        virtual void bindNull(int i) = 0;
        virtual void bindDouble(int i, double v) = 0;
        virtual void bindInt(int i, qint64 v) = 0;
        virtual void bindText(int i, const QString& v) = 0;
        // Null for an invalid or null value; numbers, flags and texts by their type.
        void bind(int i, const QVariant& v);
        void bindAll(const QVariantList& values);
        virtual void exec() = 0;
        // Rows changed by the last exec().
        virtual qint64 affected() = 0;
        virtual bool next() = 0;
        virtual bool isNull(int col) = 0;
        virtual double toDouble(int col) = 0;
        virtual qint64 toInt(int col) = 0;
        virtual QString toString(int col) = 0;
        // Wall-clock msecs of a stored date-time, as DataPacket columns hold them.
        virtual qint64 toDateMSecs(int col) = 0;
        // Whether a non-null stored value really is of the kind asked (a number,
        // an integer, a date-time): SQLite keeps whatever was written into a column.
        virtual bool isNumber(int col) = 0;
        // A stored amount in one step (the bulk loads): Null, a number in *out, or
        // Bad for a value that is no number.
        enum class Read { Null, Ok, Bad };
        virtual Read readDouble(int col, double* out)
        {
            if (isNull(col))
                return Read::Null;
            if (!isNumber(col))
                return Read::Bad;
            *out = toDouble(col);
            return Read::Ok;
        }
        virtual bool isInteger(int col) = 0;
        virtual bool isDate(int col) = 0;
    };
    using Cursor = Statement;

    // A statement prepared once for the connection's lifetime (the hot paths).
    Statement& cached(const QString& sql);
    // A statement for one use.
    std::unique_ptr<Statement> prepare(const QString& sql);
    // Prepares, binds and runs a select; read it with next().
    std::unique_ptr<Cursor> select(const QString& sql, const QVariantList& params);
    // Prepares, binds and runs a statement; returns the rows it changed.
    qint64 execute(const QString& sql, const QVariantList& params);
    // Runs a statement without parameters; throws on failure.
    void exec(const QString& sql);

    // Many executions of cached statements, whose outcomes are read after run().
    // PostgreSQL sends them all in one round trip (pipeline mode); SQLite runs each
    // as it is added. The first failure throws DatabaseError from add() or run(),
    // with failedItem() telling which execution it was.
    class Batch {
    public:
        virtual ~Batch() = default;
        // Queues an execution of `st` with the values bound now; returns its number.
        virtual int add(Statement& st) = 0;
        virtual void run() = 0;
        virtual qint64 affected(int item) const = 0;
        // Column `col` of the first returned row of an item (INSERT … RETURNING).
        virtual qint64 returnedInt(int item, int col) const = 0;
        virtual int failedItem() const = 0;
    };
    std::unique_ptr<Batch> batch();

    // A write transaction: SQLite takes the write lock at once (BEGIN IMMEDIATE)
    // so two writers never deadlock half-way through a batch. Nested calls join the
    // outer transaction (the demo seed runs the procedures inside its own).
    void begin();
    void commit();
    void rollback();
    void savepoint();
    void releaseSavepoint();
    void rollbackToSavepoint();

    // Stored form of a date-time (wall-clock, no zone): the same text on both backends.
    static QVariant dateParam(const QDate& d) { return dateParam(QDateTime(d, QTime(0, 0))); }
    static QVariant dateParam(const QDateTime& dt);
    // A stored date-time back as wall-clock time tagged UTC (as the packets hold them).
    static QDateTime readDate(const QVariant& v);

    // The schema text with the backend's spellings filled in.
    QString schemaText(QString sql) const;
    // A migration's statements for this backend (DriverHistory.cpp).
    QStringList schemaStatements(const QString& text) const;

    // The change history of the salary rows (DriverHistory.cpp): every write to
    // wq is recorded inside the database under the connection's user and
    // workstation and the source named for the current transaction.
    void installHistory();
    void setHistoryUser(const QString& user, const QString& workstation);
    // Inside a transaction, for what the transaction does: "保存" or a procedure's name.
    void setHistorySource(const QString& source);
    // Off only to measure what recording costs (SQLite takes its hook away).
    void setHistoryRecording(bool on);

protected:
    Driver() = default;
    // Who and what the history rows of SQLite name (SqliteHistory reads it as
    // it captures a row): the transaction's time (empty: now), the user, the
    // workstation, the source; `generation` moves on with every change of them.
    struct HistoryContext {
        QByteArray time, user, workstation, source;
        quint64 generation = 0;
    };
    HistoryContext m_history;
    friend class SqliteHistory;
    // SQLite's recorder is switched on and off, and told where the transaction
    // stands, through these (PostgreSQL's triggers need neither).
    virtual void recordHistory(bool) {}
    enum class Transaction { Committing, Ended, Savepoint, Released, RolledBackToSavepoint };
    virtual void transactionEvent(Transaction) {}
    virtual std::unique_ptr<Statement> makeStatement(const QString& sql, bool keep) = 0;
    virtual std::unique_ptr<Batch> makeBatch() = 0;
    virtual void execText(const QString& sql) = 0;
    virtual void execQuietly(const QString& sql) noexcept = 0;
    // The cached statements, freed before a backend closes its handle.
    void dropStatements();

    Kind m_kind = Kind::Sqlite;
    QString m_description;
    qint64 m_roundTrips = 0;

private:
    void migrate();
    void migrateLocked();

    int m_depth = 0; // nested begin()s share the outermost transaction
    std::vector<std::unique_ptr<Statement>> m_cache;
    QHash<QString, Statement*> m_cacheIndex;
};

// Refuses, naming the rows, an upgrade to `version` that the stored data would make fail.
void checkBeforeMigration(Driver& d, int version);
// Column names compare as the unique index on wqstru compares them: blanks and case aside.
QString structureNameKey(const QString& fname);

} // namespace payserver
