#pragma once
#include "DataGrid.h"
#include "FormulaColumns.h"
#include "Form.h"
#include "HostContext.h"

#include <QVector>
#include <vector>

class QPushButton;
class DbNavigator;

namespace pay {
class ClientRowSet;
class RowSetBinding;
struct ReconcileError;
}

// The column-structure editor window: every structure row in one editable grid,
// sent back to the server as one batch.
class TkhlxForm : public pay::Form {
    Q_OBJECT
public:
    TkhlxForm(pay::Application* owner, const HostContext& context, QWidget* parent = nullptr);
    ~TkhlxForm() override;

    // The grid's columns as the window sets them up (also what tests compare with).
    static QVector<pay::GridColumn> StructureColumns();

    pay::ClientRowSet* rowSet() const { return ClientDataSet1; }
    pay::DataGrid* grid() const { return DBGridEh1; }
    DbNavigator* navigator() const { return DBNavigator1; }
    QPushButton* saveButton() const { return BitBtn1; }
    QPushButton* exitButton() const { return BitBtn2; }

protected:
    void FormCreate() override;
    bool FormCloseQuery() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void BitBtn1Click();
    void BitBtn2Click();
    void ClientDataSet1ReconcileError(const pay::ReconcileError& e);
    void ClientDataSet1NewRecord(pay::ClientRowSet& set);
    // Checks the formulas before a save: a formula the rule refuses (and the
    // structure as last loaded or saved did not already hold) is shown under
    // "出错", naming its column and the problem, and nothing is sent.
    bool FormulasAccepted();
    std::vector<FormulaStructureRow> currentStructure() const;

    // The set has a row in edit or insert.
    bool editing() const;
    void placeControls(int width, int height);

    const HostContext& m_context;
    pay::ClientRowSet* ClientDataSet1 = nullptr;
    pay::RowSetBinding* DataSource1 = nullptr; // owns the model the grid shows
    pay::DataGrid* DBGridEh1 = nullptr;
    DbNavigator* DBNavigator1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    std::vector<FormulaStructureRow> m_stored; // as last loaded or saved
};
