#pragma once
// The formula columns of the workspace: compiled from the structure rows on
// every column rebuild, recomputed on the current row of wq whenever it is
// posted, so the grid, the footers and the row's pending change hold the true
// totals. Failures are gathered per command and reported once, by 编号.
#include "FormulaColumns.h"

#include <QObject>
#include <QStringList>
#include <array>

namespace pay {
class ClientRowSet;
}
class TwqeditForm;

class WorkspaceFormulas : public QObject {
public:
    explicit WorkspaceFormulas(TwqeditForm* window);

    // Reads the formula columns of the structure rows (fname, cname, readonly, expressions).
    void rebuild(const pay::ClientRowSet& stru);
    const FormulaColumns& rules() const { return m_rules; }

    // The row set's before-post step: the current row's formula columns
    // recomputed in its edit buffer. A failure is noted for the report.
    void recomputeCurrent(pay::ClientRowSet& wq);
    // After a post outside a command that reports for itself: the report as
    // soon as the event loop runs again, one for everything posted till then.
    void reportIfAlone();

    // The 编号 of the loaded rows where a formula column cannot be computed
    // (after a server command: the rows whose formula columns kept their values).
    QStringList failingRows(const pay::ClientRowSet& wq) const;

    // While a command that posts many rows runs, failures wait for its end.
    void beginCommand() { ++m_commands; }
    void endCommand(bool report);

private:
    void report();
    const std::array<int, 30>& amountFields(const pay::ClientRowSet& wq);

    TwqeditForm* m_window;
    FormulaColumns m_rules;
    int m_commands = 0;
    bool m_scheduled = false;
    QStringList m_failed; // 编号 of the rows, each once
    std::array<int, 30> m_fields{};
    int m_fieldCount = -1;
    bool m_fieldsCached = false;
};

// Gathers the formula failures of one command and reports them once at its end
// (not when it ends by an error, which is shown instead).
class FormulaReportScope {
public:
    explicit FormulaReportScope(WorkspaceFormulas* formulas);
    ~FormulaReportScope();
    FormulaReportScope(const FormulaReportScope&) = delete;
    FormulaReportScope& operator=(const FormulaReportScope&) = delete;

private:
    WorkspaceFormulas* m_formulas;
    int m_exceptions;
};
