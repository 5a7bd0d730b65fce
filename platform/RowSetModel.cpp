/*
 * Presents a row set to Qt views as a table and relays the set's announcements as model signals.
 * Structural changes arrive in pairs, one before and one after, which open and close the matching
 * begin and end calls Qt requires. Two lookup tables, rebuilt at construction and on each reset,
 * translate between model columns and fields for reads, writes and footers. While the set's
 * controls are disabled the model reports a fixed row count, refuses writes and holds back cell
 * and footer notices.
 */
#include "RowSetModel.h"
#include "Application.h"
#include "ClientRowSet.h"
#include "Errors.h"
#include "ModelRoles.h"
#include "RegionalSettings.h"

namespace pay {

RowSetModel::RowSetModel(ClientRowSet* rowSet, QObject* parent) : QAbstractTableModel(parent), m_set(rowSet)
{
    rebuildColumns();
    connect(m_set, &ClientRowSet::rowsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(m_set, &ClientRowSet::rowsReset, this, [this] {
        // Columns may change only between the begin and end of a reset, because views drop what
        // they know of the old layout there.
        rebuildColumns();
        endResetModel();
    });
    connect(m_set, &ClientRowSet::rowsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(m_set, &ClientRowSet::rowsInserted, this, [this] { endInsertRows(); });
    connect(m_set, &ClientRowSet::rowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(m_set, &ClientRowSet::rowsRemoved, this, [this] { endRemoveRows(); });
    // Qt takes the target as the row to insert before, counted before the move: from 1 to 3 leaves
    // the row at index 2.
    connect(m_set, &ClientRowSet::rowAboutToBeMoved, this,
            [this](int from, int to) { beginMoveRows(QModelIndex(), from, from, QModelIndex(), to); });
    connect(m_set, &ClientRowSet::rowMoved, this, [this] { endMoveRows(); });
    connect(m_set, &ClientRowSet::dataChanged, this, [this](int row, int field) {
        const int col = columnOfField(field);
        if (col < 0 || m_frozenRows >= 0)
            return;
        // A negative row stands for the whole column. With 5 rows the notice spans 0 to 4; with
        // none there is no valid index to name, so nothing is sent.
        if (row < 0) {
            if (rowCount() > 0)
                emit QAbstractItemModel::dataChanged(index(0, col), index(rowCount() - 1, col), {Qt::DisplayRole});
            return;
        }
        const QModelIndex i = index(row, col);
        emit QAbstractItemModel::dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
    });
    connect(m_set, &ClientRowSet::aggregateChanged, this, &RowSetModel::onAggregate);
    // A view may repaint while the set is disabled (long commands do): it keeps
    // seeing the row count it last heard of until the one reset on enabling.
    connect(m_set, &ClientRowSet::controlsStateChanged, this,
            [this](bool disabled) { m_frozenRows = disabled ? m_set->recordCount() : -1; });
    // The set is gone (the pointer is already null): the views see no rows and no columns.
    connect(m_set, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_fieldOf.clear();
        m_columnOf.clear();
        m_frozenRows = -1;
        endResetModel();
    });
}

RowSetModel::~RowSetModel() = default;

// With three fields of which the second is hidden, m_fieldOf becomes {0, 2} and m_columnOf {0, -1,
// 1}.
void RowSetModel::rebuildColumns()
{
    m_fieldOf.clear();
    m_columnOf.fill(-1, m_set->fieldCount());
    const QVector<FieldDef>& defs = m_set->fieldDefs();
    for (int f = 0; f < defs.size(); ++f) {
        if (defs[f].hidden)
            continue;
        m_columnOf[f] = int(m_fieldOf.size());
        m_fieldOf.push_back(f);
    }
}

void RowSetModel::onAggregate(int field)
{
    // Without columns the range below would run from 0 to -1.
    if (m_fieldOf.isEmpty() || m_frozenRows >= 0)
        return;
    if (field < 0) {
        emit headerDataChanged(Qt::Horizontal, 0, int(m_fieldOf.size()) - 1);
        return;
    }
    const int col = columnOfField(field);
    if (col >= 0)
        emit headerDataChanged(Qt::Horizontal, col, col);
}

// Both lookups answer -1 for an index outside the table too, so callers need only test the sign.
int RowSetModel::fieldOfColumn(int column) const { return m_fieldOf.value(column, -1); }
int RowSetModel::columnOfField(int field) const { return m_columnOf.value(field, -1); }

int RowSetModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (!m_set)
        return 0;
    // Frozen at 10 while the set has shrunk to 7, views still ask for rows 7 to 9, and data()
    // gives them empty values.
    return m_frozenRows >= 0 ? m_frozenRows : m_set->recordCount();
}

int RowSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fieldOf.size());
}

QVariant RowSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_set)
        return QVariant();
    const int row = index.row();
    const int field = fieldOfColumn(index.column());
    // While frozen the set may have fewer rows or other fields than the view knows.
    if (row >= m_set->recordCount() || field < 0 || field >= m_set->fieldCount())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return m_set->displayTextAt(row, field);
    case Qt::EditRole: return m_set->valueAt(row, field);
    case Qt::TextAlignmentRole:
        if (m_set->fieldDefs()[field].isNumeric())
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant();
    case roles::RecordId: return qint64(m_set->recordIdAt(row));
    default: return QVariant();
    }
}

bool RowSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || m_frozenRows >= 0 || !m_set)
        return false;
    const int row = index.row();
    const int field = fieldOfColumn(index.column());
    if (row >= m_set->recordCount() || field < 0 || m_set->fieldReadOnly(field))
        return false;
    // Views call this from their delegates: errors and refusals go to the
    // error sink (or the application's error display) instead of crossing Qt's frames.
    auto write = [&] {
        QVariant v = value;
        // Empty text becomes a null value, not zero. Converting before the cursor moves means that
        // text that is no number throws while the set still stands on its old row.
        if (m_set->fieldDefs()[field].type == FieldType::Float && v.typeId() == QMetaType::QString) {
            const QString text = v.toString().trimmed();
            v = text.isEmpty() ? QVariant() : QVariant(RegionalSettings::instance().textToFloat(text));
        }
        // setValue() takes no row and writes at the cursor, so the target row must be current
        // first. If the move throws, the value is not written.
        if (m_set->recNo() != row)
            m_set->setRecNo(row);
        m_set->setValue(field, v);
    };
    if (!m_errorSink)
        return Guard(write);
    try {
        write();
        return true;
    } catch (...) {
        // The exception pointer keeps the error alive after this block, so a sink may rethrow it
        // later.
        m_errorSink(std::current_exception());
        return false;
    }
}

Qt::ItemFlags RowSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || !m_set)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    const int field = fieldOfColumn(index.column());
    // Only the field decides here; a frozen model still reports editable cells, and setData()
    // turns the write down.
    if (field >= 0 && field < m_set->fieldCount() && !m_set->fieldReadOnly(field))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant RowSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    const int field = fieldOfColumn(section);
    if (!m_set || field < 0 || field >= m_set->fieldCount())
        return QVariant();
    const FieldDef& def = m_set->fieldDefs()[field];
    switch (role) {
    case Qt::DisplayRole:
    case roles::FieldName: return def.name;
    case roles::FooterSum: return def.isNumeric() ? QVariant(m_set->fieldSum(field)) : QVariant();
    // This is the set's live count, the same under every column, even while rowCount() is frozen.
    case roles::FooterCount: return m_set->recordCount();
    case roles::FieldReadOnly: return m_set->fieldReadOnly(field);
    case roles::FieldNumeric: return def.isNumeric();
    default: return QVariant();
    }
}

} // namespace pay
