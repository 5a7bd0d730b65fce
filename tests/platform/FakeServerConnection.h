/*
 * Stands in for the server in memory, so a row set can be opened, changed and saved without a
 * database. A test fills packet and, where needed, resolver or failApply before the row set makes
 * its calls, and afterwards reads opened, executed and applied to see what was asked. Saving goes
 * through applyUpdates(), which records the call first and then fails, asks the resolver or falls
 * back to applyAll(). The free functions build the field definitions and a repeatable salary
 * packet to load.
 */
#pragma once
// A server connection for row set tests: records every call, returns the packet
// it is given and resolves change logs by a script (all applied by default).
#include "DataPacket.h"
#include "Errors.h"
#include "ServerConnection.h"

#include <QDateTime>
#include <functional>
#include <random>
#include <vector>

namespace paytest {

// One recorded save. The log is held by value, so it can still be examined after the call has
// returned.
struct ApplyCall {
    QString provider;
    pay::ChangeLog log;
    int maxErrors = 0;
};

class FakeServerConnection : public pay::ServerConnection {
public:
    pay::DataPacket packet; // what open() returns
    std::vector<std::pair<QString, QString>> opened, executed;
    std::vector<ApplyCall> applied;
    // Decides the results; empty means every change is applied with a fresh version.
    std::function<pay::ApplyResult(const pay::ChangeLog&, int)> resolver;
    // Makes each save fail as if the connection had broken. It takes precedence over resolver.
    bool failApply = false;

    // Returns the same packet whatever provider or command is named. A test that cares about the
    // request checks opened.
    pay::DataPacket open(const QString& provider, const QString& commandText) override
    {
        opened.emplace_back(provider, commandText);
        return packet;
    }
    void execute(const QString& provider, const QString& commandText) override
    {
        executed.emplace_back(provider, commandText);
    }
    pay::ApplyResult applyUpdates(const QString& provider, const pay::ChangeLog& log, int maxErrors) override
    {
        // Recorded before the failure is thrown, so a test can see that a failed save did reach
        // the server.
        applied.push_back({provider, log, maxErrors});
        if (failApply)
            throw pay::EServerError(QStringLiteral("连接中断"));
        if (resolver)
            return resolver(log, maxErrors);
        return applyAll(log);
    }
    QString description() const override { return QStringLiteral("fake"); }

    // Every change applied; inserts get keys from 1000 on, every row version + 1.
    pay::ApplyResult applyAll(const pay::ChangeLog& log)
    {
        pay::ApplyResult r;
        // Either index is -1 when the log has no such field, and that value is then left out of
        // the refreshed row.
        const int key = fieldIndex(log, pay::kKeyField), ver = fieldIndex(log, pay::kVersionField);
        for (const pay::RowChange& ch : log.changes) {
            pay::ChangeResult cr;
            cr.state = pay::ChangeResult::State::Applied;
            // A deleted row has nothing to send back, so its refreshed values stay empty.
            if (ch.kind != pay::ChangeKind::Delete) {
                // One slot for each field of the log, so that values can be set by field index.
                // Slots other than key and version stay as resize() made them.
                cr.refreshed.resize(log.fields.size());
                if (key >= 0)
                    cr.refreshed[key] = ch.kind == pay::ChangeKind::Insert ? QVariant(qint64(nextKey++)) : ch.values[key];
                // An insert starts at version 1. An update counts on from the version it was
                // loaded with, for example from 3 to 4.
                if (ver >= 0)
                    cr.refreshed[ver] = ch.kind == pay::ChangeKind::Insert ? qint64(1) : ch.original[ver].toLongLong() + 1;
            }
            // One result for each change, in the order of the log, deletes included.
            r.results.push_back(cr);
        }
        return r;
    }
    // Compares names with case and returns the first match, or -1 when there is none.
    static int fieldIndex(const pay::ChangeLog& log, const char* name)
    {
        for (int i = 0; i < log.fields.size(); ++i)
            if (log.fields[i].name == QLatin1String(name))
                return i;
        return -1;
    }
    // Keeps counting across calls: two inserts in one save get 1000 and 1001, the next save goes
    // on with 1002.
    int nextKey = 1000;
};

// A hidden field is made read-only too, and the key flag follows from the name alone, so callers
// cannot set either separately.
inline pay::FieldDef fieldDef(const QString& name, pay::FieldType type, int size = 0, bool hidden = false)
{
    pay::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.hidden = hidden;
    f.readOnly = hidden;
    f.key = name == QLatin1String(pay::kKeyField);
    return f;
}

// Salary rows as the server sends them: ndate, deptid, bh, staid, name, f01..f(amounts),
// _key, _version. Amounts are whole cents so fresh double sums are exact to the cent.
inline pay::DataPacket wqPacket(int rows, int amounts = 30, unsigned seed = 1)
{
    using pay::FieldType;
    // The fields are added in the same order in which the row loop below appends values. A new
    // field must go into both places at the same position, or values land in the wrong column.
    // With 30 amounts there are 5 + 30 + 2 = 37 columns.
    pay::DataPacket p;
    p.addField(fieldDef(QStringLiteral("ndate"), FieldType::DateTime));
    p.addField(fieldDef(QStringLiteral("deptid"), FieldType::String, 10));
    p.addField(fieldDef(QStringLiteral("bh"), FieldType::String, 20));
    p.addField(fieldDef(QStringLiteral("staid"), FieldType::Integer));
    p.addField(fieldDef(QStringLiteral("name"), FieldType::String, 20));
    for (int i = 1; i <= amounts; ++i)
        p.addField(fieldDef(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), FieldType::Float));
    p.addField(fieldDef(QString::fromLatin1(pay::kKeyField), FieldType::Integer, 0, true));
    p.addField(fieldDef(QString::fromLatin1(pay::kVersionField), FieldType::Integer, 0, true));
    for (auto& c : p.columns)
        c.reserve(rows);
    // A fixed seed makes the amounts repeatable from run to run. They lie between -1000.00 and
    // 10000.00, so negative values occur as well.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cents(-100000, 1000000);
    // Midnight in UTC, given in milliseconds, so the day does not depend on the time zone of the
    // machine.
    const qint64 day = QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // Handed out in turn by r % 3. 0101 begins with 01, so a filter by prefix finds two of the
    // departments and an exact one finds a single department.
    const QString depts[] = {QStringLiteral("01"), QStringLiteral("0101"), QStringLiteral("02")};
    for (int r = 0; r < rows; ++r) {
        // Runs through the columns in the order of addField() and must be advanced once for each
        // value, so that the columns stay equally long.
        int c = 0;
        p.columns[size_t(c++)].appendInt(day);
        p.columns[size_t(c++)].appendString(QString(depts[r % 3]));
        p.columns[size_t(c++)].appendString(QString::number(rows - r)); // reverse load order
        p.columns[size_t(c++)].appendInt(r + 1);
        p.columns[size_t(c++)].appendString(QStringLiteral("职员%1").arg(r));
        for (int i = 0; i < amounts; ++i)
            p.columns[size_t(c++)].appendDouble(cents(rng) / 100.0);
        // Keys run from 1 to rows and stay clear of those for inserts as long as there are fewer
        // than 1000 rows. Each row starts at version 1.
        p.columns[size_t(c++)].appendInt(r + 1);
        p.columns[size_t(c++)].appendInt(1);
    }
    return p;
}

} // namespace paytest
