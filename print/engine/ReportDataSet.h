#pragma once
// What the engine reads rows through. A data set has a user name, by which
// templates refer to it ("frxDBDataset1"), fields looked up without regard to
// case, and rows in the order the report prints them.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace pay {
class ClientRowSet;
}

namespace payreport {

class ReportDataSet {
public:
    virtual ~ReportDataSet() = default;
    virtual QString userName() const = 0;
    virtual QStringList fieldNames() const = 0;
    virtual int fieldIndex(const QString& name) const = 0; // -1 for an unknown name
    virtual int recordCount() const = 0;
    virtual QVariant value(int row, int field) const = 0; // invalid for null
    // A field's value as a number without a QVariant (the hot path of sums).
    virtual double number(int row, int field) const { return value(row, field).toDouble(); }
};

// A client row set as a report data set: its visible rows in their order
// (the index order), with the edits not yet saved. The row set stays open.
class RowSetDataSet : public ReportDataSet {
public:
    RowSetDataSet(QString userName, pay::ClientRowSet* rowSet) : m_userName(std::move(userName)), m_set(rowSet) {}
    QString userName() const override { return m_userName; }
    void setRowSet(pay::ClientRowSet* rowSet) { m_set = rowSet; }
    pay::ClientRowSet* rowSet() const { return m_set; }
    QStringList fieldNames() const override;
    int fieldIndex(const QString& name) const override;
    int recordCount() const override;
    QVariant value(int row, int field) const override;
    double number(int row, int field) const override;

private:
    QString m_userName;
    pay::ClientRowSet* m_set;
};

} // namespace payreport
