#pragma once
#include "PayGlobal.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace pay {

class Application;
class ClientRowSet;
class DataGrid;
class RowSetModel;
struct ReconcileError;

// The one edit path between a data grid and a row set, for every window that
// edits rows in a grid. It owns the model adapter the grid shows and keeps:
// - the grid's current row and the set's cursor in step, both ways;
// - the row-change guard before a cell editor opens: the set enters editing
//   (its before-edit hook may refuse, with its own message) before the first
//   keystroke reaches an editor, so a refused row never takes typing;
// - typed values read as the clerk types them: amounts with the grouping
//   separator the grid shows, full-width digits and signs;
// - an open editor counted as a row being edited, and committed before commands;
// - messages of a commit shown after the view is done with the editor;
// - the grid's append and delete keys, the read-only notice and the save errors
//   routed to the window's handlers.
class PAY_PLATFORM_EXPORT RowSetBinding : public QObject {
    Q_OBJECT
public:
    // The grid shows the set through the binding's model from now on. The
    // binding may outlive or die before the grid; neither is left dangling.
    RowSetBinding(ClientRowSet* rowSet, DataGrid* grid, QObject* parent = nullptr);
    ~RowSetBinding() override;

    ClientRowSet* rowSet() const { return m_set.data(); }
    DataGrid* grid() const { return m_grid; }
    RowSetModel* model() const { return m_model; }
    // The error display used (default: the process-wide application object).
    void setApplication(Application* app) { m_app = app; }

    // A cell editor is open, or the set has a row in edit or insert.
    bool editing() const;
    // editing(), or the set has a change not yet saved.
    bool hasPendingChanges() const;
    // Commits an open cell editor; false when its text was refused (the
    // message is shown before this returns). True when none was open.
    bool commitEditor();
    // commitEditor(), ending the calling command silently when refused.
    void commitEditorOrAbort();
    // Cancels the row's editing when only an opened editor had started it and
    // nothing was written since: an editor looked into is no change.
    void dropUntouchedEdit();

    // What the grid's keys do. Defaults: append a row at the end; delete the current row.
    std::function<void()> appendRow;
    std::function<void()> deleteRow;
    // A change refused by the server while saving. Default: its message in a plain box.
    std::function<void(const ReconcileError&)> reconcileError;
    // The editor closed with Escape and the row it had put into editing has no change.
    std::function<void()> editAbandoned;

    // What typing into a read-only column shows.
    void setReadOnlyNotice(const QString& text, const QString& caption);

    // The number the clerk typed: plain digits, the decimal separator of the
    // regional settings, the grouping separator the grid shows (in groups of
    // three), full-width digits and signs. False for anything else.
    static bool parseTypedNumber(const QString& text, double* out);
    // The grouping separator amounts are shown with under the regional settings.
    static QChar groupingSeparator();

private:
    bool guardEdit(int row, int column);
    bool parseText(const QModelIndex& index, const QString& text, QVariant* value, QString* refusal) const;
    int fieldOfGridColumn(int column) const;
    void onGridRowChanged(int row);
    void onSetRowChanged(int row);
    void onEditingEnded(bool reverted);
    bool run(const std::function<void()>& f);

    QPointer<ClientRowSet> m_set; // null once the set is gone; the model is empty then
    QPointer<DataGrid> m_grid;
    RowSetModel* m_model = nullptr;
    Application* m_app = nullptr;
    bool m_syncing = false;
    int m_rowsChanging = 0; // rows are being inserted, removed, moved or reset
    bool m_scrollQueued = false; // the current row is brought into view once the new rows are laid out
    bool m_openedEdit = false; // the last editor put the row into editing
    bool m_rowWritten = false; // a value was written since the row entered editing
};

} // namespace pay
