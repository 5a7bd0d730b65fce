#pragma once
// SQLite's half of recording the change history of the salary rows: the
// connection's pre-update hook sees every row written to main.wq with its old
// and new values; the rows it makes of them wait in a buffer of the
// transaction and go into wq_history set-based, before the transaction commits
// and before anything of the connection reads the history. The buffer follows
// what the database keeps: a statement that fails drops what it captured, a
// rollback to a savepoint drops what came after it, a rollback drops it all.
// (Temporary triggers did this before: each changed field ran an INSERT of its
// own, and any trigger makes SQLite keep a statement journal for every
// statement that fires it.)
#include "Driver.h"

#include <QByteArray>
#include <QHash>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace payserver {

class SqliteHistory {
public:
    // What the rows of the transaction carry (the driver's context, read when a row is captured).
    using Context = Driver::HistoryContext;
    SqliteHistory(sqlite3* db, const Context* context);
    ~SqliteHistory();
    SqliteHistory(const SqliteHistory&) = delete;
    SqliteHistory& operator=(const SqliteHistory&) = delete;

    // Reads the columns of main.wq and attaches the hook (on) or takes it away;
    // switching off first writes what is pending.
    void setRecording(bool on);
    bool recording() const { return m_on; }

    // The columns of wq a statement's UPDATE sets, as SQLite tells them while
    // preparing it (the authorizer); an update compares only those, as the
    // triggers' "UPDATE OF" did. All of them for a statement not prepared so.
    using Columns = std::uint64_t;
    static constexpr Columns kAllColumns = ~Columns(0);
    struct Writes {
        Columns columns = kAllColumns;
        bool wq = true; // whether it may write wq (true when not known)
    };
    // Prepares through `prepare` with the authorizer noting what the statement writes of wq.
    template <class F>
    Writes preparing(F&& prepare)
    {
        m_preparing = 0;
        m_sawUpdate = m_sawWrite = false;
        m_collecting = true;
        try {
            prepare();
        } catch (...) {
            m_collecting = false;
            throw;
        }
        m_collecting = false;
        if (!m_authorizing)
            return {};
        // A statement that updates wq only through something else compares everything.
        return {m_sawUpdate ? m_preparing : kAllColumns, m_sawWrite};
    }
    // Around a step of a statement: the columns it sets.
    void setStatementColumns(Columns c) { m_statementColumns = c; }

    // A position in what the transaction has captured.
    struct Mark {
        std::uint64_t rows = 0;    // captured since the transaction began, written or not
        std::uint64_t written = 0; // of them in wq_history
        std::uint64_t epoch = 0;
        std::size_t bytes = 0;
        bool broken = false;
    };
    Mark mark() const { return {m_base + m_rows.size(), m_written, m_epoch, m_bytes.size(), m_broken}; }
    // Back to `m`: what was captured after it is undone in the database too.
    void undo(const Mark& m);
    // The transaction ended (committed after flush(), or rolled back).
    void clear();
    bool pending() const { return m_written < m_base + m_rows.size() || m_broken; }
    // Writes the pending rows into wq_history; throws DatabaseError. Refuses
    // when the hook could not keep a row (out of memory): the history would miss it.
    void flush();

    // The resolver's savepoint: marked, released, rolled back to.
    void savepoint() { m_savepoints.push_back(mark()); }
    void release()
    {
        if (!m_savepoints.empty())
            m_savepoints.pop_back();
    }
    void rollbackToSavepoint()
    {
        if (!m_savepoints.empty())
            undo(m_savepoints.back());
    }

private:
    // A value as SQLite held it: its type, the number, or text/blob bytes in m_bytes.
    struct Value {
        std::uint8_t type = 5; // SQLITE_NULL
        std::uint32_t len = 0;
        union {
            std::int64_t i;
            double d;
            std::size_t off;
        };
        Value() : i(0) {}
    };
    // One row of wq_history.
    struct Row {
        std::int64_t key = 0;
        std::uint32_t context = 0;
        char action = 'U';
        std::int16_t field = -1; // index in m_fieldNames, -1 for none
        Value ident[4];          // ndate, deptid, bh, name
        Value oldValue, newValue;
    };
    // A recorded column of wq: its position, its name, whether its affinity is REAL.
    struct Column {
        int index = -1;
        std::int16_t field = -1;
        bool real = false;
    };

    static int authorize(void* self, int action, const char* a1, const char* a2, const char* db, const char* trigger);
    static void hook(void* self, sqlite3* db, int op, const char* zDb, const char* zName, long long key1, long long key2);
    void capture(int op, long long key1, long long key2);
    Value keep(sqlite3_value* v, bool real);
    static bool same(sqlite3_value* a, sqlite3_value* b);
    std::uint32_t contextIndex();
    void readColumns();
    sqlite3_stmt* chunkStatement(int rows);
    void bindValue(sqlite3_stmt* st, int i, const Value& v);

    sqlite3* m_db;
    const Context* m_context;
    bool m_on = false;
    bool m_broken = false; // a row could not be kept
    bool m_haveColumns = false;

    std::vector<Column> m_updated, m_deleted;
    int m_ident[4] = {-1, -1, -1, -1};
    int m_identUpdated[4] = {-1, -1, -1, -1}; // their places in m_updated
    QHash<QByteArray, int> m_updatedByName;   // lower-case name: place in m_updated
    bool m_collecting = false;
    bool m_sawUpdate = false;
    bool m_sawWrite = false;
    bool m_authorizing = false;
    Columns m_preparing = 0;
    Columns m_statementColumns = kAllColumns;
    std::vector<QByteArray> m_fieldNames;

    // The transaction's rows from m_base on (those before it are written and let
    // go); m_written counts the rows in wq_history, from the transaction's first.
    std::vector<Row> m_rows;
    std::string m_bytes;
    std::uint64_t m_base = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_epoch = 0; // moves on whenever m_rows and m_bytes start again
    std::vector<Mark> m_savepoints;

    // The contexts the pending rows name; the last is the driver's current one
    // while its generation has not moved on.
    struct Snapshot {
        QByteArray time, user, workstation, source;
    };
    std::vector<Snapshot> m_snapshots;
    std::uint64_t m_snapshotGeneration = ~std::uint64_t(0);

    std::vector<std::pair<int, sqlite3_stmt*>> m_chunks;
};

} // namespace payserver
