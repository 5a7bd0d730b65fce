#pragma once
#include "DataPacket.h"
#include "Money.h"
#include "PayGlobal.h"

#include <QFlags>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pay {

class ClientRowSet;
class ServerConnection;


// A light handle on one field of a row set; valid while the row set stays open.
// Reads and writes go to the row set's current row.
class PAY_PLATFORM_EXPORT Field {
public:
    Field() = default;
    Field(ClientRowSet* set, int index) : m_set(set), m_index(index) {}

    bool isValid() const { return m_set != nullptr && m_index >= 0; }
    int index() const { return m_index; }
    QString name() const;
    FieldType type() const;
    const FieldDef& def() const;
    bool isNumeric() const;

    QVariant value() const;
    double asFloat() const;   // null gives 0
    QString asString() const; // null gives ""
    qint64 asInteger() const; // null gives 0
    bool isNull() const;
    void setValue(const QVariant& v);
    void setFloat(double v);
    void setString(const QString& v);
    void clear();

    QString displayFormat() const;
    void setDisplayFormat(const QString& format);
    // The current row's value as the grid shows it (display format for amounts).
    QString displayText() const;
    bool readOnly() const;
    void setReadOnly(bool ro);

private:
    ClientRowSet* m_set = nullptr;
    int m_index = -1;
};

// A change the server refused, as the reconcile handler sees it; the row is still loaded.
struct PAY_PLATFORM_EXPORT ReconcileError {
    QString message;
    ChangeKind kind = ChangeKind::Update;
    const ClientRowSet* rowSet = nullptr;
    int recordId = -1; // physical row of the refused change

    // Current value of the failing row (for a delete: the value it had when deleted).
    QVariant value(const QString& field) const;
    // Value as loaded (invalid for an insert).
    QVariant originalValue(const QString& field) const;
};

enum class LocateOption : unsigned { CaseInsensitive = 1, PartialKey = 2 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

// The client data set: rows received from a provider in columns, a cursor, edit
// states and a change log that goes back to the server in one batch. Rows keep a
// stable physical id (their slot in the columns) while the set stays open; the
// visible order is the index order, or load order without an index.
class PAY_PLATFORM_EXPORT ClientRowSet : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    using Hook = std::function<void(ClientRowSet&)>;
    using ReconcileHook = std::function<void(const ReconcileError&)>;

    explicit ClientRowSet(QObject* parent = nullptr);
    ~ClientRowSet() override;

    // --- binding to the server
    void setRemoteServer(ServerConnection* server) { m_server = server; }
    ServerConnection* remoteServer() const { return m_server; }
    void setProviderName(const QString& name) { m_provider = name; }
    QString providerName() const { return m_provider; }
    void setCommandText(const QString& text) { m_commandText = text; }
    QString commandText() const { return m_commandText; }

    // Fetches the rows of the command text; a no-op when already open.
    void open();
    // Runs the command text on the provider; the set keeps its rows.
    void execute();
    // Loads rows without a server (local sets, tests); closes first.
    void loadPacket(DataPacket packet);
    // Drops the rows and every pending change.
    void close();
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }

    // --- rows and cursor (positions are 0-based in the visible order)
    bool isEmpty() const { return m_order.empty(); }
    int recordCount() const { return int(m_order.size()); }
    int recNo() const { return m_order.empty() ? -1 : m_recNo; }
    void setRecNo(int row);
    void first();
    void next();
    void prior();
    void last();
    void moveBy(int distance);
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    // Physical id of the row at a visible position, and back (-1 when not visible).
    int recordIdAt(int row) const { return m_order[size_t(row)]; }
    int rowOfRecord(int recordId) const;
    int currentRecordId() const { return m_order.empty() ? -1 : m_order[size_t(m_recNo)]; }

    // --- fields
    int fieldCount() const { return m_data.fieldCount(); }
    const QVector<FieldDef>& fieldDefs() const { return m_data.fields; }
    int fieldIndex(const QString& name) const { return m_data.fieldIndex(name); }
    // Throws EDatabaseError for an unknown name.
    Field fieldByName(const QString& name);
    Field field(int index) { return Field(this, index); }
    QString displayFormat(int field) const;
    void setDisplayFormat(int field, const QString& format);
    bool fieldReadOnly(int field) const;
    void setFieldReadOnly(int field, bool ro);

    // Current row; setValue puts a browsing row into editing first.
    QVariant value(int field) const;
    QVariant value(const QString& field) const;
    void setValue(int field, const QVariant& v);
    void setValue(const QString& field, const QVariant& v);
    // The amount v becomes when set into the Float field `field`, converted as
    // setValue converts it, leaving the rows untouched; nullopt for a null value
    // or a field that holds no amount. A command that writes many rows checks
    // them all with it before the first write. Throws as setValue for a value
    // the field cannot take.
    std::optional<double> amountOf(int field, const QVariant& v) const;
    // Throws as setValue throws for a value the field `field` cannot take,
    // leaving the rows untouched: a command checks its values with it before
    // its first write.
    void checkValue(int field, const QVariant& v) const;
    // Any visible row, read only.
    QVariant valueAt(int row, int field) const;
    double floatAt(int row, int field) const
    {
        const Column& c = m_data.columns[size_t(field)];
        const int rec = m_order[size_t(row)];
        return c.isNull(rec) ? 0.0 : c.doubleAt(rec);
    }
    bool isNullAt(int row, int field) const { return m_data.columns[size_t(field)].isNull(m_order[size_t(row)]); }
    // A String field's text of a visible row, the value valueAt holds when it is not null.
    const QString& stringAt(int row, int field) const
    {
        return m_data.columns[size_t(field)].stringAt(m_order[size_t(row)]);
    }
    QString displayTextAt(int row, int field) const;
    // Any physical row, also deleted ones (reconcile handlers).
    QVariant recordValue(int recordId, int field) const;
    QVariant originalValue(int recordId, int field) const;

    // --- editing
    void edit();
    void append();
    void insert() { append(); } // rows take their place by the index on post
    void post();
    void cancel();
    void deleteRecord();

    // --- change log
    int changeCount() const { return m_pendingCount; }
    // Sends the pending changes; returns how many the server refused.
    int applyUpdates(int maxErrors);
    // Drops every pending change and brings back the rows as loaded.
    void cancelUpdates();
    ChangeLog changeLog() const;

    bool locate(const QString& field, const QVariant& value, LocateOptions options = {});

    // Active index: visible order sorted by that field's text, ordinal
    // (so "10" before "2"); empty for load order.
    void setIndexFieldName(const QString& field);
    QString indexFieldName() const;

    // While disabled, no view signal leaves the set; enabling announces one reset.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disabled > 0; }

    // Aggregates over the visible rows, kept with each change.
    double fieldSum(int field) const;          // rounded to cents
    double fieldSum(const QString& field) const;
    long double fieldSumExact(int field) const; // unrounded, to the micro-unit

    // --- hooks; a throwing before-hook refuses the change and leaves nothing changed
    Hook beforeEdit;
    Hook beforeInsert;
    Hook beforeDelete;
    Hook onNewRecord; // defaults of an appended row
    Hook beforePost;
    Hook afterPost;
    ReconcileHook onReconcileError;

signals:
    void stateChanged(pay::ClientRowSet::State state);
    void currentChanged(int row); // after the cursor moved to another row
    void dataChanged(int row, int field); // row -1: every row (a new display format)
    void rowsAboutToBeInserted(int first, int last);
    void rowsInserted(int first, int last);
    void rowsAboutToBeRemoved(int first, int last);
    void rowsRemoved(int first, int last);
    void rowAboutToBeMoved(int from, int to); // `to` as Qt's destination child
    void rowMoved(int from, int to);
    void rowsAboutToBeReset();
    void rowsReset();
    void aggregateChanged(int field); // -1: the count, so every field
    void changeCountChanged(int count);
    void controlsStateChanged(bool disabled);

private:
    enum class RowStatus : std::uint8_t { Unchanged, Modified, Inserted, Deleted, Dropped };
    // A field's value kept from before a change; lists of them are sorted by field.
    struct SavedCell {
        int field;
        CellValue value;
    };
    using SavedCells = std::vector<SavedCell>;

    int checkedField(const QString& name) const;
    void checkActive() const;
    void checkBrowseOrEditing() const;
    void setState(State s);
    void moveTo(int row, bool bof, bool eof, bool rowReplaced = false);
    void writeCell(int rec, int row, int field, const QVariant& v, bool remember = false);
    void writeRaw(int rec, int field, const QVariant& v, int row, bool remember = false);
    void storeCell(int rec, int field, CellValue&& cell, int row);
    void announceCell(int row, int field);
    QVector<QVariant> rowValues(int rec) const;
    QVector<QVariant> originalValues(int rec) const;
    // The loaded values over `current`, the row's values as they are.
    QVector<QVariant> originalValues(int rec, QVector<QVariant> current) const;
    const CellValue* originalCell(int rec, int field) const;
    void restoreRow(int rec, int row);
    bool lessRec(int a, int b) const;
    int sortedPosition(int rec) const;
    void sortOrder();
    void repositionCurrent();
    void removeFromOrder(int row);
    void addSums(int rec, int sign);
    void recomputeSums();
    void markPending(int rec);
    void unmarkPending(int rec);
    void dropTrailingRows();
    void beginReset();
    void endReset();
    void clearAll();
    void mergeRefreshed(int rec, const QVector<QVariant>& refreshed, bool& indexTouched);
    bool emitting() const { return m_disabled == 0; }

    ServerConnection* m_server = nullptr;
    QString m_provider;
    QString m_commandText;
    State m_state = State::Inactive;

    DataPacket m_data;
    std::vector<RowStatus> m_status;
    std::vector<int> m_order;           // visible physical ids
    mutable std::vector<int> m_posOf;   // physical id -> visible row, rebuilt lazily
    mutable bool m_posDirty = true;
    // Physical ids with a logged change, in change order; -1 marks a withdrawn
    // change (compacted from time to time) so that logging and withdrawing
    // stay O(1) with 100,000 changes pending.
    std::vector<int> m_pending;
    std::vector<int> m_pendingSlot;     // physical id -> index in m_pending or -1
    int m_pendingCount = 0;
    // Loaded values of the fields a logged row changed; fields absent still
    // hold their loaded value (Modified and Deleted rows only).
    std::unordered_map<int, SavedCells> m_original;
    // Fields written since the edit began, with their values at its beginning.
    SavedCells m_snapshot;
    QVector<QString> m_formats;
    QVector<bool> m_readOnly;
    std::vector<AmountSum> m_sums;      // exact sum per Float field
    int m_indexField = -1;
    QString m_indexName;

    int m_recNo = 0;
    bool m_bof = true;
    bool m_eof = true;
    int m_disabled = 0;
};

} // namespace pay
