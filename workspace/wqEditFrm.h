#pragma once
#include "Form.h"
#include "HostContext.h"

#include <QSet>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TParser;
class TfrxComponents;
class WorkspaceFormulas;

namespace pay {
class CheckListItem;
class ClientRowSet;
class CommandBar;
class CommandButton;
class DataGrid;
class ProgressItem;
class RowSetBinding;
class RowSetModel;
class ServerConnection;
} // namespace pay

// The payroll workspace window: department tree, period, payroll grid, record
// commands. The controls and row sets are public members, as the commands in
// batch/, expr/, exchange/ and print/ (member functions of this class) and the
// tests drive them; the behaviour itself sits in wqDeptTree, wqAccess and wqColumns.
class TwqeditForm : public pay::Form {
    Q_OBJECT
public:
    TwqeditForm(pay::Application* owner, const HostContext& context, QWidget* parent = nullptr);
    ~TwqeditForm() override;

    const HostContext& context() const { return m_context; }

    // ---- row sets (bound to the server in FormCreate)
    pay::ClientRowSet* dept = nullptr;  // "pv1": departments
    pay::ClientRowSet* wq = nullptr;    // "PvWq": salary rows of the selected department and month, by bh
    pay::ClientRowSet* stru = nullptr;  // "PvWqStru": column structure
    pay::ClientRowSet* SQLEX = nullptr; // "SQLProvider": stored-procedure calls
    pay::RowSetModel* wqModel = nullptr;     // the grid's model, owned by wqBinding
    pay::RowSetBinding* wqBinding = nullptr; // the grid's edit path on wq

    // ---- controls
    pay::CommandBar* toolsBar = nullptr;
    pay::CommandBar* optionsBar = nullptr;
    QWidget* Panel1 = nullptr;  // left side: header and tree
    QLabel* Panel2 = nullptr;   // header "部门列表"
    QLabel* Panel4 = nullptr;   // the small "<" at the header's right end
    QTreeWidget* TreeView1 = nullptr;
    pay::DataGrid* DBGridEh1 = nullptr;

    // Actions in list order, with their keys.
    QAction* ActInsert = nullptr;    // F2, batch/
    QAction* ActFind = nullptr;      // F3
    QAction* ActDelete = nullptr;    // F4
    QAction* ActSave = nullptr;      // F5
    QAction* ActUndo = nullptr;      // F6
    QAction* ActPrint = nullptr;     // F7, print/
    QAction* ActExport = nullptr;    // F8, exchange/
    QAction* ActGethering = nullptr; // F9, exchange/
    QAction* ActSettle = nullptr;    // F10, print/
    QAction* ActClose = nullptr;

    pay::CommandButton* BtnInsert = nullptr;
    pay::CommandButton* BtnSearch = nullptr;
    pay::CommandButton* BtnDelete = nullptr;
    pay::CommandButton* BtnSave = nullptr;
    pay::CommandButton* BtnCancel = nullptr;
    pay::CommandButton* BtnPrint = nullptr;
    pay::CommandButton* BtnLeave = nullptr;
    pay::CommandButton* BtnGathering = nullptr;
    pay::CommandButton* BtnSettle = nullptr; // hidden until Panel4DblClick
    pay::CommandButton* BtnClose = nullptr;

    QSpinBox* yearEdit = nullptr;
    QSpinBox* monthEdit = nullptr;
    pay::CheckListItem* dxBarListItem1 = nullptr; // column set
    QMenu* dxBarSubItem1 = nullptr;               // "工资数据操作"
    QAction* dxBarButton1 = nullptr;              // add the month's rows, batch/
    QAction* dxBarButton4 = nullptr;              // renumber, batch/
    QAction* dxBarButton5 = nullptr;              // income tax, batch/
    QAction* dxBarButton2 = nullptr;              // column data replace, expr/
    QAction* dxBarButton8 = nullptr;              // piece-rate wages, batch/
    QAction* dxBarButton9 = nullptr;              // recompute the formula columns, batch/
    QAction* dxBarButton3 = nullptr;              // replace from a file, exchange/
    QAction* dxBarButton10 = nullptr;             // "修改记录": the change history (wqHistoryFrm)
    pay::CommandButton* dxBarButton6 = nullptr;   // Enter direction
    pay::CommandButton* dxBarButton7 = nullptr;   // zero display
    pay::ProgressItem* ProgressBar1 = nullptr;    // "正在运算", shown only while a long command runs

    // ---- display settings (fresh in every window)
    bool ZeroVisible = false;
    bool enterGoesRight() const;

    // ---- operations
    void BuildDeptTree();
    void LoadSalaryRows();
    // The selected node's id ("" for the root or when nothing is selected).
    QString SelectedDeptId() const;
    // The selected node's whole text; empty when nothing is selected.
    QString SelectedNodeText() const;
    bool rootSelected() const;
    // Each shows its message and ends the command silently when it refuses.
    void CheckDeptScope();
    void CheckFullAccess();
    void BuildGridColumns();
    void ApplyNumberFormat(bool show);
    void UpdateCommandButtons(int count);
    // The period of the spin edits.
    int year() const;
    int month() const;
    // wq has a pending change or a row in edit or insert.
    bool hasPendingChanges() const;

    // The formula's value on the current row of wq; 0 on any failure (batch/wqReplace.cpp).
    double EvaluateRowExpression(const QString& formula);
    // The window's evaluator, created on first use and freed with the window.
    TParser* Parser1 = nullptr;
    // The formula columns of the structure, recomputed on every post of a wq row.
    WorkspaceFormulas* wqFormulas = nullptr;

    // The grid's selected column (for the commands that work on one column).
    QString currentColumnField() const;
    QString currentColumnTitle() const;
    bool currentColumnReadOnly() const;

    // ---- handlers
    void TreeView1Change();
    void yearEditChange();
    void Panel4DblClick();
    void dxBarListItem1Click();
    void dxBarButton6Click();
    void dxBarButton7Click();
    void ActFindExecute();
    void ActDeleteExecute();
    void ActSaveExecute();
    void ActUndoExecute();
    void ActCloseExecute();
    void wqBeforeEdit();
    void wqBeforeInsert();
    void wqBeforeDelete();

    // Commands of later work (see wqCommandStubs.cpp).
    void ActInsertExecute();   // month copy
    void dxBarButton1Click();  // add the month's rows
    void dxBarButton4Click();  // renumber
    void dxBarButton5Click();  // income tax
    void dxBarButton2Click();  // column data replace
    void dxBarButton8Click();  // piece-rate wages
    void dxBarButton9Click();  // recompute the formula columns on the server
    void dxBarButton3Click();  // replace a column from a file
    void dxBarButton10Click(); // the change history of the row or the month
    void ActPrintExecute();  // print/
    void ActExportExecute();
    void BtnGatheringClick();
    void ActSettleExecute(); // print/

    // The report components (print/), created on first use and freed with the window.
    TfrxComponents& frxComponents();
    // The template loaded afresh (the default one offered when it is missing)
    // and the report variables set: what every print and design does first.
    void LoadReportTemplate();

protected:
    void FormCreate() override;
    bool FormCloseQuery() override;
    bool FormKeyPress(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildBars();
    // The options bar's items that the keyboard reaches (Tab, then Enter/Space/Down).
    QList<class QToolButton*> keyboardItems() const;
    void buildBody();
    void bindRowSets();
    // Commands present on the bars but not built yet: kept disabled.
    QList<QAction*> unavailableCommands() const;
    void onTreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void scheduleTreeSettle();
    void settleTree();
    void onGridAppend();
    void wqNewRecord();
    void moveForEnter();
    void wqReconcileError(const QString& message);

    const HostContext& m_context;
    TfrxComponents* m_frx = nullptr;
    QSet<QAction*> m_unavailable;
    int m_loadedYear = 0;
    int m_loadedMonth = 0;
    bool m_revertingTree = false;
    // The node whose rows are shown: the tree's selection always comes back to it.
    QTreeWidgetItem* m_shownItem = nullptr;
    QTreeWidgetItem* m_collapseFrom = nullptr; // the branch to close once the click is over
    bool m_refusedMove = false;
    bool m_settleQueued = false;
    bool m_treeMouseDown = false; // a button pressed on the tree, not yet released
};
