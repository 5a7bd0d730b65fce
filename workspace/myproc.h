#pragma once
// Small functions of the workspace: texts, dates and the Enter key of the
// dialogs. The substitution of a row's field values into a formula is the
// evaluator's neighbour, expr/FieldSubstitution.h (included here for the callers).
#include <QDate>
#include <QString>
#include <functional>
#include <optional>

#include "FieldSubstitution.h" // FormulaField, SubstituteFields, EvaluateFormula, ValidateFormula
#include "myprocDates.h"       // DayOfDate, MonthOfDate, YearOfDate, LastDayOfMonth

class QKeyEvent;
class QWidget;

// The text between the first "[" and the first "]"; without any "[", the text
// before the first "]"; otherwise (no "]", or "]" before "[") empty.
QString BracketName(const QString& text);

// Replaces the first occurrence of old (exact, case-sensitive) by new_ and
// searches again from the start, until none is left: ("aabb", "ab", "") gives
// "". When new_ contains old, which would never end, every occurrence of the
// original text is replaced once, left to right. An empty old changes nothing.
QString ReplaceAll(const QString& text, const QString& old, const QString& new_);
// The same, telling in *endless whether the rewrite would never have ended
// (new_ holding old, or a rewrite going round in circles).
QString ReplaceAll(const QString& text, const QString& old, const QString& new_, bool* endless);

int IfThenInt(bool flag, int a, int b);
QString IfThenStr(bool flag, const QString& a, const QString& b);

// When the key is Enter: swallows it (returns true) and moves the focus to the
// next control of the window in tab order. Any other key: false.
bool EnterToNextControl(QWidget* window, QKeyEvent* key);
