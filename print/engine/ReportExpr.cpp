/*
 * Compiles the expressions written inside a report's texts into trees and evaluates those trees
 * for a given row and page. compileText cuts a text at its square brackets, and compileExpr parses
 * each bracketed source in one recursive-descent pass, resolving names through the ExprScope as it
 * meets them. Data set pointers, field indexes and aggregate slots are thus fixed at compile time,
 * so a data set must outlive the trees that refer to it. evalExpr later walks a tree with the
 * values an ExprContext supplies, and valueText turns results into text. Bad syntax, unknown names
 * and division by zero are raised as ReportError.
 */
#include "ReportExpr.h"
#include "Texts.h"

#include "NumberFormat.h"
#include "ReportDataSet.h"

#include <QDateTime>
#include <cmath>

namespace payreport {

// Neg and a summing Aggregate use child a alone, the binary operators and FormatFloat use a and b,
// and the rest are leaves, as is a count.
enum class Op { Number, String, Field, Variable, Page, TotalPages, Line, Aggregate, Neg, Add, Sub, Mul, Div, FormatFloat };

struct ExprNode {
    Op op = Op::Number;
    double number = 0;
    // Field nodes also keep their set.field spelling here and aggregates their lower-case function
    // name, but evaluation reads it for strings and variables only.
    QString text;                // string literal, variable name
    ReportDataSet* set = nullptr; // field
    int field = -1;
    int slot = -1;               // aggregate
    int depth = 1;               // of the tree below: evaluation recurses this deep
    ExprPtr a, b;
};

namespace {

using pay::T;

// Each precedence level is a method: expression handles + and -, term handles * and /, factor the
// operands and signs. In 2+3*4 the second term takes 3*4 whole, giving 14. The text and scope are
// held by reference and must outlive the parser.
class Parser {
public:
    Parser(const QString& text, const ExprScope& scope) : m_s(text), m_scope(scope) {}

    ExprPtr parse()
    {
        ExprPtr e = expression();
        skip();
        // Without this check "1 2" would compile as 1 and silently drop the rest.
        if (m_i < m_s.size())
            fail(T("表达式中有多余的内容"));
        return e;
    }

private:
    [[noreturn]] void fail(const QString& what) const
    {
        throw ReportError(T("报表表达式错误: %1 (%2)").arg(what, m_s));
    }
    void skip()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
    }
    bool eat(QChar c)
    {
        skip();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    static std::shared_ptr<ExprNode> node(Op op) { auto n = std::make_shared<ExprNode>(); n->op = op; return n; }
    ExprPtr binary(Op op, ExprPtr a, ExprPtr b)
    {
        auto n = node(op);
        // A row of operators grows the tree to the left without nesting factor calls, so m_depth
        // doesn't bound it. 1+2+3 has depth 3: the leaves are 1, the first sum 2, the second 3.
        n->depth = std::max(a->depth, b->depth) + 1;
        if (n->depth > kMaxTreeDepth)
            fail(T("表达式过长"));
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }

    ExprPtr expression()
    {
        // Folding into e as the loop runs makes operators group from the left: 10-4-3 is (10-4)-3
        // = 3.
        ExprPtr e = term();
        for (;;) {
            if (eat(QLatin1Char('+'))) e = binary(Op::Add, e, term());
            else if (eat(QLatin1Char('-'))) e = binary(Op::Sub, e, term());
            else return e;
        }
    }
    ExprPtr term()
    {
        ExprPtr e = factor();
        for (;;) {
            if (eat(QLatin1Char('*'))) e = binary(Op::Mul, e, factor());
            else if (eat(QLatin1Char('/'))) e = binary(Op::Div, e, factor());
            else return e;
        }
    }
    ExprPtr factor()
    {
        // Nesting is bounded so that no template can exhaust the stack.
        struct Depth {
            int& d;
            explicit Depth(int& depth) : d(depth) { ++d; }
            // Runs on every way out, including the exception from fail, so the count always
            // matches the factor calls still active. At the 1 in ((1)) it is 3.
            ~Depth() { --d; }
        } depth(m_depth);
        if (m_depth > kMaxDepth)
            fail(T("表达式嵌套过深"));
        skip();
        if (m_i >= m_s.size())
            fail(T("表达式不完整"));
        const QChar c = m_s[m_i];
        // The sign takes one factor, so it binds tighter than * and -2*3 is (-2)*3.
        if (c == u'-') { ++m_i; auto n = node(Op::Neg); n->a = factor(); n->depth = n->a->depth + 1; return n; }
        if (c == u'+') { ++m_i; return factor(); }
        if (c == u'(') {
            ++m_i;
            ExprPtr e = expression();
            if (!eat(QLatin1Char(')')))
                fail(T("缺少右括号"));
            return e;
        }
        if (c == u'\'') return stringLiteral();
        if (c.isDigit() || c == u'.') return numberLiteral();
        if (c == u'<') {
            ++m_i;
            ExprPtr e = reference();
            if (!eat(QLatin1Char('>')))
                fail(T("缺少 >"));
            return e;
        }
        if (c.isLetter() || c == u'_') return reference();
        fail(T("无法识别的字符 %1").arg(c));
    }
    ExprPtr stringLiteral()
    {
        ++m_i; // opening quote
        QString out;
        for (;;) {
            if (m_i >= m_s.size())
                fail(T("字符串缺少结束的引号"));
            const QChar c = m_s[m_i++];
            if (c == u'\'') {
                // A doubled quote stands for one quote inside the literal: 'it''s' yields it's.
                if (m_i < m_s.size() && m_s[m_i] == u'\'') { out += c; ++m_i; continue; }
                break;
            }
            out += c;
        }
        auto n = node(Op::String);
        n->text = out;
        return n;
    }
    ExprPtr numberLiteral()
    {
        const int start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isDigit() || m_s[m_i] == u'.'))
            ++m_i;
        bool ok = false;
        const double v = m_s.mid(start, m_i - start).toDouble(&ok);
        if (!ok)
            fail(T("数字格式错误"));
        auto n = node(Op::Number);
        n->number = v;
        return n;
    }
    QString identifier()
    {
        skip();
        const int start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isLetterOrNumber() || m_s[m_i] == u'_'))
            ++m_i;
        // One trailing # belongs to the name, so that Page# and Line# are read whole.
        if (m_i < m_s.size() && m_s[m_i] == u'#')
            ++m_i;
        if (start == m_i)
            fail(T("缺少名称"));
        return m_s.mid(start, m_i - start);
    }
    // Double quotes allow field names with spaces or punctuation. The name runs to the next double
    // quote, with no escape for one inside it.
    QString fieldName()
    {
        skip();
        if (m_i < m_s.size() && m_s[m_i] == u'"') {
            const int end = m_s.indexOf(QLatin1Char('"'), m_i + 1);
            if (end < 0)
                fail(T("字段名缺少结束的双引号"));
            const QString name = m_s.mid(m_i + 1, end - m_i - 1);
            m_i = end + 1;
            return name;
        }
        return identifier();
    }
    // The order of the tests decides what a name means: a dot makes it a field, then come the
    // functions, then the scope's variables, and last the page and line names. A variable called
    // Page therefore hides the built-in one, but one called Sum can't be reached. Functions and
    // built-ins ignore case; set, field and variable names go to their lookups as written.
    ExprPtr reference()
    {
        const QString name = identifier();
        const QString key = name.toLower();
        skip();
        if (m_i < m_s.size() && m_s[m_i] == u'.') {
            ++m_i;
            const QString field = fieldName();
            ReportDataSet* set = m_scope.dataSet ? m_scope.dataSet(name) : nullptr;
            if (!set)
                fail(T("未知的数据集 %1").arg(name));
            const int index = set->fieldIndex(field);
            if (index < 0)
                fail(T("未知的字段 %1.\"%2\"").arg(name, field));
            auto n = node(Op::Field);
            n->set = set;
            n->field = index;
            n->text = name + QLatin1Char('.') + field;
            return n;
        }
        if (key == u"sum" || key == u"count") {
            if (!eat(QLatin1Char('(')))
                fail(T("%1 后缺少左括号").arg(name));
            ExprPtr arg;
            if (key == u"sum") {
                arg = expression();
                if (eat(QLatin1Char(',')))
                    identifier(); // the band it counts over: the master data in any case
            } else {
                // The band name is optional for a count and is discarded, so Count() and
                // Count(Band1) compile alike.
                skip();
                if (m_i < m_s.size() && m_s[m_i] != u')')
                    identifier();
            }
            if (!eat(QLatin1Char(')')))
                fail(T("缺少右括号"));
            auto n = node(Op::Aggregate);
            n->a = arg;
            n->depth = arg ? arg->depth + 1 : 1;
            n->text = key;
            // The scope hands out the slot under which evaluation later asks for the total; the
            // argument tree is not evaluated through this node. An inner aggregate registers
            // before the outer one, since the argument is already parsed. Without a callback the
            // slot is -1 and the value is 0.
            n->slot = m_scope.addAggregate ? m_scope.addAggregate(key == u"sum" ? AggregateKind::Sum : AggregateKind::Count, arg) : -1;
            return n;
        }
        if (key == u"formatfloat") {
            if (!eat(QLatin1Char('(')))
                fail(T("FormatFloat 后缺少左括号"));
            ExprPtr fmt = expression();
            if (!eat(QLatin1Char(',')))
                fail(T("FormatFloat 需要两个参数"));
            ExprPtr v = expression();
            if (!eat(QLatin1Char(')')))
                fail(T("缺少右括号"));
            return binary(Op::FormatFloat, fmt, v);
        }
        if (m_scope.hasVariable && m_scope.hasVariable(name)) {
            auto n = node(Op::Variable);
            n->text = name;
            return n;
        }
        if (key == u"page" || key == u"page#") return node(Op::Page);
        if (key == u"totalpages" || key == u"totalpages#") return node(Op::TotalPages);
        if (key == u"line" || key == u"line#") return node(Op::Line);
        fail(T("未知的变量或字段 %1").arg(name));
    }

    static constexpr int kMaxDepth = 200;      // parentheses and signs
    static constexpr int kMaxTreeDepth = 2000; // operators in a row
    const QString& m_s;
    const ExprScope& m_scope;
    int m_i = 0;
    int m_depth = 0;
};

// Numeric reading of an operand: empty values and text that isn't a number count as 0, and ' 12 '
// counts as 12.
double num(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return 0;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0;
    }
    return v.toDouble();
}

bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

} // namespace

ExprPtr compileExpr(const QString& text, const ExprScope& scope) { return Parser(text, scope).parse(); }

QVariant evalExpr(const ExprNode& n, const ExprContext& c)
{
    switch (n.op) {
    case Op::Number: return n.number;
    case Op::String: return n.text;
    // The row is checked before the set is asked, so outside the data a field is an empty value,
    // which is 0 in arithmetic and no text when printed.
    case Op::Field: return c.row >= 0 && c.row < n.set->recordCount() ? n.set->value(c.row, n.field) : QVariant();
    case Op::Variable: return c.variable ? c.variable(n.text) : QVariant();
    case Op::Page: return c.page;
    case Op::TotalPages: return c.totalPages;
    case Op::Line: return c.line;
    case Op::Aggregate: return c.aggregate && n.slot >= 0 ? c.aggregate(n.slot) : 0.0;
    case Op::Neg: return -num(evalExpr(*n.a, c));
    case Op::Add: {
        const QVariant a = evalExpr(*n.a, c), b = evalExpr(*n.b, c);
        // One text operand turns + into joining: '1' + 2 gives 12, whereas '3' * 2 gives 6. An
        // empty value is not text, so adding it to 5 leaves 5.
        if (isText(a) || isText(b))
            return valueText(a, QString()) + valueText(b, QString());
        return num(a) + num(b);
    }
    case Op::Sub: return num(evalExpr(*n.a, c)) - num(evalExpr(*n.b, c));
    case Op::Mul: return num(evalExpr(*n.a, c)) * num(evalExpr(*n.b, c));
    case Op::Div: {
        // The divisor is evaluated first, and one that is empty or not numeric becomes 0 and
        // raises the error too.
        const double d = num(evalExpr(*n.b, c));
        if (d == 0)
            throw ReportError(T("报表表达式错误: 除数为零"));
        return num(evalExpr(*n.a, c)) / d;
    }
    // The format is child a and the number child b, the reverse of formatFloat's parameters.
    case Op::FormatFloat: return pay::formatFloat(num(evalExpr(*n.b, c)), evalExpr(*n.a, c).toString());
    }
    return {};
}

// True for a bare field only, also in parentheses, as those leave no node; a field within a
// calculation is not. The outputs are written only when it returns true.
bool exprIsField(const ExprNode& node, ReportDataSet** set, int* field)
{
    if (node.op != Op::Field)
        return false;
    *set = node.set;
    *field = node.field;
    return true;
}

// Looks into aggregate arguments as well. A variable counts as not using the total, whatever its
// value is derived from.
bool exprUsesTotalPages(const ExprNode& n)
{
    if (n.op == Op::TotalPages)
        return true;
    return (n.a && exprUsesTotalPages(*n.a)) || (n.b && exprUsesTotalPages(*n.b));
}

// Parts keep the order of the text: "Page [Page] of [TotalPages]" gives a literal, an expression,
// a literal and an expression. Literal parts carry a null expression, and an empty text gives no
// parts.
QVector<TextPart> compileText(const QString& text, const ExprScope& scope)
{
    QVector<TextPart> parts;
    QString literal;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'[') {
            literal += c;
            ++i;
            continue;
        }
        // Find the closing bracket outside quoted strings.
        int j = i + 1;
        // Tracks string literals so that the bracket inside ['a]b'] doesn't end the expression.
        bool quoted = false;
        for (; j < text.size(); ++j) {
            if (text[j] == u'\'')
                quoted = !quoted; // a doubled quote toggles twice
            else if (text[j] == u']' && !quoted)
                break;
        }
        if (j >= text.size())
            throw ReportError(T("报表表达式错误: 缺少 ] (%1)").arg(text));
        if (!literal.isEmpty())
            parts.push_back({literal, nullptr, literal});
        literal.clear();
        const QString source = text.mid(i + 1, j - i - 1);
        parts.push_back({QString(), compileExpr(source, scope), source});
        i = j + 1;
    }
    if (!literal.isEmpty())
        parts.push_back({literal, nullptr, literal});
    return parts;
}

// The display format applies to numbers only; dates print without their time, and an empty value
// gives an empty string.
QString valueText(const QVariant& v, const QString& displayFormat)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const double d = v.toDouble();
        if (!displayFormat.isEmpty())
            return pay::formatFloat(d, displayFormat);
        // Whole numbers print without exponent or decimals, 3.0 as 3. The finite and size tests
        // come before the cast because qint64 can't hold infinity or huge values; those take the
        // 15-digit form below.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return v.toString();
    }
}

// The inverse of stringLiteral: it's becomes 'it''s', which parses back to the same text.
QString quotedString(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace payreport
