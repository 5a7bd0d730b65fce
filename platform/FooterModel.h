#pragma once
#include "GridColumn.h"
#include "PayGlobal.h"

#include <QAbstractTableModel>
#include <functional>

namespace pay {

class DataGridColumnsModel;

// The footer row of a grid: one row, one column per grid column, its texts the
// static text, the count or the sum of that column. Counts and sums are read
// from the grid model's FooterCount/FooterSum header roles when it announces
// headerDataChanged, never by reading cells.
class PAY_PLATFORM_EXPORT FooterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FooterModel(QObject* parent = nullptr);

    // Footers follow the grid's columns and read its header roles.
    void setGridModel(DataGridColumnsModel* model);
    void setSumFormatter(std::function<QString(double)> formatter);
    // Default sum text: grouped thousands, at most two decimals, empty for zero.
    static QString defaultSumText(double v);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString text(int column) const;
    Qt::Alignment alignment(int column) const;

private:
    void rebuild();
    void refresh(int first, int last, bool countsToo);
    QString compute(int column) const;

    DataGridColumnsModel* m_grid = nullptr;
    QList<QMetaObject::Connection> m_conns;
    QStringList m_texts;
    std::function<QString(double)> m_format;
};

} // namespace pay
