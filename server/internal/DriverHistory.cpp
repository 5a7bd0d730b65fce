// The backends' halves of the change history of the salary rows (wq_history):
// how each learns who is writing and through what, and how the migrations'
// backend-specific statements are told apart. PostgreSQL's triggers come with
// the migration; SQLite's are temporary triggers of each server connection, as
// only a temporary trigger can call the connection's own function pay_history().
#include "Driver.h"

#include "Errors.h"

#include <QStringList>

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

const char* kHistoryColumns = "changed_at, user_name, workstation, key, ndate, deptid, bh, name, action, field, old_value, new_value, source";

// One temporary trigger writing one history row from the connection's context
// (pay_history: its time, user, workstation and source) and the values given.
// A VALUES row rather than a SELECT from a context table: reading a table for
// every row written cost as much again.
QString sqliteTrigger(const QString& name, const QString& event, const QString& when, const QString& row,
                      const char* action, const QString& field, const QString& oldValue, const QString& newValue)
{
    return QStringLiteral("CREATE TEMP TRIGGER pay_wq_history_%1 AFTER %2 ON main.wq %3"
                          " BEGIN INSERT INTO wq_history (%4)"
                          " VALUES (pay_history(0), pay_history(1), pay_history(2), %5.key, %5.ndate, %5.deptid, %5.bh, %5.name,"
                          " '%6', %7, %8, %9, pay_history(3)); END")
        .arg(name, event, when.isEmpty() ? QString() : QStringLiteral("WHEN ") + when, QLatin1String(kHistoryColumns), row,
             QLatin1String(action), field, oldValue, newValue);
}

// SQLite's triggers by name (after "pay_wq_history_"), each with its statement.
QList<QPair<QString, QString>> sqliteTriggers()
{
    QList<QPair<QString, QString>> t;
    // An insert is one row: its values are those of the row, or the old values of
    // its later updates. A delete keeps every value the row held.
    t.append({QStringLiteral("i"), sqliteTrigger(QStringLiteral("i"), QStringLiteral("INSERT"), QString(), QStringLiteral("NEW"), "I",
                                                 QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"))});
    t.append({QStringLiteral("d"), sqliteTrigger(QStringLiteral("d"), QStringLiteral("DELETE"), QString(), QStringLiteral("OLD"), "D",
                                                 QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"))});
    for (const QString& f : historyFields(false))
        t.append({QStringLiteral("d_") + f,
                  sqliteTrigger(QStringLiteral("d_") + f, QStringLiteral("DELETE"), QStringLiteral("OLD.%1 IS NOT NULL").arg(f),
                                QStringLiteral("OLD"), "D", u'\'' + f + u'\'', QStringLiteral("OLD.") + f, QStringLiteral("NULL"))});
    // An update: one trigger a field, fired only when the statement sets that
    // field (the save sets just the changed ones) and only when it changed it.
    for (const QString& f : historyFields(true))
        t.append({QStringLiteral("u_") + f,
                  sqliteTrigger(QStringLiteral("u_") + f, QStringLiteral("UPDATE OF ") + f, QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(f),
                                QStringLiteral("NEW"), "U", u'\'' + f + u'\'', QStringLiteral("OLD.") + f, QStringLiteral("NEW.") + f)});
    return t;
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
    installHistoryFunction();
    for (const auto& [name, sql] : sqliteTriggers())
        exec(sql);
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
    }
}

void Driver::setHistoryRecording(bool on)
{
    if (m_kind == Kind::Postgres) {
        runOnce(*this, QStringLiteral("SELECT set_config('pay.history', ?, false)"), {on ? QStringLiteral("on") : QStringLiteral("off")});
        return;
    }
    // Off, the triggers go: a save then costs what it costs without any history.
    if (on == m_history.recording)
        return;
    for (const auto& [name, sql] : sqliteTriggers())
        exec(on ? sql : QStringLiteral("DROP TRIGGER temp.pay_wq_history_") + name);
    m_history.recording = on;
}

} // namespace payserver
