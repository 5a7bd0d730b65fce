#pragma once
#include "PayGlobal.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QVector>
#include <exception>
#include <functional>

namespace pay {

class ClientRowSet;

// Table model over a row set: one column per non-hidden field in field order.
// A row set that goes first leaves the model empty, never pointing at it.
// Footer sums and counts are served as header roles and announced per column,
// so a footer follows one typed amount without reading any row.
class PAY_PLATFORM_EXPORT RowSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RowSetModel(ClientRowSet* rowSet, QObject* parent = nullptr);
    ~RowSetModel() override;

    ClientRowSet* rowSet() const { return m_set.data(); }
    // Where an exception of setData goes (a refusal of the row set's hooks, a
    // conversion): by default the application's error display, at once.
    using ErrorSink = std::function<void(std::exception_ptr)>;
    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }
    // Row set field of a model column, and back (-1 when hidden or absent).
    int fieldOfColumn(int column) const;
    int columnOfField(int field) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuildColumns();
    void onAggregate(int field);

    QPointer<ClientRowSet> m_set; // null once the set is gone
    QVector<int> m_fieldOf;  // model column -> field
    QVector<int> m_columnOf; // field -> model column or -1
    int m_frozenRows = -1;   // row count while the set's controls are disabled
    ErrorSink m_errorSink;
};

} // namespace pay
