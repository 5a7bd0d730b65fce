/*
 * Stores table data by column: a null flag per row plus one value array picked by the field type.
 * Float uses m_num, String uses m_str, and the remaining types share m_int, with dates held as
 * milliseconds and booleans as 0 or 1. Values enter as QVariant through toCell(), which checks and
 * converts them, or as raw numbers and strings through the typed append methods. The null flags
 * and the array in use must keep the same length, so each method that adds or removes a row
 * changes both. DataPacket keeps the field definitions and their columns side by side.
 */
#include "DataPacket.h"
#include "Errors.h"
#include "WallClock.h"

#include <QHash>

namespace pay {

Column::Column(FieldType type) : m_type(type) {}

void Column::reserve(int n)
{
    m_null.reserve(size_t(n));
    switch (m_type) {
    case FieldType::Float: m_num.reserve(size_t(n)); break;
    case FieldType::String: m_str.reserve(size_t(n)); break;
    default: m_int.reserve(size_t(n)); break;
    }
}

QVariant Column::value(int row) const
{
    const size_t r = size_t(row);
    // Null is decided by the flag alone; the array still holds a filler for that row, which must
    // not be read as a value.
    if (m_null[r])
        return QVariant();
    switch (m_type) {
    case FieldType::Float: return m_num[r];
    case FieldType::String: return m_str[r];
    case FieldType::Boolean: return m_int[r] != 0;
    case FieldType::DateTime: return wallclock::fromMSecs(m_int[r]);
    case FieldType::Integer:
    case FieldType::AutoInc: return m_int[r];
    }
    return QVariant();
}

// Converts without throwing and returns false for a value that does not fit the type, leaving the
// reaction to store() or convert(). A null fits each type and gets a neutral filler.
bool Column::toCell(const QVariant& v, CellValue& c) const
{
    const bool null = !v.isValid() || v.isNull();
    c.null = null;
    bool ok = true;
    switch (m_type) {
    case FieldType::Float:
        c.num = null ? 0.0 : v.toDouble(&ok);
        break;
    case FieldType::String:
        c.str = null ? QString() : v.toString();
        break;
    case FieldType::Boolean:
        if (null)
            c.integer = 0;
        else if (v.typeId() == QMetaType::QString) {
            // Text is compared explicitly, ignoring case and outer blanks: " True " gives 1, while
            // "yes" is refused. Other kinds of value go through toBool(), so the number 2 counts
            // as true.
            const QString s = v.toString().trimmed().toLower();
            ok = s == u"true" || s == u"false" || s == u"1" || s == u"0";
            c.integer = (s == u"true" || s == u"1") ? 1 : 0;
        } else
            c.integer = v.toBool() ? 1 : 0;
        break;
    case FieldType::DateTime:
        if (null)
            c.integer = 0;
        else {
            qint64 ms = 0;
            ok = wallclock::fromVariant(v, &ms);
            c.integer = ok ? ms : 0;
        }
        break;
    case FieldType::Integer:
    case FieldType::AutoInc:
        if (null)
            c.integer = 0;
        else if (v.typeId() == QMetaType::Double) {
            // A double is taken only if it is whole: 3.0 becomes 3, but 3.5 truncates to 3, no
            // longer equals the original and is refused instead of silently losing its fraction.
            const double d = v.toDouble();
            c.integer = qint64(d);
            ok = double(c.integer) == d;
        } else
            c.integer = v.toLongLong(&ok);
        break;
    }
    return ok;
}

static EDatabaseError invalidValue(const QVariant& v)
{
    return EDatabaseError(QStringLiteral("'%1' 不是有效的值").arg(v.toString()));
}

void Column::store(size_t r, const QVariant& v)
{
    // A refused value does not leave the old one in place: the cell is set to null before the
    // exception goes out. Callers that need the old value kept should call convert() first, which
    // throws without touching the column.
    CellValue c;
    const bool ok = toCell(v, c);
    setCell(int(r), std::move(c));
    if (!ok) {
        m_null[r] = true;
        throw invalidValue(v);
    }
}

CellValue Column::convert(const QVariant& v) const
{
    CellValue c;
    if (!toCell(v, c))
        throw invalidValue(v);
    return c;
}

// Copies the raw cell without building a QVariant; together with setCell() it can save and put
// back a value unchanged, null flag included.
CellValue Column::cellAt(int row) const
{
    const size_t r = size_t(row);
    CellValue c;
    c.null = m_null[r];
    switch (m_type) {
    case FieldType::Float: c.num = m_num[r]; break;
    case FieldType::String: c.str = m_str[r]; break;
    default: c.integer = m_int[r]; break;
    }
    return c;
}

// Mirrors QVariant equality of value(): nulls are equal, amounts compare exactly,
// dates by their instant, which the milliseconds are.
bool Column::sameAs(int row, const CellValue& c) const
{
    const size_t r = size_t(row);
    // The flags are compared before the arrays, so the filler behind a null never takes part. The
    // cell must come from a column of the same type, as only the member for this type is looked
    // at.
    if (m_null[r] != c.null)
        return false;
    if (c.null)
        return true;
    switch (m_type) {
    case FieldType::Float: return m_num[r] == c.num;
    case FieldType::String: return m_str[r] == c.str;
    default: return m_int[r] == c.integer;
    }
}

// Writes without any check: the cell has to be made for this column's type, as by convert() or
// cellAt(), and the row must exist.
void Column::setCell(int row, const CellValue& c)
{
    const size_t r = size_t(row);
    m_null[r] = c.null;
    switch (m_type) {
    case FieldType::Float: m_num[r] = c.num; break;
    case FieldType::String: m_str[r] = c.str; break;
    default: m_int[r] = c.integer; break;
    }
}

void Column::setCell(int row, CellValue&& c)
{
    const size_t r = size_t(row);
    m_null[r] = c.null;
    switch (m_type) {
    case FieldType::Float: m_num[r] = c.num; break;
    // Taking over the string spares a copy; this is the overload store() uses for its temporary
    // cell.
    case FieldType::String: m_str[r] = std::move(c.str); break;
    default: m_int[r] = c.integer; break;
    }
}

// Gives the same result for a loose cell as value() does for a stored row, so the two switches
// must be kept in step.
QVariant Column::valueOf(const CellValue& c) const
{
    if (c.null)
        return QVariant();
    switch (m_type) {
    case FieldType::Float: return c.num;
    case FieldType::String: return c.str;
    case FieldType::Boolean: return c.integer != 0;
    case FieldType::DateTime: return wallclock::fromMSecs(c.integer);
    case FieldType::Integer:
    case FieldType::AutoInc: return c.integer;
    }
    return QVariant();
}

void Column::append(const QVariant& v)
{
    // A null row is added to both arrays first and then filled by store(). If the value is
    // refused, the exception leaves the arrays equally long, with the new row present and null.
    m_null.push_back(true);
    switch (m_type) {
    case FieldType::Float: m_num.push_back(0); break;
    case FieldType::String: m_str.emplace_back(); break;
    default: m_int.push_back(0); break;
    }
    store(m_null.size() - 1, v);
}

void Column::set(int row, const QVariant& v) { store(size_t(row), v); }

void Column::appendNull() { append(QVariant()); }

// For Float columns only: the value goes straight to m_num, and in a column of another type the
// null flags would outgrow its array.
void Column::appendDouble(double v)
{
    m_null.push_back(false);
    m_num.push_back(v);
}

// Serves the types kept in m_int. The number is stored as it is, so a date has to be given in
// milliseconds and a boolean as 0 or 1.
void Column::appendInt(qint64 v)
{
    m_null.push_back(false);
    m_int.push_back(v);
}

void Column::appendString(const QString& v)
{
    m_null.push_back(false);
    m_str.push_back(v);
}

void Column::setDouble(int row, double v)
{
    // Clears the null flag too, so a cell that was null becomes a value.
    m_null[size_t(row)] = false;
    m_num[size_t(row)] = v;
}

void Column::erase(int row)
{
    // Later rows move down by one, so row numbers held by a caller beyond this one are stale
    // afterwards.
    const size_t r = size_t(row);
    m_null.erase(m_null.begin() + std::ptrdiff_t(r));
    switch (m_type) {
    case FieldType::Float: m_num.erase(m_num.begin() + std::ptrdiff_t(r)); break;
    case FieldType::String: m_str.erase(m_str.begin() + std::ptrdiff_t(r)); break;
    default: m_int.erase(m_int.begin() + std::ptrdiff_t(r)); break;
    }
}

// Copies the raw cell with no conversion, so both columns must have the same type: this column's
// type picks the array read in the other.
void Column::appendFrom(const Column& other, int from)
{
    const size_t f = size_t(from);
    m_null.push_back(other.m_null[f]);
    switch (m_type) {
    case FieldType::Float: m_num.push_back(other.m_num[f]); break;
    case FieldType::String: m_str.push_back(other.m_str[f]); break;
    default: m_int.push_back(other.m_int[f]); break;
    }
}

void Column::assignFrom(int row, const Column& other, int from)
{
    const size_t r = size_t(row), f = size_t(from);
    m_null[r] = other.m_null[f];
    switch (m_type) {
    case FieldType::Float: m_num[r] = other.m_num[f]; break;
    case FieldType::String: m_str[r] = other.m_str[f]; break;
    default: m_int[r] = other.m_int[f]; break;
    }
}

void Column::removeLast()
{
    // The column must hold at least one row.
    m_null.pop_back();
    switch (m_type) {
    case FieldType::Float: m_num.pop_back(); break;
    case FieldType::String: m_str.pop_back(); break;
    default: m_int.pop_back(); break;
    }
}

void Column::internStrings()
{
    if (m_type != FieldType::String)
        return;
    // Equal texts end up sharing one buffer, because QString copies are implicitly shared. With
    // "A", "B", "A" the third row is pointed at the text of the first; the values stay equal, only
    // the memory use drops. Rows added later are not covered until the next call.
    QHash<QString, QString> seen;
    for (QString& s : m_str) {
        if (s.isEmpty())
            continue;
        auto it = seen.constFind(s);
        if (it == seen.cend())
            seen.insert(s, s);
        else
            s = *it;
    }
}

int DataPacket::fieldIndex(const QString& name) const
{
    // Names match regardless of case and the first match wins. The result also indexes columns,
    // since addField() extends both lists together.
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void DataPacket::addField(const FieldDef& f)
{
    // Both lists grow in the same call to keep their positions matched; the new column starts
    // without rows.
    fields.push_back(f);
    columns.emplace_back(f.type);
}

} // namespace pay
