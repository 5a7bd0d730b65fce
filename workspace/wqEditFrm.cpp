/*
 * Runs the salary window: a department tree and a period choose the rows of wq, and the grid edits
 * them in columns built from stru. A bar command first commits the open cell editor, then does its
 * work; the hooks on wq check the department scope before a change and recompute totals before a
 * post. Tree and period share one rule: while changes are pending, the choice goes back to
 * m_shownItem or to the loaded year and month. The constructor builds and wires the controls;
 * FormCreate must follow, since it gives the row sets their server and loads the data.
 */
#include "wqEditFrm.h"
#include "Texts.h"
#include "wqAccess.h"
#include "wqColumns.h"
#include "wqDeptTree.h"
#include "wqEditTexts.h"
#include "wqFindFrm.h"
#include "wqFormulas.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Errors.h"
#include "Fonts.h"
#include "HandleRegistry.h"
#include "NumberFormat.h"
#include "RowSetBinding.h"
#include "RowSetModel.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

using pay::T;

// Counts nodes from the top with children right after their parent, so 0 is the root and 1 the
// first department. Gives null when the tree has fewer nodes.
QTreeWidgetItem* itemAtAbsoluteIndex(QTreeWidget* tree, int index)
{
    QTreeWidgetItemIterator it(tree);
    for (int i = 0; *it; ++it, ++i)
        if (i == index)
            return *it;
    return nullptr;
}

// Climbs from the parent of the second item, so an item is not its own ancestor, and a null second
// item gives false.
bool isAncestor(const QTreeWidgetItem* a, const QTreeWidgetItem* of)
{
    for (const QTreeWidgetItem* p = of ? of->parent() : nullptr; p; p = p->parent())
        if (p == a)
            return true;
    return false;
}

} // namespace

// The row sets are created before buildBody, which binds the grid to wq, and wqFormulas before
// FormCreate, whose BuildGridColumns rebuilds it. The row sets have no server yet at this point.
TwqeditForm::TwqeditForm(pay::Application* owner, const HostContext& context, QWidget* parent)
    : pay::Form(owner, parent), m_context(context)
{
    setWindowTitle(T(wqtext::kCaption));
    setWindowState(windowState() | Qt::WindowMaximized);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setFont(pay::songTi(13));
    resize(1200, 760);

    SQLEX = new pay::ClientRowSet(this);
    dept = new pay::ClientRowSet(this);
    wq = new pay::ClientRowSet(this);
    stru = new pay::ClientRowSet(this);
    SQLEX->setObjectName(QStringLiteral("SQLEX"));
    dept->setObjectName(QStringLiteral("dept"));
    wq->setObjectName(QStringLiteral("wq"));
    stru->setObjectName(QStringLiteral("stru"));
    SQLEX->setProviderName(T(contract::kProviderSql));
    dept->setProviderName(T(contract::kProviderDepartments));
    wq->setProviderName(T(contract::kProviderSalary));
    stru->setProviderName(T(contract::kProviderStructure));
    wq->setIndexFieldName(QStringLiteral("bh")); // wqIndex2: rows in sheet-number order, as text

    buildBars();
    buildBody();

    // Every change of a salary row passes the row-change guard first.
    wq->beforeEdit = [this](pay::ClientRowSet&) { wqBeforeEdit(); };
    wq->beforeInsert = [this](pay::ClientRowSet&) { wqBeforeInsert(); };
    wq->beforeDelete = [this](pay::ClientRowSet&) { wqBeforeDelete(); };
    // A posted row carries its true totals: typing, append, replace and import alike.
    wqFormulas = new WorkspaceFormulas(this);
    wq->beforePost = [this](pay::ClientRowSet& s) { wqFormulas->recomputeCurrent(s); };
    wq->afterPost = [this](pay::ClientRowSet&) { wqFormulas->reportIfAlone(); };
    wq->onNewRecord = [this](pay::ClientRowSet&) { wqNewRecord(); };

    // UpdateCommandButtons consults this set as well; without it, the next change of state would
    // enable these actions again. An empty list disables nothing.
    for (QAction* a : unavailableCommands())
        m_unavailable.insert(a);
    for (QAction* a : std::as_const(m_unavailable))
        a->setEnabled(false);
    // Tab focus lets the clerk reach these buttons from the keyboard; FormKeyPress then opens or
    // clicks the focused one.
    for (QToolButton* b : keyboardItems())
        b->setFocusPolicy(Qt::TabFocus);
    // Browse state even when the creation handler fails half-way.
    UpdateCommandButtons(0);
}

TwqeditForm::~TwqeditForm()
{
    // The binding (and with it the grid's model) goes before the row set it shows.
    delete wqBinding;
    // Cleared because hasPendingChanges, FormCloseQuery and the bar commands test this pointer
    // before they use it.
    wqBinding = nullptr;
}

// ------------------------------------------------------------------ building

void TwqeditForm::buildBars()
{
    // Every command first commits an open cell editor: what the clerk typed
    // counts as typed, and a refused value ends the command after its message.
    auto guarded = [this](void (TwqeditForm::*handler)()) {
        // This local lambda takes a member handler and returns a slot to connect. It hides the
        // guarded used in onTreeCurrentChanged and moveForEnter, which is handed the code to run
        // directly.
        return pay::guardedSlot(app(), [this, handler] {
            if (wqBinding)
                wqBinding->commitEditorOrAbort();
            (this->*handler)();
        });
    };
    // SP_CustomBase stands for "no icon" here. The window is the parent of the action and so owns
    // it.
    auto action = [this](const char* caption, QStyle::StandardPixmap icon) {
        auto* a = new QAction(T(caption), this);
        if (icon != QStyle::SP_CustomBase)
            a->setIcon(style()->standardIcon(icon));
        return a;
    };

    ActInsert = action(wqtext::kActInsert, QStyle::SP_FileDialogNewFolder);
    ActFind = action(wqtext::kActFind, QStyle::SP_FileDialogContentsView);
    ActDelete = action(wqtext::kActDelete, QStyle::SP_TrashIcon);
    ActSave = action(wqtext::kActSave, QStyle::SP_DialogSaveButton);
    ActUndo = action(wqtext::kActUndo, QStyle::SP_ArrowBack);
    ActPrint = action(wqtext::kActPrint, QStyle::SP_FileDialogDetailedView);
    ActExport = action(wqtext::kActExport, QStyle::SP_ArrowUp);
    ActGethering = action(wqtext::kActGethering, QStyle::SP_ArrowDown);
    ActSettle = action(wqtext::kActSettle, QStyle::SP_FileDialogInfoView);
    ActClose = action(wqtext::kActClose, QStyle::SP_DialogCloseButton);

    toolsBar = new pay::CommandBar(QStringLiteral("tools"), this);
    BtnInsert = toolsBar->addButton(ActInsert, T(wqtext::kBtnInsert), QKeySequence(Qt::Key_F2));
    BtnSearch = toolsBar->addButton(ActFind, QString(), QKeySequence(Qt::Key_F3));
    BtnDelete = toolsBar->addButton(ActDelete, QString(), QKeySequence(Qt::Key_F4));
    BtnSave = toolsBar->addButton(ActSave, QString(), QKeySequence(Qt::Key_F5));
    BtnCancel = toolsBar->addButton(ActUndo, QString(), QKeySequence(Qt::Key_F6));
    toolsBar->addGroupSeparator();
    BtnPrint = toolsBar->addButton(ActPrint, QString(), QKeySequence(Qt::Key_F7));
    BtnLeave = toolsBar->addButton(ActExport, QString(), QKeySequence(Qt::Key_F8));
    toolsBar->addGroupSeparator();
    BtnGathering = toolsBar->addButton(ActGethering, T(wqtext::kBtnGathering), QKeySequence(Qt::Key_F9));
    BtnSettle = toolsBar->addButton(ActSettle, T(wqtext::kBtnSettle), QKeySequence(Qt::Key_F10));
    toolsBar->addStretch();
    BtnClose = toolsBar->addButton(ActClose);
    ActSettle->setVisible(false); // revealed by a double click on Panel4
    // The buttons worded differently from their actions hint with their own words.
    for (pay::CommandButton* b : {BtnInsert, BtnGathering, BtnSettle})
        b->command()->setToolTip(b->text().trimmed());

    connect(ActInsert, &QAction::triggered, this, guarded(&TwqeditForm::ActInsertExecute));
    connect(ActFind, &QAction::triggered, this, guarded(&TwqeditForm::ActFindExecute));
    connect(ActDelete, &QAction::triggered, this, guarded(&TwqeditForm::ActDeleteExecute));
    connect(ActSave, &QAction::triggered, this, guarded(&TwqeditForm::ActSaveExecute));
    connect(ActUndo, &QAction::triggered, this, guarded(&TwqeditForm::ActUndoExecute));
    connect(ActPrint, &QAction::triggered, this, guarded(&TwqeditForm::ActPrintExecute));
    connect(ActExport, &QAction::triggered, this, guarded(&TwqeditForm::ActExportExecute));
    connect(ActGethering, &QAction::triggered, this, guarded(&TwqeditForm::BtnGatheringClick));
    connect(ActSettle, &QAction::triggered, this, guarded(&TwqeditForm::ActSettleExecute));
    connect(ActClose, &QAction::triggered, this, guarded(&TwqeditForm::ActCloseExecute));

    optionsBar = new pay::CommandBar(QStringLiteral("options"), this);
    optionsBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    yearEdit = optionsBar->addSpinBox(T(wqtext::kYear), 2000, 3000, 58);
    monthEdit = optionsBar->addSpinBox(T(wqtext::kMonth), 1, 12, 41);
    // Set before the connections below, so these starting values trigger no load. FormCreate moves
    // them to the current month later, through the connected handler.
    yearEdit->setValue(2005);
    monthEdit->setValue(10);
    // A typed year reloads once, when it is complete, not on every digit.
    yearEdit->setKeyboardTracking(false);
    monthEdit->setKeyboardTracking(false);
    connect(yearEdit, &QSpinBox::valueChanged, this, guarded(&TwqeditForm::yearEditChange));
    connect(monthEdit, &QSpinBox::valueChanged, this, guarded(&TwqeditForm::yearEditChange));

    QStringList entries;
    // An entry's position is the listIndex that ColumnSetClass switches on, so reordering these
    // texts means renumbering its cases too.
    for (const char* e : wqtext::kColumnSetEntries)
        entries << T(e);
    dxBarListItem1 = optionsBar->addCheckList(T(wqtext::kColumnSet), entries, kInitialColumnSet);
    connect(dxBarListItem1, &pay::CheckListItem::clicked, this, guarded(&TwqeditForm::dxBarListItem1Click));

    optionsBar->addGroupSeparator();
    dxBarSubItem1 = optionsBar->addSubMenu(T(wqtext::kPayrollMenu));
    dxBarButton1 = dxBarSubItem1->addAction(T(wqtext::kAddRows));
    dxBarButton1->setToolTip(T(wqtext::kAddRowsHint));
    dxBarButton1->setStatusTip(T(wqtext::kAddRowsHint));
    dxBarSubItem1->addSeparator();
    dxBarButton4 = dxBarSubItem1->addAction(T(wqtext::kRenumber));
    dxBarButton5 = dxBarSubItem1->addAction(T(wqtext::kIncomeTax));
    dxBarButton2 = dxBarSubItem1->addAction(T(wqtext::kColumnReplace));
    dxBarButton8 = dxBarSubItem1->addAction(T(wqtext::kPieceRate));
    dxBarButton9 = dxBarSubItem1->addAction(T(wqtext::kRecomputeFormulas));
    dxBarSubItem1->addSeparator();
    dxBarButton3 = dxBarSubItem1->addAction(T(wqtext::kFileReplace));
    dxBarSubItem1->addSeparator();
    dxBarButton10 = dxBarSubItem1->addAction(T(wqtext::kHistory));
    // A menu shows no hints of its own; "加入新的工资数据" explains itself by one.
    dxBarSubItem1->setToolTipsVisible(true);
    connect(dxBarButton1, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton1Click));
    connect(dxBarButton4, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton4Click));
    connect(dxBarButton5, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton5Click));
    connect(dxBarButton2, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton2Click));
    connect(dxBarButton8, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton8Click));
    connect(dxBarButton9, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton9Click));
    connect(dxBarButton3, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton3Click));
    connect(dxBarButton10, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton10Click));

    auto* enterAction = new QAction(T(wqtext::kEnterDown), this);
    enterAction->setToolTip(T(wqtext::kEnterDown));
    dxBarButton6 = optionsBar->addButton(enterAction, T(wqtext::kEnterDown));
    dxBarButton6->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(enterAction, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton6Click));
    auto* zeroAction = new QAction(T(wqtext::kZeroSwitch), this);
    zeroAction->setToolTip(T(wqtext::kZeroSwitch));
    dxBarButton7 = optionsBar->addButton(zeroAction);
    dxBarButton7->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(zeroAction, &QAction::triggered, this, guarded(&TwqeditForm::dxBarButton7Click));

    ProgressBar1 = optionsBar->addProgress(T(wqtext::kProgress));
}

// Places the two bars above a splitter with the tree on the left and the grid on the right. It
// needs the bars from buildBars and the row set wq, both made earlier in the constructor.
void TwqeditForm::buildBody()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(toolsBar);
    top->addWidget(optionsBar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    top->addWidget(split, 1);

    Panel1 = new QWidget(split);
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    auto* header = new QWidget(Panel1);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Button);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(0);
    Panel2 = new QLabel(T(wqtext::kDeptHeader), header);
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Raised);
    Panel2->setFixedHeight(24);
    Panel4 = new QLabel(T(wqtext::kDesignReveal), header);
    Panel4->setAlignment(Qt::AlignCenter);
    Panel4->setFrameShape(QFrame::Panel);
    Panel4->setFrameShadow(QFrame::Raised);
    Panel4->setFixedSize(18, 24);
    // A label has no double-click signal, so eventFilter catches the event and calls
    // Panel4DblClick.
    Panel4->installEventFilter(this);
    hl->addWidget(Panel2, 1);
    hl->addWidget(Panel4);
    left->addWidget(header);

    TreeView1 = new QTreeWidget(Panel1);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setFont(pay::songTi(13));
    // The selection stays visible while the grid has the focus.
    QPalette pal = TreeView1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    TreeView1->setPalette(pal);
    left->addWidget(TreeView1, 1);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { onTreeCurrentChanged(current, previous); });
    // The branch closing and any refusal wait until the click is over.
    TreeView1->viewport()->installEventFilter(this);

    DBGridEh1 = new pay::DataGrid(split);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    wqBinding = new pay::RowSetBinding(wq, DBGridEh1, this);
    wqBinding->setApplication(app());
    wqModel = wqBinding->model();
    // The grid's own append and delete come back to this window, so they meet the same questions
    // and refusals as the rest of its commands.
    wqBinding->appendRow = [this] { onGridAppend(); };
    wqBinding->deleteRow = [this] { ActDeleteExecute(); };
    wqBinding->reconcileError = [this](const pay::ReconcileError& e) { wqReconcileError(e.message); };
    // Giving up one edit can leave earlier changes unsaved, so the buttons follow the change count
    // instead of going straight to the browse state.
    wqBinding->editAbandoned = [this] { UpdateCommandButtons(wq->changeCount()); };
    wqBinding->setReadOnlyNotice(T(wqtext::kReadOnlyColumn), T(wqtext::kWarning));
    DBGridEh1->setRowHeight(22);
    DBGridEh1->setTitleHeight(20);
    DBGridEh1->setFont(pay::songTi(13));
    // Holds until ApplyNumberFormat replaces it, and agrees with the false that FormCreate gives
    // ZeroVisible.
    DBGridEh1->setSumFormatter([](double v) { return pay::formatFloat(v, AmountFormat(false)); });
    connect(DBGridEh1, &pay::DataGrid::editingStarted, this, [this](int, int) {
        // Cell editors are created late: let the key preview see them too.
        QWidget* f = QApplication::focusWidget();
        // The filter goes on the editor inside the grid, not on the grid. Qt keeps one entry when
        // the same filter is installed twice, so an editor that is used again does no harm.
        if (f && f != DBGridEh1 && DBGridEh1->isAncestorOf(f))
            f->installEventFilter(this);
    });

    // Both widgets already have the splitter as parent; adding them in turn fixes their order, on
    // which the stretch indexes 0 and 1 below depend. Extra width then goes to the grid.
    split->addWidget(Panel1);
    split->addWidget(DBGridEh1);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({185, 1000});
}

// Collects the bar items that take part in keyboard use. The payroll menu's button is found as the
// menu's parent widget, and the cast drops a null pointer or a widget that is not a tool button.
QList<QToolButton*> TwqeditForm::keyboardItems() const
{
    QList<QToolButton*> items;
    for (QWidget* w : {static_cast<QWidget*>(dxBarListItem1), dxBarSubItem1 ? dxBarSubItem1->parentWidget() : nullptr,
                       static_cast<QWidget*>(dxBarButton6), static_cast<QWidget*>(dxBarButton7)})
        if (auto* b = qobject_cast<QToolButton*>(w))
            items << b;
    return items;
}

// Turns the handle from the host record into a connection and gives it to the four row sets. An
// unknown handle throws, so FormCreate stops before it opens a row set.
void TwqeditForm::bindRowSets()
{
    pay::ServerConnection* server = pay::HandleRegistry::connection(m_context.ServerConnection);
    if (!server)
        throw pay::EServerError(T(wqtext::kNoServer));
    for (pay::ClientRowSet* s : {SQLEX, dept, wq, stru})
        s->setRemoteServer(server);
}

// ------------------------------------------------------------------ creation

void TwqeditForm::FormCreate()
{
    // Must come first: the tree and the columns below open row sets, which need their server by
    // then.
    bindRowSets();
    BuildDeptTree();
    if (QTreeWidgetItem* root = TreeView1->topLevelItem(0))
        root->setExpanded(true);
    // The first department; its rows load for the spin edits' initial period.
    // Without any department the root stays alone and unselected: nothing loads.
    if (QTreeWidgetItem* first = itemAtAbsoluteIndex(TreeView1, 1))
        TreeView1->setCurrentItem(first);
    BuildGridColumns();
    ZeroVisible = false;
    const QDate today = QDate::currentDate();
    // Each value that really changes runs yearEditChange, so opening in March 2024 goes from
    // 10/2005 over 10/2024 to 3/2024 and loads the rows at each step.
    yearEdit->setValue(today.year());
    monthEdit->setValue(today.month());
    UpdateCommandButtons(0);
}

// ------------------------------------------------------------------ tree and period

void TwqeditForm::BuildDeptTree()
{
    // Without the blocker, clearing the tree could call onTreeCurrentChanged halfway through the
    // rebuild.
    const QSignalBlocker block(TreeView1);
    // Both pointers refer to nodes that clear deletes, so they are dropped beforehand.
    m_shownItem = m_collapseFrom = nullptr;
    TreeView1->clear();
    TreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList{T(wqtext::kRootNode)}));
    dept->close();
    dept->setCommandText(T(wqtext::kDeptCommand));
    dept->open();
    dept->first();
    const int idField = dept->fieldIndex(QStringLiteral("id"));
    const int nameField = dept->fieldIndex(QStringLiteral("name"));
    QVector<DeptRow> rows;
    rows.reserve(dept->recordCount());
    for (int r = 0; r < dept->recordCount(); ++r)
        rows.push_back(DeptRow{idField < 0 ? QString() : dept->valueAt(r, idField).toString(),
                               nameField < 0 ? QString() : dept->valueAt(r, nameField).toString()});
    const QVector<DeptNode> nodes = BuildDeptNodes(rows);
    // Runs parallel to nodes. BuildDeptNodes adds a parent before its children, so the parent's
    // item already exists when a child asks for it.
    QVector<QTreeWidgetItem*> items(nodes.size(), nullptr);
    items[0] = TreeView1->topLevelItem(0);
    for (int i = 1; i < nodes.size(); ++i)
        items[i] = new QTreeWidgetItem(items[nodes[i].parent], QStringList{nodes[i].text});
}

QString TwqeditForm::SelectedNodeText() const
{
    const QTreeWidgetItem* cur = TreeView1->currentItem();
    return cur ? cur->text(0) : QString();
}

QString TwqeditForm::SelectedDeptId() const
{
    // Empty for the root and also with nothing selected; where the difference matters, test
    // rootSelected or the current item.
    return rootSelected() ? QString() : DeptIdOfNodeText(SelectedNodeText());
}

bool TwqeditForm::rootSelected() const
{
    // The null test comes first because an empty tree has a null top item too, and null would then
    // equal null.
    const QTreeWidgetItem* cur = TreeView1->currentItem();
    return cur && cur == TreeView1->topLevelItem(0);
}

int TwqeditForm::year() const { return yearEdit->value(); }
int TwqeditForm::month() const { return monthEdit->value(); }

// Asked before the tree, the period or the window moves on. Without a binding the row set answers
// alone: unsaved changes, or a row that is not in browse state.
bool TwqeditForm::hasPendingChanges() const
{
    // An open cell editor counts as a row being edited.
    return wqBinding ? wqBinding->hasPendingChanges()
                     : wq->active() && (wq->changeCount() > 0 || wq->state() != pay::ClientRowSet::State::Browse);
}

// Loads the rows of the selected node and period. Closing wq gives up what it holds, so the tree
// and period handlers ask hasPendingChanges before they come here.
void TwqeditForm::LoadSalaryRows()
{
    wq->close();
    // Recorded even when no node is selected, because yearEditChange compares with these two
    // values and puts them back when it refuses a change.
    m_loadedYear = year();
    m_loadedMonth = month();
    if (!TreeView1->currentItem())
        return; // no department to show
    wq->setCommandText(SalaryRowsCommand(year(), month(), rootSelected(), SelectedDeptId()));
    wq->open();
    // Comes after the open, since ApplyNumberFormat leaves the fields of a closed row set alone.
    ApplyNumberFormat(ZeroVisible);
}

// The tree reports a move after it has happened, so a refusal cannot prevent it. It is noted in
// m_refusedMove, and settleTree later puts the selection back and shows the message.
void TwqeditForm::onTreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    // settleTree is restoring the selection itself; that is not a choice by the clerk and must not
    // load or refuse.
    if (m_revertingTree)
        return;
    if (current && current != m_shownItem) {
        if (m_shownItem && hasPendingChanges()) {
            // TreeView1Changing: the selection goes back to the rows shown.
            m_refusedMove = true;
        } else {
            // The node itself, not its place: closing a branch moves the places.
            m_collapseFrom = m_shownItem;
            // Moved before the load, so the tree stays on the new node even if loading its rows
            // fails.
            m_shownItem = current;
            guarded([this] { TreeView1Change(); });
        }
    }
    scheduleTreeSettle();
}

void TwqeditForm::scheduleTreeSettle()
{
    // While a mouse button is down the nodes must stay where the clerk sees them:
    // the release settles the tree. Otherwise the next pass of the loop does.
    if (m_treeMouseDown || m_settleQueued)
        return;
    // Folds several moves within one pass of the event loop into a single settle. settleTree
    // clears the flag as it starts, so a later move can queue the next one.
    m_settleQueued = true;
    QTimer::singleShot(0, this, [this] { settleTree(); });
}

// Brings the tree in line with m_shownItem: selection first, then the branch just left is closed
// and the shown one opened, and a refusal is reported last, when the tree already shows the right
// node.
void TwqeditForm::settleTree()
{
    m_settleQueued = false;
    // Tests the selection as well as the current item, because in a tree view the two can differ.
    if (m_shownItem && (TreeView1->currentItem() != m_shownItem || !m_shownItem->isSelected())) {
        m_revertingTree = true;
        TreeView1->setCurrentItem(m_shownItem, 0, QItemSelectionModel::ClearAndSelect);
        m_revertingTree = false;
    }
    QTreeWidgetItem* root = TreeView1->topLevelItem(0);
    // A move from 01 down to 0101 leaves 01 open, as it is an ancestor of the shown node; a move
    // from 0101 to 02 closes 0101. The root is not closed here.
    if (m_collapseFrom && m_shownItem && m_collapseFrom != m_shownItem && m_collapseFrom != root &&
        !isAncestor(m_collapseFrom, m_shownItem))
        m_collapseFrom->setExpanded(false);
    m_collapseFrom = nullptr;
    if (m_shownItem)
        m_shownItem->setExpanded(true);
    if (m_shownItem)
        TreeView1->scrollToItem(m_shownItem);
    if (m_refusedMove) {
        // Cleared before the box opens, so a settle that runs while it is showing does not report
        // the same refusal again.
        m_refusedMove = false;
        app()->messageBox(T(wqtext::kSaveFirst), T(wqtext::kHint));
    }
}

void TwqeditForm::TreeView1Change() { LoadSalaryRows(); }

void TwqeditForm::yearEditChange()
{
    // A reload drops what is pending: refuse the new period until it is saved or undone.
    if (hasPendingChanges() && (year() != m_loadedYear || month() != m_loadedMonth)) {
        // Without the blockers, putting the year back would call this handler again. The period
        // would by then equal the loaded one, so that call would go on to LoadSalaryRows and lose
        // the pending changes.
        const QSignalBlocker by(yearEdit);
        const QSignalBlocker bm(monthEdit);
        yearEdit->setValue(m_loadedYear);
        monthEdit->setValue(m_loadedMonth);
        app()->messageBox(T(wqtext::kSaveFirst), T(wqtext::kHint));
        return;
    }
    LoadSalaryRows();
}

// Reveals the command for as long as the window lives; whether it is enabled still depends on
// UpdateCommandButtons.
void TwqeditForm::Panel4DblClick() { ActSettle->setVisible(true); }

// ------------------------------------------------------------------ access rules

void TwqeditForm::CheckDeptScope()
{
    // With no node selected (a company without departments) there is no
    // department whose rows a command could touch.
    if (TreeView1->currentItem() && DeptScopePasses(m_context, SelectedNodeText()))
        return;
    app()->messageBox(T(wqtext::kNoScope), T(wqtext::kHint));
    // Callers rely on Abort not returning: wqBeforeEdit, for one, would otherwise go on and switch
    // the buttons to the edit state.
    pay::Abort();
}

void TwqeditForm::CheckFullAccess()
{
    // The commands of this rule name the selected department (the root: all of
    // them); with no node selected there is none to name.
    if (!TreeView1->currentItem()) {
        app()->messageBox(T(wqtext::kNoDept), T(wqtext::kHint));
        // Must not return here, or the test below would let a user with full access go on without
        // a department.
        pay::Abort();
    }
    if (FullAccessPasses(m_context))
        return;
    app()->messageBox(T(wqtext::kNoFullAccess), T(wqtext::kHint));
    pay::Abort();
}

// ------------------------------------------------------------------ grid

void TwqeditForm::BuildGridColumns()
{
    stru->close();
    wqFormulas->rebuild(*stru); // none until the structure is read again
    // Unfrozen before the columns go, so the grid is not left with a frozen count larger than its
    // column count.
    DBGridEh1->setFrozenCount(0);
    DBGridEh1->clearColumns();
    stru->setCommandText(QStringLiteral("select * from wqstru order by fname"));
    stru->open();
    wqFormulas->rebuild(*stru);
    stru->first();
    const QVector<StructureColumn> rows = ReadStructureColumns(*stru);
    // The chosen entry narrows the columns alone; wqFormulas was handed the whole structure above.
    // At the initial entry 2, just the deductions follow BH and name.
    const QVector<pay::GridColumn> cols = BuildColumnList(rows, dxBarListItem1->currentIndex());
    DBGridEh1->setColumns(cols);
    DBGridEh1->setFrozenCount(FrozenCountFor(int(cols.size())));
    // Left after its last row; the column replace walks it again.
    stru->last();
    stru->next();
}

// Uses one pattern for the column sums and the numeric fields, so a total and the amounts above it
// treat zeros alike.
void TwqeditForm::ApplyNumberFormat(bool show)
{
    const QString format = AmountFormat(show);
    // The format is captured by value because the grid keeps the formatter after this method has
    // returned.
    DBGridEh1->setSumFormatter([format](double v) { return pay::formatFloat(v, format); });
    // With wq closed only the sums change; LoadSalaryRows calls again after its open to reach the
    // fields.
    if (!wq->active())
        return;
    for (int f = 0; f < wq->fieldCount(); ++f)
        if (wq->fieldDefs()[f].isNumeric())
            wq->setDisplayFormat(f, format);
    DBGridEh1->viewport()->update();
}

// The switch keeps no flag of its own: its caption is the state. Both captions must therefore stay
// distinct at their start, and a new text for the button must begin with one of them.
bool TwqeditForm::enterGoesRight() const { return dxBarButton6->text().startsWith(T(wqtext::kEnterRight)); }

void TwqeditForm::dxBarListItem1Click() { BuildGridColumns(); }

void TwqeditForm::dxBarButton6Click()
{
    dxBarButton6->setCaption(enterGoesRight() ? T(wqtext::kEnterDown) : T(wqtext::kEnterRight));
}

void TwqeditForm::dxBarButton7Click()
{
    ZeroVisible = !ZeroVisible;
    ApplyNumberFormat(ZeroVisible);
}

QString TwqeditForm::currentColumnField() const { return DBGridEh1->currentField(); }

QString TwqeditForm::currentColumnTitle() const
{
    // The index is negative when the grid has no current column, and the title is then empty.
    const int c = DBGridEh1->currentColumn();
    return c < 0 ? QString() : DBGridEh1->column(c).title;
}

bool TwqeditForm::currentColumnReadOnly() const
{
    const int c = DBGridEh1->currentColumn();
    // No current column also gives false, so false alone does not prove that there is a column to
    // write to.
    return c >= 0 && DBGridEh1->column(c).readOnly;
}

void TwqeditForm::onGridAppend()
{
    // With nothing loaded there is nothing to append to. The scope check explains the case where
    // access is the reason; otherwise the request ends silently.
    if (!wq->active()) {
        CheckDeptScope();
        return;
    }
    // A row typed in the grid belongs to the selected department: under the
    // root there is none to give it. (An import brings each row's own.)
    if (rootSelected()) {
        app()->messageBox(T(wqtext::kNoDept), T(wqtext::kHint));
        pay::Abort();
    }
    // The scope check and the row's date and department are left to the beforeInsert and
    // onNewRecord hooks set in the constructor.
    wq->append();
}

void TwqeditForm::wqNewRecord()
{
    // A new row belongs to the period and department shown, or it could not be saved.
    const QDate last = QDate(year(), month(), 1).addMonths(1).addDays(-1);
    // The date is the month's last day at midnight, 2005-10-31 for October 2005. SalaryRowsCommand
    // selects by year and month, so the row turns up again on the next load of this period.
    if (wq->fieldIndex(QStringLiteral("ndate")) >= 0)
        wq->setValue(QStringLiteral("ndate"), QDateTime(last, QTime(0, 0)));
    // Under the root SelectedDeptId is empty, which is why onGridAppend refuses a new row there.
    if (wq->fieldIndex(QStringLiteral("deptid")) >= 0)
        wq->setValue(QStringLiteral("deptid"), SelectedDeptId());
}

// ------------------------------------------------------------------ record commands

void TwqeditForm::UpdateCommandButtons(int count)
{
    // The count serves as a flag: 0 means nothing is pending. Callers pass 1 when a change begins,
    // or the number of changes still open after a save or an abandoned edit.
    const bool browse = count == 0;
    // A command in m_unavailable stays disabled whichever state is asked for.
    auto set = [this](QAction* a, bool on) { a->setEnabled(on && !m_unavailable.contains(a)); };
    // These work on saved rows, so they close while changes are pending, just when save and undo
    // open. Insert, delete and close are not switched here.
    for (QAction* a : {ActFind, ActPrint, ActExport, ActGethering, ActSettle})
        set(a, browse);
    set(ActSave, !browse);
    set(ActUndo, !browse);
}

void TwqeditForm::wqBeforeEdit()
{
    // Checked first, so that a refused edit leaves the buttons as they were.
    CheckDeptScope();
    UpdateCommandButtons(1);
}

void TwqeditForm::wqBeforeInsert()
{
    CheckDeptScope();
    // An appended row is a pending change like an edit: edit state.
    UpdateCommandButtons(1);
}

// The buttons are not touched here; ActDeleteExecute switches them once the row has been deleted.
void TwqeditForm::wqBeforeDelete() { CheckDeptScope(); }

void TwqeditForm::wqReconcileError(const QString& message) { app()->messageBox(message); }

void TwqeditForm::ActFindExecute()
{
    TwqfindForm dialog(this);
    if (app()->showModal(&dialog) != QDialog::Accepted)
        return;
    const QString text = dialog.Edit1->text();
    // A closed row set gets the same message as a name that is not found; testing it first keeps
    // locate from running on it.
    if (!wq->active() || !wq->locate(QStringLiteral("name"), text, pay::LocateOption::PartialKey))
        app()->messageBox(T(wqtext::kNotFound), T(wqtext::kHint));
}

void TwqeditForm::ActDeleteExecute()
{
    // Any answer but Yes ends the command here, with the row and the buttons unchanged.
    if (app()->messageBox(T(wqtext::kDeleteAsk), T(wqtext::kDeleteCaption), pay::Buttons::YesNo) != pay::Answer::Yes)
        pay::Abort();
    if (!wq->active())
        CheckDeptScope(); // nothing loaded: the department refuses before the data layer would
    // On an open row set the scope is checked by the beforeDelete hook, so a refusal comes after
    // the clerk has confirmed.
    wq->deleteRecord();
    // The deletion still has to be saved, so save and undo become available.
    UpdateCommandButtons(1);
}

void TwqeditForm::ActSaveExecute()
{
    const int failed = wq->active() ? wq->applyUpdates(0) : 0;
    // A result of 2 keeps save and undo enabled, so the clerk can correct the rows and try again
    // or give them up; 0 returns to the browse state, as does a closed wq.
    UpdateCommandButtons(failed);
}

void TwqeditForm::ActUndoExecute()
{
    if (wq->active()) {
        // The row still being edited is given up first, then the changes already posted but not
        // yet saved.
        wq->cancel();
        wq->cancelUpdates();
    }
    UpdateCommandButtons(0);
}

void TwqeditForm::ActCloseExecute() { close(); }

bool TwqeditForm::FormCloseQuery()
{
    // What is typed in an open cell counts: commit it, so the query sees it.
    if (wqBinding && !wqBinding->commitEditor())
        return false;
    // Changes are neither saved nor dropped on the clerk's behalf: the window stays open until one
    // or the other has been done.
    if (!hasPendingChanges())
        return true;
    app()->messageBox(T(wqtext::kSaveFirst), T(wqtext::kHint));
    return false;
}

// ------------------------------------------------------------------ keys

bool TwqeditForm::FormKeyPress(QKeyEvent* e)
{
    // The column-set list, the payroll menu and the two switches take the focus
    // (Tab) and open or switch with Enter, Space or Down.
    if (auto* b = qobject_cast<QToolButton*>(QApplication::focusWidget()); b && keyboardItems().contains(b)) {
        const int k = e->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space || k == Qt::Key_Down) {
            // An item with a menu opens it; one without, such as the Enter and zero switches, is
            // clicked.
            if (b->menu())
                b->showMenu();
            else
                b->click();
            // The key is used up here, so it does not reach the button a second time and undo the
            // switch.
            return true;
        }
    }
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
        return false;
    QWidget* f = QApplication::focusWidget();
    // Enter in the tree, the spin boxes or elsewhere outside the grid moves nothing.
    if (!f || (f != DBGridEh1 && !DBGridEh1->isAncestorOf(f)))
        return false;
    // The frozen view is a child of the grid but not a cell editor, so it has no value to commit
    // and the move can happen at once.
    if (f == DBGridEh1 || f == DBGridEh1->frozenView()) {
        moveForEnter();
    } else {
        // In a cell editor the grid first commits the value and closes the
        // editor (a queued step of the delegate); move after that.
        QMetaObject::invokeMethod(this, [this] {
            // The delegate queues its step only after this method has returned and the editor has
            // received the key, so the first queued call runs ahead of it. The second is queued
            // from there and lands behind the commit.
            QMetaObject::invokeMethod(this, [this] {
                guarded([this] { moveForEnter(); });
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }
    return false; // the grid still receives the key
}

void TwqeditForm::moveForEnter()
{
    // A new row is filled cell by cell, whatever the direction.
    const bool inNewRow = wq->active() && wq->state() == pay::ClientRowSet::State::Insert;
    // The new-row test overrides the switch: moving down would leave the row after its first cell.
    if (enterGoesRight() || inNewRow) {
        const int n = DBGridEh1->columnCount();
        if (n == 0)
            return;
        const int c = DBGridEh1->currentColumn();
        // With 12 columns, index 11 goes back to 0 in the same row. Without a current column, -1
        // leads to column 0.
        DBGridEh1->setCurrentColumn(c + 1 >= n ? 0 : c + 1);
    } else if (wq->active() && !wq->isEmpty()) {
        // Moves the cursor of the row set and leaves the current column alone, so the clerk can
        // fill one column downwards.
        wq->next();
    }
}

bool TwqeditForm::eventFilter(QObject* watched, QEvent* event)
{
    // Panel4 gets its filter before buildBody has created TreeView1, so both members are tested
    // before use.
    if (Panel4 && watched == Panel4 && event->type() == QEvent::MouseButtonDblClick) {
        Panel4DblClick();
        return true;
    }
    if (TreeView1 && watched == TreeView1->viewport()) {
        // Qt sends a double click in place of the second press, so both count as the button going
        // down.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            m_treeMouseDown = true;
        if (event->type() == QEvent::MouseButtonRelease) {
            m_treeMouseDown = false;
            // Queued so that the tree handles the release first. It does not look at
            // m_settleQueued; if a settle is already waiting, the later of the two finds no branch
            // to close and no refusal to report.
            QTimer::singleShot(0, this, [this] { settleTree(); });
        }
    }
    // The tree's mouse events are merely observed and go on to the base class and the tree itself.
    return pay::Form::eventFilter(watched, event);
}
