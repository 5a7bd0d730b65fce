#pragma once
// The report's expression language, as written between [ and ] in a text
// object and as the values of variables:
//   'text' (inner quotes doubled), numbers, + - * / and parentheses,
//   <DataSet."field"> or DataSet."field" or DataSet.field: a field of the current row,
//   <Name> or Name: a variable (its value is itself an expression),
//   Page / Page# and TotalPages / TotalPages#, Line / Line#: the row's number in its band,
//   SUM(expr [, Band]) and COUNT([Band]): over the report's rows, or the page's in a page footer,
//   FormatFloat('format', expr).
#include "Errors.h"

#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

namespace payreport {

class ReportDataSet;

// A template that the engine cannot prepare: a syntax error, an unknown field,
// data set or variable. The message names the culprit.
class ReportError : public pay::Exception {
public:
    using pay::Exception::Exception;
};

struct ExprNode;
using ExprPtr = std::shared_ptr<const ExprNode>;

enum class AggregateKind { Sum, Count };

// Where the compiler looks names up.
struct ExprScope {
    // A data set by user name (case-insensitive) or null.
    std::function<ReportDataSet*(const QString&)> dataSet;
    // Whether a variable of this name exists.
    std::function<bool(const QString&)> hasVariable;
    // Registers an aggregate found in the expression; returns its slot.
    std::function<int(AggregateKind, ExprPtr arg)> addAggregate;
};

// What the evaluator reads while it runs.
struct ExprContext {
    int row = -1;        // current row of the master data set (-1: none)
    int line = 0;        // 1-based row number within the band
    int page = 1;
    int totalPages = 1;
    std::function<QVariant(const QString&)> variable;
    std::function<double(int slot)> aggregate;
};

ExprPtr compileExpr(const QString& text, const ExprScope& scope);
QVariant evalExpr(const ExprNode& node, const ExprContext& context);
inline QVariant evalExpr(const ExprPtr& node, const ExprContext& context) { return evalExpr(*node, context); }
// The data set and field of a bare field reference, for the hot path of sums; false otherwise.
bool exprIsField(const ExprNode& node, ReportDataSet** set, int* field);
bool exprUsesTotalPages(const ExprNode& node);

// A text object's text: literal parts and [expression] parts. A bracket inside
// a quoted string does not close the expression.
struct TextPart {
    QString literal;
    ExprPtr expr; // null for a literal part
    QString source;
};
QVector<TextPart> compileText(const QString& text, const ExprScope& scope);

// A value as text: numbers under the display format (general when empty),
// dates as yyyy-MM-dd, null as empty.
QString valueText(const QVariant& v, const QString& displayFormat);

// 'text' with every inner quote doubled: how a value is written as a string literal.
QString quotedString(const QString& text);

} // namespace payreport
