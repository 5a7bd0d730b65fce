/*
 * Shows a table whose first columns can be frozen, with a painted footer row, checked in-place
 * editing and a column layout that can be saved. The grid and an overlay view for the frozen
 * columns read one columns model and share one selection model; scroll position, widths and hidden
 * columns are copied between them, with flags that keep the copies from echoing. An edit in either
 * view passes guardEdit, opens an editor of the delegate and ends in commit, which checks the text
 * before the model gets it. Messages raised during a commit are queued until the view is done with
 * the editor.
 */
#include "DataGrid.h"

#include "Application.h"
#include "DataGridColumnsModel.h"
#include "Errors.h"
#include "Fonts.h"
#include "FooterModel.h"
#include "ModelRoles.h"
#include "RegionalSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

namespace pay {

namespace {
const QColor kGridLine(192, 192, 192);
const QString kRefusePick = QStringLiteral("请从列表中选择");
const QString kNotNumber = QStringLiteral("\"%1\"不是有效的数值");
const QString kHint = QStringLiteral("提示");

} // namespace

// The overlay view of the frozen columns: edits, keys and double clicks go
// through the grid so both views behave alike.
class FrozenView : public QTableView {
public:
    explicit FrozenView(DataGrid* grid) : QTableView(grid), m_grid(grid) {}
    // state() is protected in the Qt view classes, so this gives the grid a way to ask the
    // overlay.
    bool editing() const { return state() == EditingState; }
    bool openEditor(const QModelIndex& index, EditTrigger trigger, QEvent* event)
    {
        if (!m_grid->guardEdit(this, index, trigger, event))
            return false;
        // The qualified call skips the override of edit() below; going through it would lead back
        // to this method.
        const bool ok = QTableView::edit(index, trigger, event);
        if (ok)
            m_grid->notifyEditing(this, index);
        return ok;
    }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override
    {
        // A column beyond the frozen ones is hidden here: it is edited in the grid
        // (Tab from the last frozen cell goes on to the next column, not row).
        if (index.isValid() && index.column() >= m_grid->frozenCount())
            return m_grid->edit(index, trigger, event);
        return openEditor(index, trigger, event);
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // The grid chooses the next cell, since this view hides the columns after the frozen ones
        // and could not walk into them.
        return m_grid->nextCell(this, action, modifiers);
    }
    void keyboardSearch(const QString&) override {}
    void commitData(QWidget* editor) override
    {
        if (!DataGrid::editorClosed(editor))
            QTableView::commitData(editor);
    }
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        if (DataGrid::editorClosed(editor))
            return;
        // Marked before the base call, because closing can raise a second close for the same
        // widget while the first is still running.
        DataGrid::markClosed(editor);
        const bool was = editing();
        QTableView::closeEditor(editor, hint);
        // Tab can open the next editor inside the base call, possibly in the other view. The end
        // is therefore announced only when neither view is editing any more; the argument is true
        // for a cancelled edit.
        if (was && !editing() && !m_grid->isEditing())
            emit m_grid->editingEnded(hint == QAbstractItemDelegate::RevertModelCache);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (!m_grid->handleKey(e))
            QTableView::keyPressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (!m_grid->handleDoubleClick(this, e))
            QTableView::mouseDoubleClickEvent(e);
    }
    void scrollTo(const QModelIndex& index, ScrollHint hint) override
    {
        // Only the rows scroll here; sideways the overlay stays put.
        const int h = horizontalScrollBar()->value();
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(h);
    }

private:
    DataGrid* m_grid;
};

// The footer row under the cells, drawn in step with the column titles.
class FooterBar : public QWidget {
public:
    explicit FooterBar(DataGrid* grid) : QWidget(grid), m_grid(grid) { setFont(songTi(13)); }

    // Gives the rectangle in the bar's own coordinates, or an empty one for a hidden or unknown
    // column. Frozen columns use the position in the header without scrolling, the others the
    // scrolled one: with the bar scrolled by 50, a frozen column at 0 stays at 0 and a free one at
    // 200 is drawn at 150.
    QRect cellRect(int c) const
    {
        const QHeaderView* h = m_grid->horizontalHeader();
        if (c < 0 || c >= m_grid->columnCount() || h->isSectionHidden(c))
            return {};
        const bool frozen = c < m_grid->frozenCount();
        const int x = frozen ? h->sectionPosition(c) : h->sectionViewportPosition(c);
        return QRect(x, 0, h->sectionSize(c), height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        const int n = m_grid->columnCount();
        const int fw = m_grid->frozenWidth();
        auto paintCell = [&](int c) {
            const QRect r = cellRect(c);
            if (r.isEmpty())
                return;
            p.setPen(palette().color(QPalette::Text));
            // The margins of 2 and 3 pixels are counted in ensureFootersFit as well; a change here
            // must be made there too.
            p.drawText(r.adjusted(2, 0, -3, 0), int(m_grid->footerModel()->alignment(c)), m_grid->footerText(c));
            p.setPen(kGridLine);
            p.drawLine(r.topRight(), r.bottomRight());
        };
        p.save();
        // Scrolled cells may reach to the left under the frozen ones, so they are clipped to the
        // area beyond the frozen width.
        p.setClipRect(QRect(fw, 0, width() - fw, height()));
        for (int c = m_grid->frozenCount(); c < n; ++c)
            paintCell(c);
        p.restore();
        if (fw > 0)
            p.fillRect(QRect(0, 0, fw, height()), palette().base());
        for (int c = 0; c < qMin(n, m_grid->frozenCount()); ++c)
            paintCell(c);
        p.setPen(kGridLine);
        p.drawLine(0, 0, width(), 0);
        p.drawLine(0, height() - 1, width(), height() - 1);
    }

private:
    DataGrid* m_grid;
};

// Editors of the grid: pick lists as combo boxes, plain text for the rest
// (amounts show their plain value), check boxes drawn centred and toggled in place.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DataGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const GridColumn* col = columnOf(index);
        if (col && !col->pickList.isEmpty()) {
            auto* combo = new QComboBox(parent);
            combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            // The user may type into the box; the typed text is compared with the pick list only
            // in commit().
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->addItems(col->pickList);
            combo->setFont(option.font);
            // Choosing from the list ends the edit at once.
            connect(combo, &QComboBox::activated, this, [this, combo] {
                // This method is const while the signals are not, hence the cast. The commit has
                // to come first: closeEditor marks the editor as closed, and the views ignore a
                // commit from a closed editor.
                auto* self = const_cast<GridDelegate*>(this);
                emit self->commitData(combo);
                emit self->closeEditor(combo);
            });
            // The view places and shows the editor only after this method has returned, so the
            // list opens in the next turn of the event loop. The combo box as context object drops
            // the call if the editor is gone by then.
            if (col->autoDropDown)
                QTimer::singleShot(0, combo, [combo] {
                    if (combo->isVisible())
                        combo->showPopup();
                });
            return combo;
        }
        auto* edit = new QLineEdit(parent);
        edit->setFrame(false);
        edit->setFont(option.font);
        return edit;
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        // A pick list shows its entries whole ("F30" in a column of 39 pixels).
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            QRect r = editor->geometry();
            r.setWidth(qMax(r.width(), combo->sizeHint().width()));
            editor->setGeometry(r);
        }
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const QVariant v = index.data(Qt::EditRole);
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // findText gives -1 for a value missing from the list. The edit text is still set to
            // that value, so leaving the cell untouched compares as unchanged and is not refused.
            combo->setCurrentIndex(combo->findText(v.toString()));
            combo->setEditText(v.toString());
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            edit->setText(plainText(v));
            edit->selectAll();
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Whatever this commit has to say waits until the view is done with the editor.
        ++m_grid->m_commitDepth;
        // The destructor lowers the depth also when setData throws. While the depth is above zero,
        // tellLater and failLater queue their entries instead of showing them.
        struct Depth {
            int& d;
            ~Depth() { --d; }
        } depth{m_grid->m_commitDepth};
        commit(editor, model, index);
    }

    // Tries the kinds of value in turn: pick list, the grid's parser, decimal number, whole
    // number, plain text. An unchanged text writes nothing, and a refused text queues a message
    // and leaves the model as it was.
    void commit(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
    {
        const GridColumn* col = columnOf(index);
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QString text = combo->currentText();
            if (text == index.data(Qt::EditRole).toString())
                return;
            // An empty text passes although it is not in the list; that is how a pick cell is
            // cleared.
            if (!text.isEmpty() && col && !col->pickList.contains(text)) {
                refuse(kRefusePick);
                return;
            }
            model->setData(index, text, Qt::EditRole);
            return;
        }
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit)
            return QStyledItemDelegate::setModelData(editor, model, index);
        const QString text = edit->text();
        const QVariant old = index.data(Qt::EditRole);
        // Compares with the same text form that setEditorData put into the editor, so opening and
        // leaving a cell does not send its number through a conversion to text and back.
        if (text == plainText(old))
            return;
        // A parser, when set, decides alone: its value is written as it is, and the numeric checks
        // below are not reached.
        if (m_grid->m_parser) {
            QVariant value;
            QString refusal;
            if (!m_grid->m_parser(index, text, &value, &refusal)) {
                refuse(refusal);
                return;
            }
            model->setData(index, value, Qt::EditRole);
            return;
        }
        // The field's own role is asked besides the old value, since a cell without a value may
        // not carry the type double.
        const QModelIndex src = m_grid->columnsModel()->mapToSource(index);
        const bool numeric =
            old.typeId() == QMetaType::Double ||
            (src.isValid() && src.model()->headerData(src.column(), Qt::Horizontal, roles::FieldNumeric).toBool());
        if (numeric) {
            if (text.trimmed().isEmpty()) {
                // An emptied number becomes a null double rather than 0. plainText shows it as
                // empty, and its type is still Double, so the next edit is checked as a number
                // again.
                model->setData(index, QVariant(QMetaType(QMetaType::Double)), Qt::EditRole);
                return;
            }
            double d = 0;
            if (!RegionalSettings::instance().tryTextToFloat(text.trimmed(), &d)) {
                refuse(kNotNumber.arg(text));
                return;
            }
            model->setData(index, d, Qt::EditRole);
            return;
        }
        const int type = old.typeId();
        // Only whole numbers pass: "12" is stored as 12 and "1.5" is refused. An emptied cell
        // skips this branch, and the last line hands its empty text to the model.
        if ((type == QMetaType::Int || type == QMetaType::LongLong) && !text.trimmed().isEmpty()) {
            bool ok = false;
            const qlonglong n = text.trimmed().toLongLong(&ok);
            if (!ok) {
                refuse(kNotNumber.arg(text));
                return;
            }
            model->setData(index, n, Qt::EditRole);
            return;
        }
        model->setData(index, text, Qt::EditRole);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const GridColumn* col = columnOf(index);
        if (!col || !col->checkBox) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // The cell is painted in two steps. First come background and selection without text or
        // check mark, then the indicator at the place checkRect gives, as the style would put it
        // at the edge of the cell.
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        opt.text.clear();
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        QStyleOptionViewItem box = option;
        box.rect = checkRect(option);
        box.state &= ~QStyle::State_HasFocus;
        box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, w);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const GridColumn* col = columnOf(index);
        if (!col || !col->checkBox)
            return QStyledItemDelegate::editorEvent(event, model, index.isValid() ? option : option, index);
        if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            // The toggle happens on release and only over the same cell, so a press that is
            // dragged away changes nothing.
            if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint()))
                return false;
            break;
        }
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonPress:
            return true; // no editor, and no second toggle
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
            break;
        }
        default:
            return false;
        }
        const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // The model has the last word: its answer is returned, and the new mark appears only if it
        // took the value.
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    const GridColumn* columnOf(const QModelIndex& index) const
    {
        // A null result makes the callers treat the cell as plain: a line editor and the standard
        // painting.
        if (!index.isValid() || index.column() >= m_grid->columnCount())
            return nullptr;
        return &m_grid->column(index.column());
    }
    static QRect checkRect(const QStyleOptionViewItem& option)
    {
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        const int s = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, w);
        return QStyle::alignedRect(option.direction, Qt::AlignCenter, QSize(s, s), option.rect);
    }
    static QString plainText(const QVariant& v)
    {
        if (v.typeId() == QMetaType::Double)
            return v.isNull() ? QString() : RegionalSettings::instance().floatToText(v.toDouble());
        return v.toString();
    }
    void refuse(const QString& text) const { m_grid->tellLater(text, kHint); }

    DataGrid* m_grid;
};

DataGrid::DataGrid(QWidget* parent) : QTableView(parent)
{
    m_columns = new DataGridColumnsModel(this);
    m_footer = new FooterModel(this);
    m_footer->setGridModel(m_columns);
    // The qualified call gives the view its permanent model. This class's own setModel only
    // exchanges the source beneath it, so the selection model, the overlay and the footer stay
    // connected whatever rows are shown.
    QTableView::setModel(m_columns);
    m_delegate = new GridDelegate(this);
    setItemDelegate(m_delegate);

    setFont(songTi(13));
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: rgb(192,192,192); }"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);

    QHeaderView* vh = verticalHeader();
    vh->hide();
    vh->setMinimumSectionSize(1);
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(m_rowHeight);
    QHeaderView* hh = horizontalHeader();
    // A column may have width 0; without this the header would hold it at the minimum of the
    // style.
    hh->setMinimumSectionSize(0);
    hh->setFixedHeight(m_titleHeight);
    hh->setSectionsMovable(true);
    hh->setHighlightSections(false);
    hh->setDefaultAlignment(Qt::AlignCenter);
    hh->setFont(songTi(13));
    hh->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(hh, &QWidget::customContextMenuRequested, this,
            [this, hh](const QPoint& p) { showOptionsMenu(hh->mapToGlobal(p)); });

    auto* frozen = new FrozenView(this);
    m_frozen = frozen;
    frozen->setModel(m_columns);
    // Must follow setModel, which gives the overlay a selection model of its own. Sharing the
    // grid's makes the current cell the same in both views.
    frozen->setSelectionModel(selectionModel());
    // Each view its own delegate: a view warns about commits from another view's editor.
    frozen->setItemDelegate(new GridDelegate(this));
    // The overlay takes no focus, so keys go to the grid even when the current cell is a frozen
    // one.
    frozen->setFocusPolicy(Qt::NoFocus);
    frozen->setFont(font());
    frozen->setFrameShape(QFrame::NoFrame);
    frozen->setSelectionMode(selectionMode());
    frozen->setEditTriggers(editTriggers());
    frozen->setWordWrap(false);
    frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    frozen->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    frozen->verticalHeader()->hide();
    frozen->verticalHeader()->setMinimumSectionSize(1);
    frozen->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    frozen->verticalHeader()->setDefaultSectionSize(m_rowHeight);
    QHeaderView* fh = frozen->horizontalHeader();
    fh->setMinimumSectionSize(0);
    fh->setFixedHeight(m_titleHeight);
    fh->setHighlightSections(false);
    fh->setDefaultAlignment(Qt::AlignCenter);
    fh->setFont(songTi(13));
    fh->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fh, &QWidget::customContextMenuRequested, this,
            [this, fh](const QPoint& p) { showOptionsMenu(fh->mapToGlobal(p)); });
    // Overlay and viewport are siblings; the viewport has to lie beneath, or it would cover the
    // frozen columns.
    viewport()->stackUnder(frozen);
    frozen->hide();

    // Both views scroll their rows together.
    connect(frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    // The two connections do not run in a circle: setValue with the value a bar already has emits
    // nothing.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // Copies a new width of a frozen column to the overlay. The overlay's own signal may bring the
    // same size back to this header, where it changes nothing.
    connect(hh, &QHeaderView::sectionResized, this, [this, fh](int c, int, int size) {
        if (c < m_frozenCount)
            fh->resizeSection(c, size);
        updateFrozenGeometry();
        m_footerBar->update();
    });
    connect(fh, &QHeaderView::sectionResized, this, [this, hh](int c, int, int size) {
        // Only the user's resizing in the overlay; showing a section there is no resize.
        if (!m_syncing && c < m_frozenCount && !hh->isSectionHidden(c))
            hh->resizeSection(c, size);
    });
    connect(hh, &QHeaderView::sectionMoved, this, [this] {
        keepFrozenInFront();
        m_footerBar->update();
    });

    m_footerBar = new FooterBar(this);
    connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, m_footerBar, qOverload<>(&QWidget::update));
    connect(m_footer, &QAbstractItemModel::dataChanged, m_footerBar, qOverload<>(&QWidget::update));
    connect(m_footer, &QAbstractItemModel::modelReset, m_footerBar, qOverload<>(&QWidget::update));
    // A footer sum is never cut: its column widens to the text.
    connect(m_footer, &QAbstractItemModel::dataChanged, this, &DataGrid::ensureFootersFit);
    connect(m_footer, &QAbstractItemModel::modelReset, this, &DataGrid::ensureFootersFit);

    // A reload of the rows resets the model; the user's widths, order and hidden columns stay.
    connect(m_columns, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // A reset caused by setColumns is left out, because the layout of the old columns must not
        // be laid over the new ones.
        if (!m_settingColumns)
            m_headerState = horizontalHeader()->saveState();
    });
    // The view and its header connected to this signal earlier, in setModel, and slots run in the
    // order of connection. The header has thus rebuilt its sections before the saved state is put
    // back.
    connect(m_columns, &QAbstractItemModel::modelReset, this, [this] {
        if (m_settingColumns)
            return;
        if (!m_headerState.isEmpty())
            horizontalHeader()->restoreState(m_headerState);
        m_headerState.clear();
        horizontalHeader()->setFixedHeight(m_titleHeight);
        // The reset rebuilt the overlay's sections as well, so hidden columns and widths are
        // copied there again.
        syncFrozen();
    });

    m_menu = new QMenu(this);
    m_actRestore = m_menu->addAction(QStringLiteral("恢复格式"));
    m_actSave = m_menu->addAction(QStringLiteral("保存格式"));
    m_menu->addSeparator();
    m_columnsMenu = m_menu->addMenu(QStringLiteral("显示/隐藏列"));
    // These calls can throw, as saving does when the file cannot be written, and an exception must
    // not pass through Qt's signal delivery. Guard wraps them for that reason.
    connect(m_actRestore, &QAction::triggered, this, [this] { Guard([this] { restoreFormat(storeFile(), storeGroup()); }); });
    connect(m_actSave, &QAction::triggered, this, [this] { Guard([this] { saveFormat(storeFile(), storeGroup()); }); });
    // The list of columns is built anew at each opening, so its check marks match columns hidden
    // by other means.
    connect(m_menu, &QMenu::aboutToShow, this, &DataGrid::rebuildColumnsMenu);

    m_menuButton = new QToolButton(this);
    m_menuButton->setArrowType(Qt::DownArrow);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setToolTip(QStringLiteral("表格选项"));
    m_menuButton->setFixedHeight(m_titleHeight);
    m_menuButton->setFocusPolicy(Qt::NoFocus);
    connect(m_menuButton, &QToolButton::clicked, this,
            [this] { showOptionsMenu(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
    // Places the button above the vertical scroll bar. That bar's policy is ScrollBarAlwaysOn, so
    // the button does not disappear when the rows fit.
    addScrollBarWidget(m_menuButton, Qt::AlignTop);
}

DataGrid::~DataGrid() = default;

void DataGrid::setModel(QAbstractItemModel* model)
{
    m_columns->setSourceModel(model);
}

QAbstractItemModel* DataGrid::sourceModel() const
{
    return m_columns->sourceModel();
}

void DataGrid::setColumns(const QVector<GridColumn>& columns)
{
    m_settingColumns = true;
    // The remembered widths are stored by column index, which may stand for another field after
    // this call.
    m_hiddenWidth.clear();
    m_lastColumn = -1; // the same index may name another field now
    m_columns->setColumns(columns);
    m_settingColumns = false;
    // A frozen count that no longer fits is dropped, not reduced: 3 frozen columns and a new set
    // of 2 leave none frozen.
    if (m_frozenCount > columns.size())
        m_frozenCount = 0;
    applyColumns();
}

void DataGrid::addColumn(const GridColumn& column)
{
    // Widths, order and visibility of the columns already there stay as they are.
    const QByteArray state = horizontalHeader()->saveState();
    QVector<GridColumn> cols = columns();
    const int n = int(cols.size());
    QVector<int> widths, visual;
    QVector<bool> hidden;
    for (int c = 0; c < n; ++c) {
        widths << horizontalHeader()->sectionSize(c);
        visual << horizontalHeader()->visualIndex(c);
        hidden << isColumnHidden(c);
    }
    cols << column;
    setColumns(cols);
    for (int c = 0; c < n; ++c)
        if (!hidden[c])
            setColumnWidth(c, widths[c]);
    // Fills the positions from left to right, so a later move does not disturb a place already
    // filled. With the old positions 1 and 0, column 1 goes to place 0 first and column 0 then
    // stands at 1; the added column remains last.
    for (int v = 0; v < n; ++v)
        for (int c = 0; c < n; ++c)
            if (visual[c] == v)
                moveColumn(c, v);
    for (int c = 0; c < n; ++c)
        if (hidden[c])
            setColumnVisible(c, false);
    Q_UNUSED(state);
}

void DataGrid::clearColumns()
{
    m_frozenCount = 0;
    setColumns({});
}

const QVector<GridColumn>& DataGrid::columns() const
{
    return m_columns->columns();
}

int DataGrid::columnCount() const
{
    return int(columns().size());
}

const GridColumn& DataGrid::column(int i) const
{
    // A shared empty column lets the method return a reference even for an index out of range.
    static const GridColumn none;
    return i >= 0 && i < columnCount() ? columns()[i] : none;
}

int DataGrid::columnOfField(const QString& field) const
{
    // Field names match without regard to case, and the first match wins.
    for (int c = 0; c < columnCount(); ++c)
        if (columns()[c].field.compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

void DataGrid::applyColumns()
{
    QHeaderView* hh = horizontalHeader();
    hh->setFixedHeight(m_titleHeight);
    for (int c = 0; c < columnCount(); ++c) {
        setColumnHidden(c, false);
        hh->resizeSection(c, qMax(0, columns()[c].width));
    }
    // The order matters: the defined widths are set first, stretching may change them, the overlay
    // copies the result, and the footers are measured last against the final widths.
    applyWidths();
    syncFrozen();
    rebuildColumnsMenu();
    ensureFootersFit();
    m_footerBar->update();
}

void DataGrid::applyWidths()
{
    if (!m_stretch)
        return;
    QVector<int> visible;
    int total = 0;
    for (int c = 0; c < columnCount(); ++c)
        if (!isColumnHidden(c)) {
            visible << c;
            total += qMax(0, columns()[c].width);
        }
    const int avail = viewport()->width();
    if (total <= 0 || visible.isEmpty() || avail <= 0)
        return;
    int used = 0;
    // Shares the viewport in proportion to the defined widths, and the last column takes what
    // rounding left over. Three columns of 100 in a viewport of 400 become 133, 133 and 134. The
    // product is formed in 64 bits so that it cannot overflow an int.
    for (int i = 0; i < visible.size(); ++i) {
        const int c = visible[i];
        int w = int(qint64(qMax(0, columns()[c].width)) * avail / total);
        if (i == visible.size() - 1)
            w = qMax(0, avail - used);
        used += w;
        horizontalHeader()->resizeSection(c, w);
    }
}

void DataGrid::setFrozenCount(int count)
{
    // Clamped to the existing columns, so the columns must be set before the frozen count.
    m_frozenCount = qBound(0, count, columnCount());
    keepFrozenInFront();
    syncFrozen();
    m_footerBar->update();
}

// Keeps the frozen columns at the visual places 0, 1, 2 and so on. With two frozen columns and the
// order 2, 0, 1, the first step gives 0, 2, 1 and the second 0, 1, 2. Each move raises
// sectionMoved, whose handler calls this method again; m_moving makes that inner call return at
// once.
void DataGrid::keepFrozenInFront()
{
    if (m_moving)
        return;
    m_moving = true;
    QHeaderView* hh = horizontalHeader();
    for (int c = 0; c < m_frozenCount; ++c)
        if (hh->visualIndex(c) != c)
            hh->moveSection(hh->visualIndex(c), c);
    m_moving = false;
}

int DataGrid::frozenWidth() const
{
    int w = 0;
    for (int c = 0; c < m_frozenCount && c < columnCount(); ++c)
        if (!isColumnHidden(c))
            w += columnWidth(c);
    return w;
}

void DataGrid::syncFrozen()
{
    const int n = columnCount();
    QHeaderView* fh = m_frozen->horizontalHeader();
    // Showing or resizing a section in the overlay raises sectionResized there. The flag keeps its
    // handler from writing these widths back into the grid's header; it is reset on leaving the
    // method.
    const QScopedValueRollback<bool> syncing(m_syncing, true);
    fh->setFixedHeight(m_titleHeight);
    for (int c = 0; c < n; ++c) {
        const bool show = c < m_frozenCount && !isColumnHidden(c);
        m_frozen->setColumnHidden(c, !show);
        if (show)
            fh->resizeSection(c, columnWidth(c));
    }
    m_frozen->verticalHeader()->setDefaultSectionSize(m_rowHeight);
    m_frozen->setVisible(m_frozenCount > 0 && n > 0);
    updateFrozenGeometry();
}

void DataGrid::updateFrozenGeometry()
{
    if (!m_frozen)
        return;
    const QRect vp = viewport()->geometry();
    const QRect hh = horizontalHeader()->geometry();
    // The overlay begins at the top of the title row and covers titles and cells, but not the
    // footer. It is no wider than the viewport, even when the frozen columns together are.
    m_frozen->setGeometry(vp.x(), hh.y(), qMin(frozenWidth(), vp.width()), hh.height() + vp.height());
    // A new height changes the overlay's scroll range and may have shifted its rows, so it takes
    // the grid's position again.
    m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

void DataGrid::updateGeometries()
{
    QTableView::updateGeometries();
    // QTableView sets the margins for its headers; the footer row takes the bottom one.
    const QMargins m = viewportMargins();
    const int footer = m_footerVisible ? m_rowHeight : 0;
    // New margins lay out the viewport again and can lead back into this method; setting them only
    // when they differ brings this to an end.
    if (m.bottom() != footer)
        setViewportMargins(m.left(), m.top(), m.right(), footer);
    // The base class can call this while the constructor is still running, before the footer bar
    // exists. updateFrozenGeometry checks for the overlay in the same way.
    if (m_footerBar) {
        const QRect vp = viewport()->geometry();
        // QRect::bottom() is the last row inside the rectangle, so the footer begins one below it:
        // a viewport at 20 with height 100 ends at 119, and the footer starts at 120.
        m_footerBar->setGeometry(vp.x(), vp.bottom() + 1, vp.width(), footer);
        m_footerBar->setVisible(m_footerVisible);
        m_footerBar->update();
    }
    updateFrozenGeometry();
}

void DataGrid::resizeEvent(QResizeEvent* e)
{
    QTableView::resizeEvent(e);
    // Comes after the base call because stretching reads the new viewport width.
    applyWidths();
    updateFrozenGeometry();
}

QModelIndex DataGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    return nextCell(this, cursorAction, modifiers);
}

QModelIndex DataGrid::nextCell(QTableView* view, CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Arrow keys, paging and the like use the grid's own movement for both views, since it knows
    // the columns that the overlay hides.
    if (action != MoveNext && action != MovePrevious) {
        if (view == this)
            return QTableView::moveCursor(action, modifiers);
        return static_cast<QAbstractItemView*>(this)->currentIndex().isValid() ? QTableView::moveCursor(action, modifiers)
                                                                              : QModelIndex();
    }
    // Tab and Shift+Tab walk the grid's visible columns in their visual order,
    // whichever view holds the editor; a row that keeps the cursor wraps in itself.
    const QModelIndex cur = currentIndex();
    if (!cur.isValid())
        return QModelIndex();
    QVector<int> order;
    const QHeaderView* hh = horizontalHeader();
    for (int v = 0; v < columnCount(); ++v) {
        const int c = hh->logicalIndex(v);
        if (c >= 0 && !isColumnHidden(c))
            order << c;
    }
    const int at = int(order.indexOf(cur.column()));
    // When the current column is hidden it has no place in the order, and the cursor stays.
    if (order.isEmpty() || at < 0)
        return cur;
    const bool forward = action == MoveNext;
    const int step = forward ? 1 : -1;
    int row = cur.row();
    int pos = at + step;
    // Past the end of a row the walk goes on in the next one. With three visible columns, Tab in
    // the last one of row 4 leads to the first one of row 5; if m_keepInRow answers true for row
    // 4, it leads back to the first one of row 4.
    if (pos < 0 || pos >= order.size()) {
        pos = forward ? 0 : int(order.size()) - 1;
        if (!(m_keepInRow && m_keepInRow(row))) {
            row += step;
            if (row < 0 || row >= m_columns->rowCount())
                return cur; // the first or last cell: stays
        }
    }
    return m_columns->index(row, order[pos]);
}

// An editor closes once: the pick list's own commit and the delegate's queued
// one for the same Enter must not reach the view twice.
bool DataGrid::editorClosed(const QWidget* editor)
{
    return editor && editor->property("payEditorClosed").toBool();
}

void DataGrid::markClosed(QWidget* editor)
{
    if (editor)
        editor->setProperty("payEditorClosed", true);
}

void DataGrid::commitData(QWidget* editor)
{
    if (!editorClosed(editor))
        QTableView::commitData(editor);
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editorClosed(editor))
        return;
    markClosed(editor);
    // Read before the base call, which ends the editing state.
    const bool was = state() == EditingState;
    QTableView::closeEditor(editor, hint);
    if (was && !isEditing())
        emit editingEnded(hint == QAbstractItemDelegate::RevertModelCache);
}

void DataGrid::keyboardSearch(const QString&)
{
    // Typing never jumps to another row: a read-only cell tells so instead.
}

void DataGrid::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const int h = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    if (!index.isValid())
        return;
    if (index.column() < m_frozenCount) {
        // A frozen cell is always in view sideways.
        horizontalScrollBar()->setValue(h);
        return;
    }
    // Keep the cell out from under the frozen overlay.
    const int fw = frozenWidth();
    const int x = visualRect(index).left();
    // Moves the content to the right by the covered part. With a frozen width of 120 and a cell at
    // 80 the bar goes back by 40, and the cell then begins at 120.
    if (fw > 0 && x < fw)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - x));
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // An invalid current index leaves m_lastColumn alone; currentColumn() falls back on it after a
    // reload.
    if (current.isValid())
        m_lastColumn = current.column();
    if (current.column() != previous.column())
        emit currentColumnChanged(current.isValid() ? current.column() : -1);
}

int DataGrid::currentColumn() const
{
    const QModelIndex i = currentIndex();
    if (i.isValid())
        return i.column();
    // A reload (or an empty month) leaves no current cell; the clerk's column
    // stays chosen, so commands on "the column under the cursor" still find it.
    return m_lastColumn < columnCount() ? m_lastColumn : -1;
}

void DataGrid::setCurrentColumn(int column)
{
    if (column < 0 || column >= columnCount())
        return;
    // Remembered even when there are no rows, so currentColumn() reports the choice although no
    // cell can be made current.
    m_lastColumn = column;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    if (row < m_columns->rowCount())
        setCurrentIndex(m_columns->index(row, column));
}

QString DataGrid::currentField() const
{
    const int c = currentColumn();
    return c < 0 ? QString() : columns()[c].field;
}

int DataGrid::currentRow() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

void DataGrid::setFooterVisible(bool on)
{
    m_footerVisible = on;
    updateGeometries();
}

void DataGrid::setSumFormatter(std::function<QString(double)> formatter)
{
    m_footer->setSumFormatter(std::move(formatter));
}

QString DataGrid::footerText(int column) const
{
    return m_footer->text(column);
}

QRect DataGrid::footerRect(int column) const
{
    if (!m_footerVisible)
        return {};
    const QRect r = static_cast<FooterBar*>(m_footerBar)->cellRect(column);
    // Turns the bar's coordinates into those of the grid; an empty rectangle is handed on
    // unchanged.
    return r.isEmpty() ? r : r.translated(m_footerBar->pos());
}

QWidget* DataGrid::footerBar() const
{
    return m_footerBar;
}

void DataGrid::setRowHeight(int pixels)
{
    m_rowHeight = qMax(1, pixels);
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
    m_frozen->verticalHeader()->setDefaultSectionSize(m_rowHeight);
    // The footer is as high as a row, so a new row height moves the lower edge of the viewport
    // too.
    updateGeometries();
}

void DataGrid::setTitleHeight(int pixels)
{
    m_titleHeight = qMax(1, pixels);
    horizontalHeader()->setFixedHeight(m_titleHeight);
    m_frozen->horizontalHeader()->setFixedHeight(m_titleHeight);
    m_menuButton->setFixedHeight(m_titleHeight);
    updateGeometries();
}

void DataGrid::setStretchColumns(bool on)
{
    m_stretch = on;
    // Switching on shares the viewport at once; switching off returns the visible columns to their
    // defined widths, not to those they had before stretching.
    if (on)
        applyWidths();
    else
        for (int c = 0; c < columnCount(); ++c)
            if (!isColumnHidden(c))
                setColumnWidth(c, qMax(0, columns()[c].width));
    syncFrozen();
}

void DataGrid::setColumnVisible(int column, bool visible)
{
    // Leaving early when nothing changes also protects the remembered width: a hidden column
    // reports width 0, and hiding it twice would store that.
    if (column < 0 || column >= columnCount() || visible == !isColumnHidden(column))
        return;
    if (!visible)
        m_hiddenWidth[column] = columnWidth(column);
    setColumnHidden(column, !visible);
    if (visible && m_hiddenWidth.contains(column))
        setColumnWidth(column, m_hiddenWidth.take(column));
    applyWidths();
    syncFrozen();
    m_footerBar->update();
}

bool DataGrid::isColumnVisible(int column) const
{
    return column >= 0 && column < columnCount() && !isColumnHidden(column);
}

int DataGrid::visualPosition(int column) const
{
    return horizontalHeader()->visualIndex(column);
}

void DataGrid::moveColumn(int column, int toVisual)
{
    QHeaderView* hh = horizontalHeader();
    if (column < 0 || column >= columnCount() || toVisual < 0 || toVisual >= columnCount())
        return;
    // moveSection counts in visual places, hence the conversion. If the move displaces a frozen
    // column, the handler of sectionMoved puts it back in front.
    hh->moveSection(hh->visualIndex(column), toVisual);
}

QTableView* DataGrid::frozenView() const
{
    return m_frozen;
}

void DataGrid::rebuildColumnsMenu()
{
    m_columnsMenu->clear();
    for (int c = 0; c < columnCount(); ++c) {
        const GridColumn& col = columns()[c];
        QAction* a = m_columnsMenu->addAction(col.title.isEmpty() ? col.field : col.title);
        a->setCheckable(true);
        // Set before the signal is connected, so that building the menu does not itself show or
        // hide columns.
        a->setChecked(!isColumnHidden(c));
        a->setData(c);
        connect(a, &QAction::toggled, this, [this, c](bool on) { setColumnVisible(c, on); });
    }
}

void DataGrid::showOptionsMenu(const QPoint& globalPos)
{
    m_menu->popup(globalPos);
}

void DataGrid::setFormatStore(const QString& iniFile, const QString& group)
{
    m_storeFile = iniFile;
    m_storeGroup = group;
}

QString DataGrid::storeFile() const
{
    if (!m_storeFile.isEmpty())
        return m_storeFile;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/grids.ini");
}

QString DataGrid::storeGroup() const
{
    if (!m_storeGroup.isEmpty())
        return m_storeGroup;
    // Grids without an object name share one group in the default file; a grid that needs a layout
    // of its own must have a name or call setFormatStore.
    return objectName().isEmpty() ? QStringLiteral("grid") : objectName();
}

void DataGrid::saveFormat(QSettings& s, const QString& group) const
{
    s.beginGroup(group);
    // An empty key removes the entire current group, so entries of fields that no longer exist do
    // not linger.
    s.remove(QString());
    QStringList order;
    const QHeaderView* hh = horizontalHeader();
    for (int v = 0; v < columnCount(); ++v)
        order << columns()[hh->logicalIndex(v)].field;
    s.setValue(QStringLiteral("order"), order);
    for (int c = 0; c < columnCount(); ++c) {
        const QString f = columns()[c].field;
        const bool hidden = isColumnHidden(c);
        // A hidden section has the size 0, so the width remembered on hiding is saved, or the
        // defined width when none was remembered.
        s.setValue(f + QStringLiteral("/width"), hidden ? m_hiddenWidth.value(c, columns()[c].width) : columnWidth(c));
        s.setValue(f + QStringLiteral("/visible"), !hidden);
    }
    s.endGroup();
}

void DataGrid::restoreFormat(QSettings& s, const QString& group)
{
    s.beginGroup(group);
    const QStringList order = s.value(QStringLiteral("order")).toStringList();
    // Advances only for fields that still exist, so a vanished one leaves no gap: with the saved
    // order A, X, B and no field X, A goes to place 0 and B to place 1.
    int v = 0;
    for (const QString& f : order) {
        const int c = columnOfField(f);
        if (c >= 0)
            moveColumn(c, v++);
    }
    for (int c = 0; c < columnCount(); ++c) {
        const QString f = columns()[c].field;
        if (!s.contains(f + QStringLiteral("/width")))
            continue;
        const int w = s.value(f + QStringLiteral("/width")).toInt();
        const bool visible = s.value(f + QStringLiteral("/visible"), true).toBool();
        // The column is shown first so that the width takes effect. If it is to be hidden, the
        // last call stores this width, and showing the column later brings it back.
        setColumnVisible(c, true);
        setColumnWidth(c, w);
        setColumnVisible(c, visible);
    }
    s.endGroup();
    keepFrozenInFront();
    syncFrozen();
    m_footerBar->update();
}

void DataGrid::saveFormat(const QString& iniFile, const QString& group) const
{
    // The folder may not exist yet on the first save.
    QDir().mkpath(QFileInfo(iniFile).absolutePath());
    QSettings s(iniFile, QSettings::IniFormat);
    saveFormat(s, group);
    // QSettings writes lazily; only after sync() does status() tell whether the file was really
    // written.
    s.sync();
    if (s.status() != QSettings::NoError)
        throw Exception(QStringLiteral("表格格式不能保存到 %1").arg(iniFile));
}

void DataGrid::restoreFormat(const QString& iniFile, const QString& group)
{
    QSettings s(iniFile, QSettings::IniFormat);
    restoreFormat(s, group);
}

bool DataGrid::stepPickValue(const QModelIndex& index)
{
    if (!index.isValid() || index.model() != m_columns || !(index.flags() & Qt::ItemIsEditable))
        return false;
    const QStringList& list = columns()[index.column()].pickList;
    if (list.isEmpty())
        return false;
    const int i = int(list.indexOf(index.data(Qt::EditRole).toString()));
    // A value missing from the list gives -1 and so steps to entry 0. In a list of three, entry 2
    // wraps round to entry 0 as well.
    return m_columns->setData(index, list[(i + 1) % list.size()], Qt::EditRole);
}

bool DataGrid::handleDoubleClick(QTableView* view, QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return false;
    const QModelIndex index = view->indexAt(e->position().toPoint());
    if (!index.isValid() || columns()[index.column()].pickList.isEmpty())
        return false;
    stepPickValue(index);
    // Reports the click as handled even when the value could not be changed, so a double click on
    // a pick column does not open an editor.
    return true;
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!handleDoubleClick(this, e))
        QTableView::mouseDoubleClickEvent(e);
}

bool DataGrid::handleKey(QKeyEvent* e)
{
    // The keypad flag is masked out, so that Insert, Down and Delete on the keypad count like the
    // main keys.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const int rows = m_columns->rowCount();
    const QModelIndex cur = currentIndex();
    // Down asks for a new row only from the last row or in an empty grid; elsewhere it falls
    // through to normal movement.
    const bool append = (e->key() == Qt::Key_Insert && mods == Qt::NoModifier) ||
                        (e->key() == Qt::Key_Down && mods == Qt::NoModifier && (rows == 0 || cur.row() == rows - 1));
    if (append) {
        emit appendRequested();
        // Go to the new row when one was appended.
        const int now = m_columns->rowCount();
        // Only rows added before the signal returned are counted. The new row is taken to be the
        // last one, and the cursor keeps its column, or takes column 0 when there was no current
        // cell.
        if (now > rows)
            setCurrentIndex(m_columns->index(now - 1, cur.isValid() ? cur.column() : 0));
        return true;
    }
    if (e->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
        emit deleteRequested();
        return true;
    }
    return false;
}

void DataGrid::keyPressEvent(QKeyEvent* e)
{
    if (!handleKey(e))
        QTableView::keyPressEvent(e);
}

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // A frozen cell is edited in the overlay, where it can be seen.
    if (index.isValid() && index.column() < m_frozenCount && m_frozen->isVisible() && trigger != NoEditTriggers)
        return static_cast<FrozenView*>(m_frozen)->openEditor(index, trigger, event);
    // The overlay path above makes the same check in openEditor, so an edit is checked once,
    // whichever view opens it.
    if (!guardEdit(this, index, trigger, event))
        return false;
    const bool ok = QTableView::edit(index, trigger, event);
    if (ok)
        notifyEditing(this, index);
    return ok;
}

// False stops the edit. True merely lets Qt go on, which can still refuse by itself, so it does
// not promise that an editor opens.
bool DataGrid::guardEdit(QTableView* view, const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (!index.isValid() || trigger == NoEditTriggers)
        return true;
    // Only where the view would open an editor now: its triggers, or a call of edit(index).
    if (!(trigger & view->editTriggers()) && trigger != AllEditTriggers)
        return true;
    const bool viewEditing = view == this ? state() == EditingState : static_cast<FrozenView*>(view)->editing();
    // This cell is already being edited, so the guard is not asked a second time.
    if (viewEditing && view->currentIndex() == index)
        return true;
    // True for a key that produces a visible character. Spaces and keys such as Enter or Escape do
    // not count, so they bring up no read-only notice.
    const bool typed = trigger == AnyKeyPressed && event && event->type() == QEvent::KeyPress &&
                       !static_cast<QKeyEvent*>(event)->text().trimmed().isEmpty() &&
                       static_cast<QKeyEvent*>(event)->text().at(0).isPrint();
    if (!(index.flags() & Qt::ItemIsEditable)) {
        if (typed && !(index.flags() & Qt::ItemIsUserCheckable) && !m_readOnlyText.isEmpty())
            tellLater(m_readOnlyText, m_readOnlyCaption);
        return true; // Qt refuses it itself
    }
    // Asked last, when the cell is editable and an editor is about to open, so the callback is not
    // troubled by mere clicks or key presses.
    if (m_editGuard && !m_editGuard(index.row(), index.column()))
        return false;
    return true;
}

void DataGrid::setReadOnlyNotice(const QString& text, const QString& caption)
{
    m_readOnlyText = text;
    m_readOnlyCaption = caption;
}

bool DataGrid::isEditing() const
{
    return editingView() != nullptr;
}

QTableView* DataGrid::editingView() const
{
    // The method is const but hands out the grid itself as a view that can be changed, hence the
    // cast.
    if (state() == EditingState)
        return const_cast<DataGrid*>(this);
    if (static_cast<FrozenView*>(m_frozen)->editing())
        return m_frozen;
    return nullptr;
}

static QWidget* openEditorOf(QTableView* view)
{
    if (QWidget* e = view->indexWidget(view->currentIndex()))
        return e;
    // When the view names no widget for its current cell, the focused widget serves, provided it
    // lies inside this view's viewport.
    QWidget* f = QApplication::focusWidget();
    return f && view->viewport()->isAncestorOf(f) ? f : nullptr;
}

bool DataGrid::commitEditor()
{
    QTableView* view = editingView();
    if (!view)
        return true;
    QWidget* editor = openEditorOf(view);
    if (!editor)
        return true;
    // A refusal during the commit is queued, not shown, so a longer queue afterwards means that
    // the value was not taken or an error was reported.
    const size_t before = m_later.size();
    // commitData and closeEditor are protected slots, so they are called by name. The call still
    // arrives at the overrides in this class or in the overlay, with their check for closed
    // editors.
    QMetaObject::invokeMethod(view, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
    QMetaObject::invokeMethod(view, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    const bool refused = m_later.size() > before;
    // The caller gets its answer only after the user has seen the messages; a timer already queued
    // for them will find an empty list.
    showLaterNow();
    return !refused;
}

void DataGrid::cancelEditor()
{
    QTableView* view = editingView();
    if (!view)
        return;
    if (QWidget* editor = openEditorOf(view))
        QMetaObject::invokeMethod(view, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, editor),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
}

void DataGrid::tellLater(const QString& text, const QString& caption)
{
    m_later.push_back(Later{text, caption, nullptr});
    // Outside a commit the text is shown at once. Inside one, a message box would run an event
    // loop while the view still works with the editor, so a zero timer shows it afterwards;
    // m_laterQueued keeps several messages to a single timer.
    if (m_commitDepth == 0) {
        showLaterNow();
        return;
    }
    if (!m_laterQueued) {
        m_laterQueued = true;
        QTimer::singleShot(0, this, [this] { showLaterNow(); });
    }
}

void DataGrid::failLater(std::exception_ptr error)
{
    // An exception waits in the same queue as the messages, so both are reported in the order in
    // which they arose.
    m_later.push_back(Later{QString(), QString(), error});
    if (m_commitDepth == 0) {
        showLaterNow();
        return;
    }
    if (!m_laterQueued) {
        m_laterQueued = true;
        QTimer::singleShot(0, this, [this] { showLaterNow(); });
    }
}

int DataGrid::showLaterNow()
{
    m_laterQueued = false;
    std::vector<Later> items;
    // The list is taken over before anything is shown, because showing an entry can add new ones,
    // and that would disturb a loop over m_later itself.
    items.swap(m_later);
    for (const Later& l : items) {
        if (l.error) {
            // Thrown again inside Guard, so a postponed error is handled like one raised directly
            // in a guarded call.
            Guard([&] { std::rethrow_exception(l.error); });
        } else if (Application* app = Application::instance()) {
            app->messageBox(l.text, l.caption);
        }
    }
    return int(items.size());
}

void DataGrid::ensureFootersFit()
{
    if (m_fitting || !m_footerBar)
        return;
    // Widening a column sends signals of its own; the flag turns away a nested call until this
    // pass is done.
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    const QFontMetrics fm(m_footerBar->font());
    for (int c = 0; c < columnCount(); ++c) {
        if (columns()[c].footer == GridColumn::None || isColumnHidden(c))
            continue;
        const int w = columnWidth(c);
        if (w <= 0)
            continue; // a column of width 0 shows nothing at all
        // The text is drawn with 2 pixels before and 3 after it.
        const int need = fm.horizontalAdvance(footerText(c)) + 6;
        // Columns are widened here but not narrowed. A text 40 pixels wide needs 46, so a column
        // of 30 grows to 46 and one of 80 stays.
        if (need > w)
            horizontalHeader()->resizeSection(c, need);
    }
}

void DataGrid::notifyEditing(QTableView* view, const QModelIndex& index)
{
    // edit() can succeed without an editor, for instance when the delegate toggles a check box, so
    // the signal is sent only if the view is really editing this cell.
    const bool editing = view == this ? state() == EditingState : static_cast<FrozenView*>(view)->editing();
    if (editing && view->currentIndex() == index)
        emit editingStarted(index.row(), index.column());
}

} // namespace pay
