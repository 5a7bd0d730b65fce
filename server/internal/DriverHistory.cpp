// The backends' halves of the change history of the salary rows (wq_history):
// how each learns who is writing and through what, and how the migrations'
// backend-specific statements are told apart. PostgreSQL's triggers come with
// the migration; SQLite records through the pre-update hook of each server
// connection (SqliteHistory, DriverHistory.h).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "DriverHistory.h"

#include "Errors.h"

#include <QDateTime>
#include <QStringList>
#include <cstring>
#include <sqlite3.h>

namespace payserver {

namespace {

// The fields of a salary row an update records, then the amounts.
QStringList historyFields(bool identity)
{
    QStringList f;
    if (identity)
        f << QStringLiteral("ndate") << QStringLiteral("deptid") << QStringLiteral("bh");
    f << QStringLiteral("staid");
    if (identity)
        f << QStringLiteral("name");
    for (int i = 1; i <= 30; ++i)
        f << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
    return f;
}

} // namespace

QStringList Driver::schemaStatements(const QString& text) const
{
    // Statements end at ";" outside a $$-quoted body (a function's); a statement
    // beginning {{POSTGRES}} or {{SQLITE}} is run on that backend only.
    QStringList raw;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'$' && i + 1 < text.size() && text[i + 1] == u'$') {
            quoted = !quoted;
            cur += QStringLiteral("$$");
            ++i;
            continue;
        }
        if (text[i] == u';' && !quoted) {
            raw << cur;
            cur.clear();
            continue;
        }
        cur += text[i];
    }
    raw << cur;
    QStringList out;
    const QString mine = m_kind == Kind::Postgres ? QStringLiteral("{{POSTGRES}}") : QStringLiteral("{{SQLITE}}");
    const QString other = m_kind == Kind::Postgres ? QStringLiteral("{{SQLITE}}") : QStringLiteral("{{POSTGRES}}");
    for (QString s : raw) {
        s = s.trimmed();
        if (s.isEmpty() || s.startsWith(other))
            continue;
        if (s.startsWith(mine))
            s = s.mid(mine.size()).trimmed();
        out << s;
    }
    return out;
}

void Driver::installHistory()
{
    if (m_kind == Kind::Postgres) {
        // Set for the session, so that the triggers tell the server's writes
        // (even without a user name) from another program's.
        setHistoryUser(QString(), QString());
        return;
    }
    recordHistory(true);
}

namespace {
void runOnce(Driver& d, const QString& sql, const QVariantList& params)
{
    // A statement without rows to read: stepping it once runs it on either backend.
    auto c = d.select(sql, params);
    while (c->next()) {
    }
}
} // namespace

void Driver::setHistoryUser(const QString& user, const QString& workstation)
{
    if (m_kind == Kind::Postgres)
        runOnce(*this, QStringLiteral("SELECT set_config('pay.user', ?, false), set_config('pay.workstation', ?, false),"
                                      " set_config('pay.source', '', false)"),
                {user, workstation});
    else {
        m_history.user = user.toUtf8();
        m_history.workstation = workstation.toUtf8();
        ++m_history.generation;
    }
}

void Driver::setHistorySource(const QString& source)
{
    // Inside the caller's transaction: it ends with it (PostgreSQL's is_local).
    // Every row of the transaction carries its start time, as PostgreSQL's
    // LOCALTIMESTAMP does: the server's wall-clock time.
    if (m_kind == Kind::Postgres)
        runOnce(*this, QStringLiteral("SELECT set_config('pay.source', ?, true)"), {source});
    else {
        m_history.source = source.toUtf8();
        m_history.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        ++m_history.generation;
    }
}

void Driver::setHistoryRecording(bool on)
{
    if (m_kind == Kind::Postgres) {
        runOnce(*this, QStringLiteral("SELECT set_config('pay.history', ?, false)"), {on ? QStringLiteral("on") : QStringLiteral("off")});
        return;
    }
    recordHistory(on);
}

// ---- SQLite: the pre-update hook and its buffer -----------------------------

SqliteHistory::SqliteHistory(sqlite3* db, const Context* context) : m_db(db), m_context(context) {}

SqliteHistory::~SqliteHistory()
{
    if (m_on)
        sqlite3_preupdate_hook(m_db, nullptr, nullptr);
    if (m_authorizing)
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
    for (const auto& [rows, st] : m_chunks)
        sqlite3_finalize(st);
}

namespace {

// SQLite's rule for a declared type's affinity, REAL's part of it: such a column
// gives its whole numbers back as REAL, as a trigger's OLD and NEW read them.
bool realAffinity(QByteArray type)
{
    type = type.toUpper();
    for (const char* other : {"INT", "CHAR", "CLOB", "TEXT", "BLOB"})
        if (type.contains(other))
            return false;
    return type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB");
}

[[noreturn]] void historyFail(sqlite3* db, int rc)
{
    const int code = sqlite3_extended_errcode(db) ? sqlite3_extended_errcode(db) : rc;
    throw DatabaseError(DatabaseError::ofSqlite(code), QStringLiteral("SQLITE %1").arg(code));
}

} // namespace

void SqliteHistory::readColumns()
{
    // By name, from the table as it is, so a column added later keeps its place.
    QHash<QByteArray, std::pair<int, bool>> columns;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA main.table_info(wq)", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        historyFail(m_db, rc);
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        columns.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))).toLower(),
                       {sqlite3_column_int(st, 0), realAffinity(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)))});
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        historyFail(m_db, rc);

    m_fieldNames.clear();
    m_updated.clear();
    m_deleted.clear();
    auto column = [&](const QString& name) {
        const auto it = columns.constFind(name.toLatin1());
        Column c;
        if (it == columns.cend())
            return c;
        const QByteArray n = name.toLatin1();
        auto f = std::find(m_fieldNames.begin(), m_fieldNames.end(), n);
        if (f == m_fieldNames.end())
            f = m_fieldNames.insert(m_fieldNames.end(), n);
        c.index = it->first;
        c.field = std::int16_t(f - m_fieldNames.begin());
        c.real = it->second;
        return c;
    };
    m_updatedByName.clear();
    for (const QString& f : historyFields(true))
        if (const Column c = column(f); c.index >= 0) {
            m_updatedByName.insert(f.toLatin1(), int(m_updated.size()));
            m_updated.push_back(c);
        }
    for (const QString& f : historyFields(false))
        if (const Column c = column(f); c.index >= 0)
            m_deleted.push_back(c);
    const char* ident[4] = {"ndate", "deptid", "bh", "name"};
    for (int i = 0; i < 4; ++i) {
        m_ident[i] = columns.value(ident[i], {-1, false}).first;
        m_identUpdated[i] = m_updatedByName.value(ident[i], -1);
    }
    m_haveColumns = true;
}

int SqliteHistory::authorize(void* self, int action, const char* a1, const char* a2, const char* db, const char*)
{
    // Never refuses: it only listens while a statement of the driver is prepared.
    auto* h = static_cast<SqliteHistory*>(self);
    if (!h->m_collecting || (action != SQLITE_UPDATE && action != SQLITE_INSERT && action != SQLITE_DELETE) || !a1
        || std::strcmp(a1, "wq") != 0 || (db && std::strcmp(db, "main") != 0))
        return SQLITE_OK;
    h->m_sawWrite = true;
    if (action != SQLITE_UPDATE || !a2)
        return SQLITE_OK;
    h->m_sawUpdate = true;
    if (!h->m_haveColumns) {
        h->m_preparing = kAllColumns;
        return SQLITE_OK;
    }
    const int at = h->m_updatedByName.value(QByteArray(a2).toLower(), -1);
    if (at >= int(8 * sizeof(Columns)))
        h->m_preparing = kAllColumns; // beyond the bits: compared with the rest
    else if (at >= 0)
        h->m_preparing |= Columns(1) << at;
    return SQLITE_OK;
}

void SqliteHistory::setRecording(bool on)
{
    if (on == m_on)
        return;
    if (on) {
        if (!m_haveColumns)
            readColumns();
        sqlite3_preupdate_hook(m_db, &SqliteHistory::hook, this);
        // Setting the authorizer also makes every prepared statement prepare
        // again at its next step: one prepared while the hook was away would
        // still empty a table without a WHERE at once, unseen by the hook.
        sqlite3_set_authorizer(m_db, &SqliteHistory::authorize, this);
        m_authorizing = true;
    } else {
        // What the transaction wrote so far keeps its history.
        if (pending())
            flush();
        sqlite3_preupdate_hook(m_db, nullptr, nullptr);
    }
    m_on = on;
}

void SqliteHistory::hook(void* self, sqlite3*, int op, const char* zDb, const char* zName, long long key1, long long key2)
{
    // Every table's writes come here, the history's own among them.
    if (zName[0] != 'w' || std::strcmp(zName, "wq") != 0 || std::strcmp(zDb, "main") != 0)
        return;
    auto* h = static_cast<SqliteHistory*>(self);
    // Nothing may unwind through SQLite: a row that cannot be kept fails the commit instead.
    try {
        h->capture(op, key1, key2);
    } catch (...) {
        h->m_broken = true;
    }
}

std::uint32_t SqliteHistory::contextIndex()
{
    if (m_snapshots.empty() || m_snapshotGeneration != m_context->generation) {
        Snapshot s{m_context->time, m_context->user, m_context->workstation, m_context->source};
        if (s.time.isEmpty())
            s.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        m_snapshots.push_back(std::move(s));
        m_snapshotGeneration = m_context->generation;
    }
    return std::uint32_t(m_snapshots.size() - 1);
}

SqliteHistory::Value SqliteHistory::keep(sqlite3_value* v, bool real)
{
    Value out;
    if (!v)
        return out;
    out.type = std::uint8_t(sqlite3_value_type(v));
    switch (out.type) {
    case SQLITE_INTEGER:
        if (real) {
            out.type = SQLITE_FLOAT;
            out.d = double(sqlite3_value_int64(v));
        } else {
            out.i = sqlite3_value_int64(v);
        }
        break;
    case SQLITE_FLOAT: out.d = sqlite3_value_double(v); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // The bytes as they are (UTF-8, the database's encoding): asking for
        // text would first copy the value to end it with a zero.
        const void* p = sqlite3_value_blob(v);
        out.len = std::uint32_t(sqlite3_value_bytes(v));
        out.off = m_bytes.size();
        if (out.len)
            m_bytes.append(static_cast<const char*>(p), out.len);
        break;
    }
    default: out.type = SQLITE_NULL; break;
    }
    return out;
}

bool SqliteHistory::same(sqlite3_value* a, sqlite3_value* b)
{
    // "OLD.f IS NOT NEW.f" of the column's values: numbers by value, whatever
    // their storage; texts and blobs byte for byte (the columns compare BINARY).
    const int ta = a ? sqlite3_value_type(a) : SQLITE_NULL;
    const int tb = b ? sqlite3_value_type(b) : SQLITE_NULL;
    const bool na = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT;
    const bool nb = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
    if (na && nb) {
        if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER)
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        // A whole number beside a double: long double holds every int64 exactly.
        const long double x = ta == SQLITE_INTEGER ? (long double)sqlite3_value_int64(a) : (long double)sqlite3_value_double(a);
        const long double y = tb == SQLITE_INTEGER ? (long double)sqlite3_value_int64(b) : (long double)sqlite3_value_double(b);
        return x == y;
    }
    if (ta != tb)
        return false;
    if (ta == SQLITE_NULL)
        return true;
    const void* pa = sqlite3_value_blob(a);
    const int la = sqlite3_value_bytes(a);
    const void* pb = sqlite3_value_blob(b);
    const int lb = sqlite3_value_bytes(b);
    return la == lb && (la == 0 || std::memcmp(pa, pb, size_t(la)) == 0);
}

void SqliteHistory::capture(int op, long long key1, long long key2)
{
    if (!m_haveColumns)
        return;
    sqlite3_value* v = nullptr;
    Row r;
    // The row's own values: the new ones of an insert or update (an update's
    // from the old row where the statement does not set the column), a delete's old ones.
    auto ident = [&](bool fromNew, Columns set) {
        for (int k = 0; k < 4; ++k) {
            v = nullptr;
            if (m_ident[k] >= 0) {
                const bool isNew = fromNew && (set == kAllColumns || (m_identUpdated[k] >= 0 && (set >> m_identUpdated[k] & 1)));
                (isNew ? sqlite3_preupdate_new : sqlite3_preupdate_old)(m_db, m_ident[k], &v);
            }
            r.ident[k] = keep(v, false);
        }
    };
    switch (op) {
    case SQLITE_INSERT:
        // One row without a field: the values are the row's own.
        r.key = key2;
        r.context = contextIndex();
        r.action = 'I';
        ident(true, kAllColumns);
        m_rows.push_back(r);
        return;
    case SQLITE_DELETE:
        // One row without a field, then one for each value the row held.
        r.key = key1;
        r.context = contextIndex();
        r.action = 'D';
        ident(false, 0);
        m_rows.push_back(r);
        for (const Column& c : m_deleted) {
            v = nullptr;
            sqlite3_preupdate_old(m_db, c.index, &v);
            if (!v || sqlite3_value_type(v) == SQLITE_NULL)
                continue;
            Row d = r;
            d.field = c.field;
            d.oldValue = keep(v, c.real);
            m_rows.push_back(d);
        }
        return;
    case SQLITE_UPDATE: {
        // One row for each field the update set and changed; the row's values are its new ones.
        const Columns set = m_statementColumns;
        bool first = true;
        for (size_t i = 0; i < m_updated.size(); ++i) {
            if (set != kAllColumns && (i >= 8 * sizeof(Columns) || !(set >> i & 1)))
                continue;
            const Column& c = m_updated[i];
            sqlite3_value* o = nullptr;
            sqlite3_value* n = nullptr;
            sqlite3_preupdate_old(m_db, c.index, &o);
            sqlite3_preupdate_new(m_db, c.index, &n);
            if (same(o, n))
                continue;
            if (first) {
                r.key = key2;
                r.context = contextIndex();
                r.action = 'U';
                ident(true, set);
                first = false;
            }
            Row u = r;
            u.field = c.field;
            u.oldValue = keep(o, c.real);
            u.newValue = keep(n, c.real);
            m_rows.push_back(u);
        }
        return;
    }
    default: return;
    }
}

void SqliteHistory::undo(const Mark& m)
{
    // What the database kept of wq_history is what it held at the mark.
    if (m.epoch != m_epoch || m.rows < m_base) {
        // Let go of already (no savepoint was open): nothing of it is pending.
        m_rows.clear();
        m_bytes.clear();
        m_base = std::max(m_base, m.rows);
        m_written = std::max(m_written, m_base);
        return;
    }
    m_rows.resize(size_t(m.rows - m_base));
    m_bytes.resize(m.bytes);
    m_written = std::min<std::uint64_t>(m.written, m.rows);
    m_broken = m_broken && m.broken;
}

void SqliteHistory::clear()
{
    m_rows.clear();
    m_bytes.clear();
    m_base = m_written = 0;
    ++m_epoch;
    m_savepoints.clear();
    m_snapshots.clear();
    m_snapshotGeneration = ~std::uint64_t(0);
    m_broken = false;
}

sqlite3_stmt* SqliteHistory::chunkStatement(int rows)
{
    for (const auto& [n, st] : m_chunks)
        if (n == rows)
            return st;
    // The context in ?1 … ?4 once; each row's own nine values after it.
    QByteArray sql = "INSERT INTO main.wq_history (changed_at, user_name, workstation, source, key, ndate, deptid, bh, name,"
                     " action, field, old_value, new_value) VALUES ";
    for (int r = 0; r < rows; ++r)
        sql += r ? ",(?1,?2,?3,?4,?,?,?,?,?,?,?,?,?)" : "(?1,?2,?3,?4,?,?,?,?,?,?,?,?,?)";
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        historyFail(m_db, rc);
    }
    m_chunks.emplace_back(rows, st);
    return st;
}

void SqliteHistory::bindValue(sqlite3_stmt* st, int i, const Value& v)
{
    switch (v.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(st, i, v.i); break;
    case SQLITE_FLOAT: sqlite3_bind_double(st, i, v.d); break;
    case SQLITE_TEXT: sqlite3_bind_text(st, i, v.len ? m_bytes.data() + v.off : "", int(v.len), SQLITE_STATIC); break;
    case SQLITE_BLOB: sqlite3_bind_blob(st, i, v.len ? m_bytes.data() + v.off : "", int(v.len), SQLITE_STATIC); break;
    default: sqlite3_bind_null(st, i); break;
    }
}

void SqliteHistory::flush()
{
    if (m_broken)
        throw DatabaseError(DatabaseError::Kind::Other, QStringLiteral("SQLITE %1").arg(SQLITE_NOMEM));
    static const char* const actions[] = {"I", "U", "D"};
    size_t at = size_t(m_written - m_base);
    while (at < m_rows.size()) {
        // A run of rows of one context, written in chunks of 64, 16, 4 and 1.
        const std::uint32_t context = m_rows[at].context;
        size_t end = at;
        while (end < m_rows.size() && m_rows[end].context == context)
            ++end;
        const Snapshot& s = m_snapshots[context];
        while (at < end) {
            const size_t left = end - at;
            const int n = left >= 64 ? 64 : left >= 16 ? 16 : left >= 4 ? 4 : 1;
            sqlite3_stmt* st = chunkStatement(n);
            auto text = [&](int i, const QByteArray& b) { sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_STATIC); };
            text(1, s.time);
            text(2, s.user);
            text(3, s.workstation);
            text(4, s.source);
            for (int k = 0; k < n; ++k) {
                const Row& r = m_rows[at + size_t(k)];
                const int p = 5 + 9 * k;
                sqlite3_bind_int64(st, p, r.key);
                for (int i = 0; i < 4; ++i)
                    bindValue(st, p + 1 + i, r.ident[i]);
                sqlite3_bind_text(st, p + 5, actions[r.action == 'I' ? 0 : r.action == 'U' ? 1 : 2], 1, SQLITE_STATIC);
                if (r.field < 0)
                    sqlite3_bind_null(st, p + 6);
                else
                    sqlite3_bind_text(st, p + 6, m_fieldNames[size_t(r.field)].constData(), int(m_fieldNames[size_t(r.field)].size()),
                                      SQLITE_STATIC);
                bindValue(st, p + 7, r.oldValue);
                bindValue(st, p + 8, r.newValue);
            }
            const int rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE)
                historyFail(m_db, rc);
            at += size_t(n);
            m_written = m_base + at;
        }
    }
    // Kept while a savepoint is open: a rollback to it takes back what was
    // written after it, rows captured before it among them, which then go again.
    if (m_savepoints.empty()) {
        m_base = m_written;
        m_rows.clear();
        m_bytes.clear();
        ++m_epoch;
    }
}

} // namespace payserver
