/*
 * Keeps a table of rows in memory, lets one row at a time be edited, and logs the changes until
 * they are sent to the server or undone. Cells, m_status and m_pendingSlot are indexed by record
 * id, while m_order lists the ids of the visible rows in display order. A write opens an edit and
 * saves the old cell in m_snapshot; post() turns that into a logged change with its loaded values
 * in m_original, and cancel() puts it back. applyUpdates() sends the records in m_pending and
 * clears the accepted ones, and cancelUpdates() restores the loaded rows.
 */
#include "ClientRowSet.h"
#include "Application.h"
#include "Errors.h"
#include "NumberFormat.h"
#include "RegionalSettings.h"
#include "ServerConnection.h"
#include "WallClock.h"
#include "Texts.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pay {

namespace {

// The saved cell of a field in a list sorted by field, or the place it goes.
template <typename Cells>
auto findSaved(Cells& cells, int field)
{
    // Returns an insertion point as well as a hit, so callers must test for end() and compare the
    // field. With cells saved for fields 2 and 5, looking up 3 returns the cell of field 5. The
    // list has to stay sorted by field for this to work.
    return std::lower_bound(cells.begin(), cells.end(), field,
                            [](const auto& c, int f) { return c.field < f; });
}

QString notFound(const QString& name)
{
    return QStringLiteral("字段 '%1' 不存在").arg(name);
}

} // namespace

// ---------------------------------------------------------------- Field

QString Field::name() const { return def().name; }
FieldType Field::type() const { return def().type; }
const FieldDef& Field::def() const { return m_set->fieldDefs()[m_index]; }
bool Field::isNumeric() const { return def().isNumeric(); }
// Reads the row under the cursor at the time of the call, so a Field kept by a caller follows the
// cursor instead of staying with one record.
QVariant Field::value() const { return m_set->value(m_index); }
double Field::asFloat() const { return m_set->value(m_index).toDouble(); }
QString Field::asString() const
{
    const QVariant v = m_set->value(m_index);
    if (!v.isValid())
        return QString();
    // Uses the regional number text, not the field's display format; displayText() is the one that
    // applies the format.
    if (type() == FieldType::Float)
        return RegionalSettings::instance().floatToText(v.toDouble());
    return v.toString();
}
qint64 Field::asInteger() const { return m_set->value(m_index).toLongLong(); }
bool Field::isNull() const { return !m_set->value(m_index).isValid(); }
void Field::setValue(const QVariant& v) { m_set->setValue(m_index, v); }
void Field::setFloat(double v) { m_set->setValue(m_index, v); }
void Field::setString(const QString& v) { m_set->setValue(m_index, v); }
void Field::clear() { m_set->setValue(m_index, QVariant()); }
QString Field::displayFormat() const { return m_set->displayFormat(m_index); }
void Field::setDisplayFormat(const QString& format) { m_set->setDisplayFormat(m_index, format); }
QString Field::displayText() const
{
    // The empty set is caught here because displayTextAt() indexes m_order without a range check.
    return m_set->isEmpty() ? QString() : m_set->displayTextAt(m_set->recNo(), m_index);
}
bool Field::readOnly() const { return m_set->fieldReadOnly(m_index); }
void Field::setReadOnly(bool ro) { m_set->setFieldReadOnly(m_index, ro); }

// ---------------------------------------------------------------- ReconcileError

QVariant ReconcileError::value(const QString& field) const
{
    // An unknown field gives a null value here, where fieldByName() would throw. The look-up goes
    // by record id because a refused deletion has no visible row any more.
    const int f = rowSet->fieldIndex(field);
    return f < 0 ? QVariant() : rowSet->recordValue(recordId, f);
}

QVariant ReconcileError::originalValue(const QString& field) const
{
    const int f = rowSet->fieldIndex(field);
    return f < 0 ? QVariant() : rowSet->originalValue(recordId, f);
}

// ---------------------------------------------------------------- open and close

ClientRowSet::ClientRowSet(QObject* parent) : QObject(parent) {}
ClientRowSet::~ClientRowSet() = default;

void ClientRowSet::open()
{
    // Opening an active set does nothing, so fetching the rows again takes a close() first.
    if (active())
        return;
    if (!m_server)
        throw EDatabaseError(T(kNoServer));
    if (m_provider.isEmpty())
        throw EDatabaseError(QStringLiteral("没有指定数据提供者"));
    DataPacket packet = m_server->open(m_provider, m_commandText);
    // Taken out before the packet is moved into loadPacket(), after which its members can no
    // longer be relied on.
    const QString warning = std::move(packet.warning);
    loadPacket(std::move(packet));
    // Stored values the server could not read: the rows are loaded (those cells
    // empty), and the user hears once which rows and fields they are.
    if (!warning.isEmpty())
        if (Application* app = Application::instance())
            app->messageBox(warning, QStringLiteral("警告"));
}

void ClientRowSet::execute()
{
    if (!m_server)
        throw EDatabaseError(T(kNoServer));
    if (m_provider.isEmpty())
        throw EDatabaseError(QStringLiteral("没有指定数据提供者"));
    // Loads nothing and leaves the rows, the state and the change log alone, so it also works on a
    // closed set.
    m_server->execute(m_provider, m_commandText);
}

void ClientRowSet::clearAll()
{
    // Leaves m_state, the provider and m_indexName as they are: callers set the state themselves,
    // and the index name survives to the next load. Callers run this between beginReset() and
    // endReset(), since row numbers held by views become void here.
    m_data = DataPacket();
    m_status.clear();
    m_order.clear();
    m_posOf.clear();
    m_posDirty = true;
    m_pending.clear();
    m_pendingSlot.clear();
    m_pendingCount = 0;
    m_original.clear();
    m_snapshot.clear();
    m_formats.clear();
    m_readOnly.clear();
    m_sums.clear();
    m_indexField = -1;
    m_recNo = 0;
    m_bof = m_eof = true;
}

void ClientRowSet::loadPacket(DataPacket packet)
{
    // The index field is looked up before anything is cleared, so a packet without it throws and
    // leaves the present rows and changes untouched.
    int index = -1;
    if (!m_indexName.isEmpty()) {
        index = packet.fieldIndex(m_indexName);
        if (index < 0)
            throw EDatabaseError(notFound(m_indexName));
    }
    // Must be read before clearAll() sets the count to zero, or listeners would never hear that
    // the pending changes are gone.
    const bool hadChanges = m_pendingCount > 0;
    beginReset();
    clearAll();
    m_data = std::move(packet);
    for (Column& c : m_data.columns)
        c.internStrings();
    const int n = m_data.rowCount();
    m_status.assign(size_t(n), RowStatus::Unchanged);
    m_pendingSlot.assign(size_t(n), -1);
    m_order.resize(size_t(n));
    // Record ids are positions in the packet: three rows start as order 0, 1, 2. Sorting later
    // rearranges m_order and never the cells, so an id stays valid while the visible row changes.
    std::iota(m_order.begin(), m_order.end(), 0);
    m_formats.resize(m_data.fieldCount());
    m_readOnly.resize(m_data.fieldCount());
    for (int f = 0; f < m_data.fieldCount(); ++f)
        m_readOnly[f] = m_data.fields[f].readOnly;
    // Set after clearAll(), which resets it to -1, and before sortOrder(), which compares by it.
    m_indexField = index;
    sortOrder();
    recomputeSums();
    m_bof = true;
    m_eof = n == 0;
    // The state changes before endReset() so that views which read the set on rowsReset find it
    // open and complete.
    m_state = State::Browse;
    endReset();
    emit stateChanged(m_state);
    if (hadChanges)
        emit changeCountChanged(0);
}

void ClientRowSet::close()
{
    if (!active())
        return;
    const bool hadChanges = m_pendingCount > 0;
    beginReset();
    clearAll();
    m_state = State::Inactive;
    endReset();
    emit stateChanged(m_state);
    if (hadChanges)
        emit changeCountChanged(0);
}

void ClientRowSet::beginReset()
{
    if (emitting())
        emit rowsAboutToBeReset();
}

void ClientRowSet::endReset()
{
    // Marked even when no signal goes out, because the order may have changed while listeners were
    // being kept quiet. The -1 sent with aggregateChanged below stands for the sums of all fields.
    m_posDirty = true;
    if (!emitting())
        return;
    emit rowsReset();
    emit aggregateChanged(-1);
    emit currentChanged(recNo());
}

void ClientRowSet::checkActive() const
{
    if (!active())
        throw EDatabaseError(QStringLiteral("数据集没有打开，无法执行此操作"));
}

void ClientRowSet::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

// ---------------------------------------------------------------- cursor

int ClientRowSet::rowOfRecord(int recordId) const
{
    // The reverse of m_order is rebuilt on the first look-up after a change, so a run of order
    // changes costs one rebuild. With three records and order 2, 0 it becomes 1, -1, 0: record 1
    // is not visible. Code that alters m_order or the number of records must set m_posDirty.
    if (m_posDirty) {
        m_posOf.assign(m_status.size(), -1);
        for (size_t i = 0; i < m_order.size(); ++i)
            m_posOf[size_t(m_order[i])] = int(i);
        m_posDirty = false;
    }
    if (recordId < 0 || size_t(recordId) >= m_posOf.size())
        return -1;
    return m_posOf[size_t(recordId)];
}

void ClientRowSet::moveTo(int row, bool bof, bool eof, bool rowReplaced)
{
    // After a removal the same row number can hold another record. Using -2 as the old position
    // makes that count as a move, so currentChanged is still sent.
    const int before = rowReplaced ? -2 : recNo();
    // Out-of-range rows land on the nearest end. The empty set is handled apart because clamping
    // between 0 and -1 is undefined.
    m_recNo = m_order.empty() ? 0 : std::clamp(row, 0, recordCount() - 1);
    m_bof = bof || m_order.empty();
    m_eof = eof || m_order.empty();
    if (recNo() != before && emitting())
        emit currentChanged(recNo());
}

void ClientRowSet::setRecNo(int row)
{
    checkActive();
    // Staying on the row while browsing changes nothing, not even the begin and end flags. During
    // an edit the call goes on, so choosing the current row again posts it.
    if (!m_order.empty() && row == m_recNo && m_state == State::Browse)
        return;
    // Posting may move the edited row to another place in the index, so `row` is a position in the
    // order as it stands after the post.
    post();
    moveTo(row, false, false);
}

void ClientRowSet::first()
{
    checkActive();
    post();
    moveTo(0, true, false);
}

void ClientRowSet::last()
{
    checkActive();
    post();
    moveTo(recordCount() - 1, false, true);
}

void ClientRowSet::next()
{
    checkActive();
    // Comes before m_recNo is read, because a post can move the row and the step must start from
    // its new place. If the post throws, the cursor does not move.
    post();
    // On the last row the cursor stays and just the end flag is set. With three rows, next() from
    // row 0 goes to 1, then 2, and the third call sets m_eof on row 2, which is what ends a loop
    // over the rows.
    if (m_recNo + 1 < recordCount())
        moveTo(m_recNo + 1, false, false);
    else
        m_eof = true;
}

void ClientRowSet::prior()
{
    checkActive();
    post();
    if (m_recNo > 0)
        moveTo(m_recNo - 1, false, false);
    else
        m_bof = true;
}

void ClientRowSet::moveBy(int distance)
{
    checkActive();
    post();
    const int target = m_recNo + distance;
    // With ten rows, moving 5 from row 8 aims at 13, stops at row 9 and sets the end flag. Landing
    // exactly on row 9 does not set it.
    moveTo(target, target < 0, target >= recordCount());
}

// ---------------------------------------------------------------- fields and values

int ClientRowSet::checkedField(const QString& name) const
{
    const int f = m_data.fieldIndex(name);
    if (f < 0)
        throw EDatabaseError(notFound(name));
    return f;
}

Field ClientRowSet::fieldByName(const QString& name) { return Field(this, checkedField(name)); }

QString ClientRowSet::displayFormat(int field) const { return m_formats.value(field); }

void ClientRowSet::setDisplayFormat(int field, const QString& format)
{
    // Formats live as long as the loaded packet: on a closed set m_formats is empty and the call
    // is ignored, and a new load clears them, so they have to be set after opening.
    if (field < 0 || field >= m_formats.size() || m_formats[field] == format)
        return;
    m_formats[field] = format;
    // Row -1 tells views that the whole column changed.
    if (emitting() && !m_order.empty())
        emit dataChanged(-1, field);
}

bool ClientRowSet::fieldReadOnly(int field) const { return m_readOnly.value(field); }

void ClientRowSet::setFieldReadOnly(int field, bool ro)
{
    // Replaces the flag that came with the packet until the next load. setValue() obeys it, while
    // values refreshed by the server are written past it.
    if (field >= 0 && field < m_readOnly.size())
        m_readOnly[field] = ro;
}

QVariant ClientRowSet::value(int field) const
{
    // An empty set or a bad index reads as null. The overload by name throws for an unknown name
    // instead.
    if (m_order.empty() || field < 0 || field >= fieldCount())
        return QVariant();
    return m_data.value(m_order[size_t(m_recNo)], field);
}

QVariant ClientRowSet::value(const QString& field) const { return value(checkedField(field)); }

QVariant ClientRowSet::valueAt(int row, int field) const
{
    // Unchecked, as in displayTextAt(): the row must be from 0 to recordCount() - 1.
    return m_data.value(m_order[size_t(row)], field);
}

QString ClientRowSet::displayTextAt(int row, int field) const
{
    const Column& c = m_data.columns[size_t(field)];
    const int rec = m_order[size_t(row)];
    if (c.isNull(rec))
        return QString();
    const RegionalSettings& rs = RegionalSettings::instance();
    switch (c.type()) {
    case FieldType::Float: return formatFloat(c.doubleAt(rec), m_formats[field]);
    case FieldType::String: return c.stringAt(rec);
    case FieldType::Boolean: return c.intAt(rec) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::DateTime: {
        const QDateTime dt = wallclock::fromMSecs(c.intAt(rec));
        const QString d = rs.dateToText(dt.date());
        // Midnight counts as a date without a time and shows the date alone; half past eight adds
        // " 08:30:00".
        return dt.time() == QTime(0, 0) ? d : d + u' ' + dt.time().toString(QStringLiteral("hh:mm:ss"));
    }
    case FieldType::Integer:
    case FieldType::AutoInc: return QString::number(c.intAt(rec));
    }
    return QString();
}

QVariant ClientRowSet::recordValue(int recordId, int field) const
{
    // Works for deleted records too: their cells stay in the columns after the row has left
    // m_order.
    if (recordId < 0 || size_t(recordId) >= m_status.size() || field < 0 || field >= fieldCount())
        return QVariant();
    return m_data.value(recordId, field);
}

QVariant ClientRowSet::originalValue(int recordId, int field) const
{
    if (recordId < 0 || size_t(recordId) >= m_status.size() || field < 0 || field >= fieldCount())
        return QVariant();
    // A row added here was never loaded, so none of its fields has an original value.
    if (m_status[size_t(recordId)] == RowStatus::Inserted)
        return QVariant();
    if (const CellValue* cell = originalCell(recordId, field))
        return m_data.columns[size_t(field)].valueOf(*cell);
    return m_data.value(recordId, field);
}

// The loaded value of a field when the row no longer holds it; null when it does.
const CellValue* ClientRowSet::originalCell(int rec, int field) const
{
    // Saved loaded cells exist just for logged updates and deletions. A null result means that no
    // older value is saved, and the caller then takes the current one.
    const RowStatus st = m_status[size_t(rec)];
    if (st != RowStatus::Modified && st != RowStatus::Deleted)
        return nullptr;
    const auto it = m_original.find(rec);
    if (it != m_original.end()) {
        const auto c = findSaved(it->second, field);
        if (c != it->second.end() && c->field == field)
            return &c->value;
    }
    // A logged row in editing: a field first written in this edit was as loaded.
    if (m_state == State::Edit && st == RowStatus::Modified && rec == currentRecordId()) {
        const auto c = findSaved(m_snapshot, field);
        if (c != m_snapshot.end() && c->field == field)
            return &c->value;
    }
    return nullptr;
}

QVector<QVariant> ClientRowSet::originalValues(int rec) const { return originalValues(rec, rowValues(rec)); }

QVector<QVariant> ClientRowSet::originalValues(int rec, QVector<QVariant> out) const
{
    // The loaded values of the fields the row changed over the current ones: one
    // look-up a row, not one a field.
    const RowStatus st = m_status[size_t(rec)];
    if (st != RowStatus::Modified && st != RowStatus::Deleted)
        return out;
    // `out` must come in holding the row's current values; the fields that differ from the load
    // are overwritten.
    const auto it = m_original.find(rec);
    if (it != m_original.end())
        for (const SavedCell& c : it->second)
            out[c.field] = m_data.columns[size_t(c.field)].valueOf(c.value);
    // A snapshot value counts only where m_original has none, because m_original is older. A field
    // loaded as 10, posted as 20 and now being edited to 30 has 20 in the snapshot and 10 in
    // m_original, and 10 is the loaded value.
    if (m_state == State::Edit && st == RowStatus::Modified && rec == currentRecordId())
        for (const SavedCell& c : m_snapshot)
            if (it == m_original.end() || findSaved(it->second, c.field) == it->second.end()
                || findSaved(it->second, c.field)->field != c.field)
                out[c.field] = m_data.columns[size_t(c.field)].valueOf(c.value);
    return out;
}

void ClientRowSet::setValue(const QString& field, const QVariant& v) { setValue(checkedField(field), v); }

void ClientRowSet::setValue(int field, const QVariant& v)
{
    checkActive();
    if (field < 0 || field >= fieldCount())
        throw EDatabaseError(notFound(QString::number(field)));
    // The checks up to here come before edit(), so a refused write while browsing does not open an
    // edit.
    if (m_readOnly[field])
        throw EDatabaseError(QStringLiteral("字段 '%1' 不能修改").arg(m_data.fields[field].name));
    if (m_data.fields[field].type == FieldType::Float) {
        // No amount the server could not store enters the change log.
        const CellValue cell = m_data.columns[size_t(field)].convert(v);
        if (!cell.null && !isStorableAmount(cell.num))
            throw EDatabaseError(QStringLiteral("第 %1 行“%2”的金额 %3 超出可保存的范围（绝对值须小于 10000000000000）")
                                     .arg(m_recNo + 1)
                                     .arg(m_data.fields[field].name, amountText(cell.num)));
    }
    if (m_state == State::Browse)
        edit();
    // The row is looked up after edit(), which appends one when the set is empty. An inserted row
    // needs no saved cells, since cancel() drops it whole.
    writeCell(m_order[size_t(m_recNo)], m_recNo, field, v, m_state == State::Edit);
}

std::optional<double> ClientRowSet::amountOf(int field, const QVariant& v) const
{
    if (field < 0 || field >= fieldCount() || m_data.fields[field].type != FieldType::Float)
        return std::nullopt;
    // Goes through the column's own conversion, so callers see the number that would be stored.
    // Null and fields of another type give no amount.
    const CellValue cell = m_data.columns[size_t(field)].convert(v);
    if (cell.null)
        return std::nullopt;
    return cell.num;
}

void ClientRowSet::checkValue(int field, const QVariant& v) const
{
    if (field >= 0 && field < fieldCount())
        (void)m_data.columns[size_t(field)].convert(v);
}

QVector<QVariant> ClientRowSet::rowValues(int rec) const
{
    // Sized once and filled in place: appending one by one cost more than the values.
    const int n = fieldCount();
    QVector<QVariant> out(n);
    QVariant* d = out.data();
    for (int f = 0; f < n; ++f)
        d[f] = m_data.columns[size_t(f)].value(rec);
    return out;
}

// Converts first, so a value the field cannot take leaves the row as it was.
// `remember` keeps the field's value from before the edit the first time the
// edit writes it (for cancel, and for the loaded values of the change).
void ClientRowSet::writeRaw(int rec, int field, const QVariant& v, int row, bool remember)
{
    const Column& c = m_data.columns[size_t(field)];
    CellValue cell = c.convert(v);
    // A second write in the same edit keeps the first saved value: going from 5 to 7 to 9 leaves 5
    // in the snapshot. Inserting at the place found keeps the list sorted for findSaved().
    if (remember) {
        const auto it = findSaved(m_snapshot, field);
        if (it == m_snapshot.end() || it->field != field)
            m_snapshot.insert(it, SavedCell{field, c.cellAt(rec)});
    }
    storeCell(rec, field, std::move(cell), row);
}

// Visible rows (row >= 0) keep the sums in step.
void ClientRowSet::storeCell(int rec, int field, CellValue&& cell, int row)
{
    Column& c = m_data.columns[size_t(field)];
    // The old amount is taken out before setCell() overwrites it: changing 100 to 150 removes 100
    // and adds 150. Null cells were never added, so they are skipped on both sides. Row -1 means
    // the record is not visible or the caller recomputes the sums.
    if (c.type() == FieldType::Float && row >= 0) {
        AmountSum& sum = m_sums[size_t(field)];
        if (!c.isNull(rec))
            sum.remove(c.doubleAt(rec));
        if (!cell.null)
            sum.add(cell.num);
    }
    c.setCell(rec, std::move(cell));
}

void ClientRowSet::announceCell(int row, int field)
{
    if (!emitting())
        return;
    emit dataChanged(row, field);
    if (m_data.fields[field].type == FieldType::Float)
        emit aggregateChanged(field);
}

void ClientRowSet::writeCell(int rec, int row, int field, const QVariant& v, bool remember)
{
    writeRaw(rec, field, v, row, remember);
    // Announced after the store, so a listener that reads the sum on aggregateChanged gets the new
    // one.
    announceCell(row, field);
}

// Puts back the fields the edit wrote, in field order.
void ClientRowSet::restoreRow(int rec, int row)
{
    for (SavedCell& saved : m_snapshot) {
        // Fields that already hold their old value are skipped and send no signals. The others are
        // moved out of m_snapshot, so the caller must clear it afterwards.
        if (m_data.columns[size_t(saved.field)].sameAs(rec, saved.value))
            continue;
        storeCell(rec, saved.field, std::move(saved.value), row);
        announceCell(row, saved.field);
    }
}

// ---------------------------------------------------------------- order and sums

bool ClientRowSet::lessRec(int a, int b) const
{
    if (m_indexField >= 0) {
        const Column& c = m_data.columns[size_t(m_indexField)];
        const bool na = c.isNull(a), nb = c.isNull(b);
        // Nulls sort before all values; two nulls fall through to the load order at the end.
        if (na != nb)
            return na;
        if (!na) {
            int cmp = 0;
            switch (c.type()) {
            case FieldType::String: cmp = c.stringAt(a).compare(c.stringAt(b), Qt::CaseSensitive); break;
            case FieldType::Float: cmp = c.doubleAt(a) < c.doubleAt(b) ? -1 : c.doubleAt(b) < c.doubleAt(a) ? 1 : 0; break;
            // Booleans, dates and whole numbers are compared through their integer form.
            default: cmp = c.intAt(a) < c.intAt(b) ? -1 : c.intAt(b) < c.intAt(a) ? 1 : 0; break;
            }
            if (cmp != 0)
                return cmp < 0;
        }
    }
    return a < b; // equal keys keep load order
}

void ClientRowSet::sortOrder()
{
    // std::sort does not keep equal elements in order, but lessRec() falls back to the record id,
    // so no two records tie and the result is fixed.
    std::sort(m_order.begin(), m_order.end(), [this](int a, int b) { return lessRec(a, b); });
    m_posDirty = true;
}

// A posted change of the index field moves the row to its place in the order.
void ClientRowSet::repositionCurrent()
{
    if (m_order.empty())
        return;
    const int row = m_recNo;
    const int rec = m_order[size_t(row)];
    const int n = recordCount();
    // The other rows are still in order, so comparing with the two neighbours is enough to tell
    // whether the row has to move, and at most one of the tests can lead to a move.
    const bool before = row > 0 && lessRec(rec, m_order[size_t(row - 1)]);
    const bool after = row + 1 < n && lessRec(m_order[size_t(row + 1)], rec);
    if (!before && !after)
        return;
    int target; // position in the order without the row
    if (before)
        target = int(std::upper_bound(m_order.begin(), m_order.begin() + row, rec,
                                      [this](int a, int b) { return lessRec(a, b); }) - m_order.begin());
    else
        target = int(std::upper_bound(m_order.begin() + row + 1, m_order.end(), rec,
                                      [this](int a, int b) { return lessRec(a, b); }) - m_order.begin()) - 1;
    // Views expect the destination counted with the row still in its old place. Moving row 1 to
    // the end of four rows gives target 3 and dest 4; moving row 3 up to 1 gives 1 for both.
    const int dest = target < row ? target : target + 1;
    if (emitting())
        emit rowAboutToBeMoved(row, dest);
    // Rotating shifts the rows in between by one place, which keeps their order and avoids a full
    // sort.
    if (target < row)
        std::rotate(m_order.begin() + target, m_order.begin() + row, m_order.begin() + row + 1);
    else
        std::rotate(m_order.begin() + row, m_order.begin() + row + 1, m_order.begin() + target + 1);
    m_posDirty = true;
    m_recNo = target;
    if (emitting()) {
        emit rowMoved(row, dest);
        emit currentChanged(m_recNo);
    }
}

void ClientRowSet::removeFromOrder(int row)
{
    if (emitting())
        emit rowsAboutToBeRemoved(row, row);
    // Done while the row is still in m_order and its cells are intact. The cursor is not adjusted
    // here: callers follow up with moveTo().
    addSums(m_order[size_t(row)], -1);
    m_order.erase(m_order.begin() + row);
    m_posDirty = true;
    if (emitting()) {
        emit rowsRemoved(row, row);
        emit aggregateChanged(-1);
    }
}

void ClientRowSet::addSums(int rec, int sign)
{
    for (int f = 0; f < fieldCount(); ++f) {
        const Column& c = m_data.columns[size_t(f)];
        if (c.type() == FieldType::Float && !c.isNull(rec))
            sign > 0 ? m_sums[size_t(f)].add(c.doubleAt(rec)) : m_sums[size_t(f)].remove(c.doubleAt(rec));
    }
}

void ClientRowSet::recomputeSums()
{
    m_sums.assign(size_t(fieldCount()), AmountSum());
    for (int f = 0; f < fieldCount(); ++f) {
        const Column& c = m_data.columns[size_t(f)];
        if (c.type() != FieldType::Float)
            continue;
        AmountSum s;
        // Goes over m_order, so deleted and dropped records do not count. It must run after
        // m_order has been filled.
        for (int rec : m_order)
            if (!c.isNull(rec))
                s.add(c.doubleAt(rec));
        m_sums[size_t(f)] = s;
    }
}

double ClientRowSet::fieldSum(int field) const
{
    // Reads a running total that storeCell() and removeFromOrder() keep up to date, so no rows are
    // visited. An unknown index gives 0.
    if (field < 0 || size_t(field) >= m_sums.size())
        return 0.0;
    return m_sums[size_t(field)].cents();
}

double ClientRowSet::fieldSum(const QString& field) const { return fieldSum(checkedField(field)); }

long double ClientRowSet::fieldSumExact(int field) const
{
    if (field < 0 || size_t(field) >= m_sums.size())
        return 0.0L;
    return m_sums[size_t(field)].exact();
}

// ---------------------------------------------------------------- editing

void ClientRowSet::edit()
{
    checkActive();
    // A row being inserted is already open for writing, and the edit simply continues.
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    if (m_order.empty()) {
        append(); // editing an empty set starts a new row, as a grid expects
        return;
    }
    // Called while still browsing, so a handler that throws to forbid the edit leaves nothing to
    // undo.
    if (beforeEdit)
        beforeEdit(*this);
    m_snapshot.clear(); // filled as fields are written
    setState(State::Edit);
}

void ClientRowSet::append()
{
    checkActive();
    // One row at most is open at a time. An exception from this post or from beforeInsert stops
    // the append before a row exists.
    post();
    if (beforeInsert)
        beforeInsert(*this);
    // The new id is the next free index. The columns, m_status and m_pendingSlot must each grow by
    // one entry here, or ids would point at the wrong data.
    const int rec = int(m_status.size());
    const int row = recordCount();
    if (emitting())
        emit rowsAboutToBeInserted(row, row);
    for (Column& c : m_data.columns)
        c.appendNull();
    m_status.push_back(RowStatus::Inserted);
    m_pendingSlot.push_back(-1);
    // The row goes to the bottom whatever the index; post() moves it to its sorted place once the
    // key is known. Its cells are all null, so the sums need no update.
    m_order.push_back(rec);
    m_posDirty = true;
    m_recNo = row;
    m_bof = m_eof = false;
    m_snapshot.clear();
    // These signals go out while the state is still browsing, so a listener that posts in reply
    // does not post the new blank row.
    if (emitting()) {
        emit rowsInserted(row, row);
        emit aggregateChanged(-1);
        emit currentChanged(row);
    }
    setState(State::Insert);
    if (onNewRecord) {
        // If filling in the defaults fails, the half-made row is removed again before the
        // exception goes on to the caller.
        try {
            onNewRecord(*this);
        } catch (...) {
            cancel();
            throw;
        }
    }
}

void ClientRowSet::markPending(int rec)
{
    int& slot = m_pendingSlot[size_t(rec)];
    // A record already in the log keeps its first position, so changes are sent in the order in
    // which the rows were first changed.
    if (slot >= 0)
        return;
    slot = int(m_pending.size());
    m_pending.push_back(rec);
    ++m_pendingCount;
}

void ClientRowSet::unmarkPending(int rec)
{
    m_original.erase(rec);
    int& slot = m_pendingSlot[size_t(rec)];
    if (slot < 0)
        return;
    // Leaves a hole instead of erasing, since the slots of later records would otherwise be wrong.
    m_pending[size_t(slot)] = -1;
    slot = -1;
    --m_pendingCount;
    // Compacting once the withdrawn outnumber the rest keeps it amortised O(1).
    if (m_pending.size() > 64 && m_pending.size() > 2 * size_t(m_pendingCount)) {
        // With 65 entries, 32 live ones trigger this and 33 do not. Closing the holes shifts the
        // entries, so the slots are numbered again.
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), -1), m_pending.end());
        for (size_t i = 0; i < m_pending.size(); ++i)
            m_pendingSlot[size_t(m_pending[i])] = int(i);
    }
}

void ClientRowSet::post()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    // Runs while the edit is open, so a handler can still write fields, or throw to keep the row
    // in editing.
    if (beforePost)
        beforePost(*this);
    const int rec = m_order[size_t(m_recNo)];
    const int before = changeCount();
    RowStatus& st = m_status[size_t(rec)];
    // Only the fields this edit wrote can differ from the row as the edit found it.
    const auto unchanged = [this, rec](const SavedCells& cells) {
        return std::all_of(cells.begin(), cells.end(), [this, rec](const SavedCell& c) {
            return m_data.columns[size_t(c.field)].sameAs(rec, c.value);
        });
    };
    bool keyWritten = true; // an inserted row always takes its place
    if (m_state == State::Insert) {
        markPending(rec);
    } else {
        // Finding the index field in the snapshot means it was written, even if with the same
        // value; repositionCurrent() then finds nothing to move.
        keyWritten = m_indexField >= 0 && std::any_of(m_snapshot.begin(), m_snapshot.end(),
                                                       [this](const SavedCell& c) { return c.field == m_indexField; });
        // A row inserted and posted earlier matches neither branch: it remains an insert in the
        // log, and its snapshot is dropped because it has no loaded values.
        if (st == RowStatus::Unchanged) {
            if (!unchanged(m_snapshot)) {
                st = RowStatus::Modified;
                // This is the first change since the load, so the values from before the edit are
                // the loaded ones. An edit that ended where it began is not logged at all.
                m_original[rec] = std::move(m_snapshot);
                markPending(rec);
            }
        } else if (st == RowStatus::Modified) {
            // Fields first written in this edit were still as loaded.
            SavedCells& orig = m_original[rec];
            // Fields already in `orig` keep their older value. Loaded as 10, posted as 12 and now
            // 15, the field stays at 10 there, while a field written for the first time is added
            // from the snapshot.
            for (SavedCell& c : m_snapshot) {
                const auto it = findSaved(orig, c.field);
                if (it == orig.end() || it->field != c.field)
                    orig.insert(it, std::move(c));
            }
            if (unchanged(orig)) {
                // edited back to the loaded values: nothing left to save
                st = RowStatus::Unchanged;
                // This also erases m_original[rec], so `orig` must not be used after it.
                unmarkPending(rec);
            }
        }
    }
    m_snapshot.clear();
    // The edit is closed before the row moves, so a listener that reacts to the move by posting
    // does not enter this post again.
    setState(State::Browse);
    // Rows are in index order while browsing: only a written index field can move one.
    if (keyWritten)
        repositionCurrent();
    if (changeCount() != before)
        emit changeCountChanged(changeCount());
    if (afterPost)
        afterPost(*this);
}

void ClientRowSet::dropTrailingRows()
{
    // Only records at the end can be removed, because taking one from the middle would renumber
    // those after it. Statuses Unchanged, Dropped, Inserted stay as they are; once the last is
    // dropped too, both go. Callers take the records out of m_order first.
    while (!m_status.empty() && m_status.back() == RowStatus::Dropped) {
        for (Column& c : m_data.columns)
            c.removeLast();
        m_status.pop_back();
        m_pendingSlot.pop_back();
    }
    m_posDirty = true;
}

void ClientRowSet::cancel()
{
    if (m_state == State::Edit) {
        // Uses m_snapshot, so it has to run before the clear.
        restoreRow(m_order[size_t(m_recNo)], m_recNo);
        m_snapshot.clear();
        setState(State::Browse);
    } else if (m_state == State::Insert) {
        // An unposted insert was never marked pending, so the change count needs no correction.
        const int row = m_recNo;
        const int rec = m_order[size_t(row)];
        // Leave the insert state before views hear of the removal: a view that
        // moves its cursor on it must not post the row being dropped.
        m_status[size_t(rec)] = RowStatus::Dropped;
        setState(State::Browse);
        removeFromOrder(row);
        dropTrailingRows();
        // The cursor goes to the row above, or to row 0 when the first row was dropped.
        moveTo(row - 1, m_order.empty(), m_order.empty(), true);
    }
}

void ClientRowSet::deleteRecord()
{
    checkActive();
    if (m_state == State::Insert) {
        cancel(); // an unposted row was never there
        return;
    }
    if (m_order.empty())
        throw EDatabaseError(QStringLiteral("数据集为空，无法删除记录"));
    if (beforeDelete)
        beforeDelete(*this);
    // The unposted edit is undone first, so the logged deletion carries posted and loaded values,
    // never half-typed ones.
    if (m_state == State::Edit)
        cancel();
    const int row = m_recNo;
    const int rec = m_order[size_t(row)];
    RowStatus& st = m_status[size_t(rec)];
    // The server does not know this row yet, so it leaves the log and no deletion is sent.
    if (st == RowStatus::Inserted) {
        st = RowStatus::Dropped;
        unmarkPending(rec);
    } else {
        // This also creates the entry, which cancelUpdates() requires for a deleted row. A
        // modified row already has one, and its loaded values must stay.
        if (st == RowStatus::Unchanged)
            m_original[rec].clear(); // every field as loaded
        st = RowStatus::Deleted;
        markPending(rec);
    }
    const bool wasLast = row == recordCount() - 1;
    removeFromOrder(row);
    dropTrailingRows();
    // Deleting row 2 of five leaves the cursor on row 2, now the following record. Deleting row 4,
    // the last, moves it to row 3 and sets the end flag.
    moveTo(wasLast ? row - 1 : row, false, wasLast, true);
    emit changeCountChanged(changeCount());
}

// ---------------------------------------------------------------- change log

ChangeLog ClientRowSet::changeLog() const
{
    ChangeLog log;
    log.fields = m_data.fields;
    log.changes.reserve(size_t(m_pendingCount));
    for (int rec : m_pending) {
        // Skips the holes left by unmarkPending().
        if (rec < 0)
            continue;
        RowChange ch;
        switch (m_status[size_t(rec)]) {
        case RowStatus::Inserted:
            ch.kind = ChangeKind::Insert;
            ch.values = rowValues(rec);
            break;
        case RowStatus::Modified: {
            ch.kind = ChangeKind::Update;
            ch.values = rowValues(rec);
            // The fields this row wrote, so the server need not compare every one,
            // and their loaded values beside the row's key and version; the other
            // fields of `original` stay empty. Beyond 64 fields: every loaded value.
            const auto it = m_original.find(rec);
            // The mask has 64 bits, one a field: writing fields 1 and 3 gives 2 + 8 = 10. A shift
            // by 64 or more would be undefined, so wider rows send no mask.
            bool all = fieldCount() > 64;
            auto mark = [&](const SavedCells& cells) {
                for (const SavedCell& c : cells)
                    ch.changed |= std::uint64_t(1) << c.field;
            };
            if (!all && it != m_original.end())
                mark(it->second);
            if (!all && m_state == State::Edit && rec == currentRecordId())
                mark(m_snapshot);
            // A mask of 0 tells the receiver that no field list is given, and the full set of
            // loaded values goes along instead.
            if (all || ch.changed == 0) {
                ch.changed = 0;
                ch.original = originalValues(rec, ch.values);
                break;
            }
            ch.original = QVector<QVariant>(fieldCount());
            for (int f = 0; f < fieldCount(); ++f) {
                if (m_data.fields[f].hidden || (ch.changed >> f & 1)) {
                    const CellValue* cell = originalCell(rec, f);
                    ch.original[f] = cell ? m_data.columns[size_t(f)].valueOf(*cell) : ch.values[f];
                }
            }
            break;
        }
        case RowStatus::Deleted:
            // A deletion carries its loaded values and leaves `values` empty.
            ch.kind = ChangeKind::Delete;
            ch.original = originalValues(rec);
            break;
        // Continues the loop over records, not the switch. applyUpdates() pairs results with
        // pending records by position, so m_pending may hold only inserted, modified or deleted
        // ones.
        default: continue;
        }
        log.changes.push_back(std::move(ch));
    }
    return log;
}

void ClientRowSet::mergeRefreshed(int rec, const QVector<QVariant>& refreshed, bool& indexTouched)
{
    const int row = rowOfRecord(rec);
    for (int f = 0; f < fieldCount() && f < refreshed.size(); ++f) {
        // An invalid value means the server sent nothing for the field, so a refresh cannot set a
        // field to null.
        if (!refreshed[f].isValid() || m_data.value(rec, f) == refreshed[f])
            continue;
        // Sorting is left to the caller, which does it once after the last record, so `row` stays
        // right throughout this loop.
        if (f == m_indexField)
            indexTouched = true;
        if (row >= 0)
            writeCell(rec, row, f, refreshed[f]);
        else
            writeRaw(rec, f, refreshed[f], -1);
    }
}

int ClientRowSet::applyUpdates(int maxErrors)
{
    checkActive();
    post();
    if (m_pendingCount == 0)
        return 0;
    if (!m_server)
        throw EDatabaseError(T(kNoServer));
    // Nothing in the log has been altered yet, so if the call throws, the changes stay pending and
    // can be sent again.
    const ApplyResult result = m_server->applyUpdates(m_provider, changeLog(), maxErrors);

    std::vector<int> sent; // changeLog() follows this order
    sent.reserve(size_t(m_pendingCount));
    // Copied because unmarkPending() punches holes in m_pending, and may compact it, while the
    // results are being worked through.
    std::copy_if(m_pending.begin(), m_pending.end(), std::back_inserter(sent), [](int rec) { return rec >= 0; });
    std::vector<int> refused;
    std::vector<QString> messages;
    const int keyField = m_data.fieldIndex(QLatin1String(kKeyField));
    const int versionField = m_data.fieldIndex(QLatin1String(kVersionField));
    bool indexTouched = false;
    for (size_t i = 0; i < sent.size(); ++i) {
        const int rec = sent[i];
        // A record without a result counts as not applied and stays pending for the next attempt.
        const ChangeResult* r = i < result.results.size() ? &result.results[i] : nullptr;
        if (!r || r->state == ChangeResult::State::NotApplied)
            continue;
        if (r->state == ChangeResult::State::Refused) {
            // Refused records stay pending with their values. Their messages are kept until the
            // other results have been merged.
            refused.push_back(rec);
            messages.push_back(r->message);
            continue;
        }
        RowStatus& st = m_status[size_t(rec)];
        if (st == RowStatus::Deleted) {
            st = RowStatus::Dropped;
        } else {
            mergeRefreshed(rec, r->refreshed, indexTouched);
            if (r->stamped) {
                for (const auto& [f, v] : {std::pair{keyField, r->key}, std::pair{versionField, r->version}}) {
                    // Skips a field the set does not have and a value already in place, which
                    // saves needless signals. For a new row this is where the key given by the
                    // server comes in.
                    if (f < 0 || (!m_data.columns[size_t(f)].isNull(rec) && m_data.columns[size_t(f)].intAt(rec) == v))
                        continue;
                    const int row = rowOfRecord(rec);
                    if (row >= 0)
                        writeCell(rec, row, f, v);
                    else
                        writeRaw(rec, f, v, -1);
                }
            }
            st = RowStatus::Unchanged;
        }
        // Dropping the saved values makes the current ones the loaded ones, against which the next
        // edit is compared.
        unmarkPending(rec);
    }
    if (indexTouched) {
        // The record is remembered by id before sorting, so the cursor stays on it and not on its
        // old row number.
        const int current = currentRecordId();
        beginReset();
        sortOrder();
        m_recNo = std::max(0, rowOfRecord(current));
        endReset();
    }
    emit changeCountChanged(changeCount());
    // The handlers are called last, when the accepted rows are merged and the order is settled.
    if (onReconcileError) {
        for (size_t i = 0; i < refused.size(); ++i) {
            ReconcileError e;
            e.message = messages[i];
            e.recordId = refused[i];
            e.rowSet = this;
            e.kind = m_status[size_t(refused[i])] == RowStatus::Inserted ? ChangeKind::Insert
                     : m_status[size_t(refused[i])] == RowStatus::Deleted ? ChangeKind::Delete
                                                                           : ChangeKind::Update;
            onReconcileError(e);
        }
    }
    return result.errorCount;
}

void ClientRowSet::cancelUpdates()
{
    if (!active())
        return;
    // The open edit goes first, so that m_snapshot is empty and the log holds posted changes only.
    cancel();
    if (m_pendingCount == 0)
        return;
    const int current = currentRecordId();
    beginReset();
    for (int rec : m_pending) {
        if (rec < 0)
            continue;
        m_pendingSlot[size_t(rec)] = -1;
        RowStatus& st = m_status[size_t(rec)];
        if (st == RowStatus::Inserted) {
            st = RowStatus::Dropped;
            continue;
        }
        // at() relies on an entry for each modified or deleted record, which post() and
        // deleteRecord() make. Row -1 leaves the sums alone, as they are recomputed below.
        for (SavedCell& c : m_original.at(rec))
            storeCell(rec, c.field, std::move(c.value), -1);
        st = RowStatus::Unchanged;
    }
    m_pending.clear();
    m_pendingCount = 0;
    m_original.clear();
    dropTrailingRows();
    m_order.clear();
    // Deleted records are unchanged again by now, so collecting by status brings them back into
    // view. The sort and the sums depend on this new list.
    for (size_t rec = 0; rec < m_status.size(); ++rec)
        if (m_status[rec] != RowStatus::Dropped)
            m_order.push_back(int(rec));
    sortOrder();
    recomputeSums();
    const int row = rowOfRecord(current);
    // If the cursor was on an added row that is now gone, it goes to the first row.
    m_recNo = row >= 0 ? row : 0;
    m_bof = m_eof = m_order.empty();
    endReset();
    emit changeCountChanged(0);
}

// ---------------------------------------------------------------- locate and index

bool ClientRowSet::locate(const QString& field, const QVariant& value, LocateOptions options)
{
    checkActive();
    // Checked before post(), so a wrong field name throws without ending an open edit.
    const int f = checkedField(field);
    post();
    const Column& c = m_data.columns[size_t(f)];
    const bool wantNull = !value.isValid() || value.isNull();
    const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = options.testFlag(LocateOption::PartialKey);
    const QString text = value.toString();
    // Turns false when the value is no number, as with "abc" in a numeric field. No row then
    // matches an exact search, instead of those holding 0.
    bool ok = true;
    const double num = c.type() == FieldType::Float ? value.toDouble(&ok) : 0.0;
    const qint64 integer = c.type() == FieldType::Integer || c.type() == FieldType::AutoInc ? value.toLongLong(&ok) : 0;
    for (int row = 0; row < recordCount(); ++row) {
        const int rec = m_order[size_t(row)];
        bool match = false;
        if (c.isNull(rec)) {
            match = wantNull;
        } else if (wantNull) {
            match = false;
        } else if (c.type() == FieldType::String || partial) {
            // A partial search compares numbers as text, so 12 finds 120 as well as 12.
            const QString s = c.type() == FieldType::String ? c.stringAt(rec) : m_data.value(rec, f).toString();
            match = partial ? s.startsWith(text, cs) : s.compare(text, cs) == 0;
        } else if (c.type() == FieldType::Float) {
            match = ok && c.doubleAt(rec) == num;
        } else if (c.type() == FieldType::Integer || c.type() == FieldType::AutoInc) {
            match = ok && c.intAt(rec) == integer;
        } else {
            // Converts the wanted value by the column's own rules, so both sides are compared in
            // stored form. A value that cannot be converted is simply not found.
            Column one(c.type());
            try {
                one.append(value);
            } catch (const EDatabaseError&) {
                return false;
            }
            match = one.intAt(0) == c.intAt(rec);
        }
        if (match) {
            moveTo(row, false, false);
            return true;
        }
    }
    // Without a match the cursor stays where it was, though an open edit has been posted.
    return false;
}

void ClientRowSet::setIndexFieldName(const QString& field)
{
    if (!active()) {
        // With no fields to check against yet, the name is just kept; loadPacket() throws if the
        // packet lacks it.
        m_indexName = field;
        return;
    }
    const int f = field.isEmpty() ? -1 : checkedField(field);
    post();
    // Stored after the check and the post, either of which may throw and so leave the old index in
    // force.
    m_indexName = field;
    if (f == m_indexField)
        return;
    // The cursor follows the record to its new row. An empty name gives index -1, which sorts back
    // to load order.
    const int current = currentRecordId();
    beginReset();
    m_indexField = f;
    sortOrder();
    const int row = rowOfRecord(current);
    m_recNo = row >= 0 ? row : 0;
    endReset();
}

QString ClientRowSet::indexFieldName() const { return m_indexName; }

// ---------------------------------------------------------------- controls

void ClientRowSet::disableControls()
{
    // Calls nest: views are told at the first disable, and again when the last matching enable
    // brings the count to 0.
    if (m_disabled++ == 0)
        emit controlsStateChanged(true);
}

void ClientRowSet::enableControls()
{
    // An enable without a disable is ignored, so the count cannot go below zero.
    if (m_disabled == 0 || --m_disabled > 0)
        return;
    // Views missed the changes made in the meantime, so they get a full reset instead of the
    // separate steps.
    emit rowsAboutToBeReset();
    emit controlsStateChanged(false);
    emit rowsReset();
    emit aggregateChanged(-1);
    emit currentChanged(recNo());
}

} // namespace pay
