#include "myproc.h"

#include "Parser10.h"
#include "RegionalSettings.h"

#include <QSet>

QString BracketName(const QString& text)
{
    // Positions are 1-based with 0 for "absent", so that a text without "["
    // yields everything before its first "]".
    const qsizetype p = text.indexOf(u'[') + 1;
    const qsizetype q = text.indexOf(u']') + 1;
    if (p < q)
        return text.mid(p, q - p - 1);
    return QString();
}

QString ReplaceAll(const QString& text, const QString& old, const QString& new_)
{
    if (old.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(old, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(old, from, Qt::CaseSensitive)) {
        out += QStringView(text).mid(from, at - from);
        out += new_;
        from = at + old.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

int IfThenInt(bool flag, int a, int b) { return flag ? a : b; }

QString IfThenStr(bool flag, const QString& a, const QString& b) { return flag ? a : b; }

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
    QString t = formula;
    QSet<QString> done; // references as written; each is replaced once
    for (;;) {
        const qsizetype p = t.indexOf(u'[') + 1;
        const qsizetype q = t.indexOf(u']') + 1;
        if (!(q > p))
            return t;
        const QString name = BracketName(t);
        *failedName = name;
        if (done.contains(name)) {
            *failure = SubstituteFailure::Recurring;
            return t;
        }
        const std::optional<FormulaField> f = fieldText(name);
        if (!f) {
            *failure = SubstituteFailure::UnknownField;
            return t;
        }
        QString next = ReplaceAll(t, QLatin1Char('[') + name + QLatin1Char(']'), fieldAsFormulaText(*f));
        if (next == t) {
            *failure = SubstituteFailure::NoProgress;
            return t;
        }
        done.insert(name);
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
