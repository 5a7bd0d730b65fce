#pragma once
#include "GridColumn.h"
#include "PayGlobal.h"

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>

namespace pay {

// The grid's view of its source model: one column per GridColumn, in the grid's
// order, found by the source's roles::FieldName header. A column whose field the
// source lacks shows nothing. Titles, title colours, centring, read-only and
// check-box state come from the GridColumn; footer roles are passed through.
class PAY_PLATFORM_EXPORT DataGridColumnsModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit DataGridColumnsModel(QObject* parent = nullptr);
    ~DataGridColumnsModel() override;

    void setSourceModel(QAbstractItemModel* source) override;
    void setColumns(const QVector<GridColumn>& columns);
    const QVector<GridColumn>& columns() const { return m_columns; }
    // Source column of grid column c, or -1.
    int sourceColumn(int c) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QItemSelection mapSelectionToSource(const QItemSelection& selection) const override;
    QItemSelection mapSelectionFromSource(const QItemSelection& selection) const override;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Exceptions of the source's setData are shown through pay::Guard; the value stays.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuildMap();
    void connectSource();
    void onDataChanged(const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles);
    void onHeaderDataChanged(Qt::Orientation o, int first, int last);
    void onLayoutAboutToBeChanged(const QList<QPersistentModelIndex>& parents, QAbstractItemModel::LayoutChangeHint hint);
    void onLayoutChanged(const QList<QPersistentModelIndex>& parents, QAbstractItemModel::LayoutChangeHint hint);

    QVector<GridColumn> m_columns;
    QVector<int> m_map; // grid column -> source column or -1
    QList<QMetaObject::Connection> m_conns;
    QModelIndexList m_layoutProxy;
    QList<QPersistentModelIndex> m_layoutSource;
};

} // namespace pay
