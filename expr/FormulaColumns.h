#pragma once
// Formula columns: the structure rows that are read-only and carry a formula
// (应发合计, 扣款合计, 实发工资 …). Their value on a salary row is their formula
// evaluated on that row, computed in column order F01 → F30 so that a total
// may use an earlier total. Used alike by the workspace when a row is posted,
// by the server's procedures and change batches, and by the structure editor's
// checks, so that client and server give the same cents.
//
//   FormulaColumns rules(structureRows);      // compiles each formula once
//   if (!rules.problems().empty()) ...        // refused formulas, with messages
//   FormulaRecompute r = rules.recompute(row);  // row: a FormulaRow
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class TParser;

// One structure row as the rule reads it.
struct FormulaStructureRow {
    QString fname; // "F01" … "F30" (any letter case)
    QString cname;
    bool readOnly = false;
    QString expressions;

    // A read-only row with a non-empty formula.
    bool isFormulaColumn() const { return readOnly && !expressions.trimmed().isEmpty(); }
};

// Why a formula column's formula is refused.
enum class FormulaColumnProblem {
    None,
    NotCompiled,      // the evaluator refuses the text, or a reference is not a whole operand
    UnknownField,     // a bracketed name that is no column of the structure
    ForwardReference, // names a formula column that is computed after it
    Cycle,            // names itself, or a later formula column that leads back to it
};

struct FormulaColumnError {
    QString fname;  // the refused column, upper case
    QString cname;
    FormulaColumnProblem problem = FormulaColumnProblem::None;
    QString detail; // the evaluator's message, or the field named
    // "列号“F26”（列名“实发工资”）：…", naming the column and the problem.
    QString message() const;
};

// Field access of one salary row for the recompute: the thirty amounts by
// index 0 (f01) … 29 (f30).
class FormulaRow {
public:
    virtual ~FormulaRow() = default;
    // Nothing for an empty amount (a formula reads it as 0).
    virtual std::optional<double> amount(int index) const = 0;
    virtual void setAmount(int index, double value) = 0;
};

// What one row's recompute did.
struct FormulaRecompute {
    int changed = 0;          // formula columns whose value changed
    std::vector<int> failed;  // amount indexes whose formula failed here (value kept)
    bool ok() const { return failed.empty(); }
};

// The amount index 0 … 29 of "F01" … "F30" (any letter case, blanks trimmed); -1 otherwise.
int FormulaAmountIndex(const QString& fname);

class FormulaColumns {
public:
    FormulaColumns();
    // Reads the formula columns of the structure and compiles each once. A
    // refused formula is listed in problems() and never computed: its column
    // keeps whatever it holds.
    explicit FormulaColumns(const std::vector<FormulaStructureRow>& structure);
    ~FormulaColumns();
    FormulaColumns(FormulaColumns&&) noexcept;
    FormulaColumns& operator=(FormulaColumns&&) noexcept;

    const std::vector<FormulaColumnError>& problems() const { return m_problems; }
    // Amount indexes of the formula columns that are computed, in column order.
    std::vector<int> targets() const;
    bool isEmpty() const { return m_formulas.empty(); }
    // Amount indexes a recompute reads or writes (the computed columns and
    // what their formulas name), ascending.
    const std::vector<int>& fieldsUsed() const { return m_used; }
    // Whether the amount index is a formula column (computed or refused).
    bool isFormulaColumn(int index) const;

    // Recomputes the row's formula columns in column order. A formula that
    // fails on this row (division by zero, overflow, an invalid operation, a
    // result beyond the storable amounts)
    // keeps the column's value and is listed in the result.
    FormulaRecompute recompute(FormulaRow& row) const;

    // The value of one computed formula column on the row, nothing when it
    // fails there; reads only the row (earlier totals as the row holds them).
    std::optional<double> evaluate(int index, const FormulaRow& row) const;

private:
    struct Compiled;
    std::vector<std::unique_ptr<Compiled>> m_formulas; // computed ones, in column order
    std::vector<FormulaColumnError> m_problems;
    std::vector<bool> m_isFormula; // by amount index
    std::vector<int> m_used;
};

// The checks of the structure editor and the server for a whole structure.
std::vector<FormulaColumnError> CheckFormulaColumns(const std::vector<FormulaStructureRow>& structure);

// "有 N 行的公式列无法计算…职员编号 …": the report of rows whose formula
// columns failed, at most 30 numbers listed.
QString FormulaFailureReport(const QStringList& bhOfFailedRows);
