#include "FieldSubstitution.h"
#include "myproc.h" // BracketName, ReplaceAll

#include "Parser10.h"
#include "RegionalSettings.h"

#include <QSet>

FormulaField FormulaField::dateValue(const QDate& d)
{
    if (!d.isValid())
        return textValue(QString());
    return textValue(pay::RegionalSettings::instance().dateToText(d));
}

namespace {

enum class SubstituteFailure { None, UnknownField, NoProgress, Recurring };

QString fieldAsFormulaText(const FormulaField& f)
{
    if (!f.numeric)
        return f.null ? QString() : f.text;
    if (f.null)
        return QStringLiteral("0"); // an empty amount counts as 0, not as nothing
    QString s = pay::RegionalSettings::floatToTextC(f.number);
    // The evaluator reads only "."; guard against a C library formatting with
    // the process locale's decimal comma.
    s.replace(u',', u'.');
    if (f.number < 0)
        s = QLatin1Char('(') + s + QLatin1Char(')');
    return s;
}

QString substitute(const QString& formula, const FormulaFieldLookup& fieldText, SubstituteFailure* failure,
                   QString* failedName)
{
    *failure = SubstituteFailure::None;
    // A value may itself hold a reference, which the next step replaces in
    // turn. Only a substitution that would go on for ever stops: a value
    // holding the very reference it replaces, a step that changes nothing
    // (F01]*2), a text met before (values referring to each other in a
    // circle), or a text growing beyond what BracketName's 16-bit positions serve.
    constexpr qsizetype kLongest = 65535;
    QString t = formula;
    QSet<QString> seen{t};
    for (;;) {
        const qsizetype p = t.indexOf(u'[') + 1;
        const qsizetype q = t.indexOf(u']') + 1;
        if (!(q > p))
            return t;
        const QString name = BracketName(t);
        *failedName = name;
        const std::optional<FormulaField> f = fieldText(name);
        if (!f) {
            *failure = SubstituteFailure::UnknownField;
            return t;
        }
        bool endless = false;
        QString next = ReplaceAll(t, QLatin1Char('[') + name + QLatin1Char(']'), fieldAsFormulaText(*f), &endless);
        if (endless || next == t) {
            *failure = SubstituteFailure::NoProgress;
            return t;
        }
        if (next.size() > kLongest || seen.contains(next)) {
            *failure = SubstituteFailure::Recurring;
            return t;
        }
        seen.insert(next);
        t = std::move(next);
    }
}

} // namespace

QString SubstituteFields(const QString& formula, const FormulaFieldLookup& fieldText, bool* ok)
{
    SubstituteFailure failure;
    QString name;
    QString t = substitute(formula, fieldText, &failure, &name);
    if (ok)
        *ok = failure == SubstituteFailure::None;
    return t;
}

double EvaluateFormula(TParser& parser, const QString& formula, const FormulaFieldLookup& fieldText)
{
    try {
        bool ok = false;
        const QString t = SubstituteFields(formula, fieldText, &ok);
        if (!ok)
            return 0;
        parser.setExpression(t);
        if (parser.parserError())
            return 0;
        return double(parser.value());
    } catch (const std::exception&) {
        return 0;
    }
}

FormulaCheck ValidateFormula(const QString& formula, const std::function<bool(const QString& name)>& isField)
{
    FormulaCheck check;
    if (formula.trimmed().isEmpty()) {
        check.problem = FormulaProblem::Empty;
        return check;
    }
    SubstituteFailure failure;
    QString name;
    const QString t = substitute(
        formula,
        [&isField](const QString& n) -> std::optional<FormulaField> {
            if (!isField(n))
                return std::nullopt;
            return FormulaField::amount(1);
        },
        &failure, &name);
    // A reference left in place (F01]*2) is for the evaluator to refuse.
    if (failure == SubstituteFailure::UnknownField) {
        check.problem = FormulaProblem::UnknownField;
        check.message = QLatin1Char('[') + name + QLatin1Char(']');
        return check;
    }
    TParser parser;
    try {
        parser.setExpression(t);
    } catch (const EExpressionHasBlanks& e) {
        check.problem = FormulaProblem::Blanks;
        check.message = e.message();
    } catch (const EMathParserError& e) {
        check.problem = FormulaProblem::Syntax;
        check.message = e.message();
    }
    return check;
}
