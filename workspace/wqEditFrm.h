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
    pay::ClientRowSet* dept;  // "pv1": departments
    pay::ClientRowSet* wq;    // "PvWq": salary rows of the selected department and month, by bh
    pay::ClientRowSet* stru;  // "PvWqStru": column structure
    pay::ClientRowSet* SQLEX; // "SQLProvider": stored-procedure calls
    pay::RowSetModel* wqModel;

    // ---- controls
    pay::CommandBar* toolsBar;
    pay::CommandBar* optionsBar;
    QWidget* Panel1;  // left side: header and tree
    QLabel* Panel2;   // header "部门列表"
    QLabel* Panel4;   // the small "<" at the header's right end
    QTreeWidget* TreeView1;
    pay::DataGrid* DBGridEh1;

    // Actions in list order, with their keys.
    QAction* ActInsert;    // F2, batch/
    QAction* ActFind;      // F3
    QAction* ActDelete;    // F4
    QAction* ActSave;      // F5
    QAction* ActUndo;      // F6
    QAction* ActPrint;     // F7, print/
    QAction* ActExport;    // F8, exchange/
    QAction* ActGethering; // F9, exchange/
    QAction* ActSettle;    // F10, print/
    QAction* ActClose;

    pay::CommandButton* BtnInsert;
    pay::CommandButton* BtnSearch;
    pay::CommandButton* BtnDelete;
    pay::CommandButton* BtnSave;
    pay::CommandButton* BtnCancel;
    pay::CommandButton* BtnPrint;
    pay::CommandButton* BtnLeave;
    pay::CommandButton* BtnGathering;
    pay::CommandButton* BtnSettle; // hidden until Panel4DblClick
    pay::CommandButton* BtnClose;

    QSpinBox* yearEdit;
    QSpinBox* monthEdit;
    pay::CheckListItem* dxBarListItem1; // column set
    QMenu* dxBarSubItem1;               // "工资数据操作"
    QAction* dxBarButton1;              // add the month's rows, batch/
    QAction* dxBarButton4;              // renumber, batch/
    QAction* dxBarButton5;              // income tax, batch/
    QAction* dxBarButton2;              // column data replace, expr/
    QAction* dxBarButton8;              // piece-rate wages, batch/
    QAction* dxBarButton9;              // recompute the formula columns, batch/
    QAction* dxBarButton3;              // replace from a file, exchange/
    pay::CommandButton* dxBarButton6;   // Enter direction
    pay::CommandButton* dxBarButton7;   // zero display
    pay::ProgressItem* ProgressBar1;    // "正在运算", shown only while a long command runs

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
    void buildBody();
    void bindRowSets();
    // Commands present on the bars but not built yet: kept disabled.
    QList<QAction*> unavailableCommands() const;
    void onTreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void onGridRowChanged(int row);
    void onRowSetCurrentChanged(int row);
    void onGridAppend();
    void moveForEnter();
    void wqReconcileError(const QString& message);

    const HostContext& m_context;
    TfrxComponents* m_frx = nullptr;
    QSet<QAction*> m_unavailable;
    int m_loadedYear = 0;
    int m_loadedMonth = 0;
    bool m_revertingTree = false;
    bool m_syncingCursor = false;
};
