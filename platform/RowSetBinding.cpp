#include "RowSetBinding.h"
#include "Application.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Errors.h"
#include "RegionalSettings.h"
#include "RowSetModel.h"

#include <QItemSelectionModel>
#include <QScopedValueRollback>

namespace pay {

namespace {
const QString kNotNumber = QStringLiteral("\"%1\"不是有效的数值");

// Full-width digits, signs and separators as an input method types them.
QString narrowed(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xFF10 && u <= 0xFF19)
            out += QChar(u'0' + (u - 0xFF10));
        else if (u == 0xFF0D || u == 0x2212)
            out += QLatin1Char('-');
        else if (u == 0xFF0B)
            out += QLatin1Char('+');
        else if (u == 0xFF0E)
            out += QLatin1Char('.');
        else if (u == 0xFF0C)
            out += QLatin1Char(',');
        else if (u == 0x3000)
            out += QLatin1Char(' ');
        else
            out += c;
    }
    return out;
}

// Removes grouping separators that stand where the grid shows them: between
// groups of three digits of the integer part. Empty when they stand elsewhere.
QString ungrouped(const QString& text, QChar group, QChar decimal, bool* ok)
{
    *ok = true;
    if (!text.contains(group))
        return text;
    int start = 0;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+'))
        start = 1;
    int end = int(text.indexOf(decimal, start));
    if (end < 0)
        end = int(text.size());
    const QString integer = text.mid(start, end - start);
    const QStringList groups = integer.split(group);
    bool valid = groups.size() > 1 && !groups[0].isEmpty() && groups[0].size() <= 3;
    for (int i = 1; valid && i < groups.size(); ++i)
        valid = groups[i].size() == 3;
    for (const QString& g : groups)
        for (const QChar c : g)
            valid = valid && c.isDigit() && c.unicode() < 128;
    if (!valid || text.indexOf(group, end) >= 0) {
        *ok = false;
        return QString();
    }
    return text.left(start) + groups.join(QString()) + text.mid(end);
}
} // namespace

RowSetBinding::RowSetBinding(ClientRowSet* rowSet, DataGrid* grid, QObject* parent)
    : QObject(parent), m_set(rowSet), m_grid(grid)
{
    // While rows come and go the view moves its current cell by itself; that is
    // no move of the user's and must not post the row the set is dropping.
    // Counted before the model exists, so these run before the view hears of it.
    auto begin = [this] { ++m_rowsChanging; };
    connect(m_set, &ClientRowSet::rowsAboutToBeInserted, this, begin);
    connect(m_set, &ClientRowSet::rowsAboutToBeRemoved, this, begin);
    connect(m_set, &ClientRowSet::rowsAboutToBeReset, this, begin);
    connect(m_set, &ClientRowSet::rowAboutToBeMoved, this, begin);
    m_model = new RowSetModel(rowSet, this);
    m_grid->setModel(m_model);
    // A refusal inside the view's commit waits until the view is done with the editor.
    m_model->setErrorSink([this](std::exception_ptr e) {
        if (m_grid)
            m_grid->failLater(e);
        else
            run([&] { std::rethrow_exception(e); });
    });
    m_grid->setEditGuard([this](int row, int column) { return guardEdit(row, column); });
    m_grid->setTextParser([this](const QModelIndex& index, const QString& text, QVariant* value, QString* refusal) {
        return parseText(index, text, value, refusal);
    });
    // A new row is filled cell by cell: Tab and Enter stay in it.
    m_grid->setKeepInRow([this](int row) {
        return m_set && m_set->active() && m_set->state() == ClientRowSet::State::Insert && row == m_set->recNo();
    });

    connect(m_grid, &DataGrid::appendRequested, this, [this] {
        run([this] {
            if (appendRow)
                appendRow();
            else
                if (m_set)
                    m_set->append();
        });
    });
    connect(m_grid, &DataGrid::deleteRequested, this, [this] {
        run([this] {
            if (deleteRow)
                deleteRow();
            else
                if (m_set)
                    m_set->deleteRecord();
        });
    });
    connect(m_grid, &DataGrid::editingEnded, this, &RowSetBinding::onEditingEnded);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { onGridRowChanged(current.row()); });
    connect(m_set, &ClientRowSet::currentChanged, this, &RowSetBinding::onSetRowChanged);
    // ...and once the view is done, the grid follows the set's cursor again.
    auto end = [this] {
        if (m_rowsChanging > 0)
            --m_rowsChanging;
        onSetRowChanged(m_set->recNo());
    };
    connect(m_set, &ClientRowSet::rowsInserted, this, [this, end] {
        end();
        // The grid lays new rows out later; until then a new current row below
        // the last one cannot be scrolled to. Once, after the insertions.
        if (m_scrollQueued || !m_grid)
            return;
        m_scrollQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_scrollQueued = false;
            if (m_grid && m_grid->currentIndex().isValid())
                static_cast<QAbstractItemView*>(m_grid.data())->scrollTo(m_grid->currentIndex());
        }, Qt::QueuedConnection);
    });
    connect(m_set, &ClientRowSet::rowsRemoved, this, end);
    connect(m_set, &ClientRowSet::rowsReset, this, end);
    connect(m_set, &ClientRowSet::rowMoved, this, end);
    connect(m_set, &ClientRowSet::dataChanged, this, [this](int row, int) {
        if (row >= 0 && row == m_set->recNo() && m_set->state() != ClientRowSet::State::Browse)
            m_rowWritten = true;
    });
    connect(m_set, &ClientRowSet::stateChanged, this, [this](ClientRowSet::State s) {
        if (s == ClientRowSet::State::Browse || s == ClientRowSet::State::Inactive) {
            m_rowWritten = false;
            m_openedEdit = false;
        }
    });
    m_set->onReconcileError = [this](const ReconcileError& e) {
        if (reconcileError) {
            reconcileError(e);
            return;
        }
        if (Application* a = m_app ? m_app : Application::instance())
            a->messageBox(e.message);
    };
}

RowSetBinding::~RowSetBinding()
{
    // The grid goes on without a model rather than with a dead one.
    if (m_grid) {
        m_grid->setEditGuard({});
        m_grid->setTextParser({});
        m_grid->setKeepInRow({});
        if (m_grid->sourceModel() == m_model)
            m_grid->setModel(nullptr);
    }
    if (m_set)
        m_set->onReconcileError = nullptr;
}

bool RowSetBinding::run(const std::function<void()>& f)
{
    if (Application* a = m_app ? m_app : Application::instance())
        return a->guard(f);
    return Guard(f);
}

bool RowSetBinding::editing() const
{
    if (m_grid && m_grid->isEditing())
        return true;
    return m_set && m_set->active() &&
           (m_set->state() == ClientRowSet::State::Edit || m_set->state() == ClientRowSet::State::Insert);
}

bool RowSetBinding::hasPendingChanges() const
{
    return editing() || (m_set && m_set->active() && m_set->changeCount() > 0);
}

bool RowSetBinding::commitEditor()
{
    return !m_grid || m_grid->commitEditor();
}

void RowSetBinding::commitEditorOrAbort()
{
    if (!commitEditor())
        Abort();
}

void RowSetBinding::dropUntouchedEdit()
{
    if (m_openedEdit && !m_rowWritten && m_set && m_set->active() && m_set->state() == ClientRowSet::State::Edit)
        run([this] { m_set->cancel(); });
}

void RowSetBinding::setReadOnlyNotice(const QString& text, const QString& caption)
{
    if (m_grid)
        m_grid->setReadOnlyNotice(text, caption);
}

int RowSetBinding::fieldOfGridColumn(int column) const
{
    if (!m_grid)
        return -1;
    const int src = m_grid->columnsModel()->sourceColumn(column);
    return src < 0 ? -1 : m_model->fieldOfColumn(src);
}

bool RowSetBinding::guardEdit(int row, int)
{
    if (!m_set)
        return false;
    if (!m_set->active() || row < 0 || row >= m_set->recordCount())
        return true;
    const bool wasBrowsing = m_set->state() == ClientRowSet::State::Browse;
    const bool ok = run([&] {
        if (m_set->recNo() != row) {
            const QScopedValueRollback<bool> syncing(m_syncing, true);
            m_set->setRecNo(row);
        }
        // The row-change guard runs here, before any keystroke reaches an editor.
        m_set->edit();
    });
    if (ok && wasBrowsing && m_set->state() == ClientRowSet::State::Edit) {
        m_openedEdit = true;
        m_rowWritten = false;
    }
    return ok;
}

void RowSetBinding::onEditingEnded(bool reverted)
{
    // Escape from a row that only the editor had put into editing: nothing to keep.
    if (!reverted || !m_openedEdit || m_rowWritten || !m_set || m_set->state() != ClientRowSet::State::Edit)
        return;
    run([this] { m_set->cancel(); });
    if (editAbandoned)
        editAbandoned();
}

QChar RowSetBinding::groupingSeparator()
{
    // As the display formats group: "," unless "," is the decimal separator.
    return RegionalSettings::instance().decimalSeparator() == u',' ? QLatin1Char('.') : QLatin1Char(',');
}

bool RowSetBinding::parseTypedNumber(const QString& text, double* out)
{
    const QString t = narrowed(text).trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const QString plain = ungrouped(t, groupingSeparator(), RegionalSettings::instance().decimalSeparator(), &ok);
    if (!ok)
        return false;
    QString digits = plain;
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    return RegionalSettings::instance().tryTextToFloat(digits, out);
}

bool RowSetBinding::parseText(const QModelIndex& index, const QString& text, QVariant* value, QString* refusal) const
{
    const int field = fieldOfGridColumn(index.column());
    if (!m_set || field < 0 || field >= m_set->fieldCount()) {
        *value = text;
        return true;
    }
    const FieldDef& def = m_set->fieldDefs()[field];
    if (def.isNumeric()) {
        if (narrowed(text).trimmed().isEmpty()) {
            *value = QVariant(QMetaType(QMetaType::Double));
            return true;
        }
        double d = 0;
        if (!parseTypedNumber(text, &d)) {
            *refusal = kNotNumber.arg(text);
            return false;
        }
        *value = d;
        return true;
    }
    if (def.type == FieldType::Integer) {
        const QString t = narrowed(text).trimmed();
        if (t.isEmpty()) {
            *value = QVariant();
            return true;
        }
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        if (!ok) {
            *refusal = kNotNumber.arg(text);
            return false;
        }
        *value = n;
        return true;
    }
    *value = text;
    return true;
}

void RowSetBinding::onGridRowChanged(int row)
{
    if (m_syncing || m_rowsChanging > 0 || !m_set || !m_set->active() || row < 0 || row >= m_set->recordCount()
        || row == m_set->recNo())
        return;
    {
        const QScopedValueRollback<bool> syncing(m_syncing, true);
        // Moving off a row posts it; when the post is refused the grid goes back.
        run([&] { m_set->setRecNo(row); });
    }
    if (m_set && m_set->recNo() != row)
        onSetRowChanged(m_set->recNo());
}

void RowSetBinding::onSetRowChanged(int row)
{
    if (m_syncing || m_rowsChanging > 0 || !m_grid || !m_set || row < 0 || m_set->controlsDisabled())
        return;
    const QScopedValueRollback<bool> syncing(m_syncing, true);
    const int col = qMax(0, m_grid->currentColumn());
    const QModelIndex idx = m_grid->columnsModel()->index(row, col);
    if (idx.isValid() && idx != m_grid->currentIndex())
        m_grid->setCurrentIndex(idx);
}

} // namespace pay
