/*
 * Translates between the columns a grid lists and the columns its source model has, while rows
 * keep their numbers. The whole translation rests on m_map, which rebuildMap() fills by matching
 * field names and which has to be rebuilt whenever the grid's column list or the source's columns
 * change. Reads, writes, flags and selections go through the map to the source, and the source's
 * change signals come back through it. Each structural change is announced in a begin/end pair,
 * with the map rebuilt before the end call, because views query the model again as soon as that
 * call returns control to them.
 */
#include "DataGridColumnsModel.h"
#include "DataGrid.h"

#include "Application.h"
#include "ModelRoles.h"

#include <QBrush>
#include <QItemSelection>

namespace pay {

DataGridColumnsModel::DataGridColumnsModel(QObject* parent) : QAbstractProxyModel(parent) {}

DataGridColumnsModel::~DataGridColumnsModel() = default;

void DataGridColumnsModel::setSourceModel(QAbstractItemModel* source)
{
    // The old source's connections go first, so that a model no longer shown cannot open or close
    // a reset here. With a null source, connectSource() returns early and rebuildMap() leaves each
    // column at -1.
    beginResetModel();
    for (const auto& c : m_conns)
        disconnect(c);
    m_conns.clear();
    QAbstractProxyModel::setSourceModel(source);
    connectSource();
    rebuildMap();
    endResetModel();
}

void DataGridColumnsModel::setColumns(const QVector<GridColumn>& columns)
{
    beginResetModel();
    // The list has to be in place before rebuildMap(), which takes both the size of the map and
    // the field names from it.
    m_columns = columns;
    rebuildMap();
    endResetModel();
}

int DataGridColumnsModel::sourceColumn(int c) const
{
    // The bounds check lets callers pass a column number unchecked; out of range gives the same -1
    // as a field the source lacks.
    return c >= 0 && c < m_map.size() ? m_map[c] : -1;
}

void DataGridColumnsModel::rebuildMap()
{
    // Resizes the map to the column list and clears it in one step, so columns without a match
    // stay at -1.
    m_map.fill(-1, m_columns.size());
    QAbstractItemModel* src = sourceModel();
    if (!src)
        return;
    const int n = src->columnCount();
    for (int s = 0; s < n; ++s) {
        const QString name = src->headerData(s, Qt::Horizontal, roles::FieldName).toString();
        if (name.isEmpty())
            continue;
        // The search goes on after a match, so one source column can feed several grid columns
        // that name the same field. The m_map[c] < 0 test makes the first source column win when
        // the source repeats a name. With source fields A, B and grid fields b, a, b the map
        // becomes 1, 0, 1.
        for (int c = 0; c < m_columns.size(); ++c)
            if (m_map[c] < 0 && m_columns[c].field.compare(name, Qt::CaseInsensitive) == 0)
                m_map[c] = s;
    }
}

void DataGridColumnsModel::connectSource()
{
    QAbstractItemModel* src = sourceModel();
    if (!src)
        return;
    // Connections are collected in m_conns so that setSourceModel() can drop exactly these and
    // leave those of the base class alone.
    m_conns << connect(src, &QAbstractItemModel::dataChanged, this, &DataGridColumnsModel::onDataChanged);
    m_conns << connect(src, &QAbstractItemModel::headerDataChanged, this, &DataGridColumnsModel::onHeaderDataChanged);
    m_conns << connect(src, &QAbstractItemModel::layoutAboutToBeChanged, this,
                       &DataGridColumnsModel::onLayoutAboutToBeChanged);
    m_conns << connect(src, &QAbstractItemModel::layoutChanged, this, &DataGridColumnsModel::onLayoutChanged);
    m_conns << connect(src, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    // The source may come out of a reset with other columns, so the map is renewed before the
    // views are told to read again.
    m_conns << connect(src, &QAbstractItemModel::modelReset, this, [this] {
        rebuildMap();
        endResetModel();
    });
    // Rows map one to one: pass them through.
    m_conns << connect(src, &QAbstractItemModel::rowsAboutToBeInserted, this,
                       [this](const QModelIndex& p, int f, int l) {
                           // Only top-level rows exist here. The begin and end handlers test the
                           // parent in the same way, otherwise an end call could come without its
                           // begin.
                           if (!p.isValid())
                               beginInsertRows(QModelIndex(), f, l);
                       });
    m_conns << connect(src, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& p) {
        if (!p.isValid())
            endInsertRows();
    });
    m_conns << connect(src, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                       [this](const QModelIndex& p, int f, int l) {
                           if (!p.isValid())
                               beginRemoveRows(QModelIndex(), f, l);
                       });
    m_conns << connect(src, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& p) {
        if (!p.isValid())
            endRemoveRows();
    });
    m_conns << connect(src, &QAbstractItemModel::rowsAboutToBeMoved, this,
                       [this](const QModelIndex& sp, int f, int l, const QModelIndex& dp, int d) {
                           // Both parents must be top level, and the matching end handler repeats
                           // the test to keep the pair balanced.
                           if (!sp.isValid() && !dp.isValid())
                               beginMoveRows(QModelIndex(), f, l, QModelIndex(), d);
                       });
    m_conns << connect(src, &QAbstractItemModel::rowsMoved, this,
                       [this](const QModelIndex& sp, int, int, const QModelIndex& dp) {
                           if (!sp.isValid() && !dp.isValid())
                               endMoveRows();
                       });
    // A change of the source's columns changes which field sits where: start over.
    for (auto sig : {&QAbstractItemModel::columnsAboutToBeInserted, &QAbstractItemModel::columnsAboutToBeRemoved})
        m_conns << connect(src, sig, this, [this] { beginResetModel(); });
    for (auto sig : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        m_conns << connect(src, sig, this, [this] {
            rebuildMap();
            endResetModel();
        });
    m_conns << connect(src, &QAbstractItemModel::columnsAboutToBeMoved, this, [this] { beginResetModel(); });
    m_conns << connect(src, &QAbstractItemModel::columnsMoved, this, [this] {
        rebuildMap();
        endResetModel();
    });
}

void DataGridColumnsModel::onDataChanged(const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles)
{
    if (tl.parent().isValid())
        return;
    // Neighbouring source columns may be scattered in the grid, so one range from the first to the
    // last hit is reported. With the map 4, 0, 5 and a change in source columns 4 to 5, grid
    // columns 0 to 2 are announced; column 1 is merely repainted. Nothing is emitted when no grid
    // column shows the changed fields.
    int first = -1, last = -1;
    for (int c = 0; c < m_map.size(); ++c)
        if (m_map[c] >= tl.column() && m_map[c] <= br.column()) {
            if (first < 0)
                first = c;
            last = c;
        }
    if (first >= 0)
        emit dataChanged(index(tl.row(), first), index(br.row(), last), roles);
}

void DataGridColumnsModel::onHeaderDataChanged(Qt::Orientation o, int first, int last)
{
    if (o == Qt::Vertical) {
        emit headerDataChanged(o, first, last);
        return;
    }
    // Sections are announced one at a time, as the affected ones need not be adjacent in the grid.
    for (int c = 0; c < m_map.size(); ++c)
        if (m_map[c] >= first && m_map[c] <= last)
            emit headerDataChanged(Qt::Horizontal, c, c);
}

void DataGridColumnsModel::onLayoutAboutToBeChanged(const QList<QPersistentModelIndex>&,
                                                    QAbstractItemModel::LayoutChangeHint hint)
{
    // Emitted before the persistent indexes are collected, since views may create some in answer
    // to this signal and those must be carried over too.
    emit layoutAboutToBeChanged({}, hint);
    m_layoutProxy = persistentIndexList();
    m_layoutSource.clear();
    for (const QModelIndex& p : std::as_const(m_layoutProxy)) {
        // A column without a source field still follows its row: remember the row through column 0 of the source.
        const QModelIndex s = sourceModel()->index(p.row(), qMax(0, m_map.value(p.column(), -1)));
        m_layoutSource << QPersistentModelIndex(s);
    }
}

void DataGridColumnsModel::onLayoutChanged(const QList<QPersistentModelIndex>&, QAbstractItemModel::LayoutChangeHint hint)
{
    // The source has moved its own persistent indexes by now, so they tell each row's new place. A
    // cell at row 2, grid column 1 whose source row went to 0 becomes row 0, column 1: the grid
    // column comes from the old proxy index, not from the source. A row that vanished makes its
    // index invalid.
    for (int i = 0; i < m_layoutProxy.size(); ++i) {
        const QModelIndex& from = m_layoutProxy[i];
        const QPersistentModelIndex& s = m_layoutSource[i];
        changePersistentIndex(from, s.isValid() ? index(s.row(), from.column()) : QModelIndex());
    }
    m_layoutProxy.clear();
    m_layoutSource.clear();
    emit layoutChanged({}, hint);
}

QModelIndex DataGridColumnsModel::index(int row, int column, const QModelIndex& parent) const
{
    // The model is flat, so a valid parent has no children, and positions outside the current size
    // give an invalid index.
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex DataGridColumnsModel::parent(const QModelIndex&) const
{
    return {};
}

QModelIndex DataGridColumnsModel::sibling(int row, int column, const QModelIndex&) const
{
    return index(row, column);
}

int DataGridColumnsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return sourceModel()->rowCount();
}

int DataGridColumnsModel::columnCount(const QModelIndex& parent) const
{
    // Counts the listed columns whether or not a source is set or has their fields, so the titles
    // remain without data.
    return parent.isValid() ? 0 : int(m_columns.size());
}

bool DataGridColumnsModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QModelIndex DataGridColumnsModel::mapToSource(const QModelIndex& proxyIndex) const
{
    // Indexes of another model are turned away, because their row and column would be meaningless
    // in this map.
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.model() != this)
        return {};
    const int s = sourceColumn(proxyIndex.column());
    return s < 0 ? QModelIndex() : sourceModel()->index(proxyIndex.row(), s);
}

QModelIndex DataGridColumnsModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.parent().isValid())
        return {};
    // When several grid columns show the same field, the first of them is returned.
    const int c = int(m_map.indexOf(sourceIndex.column()));
    return c < 0 ? QModelIndex() : index(sourceIndex.row(), c);
}

QItemSelection DataGridColumnsModel::mapSelectionToSource(const QItemSelection& selection) const
{
    QItemSelection out;
    // A range is split by column, since neighbours in the grid can lie far apart in the source.
    // Columns without a source field drop out.
    for (const QItemSelectionRange& r : selection)
        for (int c = r.left(); c <= r.right(); ++c) {
            const int s = sourceColumn(c);
            if (s >= 0)
                out.select(sourceModel()->index(r.top(), s), sourceModel()->index(r.bottom(), s));
        }
    return out;
}

QItemSelection DataGridColumnsModel::mapSelectionFromSource(const QItemSelection& selection) const
{
    QItemSelection out;
    for (const QItemSelectionRange& r : selection)
        for (int c = 0; c < m_map.size(); ++c)
            if (m_map[c] >= r.left() && m_map[c] <= r.right())
                out.select(index(r.top(), c), index(r.bottom(), c));
    return out;
}

QVariant DataGridColumnsModel::data(const QModelIndex& idx, int role) const
{
    if (!idx.isValid() || idx.model() != this)
        return {};
    const GridColumn& col = m_columns[idx.column()];
    const QModelIndex s = mapToSource(idx);
    if (!s.isValid())
        return {};
    // A check-box cell gets its state from the edit value, so a null value shows as unchecked. Its
    // text is suppressed, otherwise the value would be drawn beside the box.
    if (col.checkBox) {
        if (role == Qt::CheckStateRole)
            return s.data(Qt::EditRole).toBool() ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return {};
    }
    if (role == Qt::TextAlignmentRole && col.alignment)
        return QVariant::fromValue(col.alignment);
    return s.data(role);
}

bool DataGridColumnsModel::setData(const QModelIndex& idx, const QVariant& value, int role)
{
    const QModelIndex s = mapToSource(idx);
    // Both flags count as writable because flags() gives a check-box column ItemIsUserCheckable in
    // place of ItemIsEditable.
    if (!s.isValid() || !(flags(idx) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    const GridColumn& col = m_columns[idx.column()];
    QVariant v = value;
    int r = role;
    // The source never sees a check state: a click arrives as a plain true or false under
    // EditRole, the counterpart of what data() reads.
    if (col.checkBox && role == Qt::CheckStateRole) {
        v = (value.toInt() == Qt::Checked);
        r = Qt::EditRole;
    }
    // Inside a view's commit the grid shows the error once the view is done with the editor.
    try {
        return sourceModel()->setData(s, v, r);
    } catch (...) {
        // QObject::parent() is spelled out because the parent(index) member of this class hides
        // it. Without a DataGrid as owner there is no queue for the error, so it is rethrown
        // inside Guard at once.
        if (auto* grid = qobject_cast<DataGrid*>(QObject::parent()))
            grid->failLater(std::current_exception());
        else
            Guard([e = std::current_exception()] { std::rethrow_exception(e); });
    }
    return false;
}

Qt::ItemFlags DataGridColumnsModel::flags(const QModelIndex& idx) const
{
    if (!idx.isValid() || idx.model() != this)
        return Qt::NoItemFlags;
    const QModelIndex s = mapToSource(idx);
    // A cell without a source field can still be selected and made current, but not edited.
    if (!s.isValid())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const GridColumn& col = m_columns[idx.column()];
    // The source's own checkable flag is removed, so that only the grid column's checkBox setting
    // decides about a box.
    Qt::ItemFlags f = sourceModel()->flags(s) & ~Qt::ItemIsUserCheckable;
    const bool fieldReadOnly =
        sourceModel()->headerData(s.column(), Qt::Horizontal, roles::FieldReadOnly).toBool();
    // All three must agree: the source's cell flag, the grid column and the source's FieldReadOnly
    // header. An editable check-box cell then becomes checkable only, which keeps a text editor
    // from opening on it.
    const bool editable = (f & Qt::ItemIsEditable) && !col.readOnly && !fieldReadOnly;
    f &= ~Qt::ItemIsEditable;
    if (editable)
        f |= col.checkBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return f;
}

QVariant DataGridColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return sourceModel() ? sourceModel()->headerData(section, orientation, role) : QVariant();
    if (section < 0 || section >= m_columns.size())
        return {};
    const GridColumn& col = m_columns[section];
    // These roles are answered from the grid column, so they work even when the source lacks the
    // field. Other roles need a source column and are empty without one.
    switch (role) {
    case Qt::DisplayRole:
        return col.title;
    case Qt::ForegroundRole:
        return col.titleColor.isValid() ? QVariant(QBrush(col.titleColor)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case roles::FieldName:
        return col.field;
    default:
        break;
    }
    const int s = sourceColumn(section);
    return s < 0 ? QVariant() : sourceModel()->headerData(s, orientation, role);
}

} // namespace pay
