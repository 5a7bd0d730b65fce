#include "FormulaColumns.h"
#include "Texts.h"

#include "Money.h"
#include "Parser10.h"

#include <QHash>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace {

// ---- placement of references
//
// A formula is compiled once with each reference bound to a variable cell. That
// gives the same value as substituting the row's numbers into the text (the
// column replace's way) only where a substituted number can be read as one
// whole operand: between operators, brackets and commas, not touching letters,
// digits or a sign that would become part of the number, not beside "^" whose
// constant exponents compile to other steps.

bool isValueEnd(QChar c) { return c == u']' || c == u')' || c == u'.' || (c >= u'0' && c <= u'9'); }

bool standsAlone(const QString& t, qsizetype open, qsizetype close)
{
    const QChar before = open > 0 ? t[open - 1] : QChar();
    const QChar after = close + 1 < t.size() ? t[close + 1] : QChar();
    bool beforeOk = before.isNull() || before == u'(' || before == u',' || before == u'*' || before == u'/';
    if (before == u'+' || before == u'-') {
        // Only a binary sign: one that could begin an operand would read
        // "-" + 5 as the number -5, where "-" + a variable is another term.
        beforeOk = open >= 2 && isValueEnd(t[open - 2]);
    }
    // A base before "^" is one operand either way; an exponent is not (a
    // constant one compiles to a square or cube step).
    const bool afterOk = after.isNull() || after == u')' || after == u',' || after == u'+' || after == u'-' ||
                         after == u'*' || after == u'/' || after == u'^';
    return beforeOk && afterOk;
}

// The double that the substituted text of an amount (general format, 15
// significant digits) denotes; an empty amount counts as 0.
double operandValue(std::optional<double> v)
{
    if (!v || *v == 0)
        return 0.0;
    const double x = *v;
    // Amounts in cents print as that decimal and read back as themselves.
    const double n = std::nearbyint(x * 100.0);
    if (std::fabs(n) < 1e15 && n / 100.0 == x)
        return x;
    if (!std::isfinite(x))
        return x;
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
    double back = x;
    std::from_chars(buf, printed.ptr, back);
    return back;
}

using pay::T;

} // namespace

int FormulaAmountIndex(const QString& fname)
{
    const QString s = fname.trimmed();
    if (s.size() != 3 || (s[0] != u'F' && s[0] != u'f') || !s[1].isDigit() || !s[2].isDigit())
        return -1;
    const int n = (s[1].unicode() - '0') * 10 + (s[2].unicode() - '0');
    return n >= 1 && n <= 30 ? n - 1 : -1;
}

QString FormulaColumnError::message() const
{
    QString what;
    switch (problem) {
    case FormulaColumnProblem::None: break;
    case FormulaColumnProblem::NotCompiled:
        what = T("计算公式不能编译：%1").arg(QString(detail).replace(u'\r', u' '));
        break;
    case FormulaColumnProblem::UnknownField: what = T("计算公式中的%1不是工资结构中的列").arg(detail); break;
    case FormulaColumnProblem::ForwardReference:
        what = T("计算公式引用了其后的公式列%1（公式列按列号顺序计算，只能引用前面的列）").arg(detail);
        break;
    case FormulaColumnProblem::Cycle: what = T("计算公式循环引用公式列%1").arg(detail); break;
    }
    return T("列号“%1”（列名“%2”）：%3").arg(fname, cname, what);
}

// ---- one compiled formula

struct FormulaColumns::Compiled {
    int target = -1;
    std::vector<int> fields;            // referenced amount indexes, distinct
    mutable std::vector<double> cells;  // one per field, bound as evaluator variables
    std::unique_ptr<TParser> parser;

    std::optional<double> run(const FormulaRow& row) const
    {
        for (size_t k = 0; k < fields.size(); ++k)
            cells[k] = operandValue(row.amount(fields[k]));
        try {
            const double v = double(parser->value());
            // Beyond what an amount column holds is an overflow too.
            if (!pay::isStorableAmount(v))
                return std::nullopt;
            return v;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

namespace {

// A formula column as read, before it is judged.
struct Parsed {
    int target = -1;
    const FormulaStructureRow* row = nullptr;
    QString templ;             // references replaced by @k
    std::vector<int> fields;   // amount index of each @k
    FormulaColumnProblem problem = FormulaColumnProblem::None;
    QString detail;
    QString misplaced; // a reference that is not a whole operand, told once the text compiles
};

Parsed parse(const FormulaStructureRow& r, int target, const QHash<QString, int>& structureFields)
{
    Parsed p;
    p.target = target;
    p.row = &r;
    const QString t = r.expressions.trimmed(); // the evaluator trims the ends too
    auto refuse = [&p](FormulaColumnProblem pr, const QString& d) {
        p.problem = pr;
        p.detail = d;
        return p;
    };
    if (t.contains(u'@'))
        return refuse(FormulaColumnProblem::NotCompiled, QStringLiteral("@"));
    qsizetype from = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u']')
            return refuse(FormulaColumnProblem::NotCompiled, T("多余的“]”"));
        if (t[i] != u'[')
            continue;
        const qsizetype close = t.indexOf(u']', i + 1);
        const qsizetype nested = t.indexOf(u'[', i + 1);
        if (close < 0 || (nested >= 0 && nested < close))
            return refuse(FormulaColumnProblem::NotCompiled, T("“[”没有对应的“]”"));
        const QString name = t.mid(i + 1, close - i - 1);
        const auto f = structureFields.constFind(name.trimmed().toUpper());
        if (f == structureFields.constEnd())
            return refuse(FormulaColumnProblem::UnknownField, QLatin1Char('[') + name + QLatin1Char(']'));
        if (!standsAlone(t, i, close) && p.misplaced.isEmpty())
            p.misplaced = T("[%1]必须是单独的运算数（前后只能是运算符、括号或逗号）").arg(name);
        auto k = std::find(p.fields.begin(), p.fields.end(), f.value());
        if (k == p.fields.end()) {
            p.fields.push_back(f.value());
            k = p.fields.end() - 1;
        }
        p.templ += QStringView(t).mid(from, i - from);
        p.templ += QLatin1Char('@') + QString::number(k - p.fields.begin());
        from = close + 1;
        i = close;
    }
    p.templ += QStringView(t).mid(from);
    return p;
}

QString columnName(int index) { return QStringLiteral("F%1").arg(index + 1, 2, 10, QLatin1Char('0')); }

} // namespace

FormulaColumns::FormulaColumns() : m_isFormula(30, false) {}

FormulaColumns::~FormulaColumns() = default;
FormulaColumns::FormulaColumns(FormulaColumns&&) noexcept = default;
FormulaColumns& FormulaColumns::operator=(FormulaColumns&&) noexcept = default;

FormulaColumns::FormulaColumns(const std::vector<FormulaStructureRow>& structure) : m_isFormula(30, false)
{
    QHash<QString, int> fields; // the structure's amount columns
    std::vector<const FormulaStructureRow*> byIndex(30, nullptr);
    for (const FormulaStructureRow& r : structure) {
        const int i = FormulaAmountIndex(r.fname);
        if (i < 0 || fields.contains(columnName(i)))
            continue; // the first row of a column describes it
        fields.insert(columnName(i), i);
        byIndex[size_t(i)] = &r;
    }
    std::vector<Parsed> parsed;
    std::vector<int> parsedOf(30, -1);
    for (int i = 0; i < 30; ++i) {
        const FormulaStructureRow* r = byIndex[size_t(i)];
        if (!r || !r->isFormulaColumn())
            continue;
        m_isFormula[size_t(i)] = true;
        parsedOf[size_t(i)] = int(parsed.size());
        parsed.push_back(parse(*r, i, fields));
    }
    // Whether formula column `from` leads (through references among formula
    // columns) to `to`.
    auto reaches = [&](int from, int to) {
        std::vector<bool> seen(30, false);
        std::function<bool(int)> walk = [&](int c) {
            if (c == to)
                return true;
            if (seen[size_t(c)] || parsedOf[size_t(c)] < 0)
                return false;
            seen[size_t(c)] = true;
            for (int f : parsed[size_t(parsedOf[size_t(c)])].fields)
                if (m_isFormula[size_t(f)] && walk(f))
                    return true;
            return false;
        };
        return walk(from);
    };
    for (Parsed& p : parsed) {
        if (p.problem == FormulaColumnProblem::None) {
            for (int f : p.fields) {
                if (!m_isFormula[size_t(f)] || f < p.target)
                    continue;
                const QString named = columnName(f) + T("（%1）").arg(byIndex[size_t(f)]->cname);
                p.problem = f == p.target || reaches(f, p.target) ? FormulaColumnProblem::Cycle
                                                                    : FormulaColumnProblem::ForwardReference;
                p.detail = named;
                break;
            }
        }
        std::unique_ptr<Compiled> c;
        if (p.problem == FormulaColumnProblem::None) {
            c = std::make_unique<Compiled>();
            c->target = p.target;
            c->fields = p.fields;
            c->cells.assign(p.fields.size(), 0.0);
            c->parser = std::make_unique<TParser>();
            for (size_t k = 0; k < c->cells.size(); ++k)
                c->parser->addVariable(QLatin1Char('@') + QString::number(k), &c->cells[k]);
            try {
                c->parser->setExpression(p.templ);
                if (c->parser->parserError() || c->parser->steps().empty()) {
                    p.problem = FormulaColumnProblem::NotCompiled;
                    p.detail = p.row->expressions.trimmed();
                } else if (!p.misplaced.isEmpty()) {
                    // It compiles with variables but would read otherwise with numbers in it.
                    p.problem = FormulaColumnProblem::NotCompiled;
                    p.detail = p.misplaced;
                }
            } catch (const EMathParserError& e) {
                p.problem = FormulaColumnProblem::NotCompiled;
                // The evaluator's message, with the references as the user wrote them.
                QString m = e.message();
                for (size_t k = p.fields.size(); k-- > 0;)
                    m.replace(QLatin1Char('@') + QString::number(k), QLatin1Char('[') + columnName(p.fields[k]) + QLatin1Char(']'));
                p.detail = m;
            }
        }
        if (p.problem != FormulaColumnProblem::None) {
            m_problems.push_back({columnName(p.target), p.row->cname, p.problem, p.detail});
            continue;
        }
        m_formulas.push_back(std::move(c));
    }
    std::vector<bool> used(30, false);
    for (const auto& c : m_formulas) {
        used[size_t(c->target)] = true;
        for (int f : c->fields)
            used[size_t(f)] = true;
    }
    for (int i = 0; i < 30; ++i)
        if (used[size_t(i)])
            m_used.push_back(i);
}

std::vector<int> FormulaColumns::targets() const
{
    std::vector<int> out;
    for (const auto& c : m_formulas)
        out.push_back(c->target);
    return out;
}

bool FormulaColumns::isFormulaColumn(int index) const
{
    return index >= 0 && index < int(m_isFormula.size()) && m_isFormula[size_t(index)];
}

FormulaRecompute FormulaColumns::recompute(FormulaRow& row) const
{
    FormulaRecompute result;
    for (const auto& c : m_formulas) {
        const std::optional<double> v = c->run(row);
        if (!v) {
            result.failed.push_back(c->target);
            continue;
        }
        const std::optional<double> now = row.amount(c->target);
        if (!now || *now != *v || std::signbit(*now) != std::signbit(*v)) {
            row.setAmount(c->target, *v);
            ++result.changed;
        }
    }
    return result;
}

std::optional<double> FormulaColumns::evaluate(int index, const FormulaRow& row) const
{
    for (const auto& c : m_formulas)
        if (c->target == index)
            return c->run(row);
    return std::nullopt;
}

std::vector<FormulaColumnError> CheckFormulaColumns(const std::vector<FormulaStructureRow>& structure)
{
    return FormulaColumns(structure).problems();
}

QString FormulaFailureReport(const QStringList& bhOfFailedRows)
{
    QStringList listed = bhOfFailedRows;
    constexpr int kListed = 30; // one readable box, also when a formula fails on many rows
    if (listed.size() > kListed) {
        listed = listed.mid(0, kListed);
        listed << QStringLiteral("…");
    }
    return T("有 %1 行的公式列无法计算（除数为零、溢出或无效运算），这些行的公式列保留原值:\n职员编号 %2")
        .arg(bhOfFailedRows.size())
        .arg(listed.join(QStringLiteral(", ")));
}
