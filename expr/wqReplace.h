#pragma once
// The column data replace of the workspace: the formula over the rows of the
// salary row set.
#include "myproc.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QWidget;
class TParser;

namespace pay {
class ClientRowSet;
}

// The fields of visible row `row` of a row set as a formula sees them (hidden
// fields such as the server's key are no fields of the formula).
FormulaFieldLookup RowFieldLookup(const pay::ClientRowSet& rows, int row);
bool IsFormulaField(const pay::ClientRowSet& rows, const QString& name);

// The entries of the target and condition lists: "[" + fname + "]" + cname
// for every structure row in its order, then "[BH]职员编号".
QStringList ReplaceFieldEntries(const pay::ClientRowSet& stru);
// The last entry whose bracketed name equals the field (without regard to
// case); 0 when none does.
int PreselectedEntry(const QStringList& entries, const QString& field);

// One formula evaluated on many rows of a row set.
//
// The plain way substitutes the row's values into the text and compiles it,
// once per row. When every reference stands where its substituted text can
// only be read as one operand (between operators, DIV, MOD, brackets and
// commas, not touching letters, digits or a sign that would become part of a
// number), the text's grammar is the same for every number the substitution
// can produce: a plain number, 0 for an empty amount, or a negative number in
// brackets. The formula is then compiled once with each reference bound to a
// variable cell, and a row only fills the cells with the exact doubles the
// substituted text would have denoted. A row falls back to the plain way when
// an amount's text takes the exponent form or a text field's value is not one
// unsigned number (an employee number such as 0012 is); a date field sends
// the whole formula the plain way.
class ColumnFormula {
public:
    // `textual` is the evaluator of the plain way (the window's Parser1).
    ColumnFormula(const pay::ClientRowSet& rows, const QString& formula, TParser& textual);
    ~ColumnFormula();
    ColumnFormula(const ColumnFormula&) = delete;
    ColumnFormula& operator=(const ColumnFormula&) = delete;

    // The formula's value on visible row `row`; nothing when it fails there.
    std::optional<double> evaluate(int row);
    // Always the plain way: substitute, compile, evaluate.
    std::optional<double> evaluateTextual(int row);
    // Whether the formula was compiled once for all rows.
    bool compiledOnce() const { return m_fast != nullptr; }

private:
    void plan();

    const pay::ClientRowSet& m_rows;
    QString m_formula;
    TParser& m_textual;
    // Its own evaluator: its variable table holds the cells below, which live
    // only as long as this object; Parser1's table must not point at them.
    std::unique_ptr<TParser> m_fast;
    enum class Source : unsigned char { Amount, Whole, Text };
    std::vector<int> m_fields;   // distinct referenced fields
    std::vector<Source> m_sources;
    std::vector<double> m_cells; // one per field, bound as evaluator variables
};
