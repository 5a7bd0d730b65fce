#pragma once
// The substitution of a row's field values into a column formula such as
// [F01]*0.1+[F02], and the formula's value on that row through the evaluator.
#include <QDate>
#include <QString>
#include <functional>
#include <optional>

class TParser;

// One field of the current row as a formula sees it.
struct FormulaField {
    bool numeric = false; // an amount (or any number) field; otherwise text
    bool null = false;    // the field holds no value
    double number = 0;
    QString text;

    static FormulaField amount(double v) { return FormulaField{true, false, v, {}}; }
    static FormulaField emptyAmount() { return FormulaField{true, true, 0, {}}; }
    static FormulaField textValue(const QString& t) { return FormulaField{false, false, 0, t}; }
    static FormulaField dateValue(const QDate& d);
};

// The current row's field of that name (looked up without regard to case), or
// nothing when the row has no such field. For a row set, e.g.:
//   [&](const QString& n) -> std::optional<FormulaField> {
//       pay::Field f = wq->fieldByName(n);  ... numeric / isNull / asFloat / asString
//   }
using FormulaFieldLookup = std::function<std::optional<FormulaField>(const QString& name)>;

// Replaces each bracketed reference by the field's value: a number as
// general-format text with "." (negative ones in brackets, so that
// [F01]-[F02] stays a difference), an empty amount as 0, a text field as its
// text; a date as the regional short-date text. A value holding a reference
// is substituted in turn ([name] holding "[F01]"). The loop stops with *ok
// false on a reference that names no field and on a substitution that would
// never end: a value holding its own reference, a step that leaves the text
// as it was (F01]*2), values referring to each other in a circle.
QString SubstituteFields(const QString& formula, const FormulaFieldLookup& fieldText, bool* ok);

// The value of the formula on the current row; 0 on any failure (unknown
// field, compile error, arithmetic error), which is never reported.
double EvaluateFormula(TParser& parser, const QString& formula, const FormulaFieldLookup& fieldText);

// Why a formula cannot work on any row.
enum class FormulaProblem { None, Empty, Blanks, UnknownField, Syntax };

struct FormulaCheck {
    FormulaProblem problem = FormulaProblem::None;
    QString message; // the evaluator's message, or the unknown field's name in brackets
    bool ok() const { return problem == FormulaProblem::None; }
};

// Checks a formula before any row is changed: empty, a blank inside, a
// bracketed name that is no field, or a text the evaluator refuses. Compiles
// once with every field given the value 1; failures that depend on the row's
// values (a division by zero, a text field's contents) are not found here.
FormulaCheck ValidateFormula(const QString& formula, const std::function<bool(const QString& name)>& isField);
