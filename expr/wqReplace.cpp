// The column data replace command of the workspace window (列数据替换) and the
// formula evaluation it is built on.
#include "wqReplace.h"
#include "Texts.h"
#include "Freplace.h"
#include "wqEditFrm.h"
#include "wqFormulas.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "Errors.h"
#include "Money.h"
#include "P10Build.h"
#include "Parser10.h"
#include "RegionalSettings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QObject>
#include <charconv>
#include <cmath>

namespace {

using pay::T;

bool isHidden(const pay::ClientRowSet& rows, int f) { return rows.fieldDefs()[f].hidden; }

// ---- placement of references, for the compile-once plan

bool isValueEnd(QChar c) { return c == u']' || c == u')' || c == u'.' || (c >= u'0' && c <= u'9'); }

bool wordAt(const QString& t, qsizetype i)
{
    const QStringView w = QStringView(t).mid(i, 3);
    return w.compare(u"DIV", Qt::CaseInsensitive) == 0 || w.compare(u"MOD", Qt::CaseInsensitive) == 0;
}

// Whether a reference between `open` and `close` is read as one whole operand,
// whatever number text replaces it: a plain number, or a negative one in
// brackets. Both are operands of the same forms as a variable, also beside "^"
// (a constant exponent picks a step that computes as the general power does)
// and DIV or MOD.
bool standsAlone(const QString& t, qsizetype open, qsizetype close)
{
    const QChar before = open > 0 ? t[open - 1] : QChar();
    const QChar after = close + 1 < t.size() ? t[close + 1] : QChar();
    bool beforeOk = before.isNull() || before == u'(' || before == u',' || before == u'*' || before == u'/' ||
                    before == u'^' || (open >= 3 && wordAt(t, open - 3));
    if (before == u'+' || before == u'-') {
        // Only a binary sign: one that could begin an operand would turn
        // "-" + 5 into the number -5, where "-" + a variable is refused.
        beforeOk = open >= 2 && isValueEnd(t[open - 2]);
    }
    const bool afterOk = after.isNull() || after == u')' || after == u',' || after == u'+' || after == u'-' ||
                         after == u'*' || after == u'/' || after == u'^' || wordAt(t, close + 1);
    return beforeOk && afterOk;
}

// The double that the substituted text of v (general format, 15 significant
// digits) denotes; nothing when that text takes the exponent form.
std::optional<double> substitutedValue(double v)
{
    if (v == 0)
        return 0.0; // "0", also for an empty amount and for -0
    const double a = std::fabs(v);
    if (!(a >= 1e-4 && a < 1e14))
        return std::nullopt;
    // Amounts in cents: a decimal of at most 15 digits whose nearest double is v
    // prints as that decimal and reads back as v. The rounding to a whole
    // number of cents adds and takes away 1.5 * 2^52 (exact below 2^51),
    // which costs a fraction of a call of nearbyint.
    const double t = v * 100.0;
    if (std::fabs(t) < 0x1p51) {
        const double n = (t + 0x1.8p52) - 0x1.8p52;
        if (n / 100.0 == v)
            return v;
    }
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    double back = 0;
    const auto read = std::from_chars(buf, printed.ptr, back);
    if (read.ec != std::errc())
        return std::nullopt;
    return back;
}

// A text field's value that the evaluator reads as one unsigned number (an
// employee number such as 0012); nothing for any other text.
std::optional<double> plainNumberText(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QString t = text;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == u'e')
            t[i] = u'E';
        else if ((c == u'+' || c == u'-') && !(i > 0 && t[i - 1].toUpper() == u'E'))
            return std::nullopt;
        else if (!(c.isDigit() && c.unicode() < 128) && c != u'.' && c != u'E' && c != u'+' && c != u'-')
            return std::nullopt;
    }
    double v = 0;
    if (!p10::ParseNumber(t, &v))
        return std::nullopt;
    return v;
}

} // namespace

// ------------------------------------------------------------------ field lookup

FormulaFieldLookup RowFieldLookup(const pay::ClientRowSet& rows, int row)
{
    return [&rows, row](const QString& name) -> std::optional<FormulaField> {
        const int f = rows.fieldIndex(name);
        if (f < 0 || isHidden(rows, f) || row < 0 || row >= rows.recordCount())
            return std::nullopt;
        const QVariant v = rows.valueAt(row, f);
        switch (rows.fieldDefs()[f].type) {
        case pay::FieldType::Float:
        case pay::FieldType::Integer:
        case pay::FieldType::AutoInc:
            if (v.isNull() || !v.isValid())
                return FormulaField::emptyAmount();
            return FormulaField::amount(v.toDouble());
        case pay::FieldType::DateTime:
            // The regional short-date text, as the data layer shows a date.
            if (v.isNull() || !v.isValid())
                return FormulaField::textValue(QString());
            return FormulaField::dateValue(v.toDateTime().date());
        default:
            return FormulaField::textValue(v.isValid() ? v.toString() : QString());
        }
    };
}

bool IsFormulaField(const pay::ClientRowSet& rows, const QString& name)
{
    const int f = rows.fieldIndex(name);
    return f >= 0 && !isHidden(rows, f);
}

QStringList ReplaceFieldEntries(const pay::ClientRowSet& stru)
{
    QStringList out;
    const int fname = stru.fieldIndex(QStringLiteral("fname"));
    const int cname = stru.fieldIndex(QStringLiteral("cname"));
    if (stru.active() && fname >= 0) {
        for (int r = 0; r < stru.recordCount(); ++r) {
            const QString c = cname < 0 ? QString() : stru.valueAt(r, cname).toString();
            out << QLatin1Char('[') + stru.valueAt(r, fname).toString().trimmed() + QLatin1Char(']') + c;
        }
    }
    out << T(freplacetext::kBhEntry);
    return out;
}

int PreselectedEntry(const QStringList& entries, const QString& field)
{
    int chosen = 0;
    const QString wanted = field.toUpper();
    for (int i = 0; i < entries.size(); ++i)
        if (BracketName(entries[i]).toUpper() == wanted)
            chosen = i;
    return chosen;
}

// ------------------------------------------------------------------ ColumnFormula

ColumnFormula::ColumnFormula(const pay::ClientRowSet& rows, const QString& formula, TParser& textual)
    : m_rows(rows), m_formula(formula), m_textual(textual)
{
    plan();
}

ColumnFormula::~ColumnFormula() = default;

void ColumnFormula::plan()
{
    // The evaluator trims blanks at the ends; references are placed in the trimmed text.
    const QString t = m_formula.trimmed();
    if (t.contains(u'@'))
        return; // the placeholders' character: a formula with it goes the plain way
    QString templ;
    QStringList names; // distinct fields, upper case, in order of first use
    qsizetype from = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u']')
            return; // a "]" outside a reference: left to the plain way
        if (t[i] != u'[')
            continue;
        const qsizetype close = t.indexOf(u']', i + 1);
        const qsizetype nested = t.indexOf(u'[', i + 1);
        if (close < 0 || (nested >= 0 && nested < close) || !standsAlone(t, i, close))
            return;
        const QString name = t.mid(i + 1, close - i - 1);
        const int f = m_rows.fieldIndex(name);
        if (name.isEmpty() || f < 0 || isHidden(m_rows, f))
            return;
        Source source;
        switch (m_rows.fieldDefs()[f].type) {
        case pay::FieldType::Float: source = Source::Amount; break;
        case pay::FieldType::Integer:
        case pay::FieldType::AutoInc: source = Source::Whole; break;
        case pay::FieldType::String: source = Source::Text; break;
        default: return; // a date's text is no operand
        }
        qsizetype k = names.indexOf(m_rows.fieldDefs()[f].name.toUpper());
        if (k < 0) {
            k = names.size();
            names << m_rows.fieldDefs()[f].name.toUpper();
            m_fields.push_back(f);
            m_sources.push_back(source);
        }
        templ += QStringView(t).mid(from, i - from);
        templ += QLatin1Char('@') + QString::number(k);
        from = close + 1;
        i = close;
    }
    templ += QStringView(t).mid(from);

    auto parser = std::make_unique<TParser>();
    m_cells.assign(m_fields.size(), 0.0);
    for (size_t k = 0; k < m_cells.size(); ++k)
        parser->addVariable(QLatin1Char('@') + QString::number(k), &m_cells[k]);
    try {
        parser->setExpression(templ);
    } catch (const EMathParserError&) {
        m_fields.clear();
        m_sources.clear();
        return; // the plain way finds the same fault on every row
    }
    if (parser->parserError() || templ.isEmpty()) {
        m_fields.clear();
        m_sources.clear();
        return;
    }
    m_fast = std::move(parser);
}

std::optional<double> ColumnFormula::evaluate(int row)
{
    if (!m_fast)
        return evaluateTextual(row);
    for (size_t k = 0; k < m_fields.size(); ++k) {
        std::optional<double> v;
        switch (m_sources[k]) {
        case Source::Amount: v = substitutedValue(m_rows.floatAt(row, m_fields[k])); break;
        case Source::Whole: v = substitutedValue(m_rows.valueAt(row, m_fields[k]).toDouble()); break;
        case Source::Text: v = plainNumberText(m_rows.valueAt(row, m_fields[k]).toString()); break;
        }
        if (!v)
            return evaluateTextual(row); // this row's text changes the formula's grammar
        m_cells[k] = *v;
    }
    try {
        return double(m_fast->value());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> ColumnFormula::evaluateTextual(int row)
{
    try {
        bool ok = false;
        const QString t = SubstituteFields(m_formula, RowFieldLookup(m_rows, row), &ok);
        if (!ok)
            return std::nullopt;
        m_textual.setExpression(t);
        if (m_textual.parserError())
            return std::nullopt;
        return double(m_textual.value());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ------------------------------------------------------------------ the window's part

namespace {

// The window's one evaluator, created on first use and freed with the window.
class ParserHolder : public QObject {
public:
    explicit ParserHolder(QObject* parent) : QObject(parent) {}
    TParser parser;
};

TParser& windowParser(TwqeditForm& w)
{
    if (!w.Parser1)
        w.Parser1 = &(new ParserHolder(&w))->parser;
    return *w.Parser1;
}

// The grid follows the row set again however the walk ends.
struct ControlsSuspended {
    explicit ControlsSuspended(pay::ClientRowSet* s) : set(s) { set->disableControls(); }
    ~ControlsSuspended() { set->enableControls(); }
    pay::ClientRowSet* set;
};

struct Condition {
    bool active = false;
    int field = -1;
    ReplaceOperator op = ReplaceOperator::Equal;
    double value = 0;

    // Raises the conversion error for a field text that is no number.
    bool passes(const pay::ClientRowSet& rows, int row) const
    {
        if (!active)
            return true;
        const QVariant v = rows.valueAt(row, field);
        std::optional<double> x;
        if (v.isValid() && !v.isNull()) {
            if (rows.fieldDefs()[field].type == pay::FieldType::String) {
                const QString s = v.toString();
                if (!s.trimmed().isEmpty())
                    x = pay::RegionalSettings::instance().textToFloat(s);
            } else {
                x = v.toDouble();
            }
        }
        // An empty field counts as less than every number.
        switch (op) {
        case ReplaceOperator::Equal: return x && *x == value;
        case ReplaceOperator::AtLeast: return x && *x >= value;
        case ReplaceOperator::AtMost: return !x || *x <= value;
        }
        return false;
    }
};

QString formulaProblemText(const FormulaCheck& check)
{
    switch (check.problem) {
    case FormulaProblem::Empty: return T(freplacetext::kFormulaEmpty);
    case FormulaProblem::UnknownField: return T(freplacetext::kNoSuchField).arg(check.message);
    default: return check.message;
    }
}

} // namespace

double TwqeditForm::EvaluateRowExpression(const QString& formula)
{
    TParser& parser = windowParser(*this);
    if (!wq->active() || wq->isEmpty())
        return EvaluateFormula(parser, formula, [](const QString&) { return std::optional<FormulaField>(); });
    return EvaluateFormula(parser, formula, RowFieldLookup(*wq, wq->recNo()));
}

void TwqeditForm::dxBarButton2Click()
{
    using namespace freplacetext;
    CheckDeptScope();
    const QString noted = currentColumnField();

    TFReplaceForm dialog(app(), this);
    const QStringList entries = ReplaceFieldEntries(*stru);
    dialog.setFieldEntries(entries, PreselectedEntry(entries, noted));
    if (app()->showModal(&dialog) != QDialog::Accepted)
        return;

    const QString target = BracketName(dialog.FlatComboBox1->currentText()).toUpper();
    const int fFname = stru->fieldIndex(QStringLiteral("fname"));
    const int fReadOnly = stru->fieldIndex(QStringLiteral("readonly"));
    for (int r = 0; stru->active() && fFname >= 0 && fReadOnly >= 0 && r < stru->recordCount(); ++r) {
        if (stru->valueAt(r, fFname).toString().trimmed().compare(target, Qt::CaseInsensitive) == 0 &&
            stru->valueAt(r, fReadOnly).toBool()) {
            app()->messageBox(T(kReadOnlyColumn), T(kWarning));
            pay::Abort();
        }
    }
    if (!wq->active() || wq->isEmpty())
        return; // no rows to set

    // A formula that cannot work on any row is refused before a row changes.
    const QString formula = dialog.FlatEdit1->text();
    const FormulaCheck check = ValidateFormula(formula, [this](const QString& n) { return IsFormulaField(*wq, n); });
    if (!check.ok()) {
        app()->messageBox(formulaProblemText(check), T(kFormulaError));
        pay::Abort();
    }
    const int targetField = wq->fieldByName(target).index(); // the data layer's error for no such field
    const bool targetIsText = wq->fieldDefs()[targetField].type == pay::FieldType::String;

    Condition condition;
    const QString conditionText = dialog.FlatEdit3->text();
    if (!conditionText.isEmpty()) {
        condition.active = true;
        condition.value = pay::RegionalSettings::instance().textToFloat(conditionText);
        condition.field = wq->fieldByName(BracketName(dialog.FlatComboBox3->currentText())).index();
        condition.op = dialog.conditionOperator();
    }
    const bool downTo = dialog.range() == ReplaceRange::DownTo;
    const QString stopId = dialog.FlatEdit2->text();
    const int staid = wq->fieldIndex(QStringLiteral("staid"));

    // The rows to change, chosen before any of them changes: a condition that
    // cannot be tested fails before the first write, and a target that orders
    // the rows (bh) cannot make the walk miss a row or meet one twice.
    std::vector<int> chosen;
    int stopRecord = -1;
    for (int r = downTo ? wq->recNo() : 0; r < wq->recordCount(); ++r) {
        if (condition.passes(*wq, r))
            chosen.push_back(wq->recordIdAt(r));
        if (downTo && staid >= 0 && wq->valueAt(r, staid).toString() == stopId) {
            stopRecord = wq->recordIdAt(r);
            break;
        }
    }

    // Every result computed before the first write: each row's formula reads only
    // that row, so the walk below writes what is computed here. An amount the
    // server could not store refuses the whole replace, leaving every row as it was.
    ColumnFormula plan(*wq, formula, windowParser(*this));
    const int bhField = wq->fieldIndex(QStringLiteral("bh"));
    const int nameField = wq->fieldIndex(QStringLiteral("name"));
    std::vector<std::optional<double>> results;
    results.reserve(chosen.size());
    for (const int rec : chosen) {
        const int row = wq->rowOfRecord(rec);
        results.push_back(plan.evaluate(row));
        const std::optional<double>& x = results.back();
        if (x && !targetIsText && !pay::isStorableAmount(*x)) {
            app()->messageBox(T(kRowAmountOutOfRange)
                                  .arg(bhField < 0 ? QString() : wq->valueAt(row, bhField).toString().trimmed(),
                                       nameField < 0 ? QString() : wq->valueAt(row, nameField).toString().trimmed(),
                                       wq->fieldDefs()[targetField].name, pay::amountText(*x)),
                              T(kWarning));
            pay::Abort();
        }
    }

    // Each posted row's totals are recomputed; their failures are told once, after the walk.
    FormulaReportScope formulaReport(wqFormulas);
    QStringList skipped;
    {
        pay::ProgressScope progress(ProgressBar1, 100);
        progress.setPosition(0);
        ControlsSuspended suspended(wq);
        QElapsedTimer sinceRepaint;
        sinceRepaint.start();
        for (size_t k = 0; k < chosen.size(); ++k) {
            const int row = wq->rowOfRecord(chosen[k]);
            wq->setRecNo(row);
            const std::optional<double>& x = results[k];
            if (!x) {
                skipped << (bhField < 0 ? QString() : wq->valueAt(row, bhField).toString());
                continue; // the row keeps its value
            }
            wq->edit(); // the row-change guard
            try {
                if (targetIsText)
                    wq->setValue(targetField, pay::RegionalSettings::instance().floatToText(*x));
                else
                    wq->setValue(targetField, *x);
            } catch (const pay::EDatabaseError&) {
                wq->cancel();
                skipped << (bhField < 0 ? QString() : wq->valueAt(wq->recNo(), bhField).toString());
                continue;
            }
            wq->post();
            if (sinceRepaint.elapsed() >= 50) {
                // The window repaints while the walk holds it, but takes no input.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                sinceRepaint.restart();
            }
        }
        if (stopRecord >= 0)
            wq->setRecNo(wq->rowOfRecord(stopRecord));
        else
            wq->last();
    }
    if (!skipped.isEmpty()) {
        const int count = int(skipped.size());
        constexpr int kListed = 30; // one readable box, also when the formula fails on many rows
        if (count > kListed) {
            skipped = skipped.mid(0, kListed);
            skipped << QStringLiteral("…");
        }
        app()->messageBox(T(kRowsSkipped).arg(count).arg(skipped.join(QStringLiteral(", "))), T(kHint));
    }
}
