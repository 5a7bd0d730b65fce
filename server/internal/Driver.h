#pragma once
// The one place that knows the backends apart: URL parsing, connection set-up,
// transaction statements, the schema's type spellings and stored date values.
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>

namespace payserver {

class Driver {
public:
    enum class Kind { Sqlite, Postgres };

    // Opens the database of the URL and applies the pending migrations.
    // Throws pay::EServerError; messages carry the masked URL only.
    static std::unique_ptr<Driver> open(const QString& url);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Kind kind() const { return m_kind; }
    QSqlDatabase& db() { return m_db; }
    QString description() const { return m_description; }
    // The sqlite3* of an SQLite connection (for the bulk read path), else null.
    void* sqliteHandle() const;

    // A write transaction: SQLite takes the write lock at once (BEGIN IMMEDIATE)
    // so two writers never deadlock half-way through a batch. Nested calls join the
    // outer transaction (the demo seed runs the procedures inside its own).
    void begin();
    void commit();
    void rollback();
    void savepoint();
    void releaseSavepoint();
    void rollbackToSavepoint();

    // Runs a statement without parameters; throws on failure.
    void exec(const QString& sql);
    // Prepares a statement; throws on failure.
    QSqlQuery prepare(const QString& sql);
    // Executes a prepared statement; throws with the driver's message on failure.
    void run(QSqlQuery& q);
    [[noreturn]] void fail(const QSqlQuery& q, const QString& what) const;

    // Stored form of a date-time (wall-clock, no zone): the same text on both backends.
    static QVariant dateParam(const QDate& d) { return dateParam(QDateTime(d, QTime(0, 0))); }
    static QVariant dateParam(const QDateTime& dt);
    // A stored date-time back as wall-clock time tagged UTC (as the packets hold them).
    static QDateTime readDate(const QVariant& v);

    // A forward-only read of a select's rows, typed access by column. On SQLite it
    // reads the statement straight from the library (bulk loads of a month's rows);
    // elsewhere it goes through Qt Sql.
    class Cursor {
    public:
        virtual ~Cursor() = default;
        virtual bool next() = 0;
        virtual bool isNull(int col) = 0;
        virtual double toDouble(int col) = 0;
        virtual qint64 toInt(int col) = 0;
        virtual QString toString(int col) = 0;
        // Wall-clock msecs of a stored date-time, as DataPacket columns hold them.
        virtual qint64 toDateMSecs(int col) = 0;
    };
    std::unique_ptr<Cursor> select(const QString& sql, const QVariantList& params);

    // The schema text with the backend's spellings filled in.
    QString schemaText(QString sql) const;

private:
    Driver() = default;
    void connectSqlite(const QString& path);
    void connectPostgres(const QString& url);
    void migrate();
    void migrateLocked();

    int m_depth = 0; // nested begin()s share the outermost transaction
    Kind m_kind = Kind::Sqlite;
    QString m_name;
    QString m_description;
    QSqlDatabase m_db;
};

// Refuses, naming the rows, an upgrade to `version` that the stored data would make fail.
void checkBeforeMigration(Driver& d, int version);
// Column names compare as the unique index on wqstru compares them: blanks and case aside.
QString structureNameKey(const QString& fname);

} // namespace payserver
