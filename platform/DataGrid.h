#pragma once
#include "GridColumn.h"
#include "PayGlobal.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QStringList>
#include <QTableView>
#include <QVector>
#include <exception>
#include <functional>
#include <vector>

class QMenu;
class QSettings;
class QToolButton;

namespace pay {

class DataGridColumnsModel;
class FooterModel;

// The data grid of the windows: a table view over any model whose columns are
// identified by the roles::FieldName header role. The grid shows its own column
// list (model columns not listed are not shown), keeps the first frozenCount()
// columns in view when scrolling sideways, and shows a footer row of static
// texts, counts and sums read from the model's FooterCount/FooterSum header
// roles (the grid never reads cells for them).
//
// Rows are appended only at the end and never inserted in the middle: the grid
// asks for it with appendRequested() (Down on the last row, Insert) and for a
// delete with deleteRequested() (Ctrl+Delete); the window or row set decides.
// An exception thrown by the model's setData is shown through pay::Guard and
// the cell keeps its old value.
class PAY_PLATFORM_EXPORT DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    using QTableView::edit;
    using QTableView::rowHeight;

    // The model must outlive the grid or be reset with setModel(nullptr).
    void setModel(QAbstractItemModel* model) override;
    QAbstractItemModel* sourceModel() const;
    // The model the views show: one column per grid column.
    DataGridColumnsModel* columnsModel() const { return m_columns; }
    FooterModel* footerModel() const { return m_footer; }

    void setColumns(const QVector<GridColumn>& columns);
    void addColumn(const GridColumn& column);
    void clearColumns();
    const QVector<GridColumn>& columns() const;
    int columnCount() const;
    // The settings of grid column i (an index into columns()).
    const GridColumn& column(int i) const;
    // The grid column showing a field, or -1.
    int columnOfField(const QString& field) const;

    void setFrozenCount(int count);
    int frozenCount() const { return m_frozenCount; }

    // The current cell's column as an index into columns(); -1 when none.
    int currentColumn() const;
    void setCurrentColumn(int column);
    QString currentField() const;
    int currentRow() const;

    void setFooterVisible(bool on);
    bool footerVisible() const { return m_footerVisible; }
    // How a Sum footer shows its value (default: grouped, at most two decimals, empty for 0).
    void setSumFormatter(std::function<QString(double)> formatter);
    // The footer text shown under grid column i.
    QString footerText(int column) const;
    // Where the footer cell of grid column i is drawn, in grid coordinates; empty when not shown.
    QRect footerRect(int column) const;
    // The footer bar widget (for screenshots and layout checks).
    QWidget* footerBar() const;

    void setRowHeight(int pixels);
    int rowHeight() const { return m_rowHeight; }
    void setTitleHeight(int pixels);
    int titleHeight() const { return m_titleHeight; }

    // Columns widened or narrowed in proportion to fill the grid's width.
    void setStretchColumns(bool on);
    bool stretchColumns() const { return m_stretch; }

    // The options menu (right click on a title or the small button above the
    // vertical scroll bar): restore format, save format, show/hide columns.
    QMenu* optionsMenu() const { return m_menu; }
    QAction* restoreFormatAction() const { return m_actRestore; }
    QAction* saveFormatAction() const { return m_actSave; }
    QMenu* columnsMenu() const { return m_columnsMenu; }
    // Where the menu's save/restore keep the format: an INI file and a group
    // (default: the user's config folder, "grids.ini", group objectName() or "grid").
    void setFormatStore(const QString& iniFile, const QString& group);

    // The grid format: widths, order and visibility of the columns, by field.
    void saveFormat(QSettings& settings, const QString& group) const;
    void restoreFormat(QSettings& settings, const QString& group);
    void saveFormat(const QString& iniFile, const QString& group) const;
    void restoreFormat(const QString& iniFile, const QString& group);

    void setColumnVisible(int column, bool visible);
    bool isColumnVisible(int column) const;
    // Visual position of a grid column (after the user moved titles).
    int visualPosition(int column) const;
    void moveColumn(int column, int toVisual);

    // The overlay view of the frozen columns (hidden when frozenCount() is 0).
    QTableView* frozenView() const;

    // Steps a pick-list cell to the next value of its list (what a double click does).
    bool stepPickValue(const QModelIndex& index);

    // ---- the edit path
    // A cell editor is open (in either view).
    bool isEditing() const;
    // Commits the open editor and closes it; messages of the commit are shown
    // before it returns. False when the typed text was refused (the cell keeps
    // its value). True when no editor was open.
    bool commitEditor();
    // Closes the open editor without committing.
    void cancelEditor();

    // Asked before a cell editor opens (row, grid column); false keeps it closed.
    // The hook shows its own message when it refuses.
    using EditGuard = std::function<bool(int row, int column)>;
    void setEditGuard(EditGuard guard) { m_editGuard = std::move(guard); }
    // Turns the editor's text into the cell's value; false refuses it with `refusal`.
    // Without one the grid reads plain numbers itself.
    using TextParser = std::function<bool(const QModelIndex& index, const QString& text, QVariant* value, QString* refusal)>;
    void setTextParser(TextParser parser) { m_parser = std::move(parser); }
    // Tab and Enter stay within this row (a new row is filled cell by cell).
    using RowPredicate = std::function<bool(int row)>;
    void setKeepInRow(RowPredicate keep) { m_keepInRow = std::move(keep); }
    // What typing into a read-only cell shows (empty: nothing).
    void setReadOnlyNotice(const QString& text, const QString& caption);

    // A message or error raised while the view commits an editor is shown once
    // the commit path is over, never from inside it (a modal box there lets the
    // editor die under the view). Shown at the latest by the next event loop pass.
    void tellLater(const QString& text, const QString& caption);
    void failLater(std::exception_ptr error);
    // Shows what is waiting now; returns how many were shown.
    int showLaterNow();

signals:
    void appendRequested();
    void deleteRequested();
    // A cell editor opened (row, grid column).
    void editingStarted(int row, int column);
    // The cell editor closed; reverted when it was left with Escape.
    void editingEnded(bool reverted);
    void currentColumnChanged(int column);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyboardSearch(const QString& search) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void commitData(QWidget* editor) override;

private:
    friend class FrozenView;
    friend class FooterBar;
    friend class GridDelegate;
    bool handleKey(QKeyEvent* e);
    static bool editorClosed(const QWidget* editor);
    static void markClosed(QWidget* editor);
    bool guardEdit(QTableView* view, const QModelIndex& index, EditTrigger trigger, QEvent* event);
    QModelIndex nextCell(QTableView* view, CursorAction action, Qt::KeyboardModifiers modifiers);
    QTableView* editingView() const;
    void ensureFootersFit();
    bool handleDoubleClick(QTableView* view, QMouseEvent* e);
    void notifyEditing(QTableView* view, const QModelIndex& index);
    void applyColumns();
    void applyWidths();
    void syncFrozen();
    void updateFrozenGeometry();
    void rebuildColumnsMenu();
    void showOptionsMenu(const QPoint& globalPos);
    void keepFrozenInFront();
    int frozenWidth() const;
    QString storeFile() const;
    QString storeGroup() const;

    DataGridColumnsModel* m_columns = nullptr;
    FooterModel* m_footer = nullptr;
    QTableView* m_frozen = nullptr;
    QWidget* m_footerBar = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QMenu* m_columnsMenu = nullptr;
    QAction* m_actRestore = nullptr;
    QAction* m_actSave = nullptr;
    class GridDelegate* m_delegate = nullptr;
    int m_frozenCount = 0;
    int m_rowHeight = 22;
    int m_titleHeight = 20;
    bool m_footerVisible = true;
    bool m_stretch = false;
    bool m_moving = false;
    bool m_syncing = false;
    bool m_settingColumns = false;
    QByteArray m_headerState;
    int m_lastColumn = -1; // the column of the last current cell, kept across reloads
    QHash<int, int> m_hiddenWidth;
    QString m_storeFile;
    QString m_storeGroup;
    EditGuard m_editGuard;
    TextParser m_parser;
    RowPredicate m_keepInRow;
    QString m_readOnlyText;
    QString m_readOnlyCaption;
    struct Later {
        QString text, caption;
        std::exception_ptr error;
    };
    std::vector<Later> m_later;
    bool m_laterQueued = false;
    int m_commitDepth = 0; // inside the delegate's commit of an editor
    bool m_fitting = false;
};

} // namespace pay
