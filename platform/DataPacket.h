#pragma once
#include "PayGlobal.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <vector>

namespace pay {

enum class FieldType : std::uint8_t {
    String,   // QString
    Integer,  // qint64
    AutoInc,  // qint64, given by the server
    Float,    // double (amounts)
    Boolean,  // bool
    DateTime, // wall-clock time without a zone, held as msecs as if UTC (WallClock.h)
};

struct PAY_PLATFORM_EXPORT FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;          // text length for strings, 0 otherwise
    bool readOnly = false; // the client may not change it (keys, versions, auto-increments)
    bool hidden = false;   // not shown to users (the server's key and row version)
    bool key = false;      // identifies the row for change resolution

    bool isNumeric() const { return type == FieldType::Float; }
};

// The server's hidden fields that every resolvable row carries.
inline constexpr const char* kKeyField = "_key";
inline constexpr const char* kVersionField = "_version";

// One cell held apart from its column (edit snapshots, loaded values of changed
// rows): the column's typed storage without a QVariant.
struct PAY_PLATFORM_EXPORT CellValue {
    bool null = true;
    double num = 0;      // Float
    qint64 integer = 0;  // Integer, AutoInc, Boolean, DateTime (msecs)
    QString str;         // String
};

// One field's values for all rows, stored by type so that 100,000 rows stay small.
class PAY_PLATFORM_EXPORT Column {
public:
    explicit Column(FieldType type = FieldType::String);

    FieldType type() const { return m_type; }
    int size() const { return int(m_null.size()); }
    void reserve(int n);

    bool isNull(int row) const { return m_null[size_t(row)]; }
    QVariant value(int row) const; // an invalid QVariant for null
    double doubleAt(int row) const { return m_num[size_t(row)]; }   // Float
    qint64 intAt(int row) const { return m_int[size_t(row)]; }      // Integer, AutoInc, Boolean, DateTime (msecs)
    const QString& stringAt(int row) const { return m_str[size_t(row)]; }

    // Appends or sets by the column's type; an invalid or null QVariant stores null.
    // Throws EDatabaseError when the value cannot take the type.
    void append(const QVariant& v);
    void set(int row, const QVariant& v);
    void appendNull();
    void appendDouble(double v);
    void appendInt(qint64 v);
    void appendString(const QString& v);
    void setDouble(int row, double v);
    void erase(int row);
    // Copies row `from` of `other` (same type) to the end.
    void appendFrom(const Column& other, int from);
    // Sets `row` from row `from` of `other` (same type); never throws.
    void assignFrom(int row, const Column& other, int from);
    void removeLast();

    // A value converted as set() would store it, leaving the column untouched;
    // throws EDatabaseError when the value cannot take the type.
    CellValue convert(const QVariant& v) const;
    CellValue cellAt(int row) const;
    // True when value(row) would equal the cell's value.
    bool sameAs(int row, const CellValue& cell) const;
    void setCell(int row, const CellValue& cell);
    void setCell(int row, CellValue&& cell);
    QVariant valueOf(const CellValue& cell) const; // as value() gives it
    // Lets equal strings share one buffer (department ids repeat on every row).
    void internStrings();

private:
    void store(size_t row, const QVariant& v);
    // The stored form of v; false when it cannot take the type (the cell is then
    // as the failed conversion left it).
    bool toCell(const QVariant& v, CellValue& out) const;

    FieldType m_type;
    std::vector<bool> m_null;
    std::vector<double> m_num;  // Float
    std::vector<qint64> m_int;  // Integer, AutoInc, Boolean, DateTime
    std::vector<QString> m_str; // String
};

// Rows as the server sends them to a client row set: field definitions and one column each.
struct PAY_PLATFORM_EXPORT DataPacket {
    QVector<FieldDef> fields;
    std::vector<Column> columns;
    // Set by the server when stored values could not be read as their fields' types
    // (such cells come empty); names the rows and fields, for the user to see once.
    QString warning;

    int rowCount() const { return columns.empty() ? 0 : columns.front().size(); }
    int fieldCount() const { return int(fields.size()); }
    // Case-insensitive; -1 when absent.
    int fieldIndex(const QString& name) const;
    void addField(const FieldDef& f);
    QVariant value(int row, int field) const { return columns[size_t(field)].value(row); }
};

// The change log a client sends back: values by field of the packet it was loaded from.
enum class ChangeKind : std::uint8_t { Insert, Update, Delete };

struct PAY_PLATFORM_EXPORT RowChange {
    ChangeKind kind = ChangeKind::Update;
    QVector<QVariant> values;   // current values (Insert, Update); empty for Delete
    // Values as loaded (Update, Delete); empty for Insert. An update with `changed`
    // holds only the loaded values of the changed fields and the hidden ones (key,
    // version); its other fields are invalid, being as in `values`.
    QVector<QVariant> original;
    // Update: bit f set for each field f the client changed (a row set knows them;
    // up to 64 fields); 0: `original` is complete and the server compares.
    std::uint64_t changed = 0;
};

struct PAY_PLATFORM_EXPORT ChangeLog {
    QVector<FieldDef> fields;
    std::vector<RowChange> changes;
};

struct PAY_PLATFORM_EXPORT ChangeResult {
    enum class State : std::uint8_t {
        Applied,    // stored; `refreshed` holds the row as the server now has it
        Refused,    // refused; `message` says why (one reconcile event)
        NotApplied, // rolled back with its batch because another change was refused
    };
    State state = State::NotApplied;
    QString message;
    // By field of the log: values the server gave that the client did not send
    // (auto-increments, normalised or recomputed values); invalid or absent
    // where the row is as it was sent.
    QVector<QVariant> refreshed;
    // The row's key and version as now stored (when `stamped`): what every
    // applied insert and update brings back, without a value for each field.
    bool stamped = false;
    qint64 key = 0;
    qint64 version = 0;
};

struct PAY_PLATFORM_EXPORT ApplyResult {
    int errorCount = 0;                // refused changes
    std::vector<ChangeResult> results; // one per change, in log order
};

} // namespace pay
