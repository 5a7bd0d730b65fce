// The table definitions the providers send (Tables.cpp) against the tables the
// migrations build, read back from each backend's catalog after every migration
// has run: a column added, dropped, widened or retyped on one side only fails here.
#include "ServerFixture.h"
#include "Tables.h"

#include <QRegularExpression>
#include <QStringList>
#include <map>

namespace {

// A column as the comparison sees it: a kind common to both backends and the
// text length for strings.
struct Shape {
    // One of varchar, integer, real or datetime. A catalog type outside these keeps its own
    // spelling, so it fails the comparison and shows up in the message.
    QString kind;
    // Stays 0 for kinds other than varchar, so lengths play no part in comparing them.
    int size = 0;
    // Compares kind and size, so varchar(10) and varchar(20) count as different.
    bool operator==(const Shape&) const = default;
};

QString describe(const Shape& s) { return s.size ? QStringLiteral("%1(%2)").arg(s.kind).arg(s.size) : s.kind; }

// Turns a provider's column definition into the same terms catalog() uses. Integers,
// auto-increment keys and flags all become "integer", since the catalogs are not asked to tell
// them apart.
Shape expected(const payserver::TableColumn& c)
{
    switch (c.type) {
    case pay::FieldType::String: return {QStringLiteral("varchar"), c.size};
    case pay::FieldType::Integer:
    case pay::FieldType::AutoInc:
    case pay::FieldType::Boolean: return {QStringLiteral("integer")}; // flags are 0/1 integers on both
    case pay::FieldType::Float: return {QStringLiteral("real")};
    case pay::FieldType::DateTime: return {QStringLiteral("datetime")};
    }
    // Reached by a field type the switch does not list. "?" matches no kind built from a catalog,
    // so such a column is reported as a fault instead of passing.
    return {QStringLiteral("?")};
}

class Schema : public ServerTest {
protected:
    // name (lower case) -> shape, from the live catalog.
    std::map<QString, Shape> catalog(const QString& table)
    {
        std::map<QString, Shape> out;
        QSqlQuery q(m_db);
        if (isPostgres()) {
            // The table name is compared exactly as stored, and current_schema() keeps a table of
            // the same name in another schema out of the result.
            q.prepare(QStringLiteral("SELECT column_name, data_type, character_maximum_length FROM information_schema.columns"
                                     " WHERE table_schema = current_schema() AND table_name = ?"));
            q.addBindValue(table);
            EXPECT_TRUE(q.exec());
            while (q.next()) {
                const QString type = q.value(1).toString();
                Shape s;
                if (type == u"character varying")
                    s = {QStringLiteral("varchar"), q.value(2).toInt()};
                else if (type == u"integer" || type == u"bigint" || type == u"smallint")
                    s = {QStringLiteral("integer")};
                else if (type == u"double precision" || type == u"real")
                    s = {QStringLiteral("real")};
                else if (type.startsWith(u"timestamp"))
                    s = {QStringLiteral("datetime")};
                else
                    s = {type};
                // Lower-cased here and again at the lookup, so spelling differences in case
                // between definition and catalog do not count as faults.
                out[q.value(0).toString().toLower()] = s;
            }
        } else {
            EXPECT_TRUE(q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
            // Captures the length: VARCHAR(20) gives 20. SQLite keeps the declared type as text,
            // so the length has to be parsed from it.
            static const QRegularExpression varchar(QStringLiteral(R"(^VARCHAR\((\d+)\)$)"),
                                                    QRegularExpression::CaseInsensitiveOption);
            while (q.next()) {
                const QString type = q.value(2).toString().trimmed();
                Shape s;
                if (const auto m = varchar.match(type); m.hasMatch())
                    s = {QStringLiteral("varchar"), m.captured(1).toInt()};
                else if (type.compare(u"INTEGER", Qt::CaseInsensitive) == 0)
                    s = {QStringLiteral("integer")};
                else if (type.compare(u"REAL", Qt::CaseInsensitive) == 0)
                    s = {QStringLiteral("real")};
                else if (type.compare(u"TEXT", Qt::CaseInsensitive) == 0) // the SQLite spelling of a date and time
                    s = {QStringLiteral("datetime")};
                else
                    s = {type};
                out[q.value(1).toString().toLower()] = s;
            }
        }
        return out;
    }
};

} // namespace

TEST_P(Schema, ProvidersTablesMatchTheMigratedTablesColumnByColumn)
{
    const payserver::TableDef* tables[] = {&payserver::salaryTable(), &payserver::structureTable(),
                                           &payserver::departmentTable()};
    for (const payserver::TableDef* def : tables) {
        SCOPED_TRACE(def->table.toStdString());
        std::map<QString, Shape> live = catalog(def->table);
        ASSERT_FALSE(live.empty()) << "no such table";
        // Collected over the whole table, so one run reports all the differences and not just the
        // first.
        QStringList faults;
        for (const payserver::TableColumn& c : def->columns) {
            auto it = live.find(c.name.toLower());
            if (it == live.end()) {
                faults << QStringLiteral("%1: defined, not in the table").arg(c.name);
                continue;
            }
            if (!(it->second == expected(c)))
                faults << QStringLiteral("%1: defined as %2, the table has %3").arg(c.name, describe(expected(c)), describe(it->second));
            // Matched and mismatched columns are both removed once compared. What remains after
            // the loop exists in the table without a definition.
            live.erase(it);
        }
        // What the table has beyond the sent fields: only the hidden key and version.
        for (const char* hidden : {"key", "row_version"}) {
            auto it = live.find(QString::fromLatin1(hidden));
            // The hidden columns are excused only as integers. With any other type they stay in
            // the map and are reported as undefined.
            if (it != live.end() && it->second == Shape{QStringLiteral("integer")})
                live.erase(it);
        }
        for (const auto& [name, shape] : live)
            faults << QStringLiteral("%1: in the table as %2, not defined").arg(name, describe(shape));
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();
    }
}

PAY_SERVER_BACKENDS(Schema);
