// The evaluator's former compiler, kept as the reference the differential test
// compares the compiler with: a memoised recursive search over substrings,
// written straight from the grammar's rules. Its recursion follows the
// nesting of the text, so it serves short texts only.
#include "ReferenceCompile.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numbers>
#include <string>
#include <unordered_map>

namespace p10ref {

using namespace p10;

namespace {

constexpr int kMaxLevel = 20;    // levels 0..20
constexpr int kMaxPosition = 50; // positions 1..50 per level

// The forms a piece of text can have.
enum Form : std::uint16_t {
    fN = 1u << 0,    // number
    fV = 1u << 1,    // variable
    fP = 1u << 2,    // "(" valid ")"
    fNEG = 1u << 3,  // "-" on a bracket, variable, power or function call
    fADD = 1u << 4,
    fSUB = 1u << 5,
    fMUL = 1u << 6,
    fIDIV = 1u << 7,
    fIMOD = 1u << 8,
    fQUO = 1u << 9,
    fPOW = 1u << 10,
    fF1 = 1u << 11,
    fF2 = 1u << 12,
};

constexpr std::uint16_t kAnyForm = 0x1fff;
constexpr std::uint16_t kBase = fN | fV | fP;
constexpr std::uint16_t kCalls = fF1 | fF2;
// Which forms each side of an operator admits. Leaving a form out of a side is
// what gives the grammar its precedence and grouping: "+" does not admit a sum
// on its left (so it groups to the right), "-" does not admit a sum or a
// difference on its right (so it groups to the left), and so on.
constexpr std::uint16_t kAddLeft = kBase | fNEG | fSUB | fMUL | fIDIV | fIMOD | fQUO | fPOW | kCalls;
constexpr std::uint16_t kAddRight = kBase | fADD | fSUB | fMUL | fIDIV | fIMOD | fQUO | fPOW | kCalls;
constexpr std::uint16_t kSubLeft = kAddLeft;
constexpr std::uint16_t kSubRight = kBase | fMUL | fIDIV | fIMOD | fQUO | fPOW | kCalls;
constexpr std::uint16_t kMulLeft = kBase | fNEG | fIDIV | fIMOD | fQUO | fPOW | kCalls;
constexpr std::uint16_t kMulRight = kBase | fMUL | fIDIV | fIMOD | fQUO | fPOW | kCalls;
constexpr std::uint16_t kQuoLeft = kMulLeft; // also DIV and MOD
constexpr std::uint16_t kQuoRight = kBase | fPOW | kCalls;
constexpr std::uint16_t kPowSide = kBase | kCalls;
constexpr std::uint16_t kNegOperand = fP | fV | fPOW | kCalls;

// The order in which validity is tried: cheap forms first, so the search
// stops early on the common leaves.
constexpr std::array<Form, 13> kTryOrder = {fN, fV, fP, fNEG, fADD, fSUB, fMUL, fIDIV, fIMOD, fQUO, fPOW, fF2, fF1};

// Characters and words whose next occurrence is tabled, so that a scan jumps
// from one occurrence to the next and a piece without any costs nothing.
enum Mark { mPlus, mMinus, mStar, mSlash, mCaret, mComma, mOpen, mDiv, mMod, kMarks };

int markOf(QChar c)
{
    switch (c.unicode()) {
    case u'+': return mPlus;
    case u'-': return mMinus;
    case u'*': return mStar;
    case u'/': return mSlash;
    case u'^': return mCaret;
    case u',': return mComma;
    case u'(': return mOpen;
    default: return -1;
    }
}

struct Span {
    int b = 0;
    int n = 0;
    int end() const { return b + n; }
};

// The operand texts the forms tried on a term cut it into, last one wins.
struct CutRecord {
    bool leftSet = false;
    bool rightSet = false;
    Span left;
    Span right;
    void setLeft(Span s)
    {
        left = s;
        leftSet = true;
    }
    void setRight(Span s)
    {
        right = s;
        rightSet = true;
    }
};

struct Classified {
    StepKind kind = StepKind::Constant;
    double* variable = nullptr;
    double number = 0;
    int operands = 0;
    Span left;
    Span right;
    ParserFunction1 fn1 = nullptr;
    ParserFunction2 fn2 = nullptr;
};

// A reference to a value cell while building: a variable's own cell or an
// index into the cell array (which may still grow).
struct Arg {
    double* variable = nullptr;
    int cell = -1;
};

struct BuildStep {
    StepKind kind = StepKind::Constant;
    Arg arg1;
    Arg arg2;
    int dest = -1;     // cell index
    int consumer = -1; // step that reads dest; -1 for the placeholder
    ParserFunction1 fn1 = nullptr;
    ParserFunction2 fn2 = nullptr;
};

bool propagatesNonFinite(StepKind k)
{
    // An infinity or NaN argument gives an infinity or NaN result.
    switch (k) {
    case StepKind::Negate:
    case StepKind::Sum:
    case StepKind::Difference:
    case StepKind::Product:
    case StepKind::Square:
    case StepKind::Cube:
    case StepKind::FourthPower:
        return true;
    default:
        return false;
    }
}

class Builder {
public:
    Builder(const QString& text, const TCustomParser& parser) : m_text(text), m_parser(parser)
    {
        const int n = int(m_text.size());
        m_opens.resize(n + 1);
        m_closes.resize(n + 1);
        m_opens[0] = m_closes[0] = 0;
        for (int i = 0; i < n; ++i) {
            m_opens[i + 1] = m_opens[i] + (m_text[i] == u'(');
            m_closes[i + 1] = m_closes[i] + (m_text[i] == u')');
        }
        for (auto& table : m_nextMark)
            table.assign(std::size_t(n) + 1, n);
        for (int i = n - 1; i >= 0; --i) {
            for (auto& table : m_nextMark)
                table[std::size_t(i)] = table[std::size_t(i) + 1];
            const int m = markOf(m_text[i]);
            if (m >= 0)
                m_nextMark[m][std::size_t(i)] = i;
            const QStringView word = QStringView(m_text).mid(i, 3);
            if (word == u"DIV")
                m_nextMark[mDiv][std::size_t(i)] = i;
            else if (word == u"MOD")
                m_nextMark[mMod][std::size_t(i)] = i;
        }
        // A dense memo for the usual one-line formulas, a hash beyond.
        if (n <= kDenseMemoLimit)
            m_dense.assign(std::size_t(n) * std::size_t(n + 1), Memo{});
        else
            m_memo.reserve(1024);
        m_steps.reserve(std::size_t(n) / 2 + 2);
        m_cells.reserve(std::size_t(n) + 1);
    }

    Program run();

private:
    QStringView view(Span s) const { return QStringView(m_text).mid(s.b, s.n); }
    QChar at(int i) const { return m_text[i]; }
    bool balanced(int b, int e) const { return m_opens[e] - m_opens[b] == m_closes[e] - m_closes[b]; }
    // Index of the next occurrence at or after i (the text's length when none).
    int next(Mark m, int i) const { return m_nextMark[m][std::size_t(i)]; }

    bool fits(Span s, std::uint16_t wanted);
    bool computeForm(Span s, Form f);
    Span strip(Span s);

    bool isBracket(Span s);
    bool splitChar(Span s, Mark op, std::uint16_t leftAdm, std::uint16_t rightAdm, Classified* out, CutRecord* rec);
    bool splitWord(Span s, Mark word, std::uint16_t leftAdm, std::uint16_t rightAdm, Classified* out,
                   CutRecord* rec);
    bool negation(Span s, Classified* out, CutRecord* rec);
    bool function1(Span s, Classified* out, CutRecord* rec);
    bool function2(Span s, Classified* out);

    Classified classify(Span s);
    void visit(Span s, int level, int position, int argument);
    void setArgument(int step, int argument, Arg a);
    int newCell(double v)
    {
        m_cells.push_back(v);
        return int(m_cells.size()) - 1;
    }


    struct Memo {
        std::uint16_t known = 0;
        std::uint16_t fits = 0;
    };

    const QString& m_text;
    const TCustomParser& m_parser;
    std::vector<int> m_opens;
    std::vector<int> m_closes;
    std::vector<int> m_nextMark[kMarks];
    static constexpr int kDenseMemoLimit = 1024;
    std::vector<Memo> m_dense;
    std::unordered_map<std::uint64_t, Memo> m_memo; // node-based: references survive rehashing
    Memo& memo(Span s)
    {
        if (!m_dense.empty())
            return m_dense[std::size_t(s.b) * std::size_t(m_text.size() + 1) + std::size_t(s.n)];
        return m_memo[(std::uint64_t(std::uint32_t(s.b)) << 32) | std::uint32_t(s.n)];
    }

    std::vector<BuildStep> m_steps;
    std::vector<double> m_cells;
    int m_table[kMaxLevel + 1][kMaxPosition + 1];
    int m_next[kMaxLevel + 1];
    bool m_rootIsLeaf = false;
};

// Whether s has one of the wanted forms. Each form is worked out at most once
// per piece of text; without that the search is exponential in the number of
// operators.
bool Builder::fits(Span s, std::uint16_t wanted)
{
    if (s.n <= 0)
        return false;
    Memo& m = memo(s);
    if (m.fits & wanted)
        return true;
    for (Form f : kTryOrder) {
        if (!(wanted & f) || (m.known & f))
            continue;
        const bool ok = computeForm(s, f);
        m.known |= f;
        if (ok) {
            m.fits |= f;
            return true;
        }
    }
    return false;
}

bool Builder::computeForm(Span s, Form f)
{
    switch (f) {
    case fN:
        return NumberSyntax(view(s));
    case fV:
        return m_parser.findVariable(view(s)) != nullptr;
    case fP:
        return isBracket(s);
    case fNEG:
        return negation(s, nullptr, nullptr);
    case fADD:
        return splitChar(s, mPlus, kAddLeft, kAddRight, nullptr, nullptr);
    case fSUB:
        return splitChar(s, mMinus, kSubLeft, kSubRight, nullptr, nullptr);
    case fMUL:
        return splitChar(s, mStar, kMulLeft, kMulRight, nullptr, nullptr);
    case fIDIV:
        return splitWord(s, mDiv, kQuoLeft, kQuoRight, nullptr, nullptr);
    case fIMOD:
        return splitWord(s, mMod, kQuoLeft, kQuoRight, nullptr, nullptr);
    case fQUO:
        return splitChar(s, mSlash, kQuoLeft, kQuoRight, nullptr, nullptr);
    case fPOW:
        return splitChar(s, mCaret, kPowSide, kPowSide, nullptr, nullptr);
    case fF1:
        return function1(s, nullptr, nullptr);
    case fF2:
        return function2(s, nullptr);
    }
    return false;
}

bool Builder::isBracket(Span s)
{
    return s.n >= 2 && at(s.b) == u'(' && at(s.end() - 1) == u')' && fits(Span{s.b + 1, s.n - 2}, kAnyForm);
}

// Removes outer brackets as long as the whole piece is a bracket form.
Span Builder::strip(Span s)
{
    while (fits(s, fP))
        s = Span{s.b + 1, s.n - 2};
    return s;
}

bool Builder::splitChar(Span s, Mark op, std::uint16_t leftAdm, std::uint16_t rightAdm, Classified* out,
                        CutRecord* rec)
{
    for (int i = next(op, s.b); i < s.end(); i = next(op, i + 1)) {
        if (i == s.b)
            return false; // a leading operator ends the scan: -5-3 is no difference
        if (i == s.end() - 1)
            continue;
        if (!balanced(s.b, i) || !balanced(i + 1, s.end()))
            continue;
        const Span l{s.b, i - s.b};
        const Span r{i + 1, s.end() - i - 1};
        if (rec) {
            rec->setLeft(l);
            rec->setRight(r);
        }
        if (fits(l, leftAdm) && fits(r, rightAdm)) {
            if (out) {
                out->left = strip(l);
                out->right = strip(r);
                out->operands = 2;
            }
            return true;
        }
    }
    return false;
}

bool Builder::splitWord(Span s, Mark word, std::uint16_t leftAdm, std::uint16_t rightAdm, Classified* out,
                        CutRecord* rec)
{
    const int w = 3;
    for (int i = next(word, s.b); i + w <= s.end(); i = next(word, i + 1)) {
        if (i == s.b || i + w == s.end())
            continue;
        if (!balanced(s.b, i) || !balanced(i + w, s.end()))
            continue;
        const Span l{s.b, i - s.b};
        const Span r{i + w, s.end() - i - w};
        if (rec) {
            rec->setLeft(l);
            rec->setRight(r);
        }
        if (fits(l, leftAdm) && fits(r, rightAdm)) {
            if (out) {
                out->left = strip(l);
                out->right = strip(r);
                out->operands = 2;
            }
            return true;
        }
    }
    return false;
}

bool Builder::negation(Span s, Classified* out, CutRecord* rec)
{
    if (s.n < 2 || at(s.b) != u'-')
        return false;
    const Span rest{s.b + 1, s.n - 1};
    if (rec)
        rec->setLeft(rest);
    if (!fits(rest, kNegOperand))
        return false;
    if (out) {
        out->left = strip(rest);
        out->operands = 1;
    }
    return true;
}

// NAME(...) with NAME a one-argument function.
bool Builder::function1(Span s, Classified* out, CutRecord* rec)
{
    const int open = s.n > 0 ? next(mOpen, s.b) : s.end();
    if (open >= s.end() || open == s.b)
        return false;
    const int k = open - s.b;
    const ParserFunction1 fn = m_parser.findFunctionOneParam(view(Span{s.b, k}));
    if (!fn)
        return false;
    const Span rest{s.b + k, s.n - k};
    if (rec)
        rec->setLeft(rest);
    if (!fits(rest, fP))
        return false;
    if (out) {
        out->fn1 = fn;
        out->left = strip(rest);
        out->operands = 1;
    }
    return true;
}

// NAME(x,y) with NAME a two-argument function.
bool Builder::function2(Span s, Classified* out)
{
    const int open = s.n > 0 ? next(mOpen, s.b) : s.end();
    if (open >= s.end() || open == s.b || at(s.end() - 1) != u')')
        return false;
    const int k = open - s.b;
    const ParserFunction2 fn = m_parser.findFunctionTwoParam(view(Span{s.b, k}));
    if (!fn)
        return false;
    const Span args{s.b + k + 1, s.n - k - 2};
    for (int i = next(mComma, args.b); i < args.end(); i = next(mComma, i + 1)) {
        if (i == args.b)
            return false;
        if (i == args.end() - 1)
            continue;
        if (!balanced(args.b, i) || !balanced(i + 1, args.end()))
            continue;
        const Span l{args.b, i - args.b};
        const Span r{i + 1, args.end() - i - 1};
        if (fits(l, kAnyForm) && fits(r, kAnyForm)) {
            if (out) {
                out->fn2 = fn;
                out->left = strip(l);
                out->right = strip(r);
                out->operands = 2;
            }
            return true;
        }
    }
    return false;
}

Classified Builder::classify(Span s)
{
    Classified c;
    CutRecord rec;
    if (double* v = s.n > 0 ? m_parser.findVariable(view(s)) : nullptr) {
        c.kind = StepKind::Variable;
        c.variable = v;
        return c;
    }
    if (ParseNumber(view(s), &c.number)) {
        c.kind = StepKind::Constant;
        return c;
    }
    if (NumberSyntax(view(s)))
        throw ESyntaxError(view(s).toString()); // a constant beyond the range of a double
    if (negation(s, &c, &rec)) {
        c.kind = StepKind::Negate;
        return c;
    }
    if (splitChar(s, mPlus, kAddLeft, kAddRight, &c, &rec)) {
        c.kind = StepKind::Sum;
        return c;
    }
    if (splitChar(s, mMinus, kSubLeft, kSubRight, &c, &rec)) {
        c.kind = StepKind::Difference;
        return c;
    }
    if (splitChar(s, mStar, kMulLeft, kMulRight, &c, &rec)) {
        c.kind = StepKind::Product;
        return c;
    }
    if (splitWord(s, mDiv, kQuoLeft, kQuoRight, &c, &rec)) {
        c.kind = StepKind::IntQuotient;
        return c;
    }
    if (splitWord(s, mMod, kQuoLeft, kQuoRight, &c, &rec)) {
        c.kind = StepKind::Remainder;
        return c;
    }
    if (splitChar(s, mSlash, kQuoLeft, kQuoRight, &c, &rec)) {
        c.kind = StepKind::Quotient;
        return c;
    }
    if (splitChar(s, mCaret, kPowSide, kPowSide, &c, &rec)) {
        // A constant exponent picks a cheaper step.
        double e;
        c.kind = StepKind::RealPower;
        if (ParseNumber(view(c.right), &e) && e >= -2147483648.0 && e <= 2147483647.0 && e == std::trunc(e)) {
            switch (int(e)) {
            case 2:
                c.kind = StepKind::Square;
                c.operands = 1;
                break;
            case 3:
                c.kind = StepKind::Cube;
                c.operands = 1;
                break;
            case 4:
                c.kind = StepKind::FourthPower;
                c.operands = 1;
                break;
            default:
                c.kind = StepKind::IntPower;
            }
        }
        return c;
    }
    if (function1(s, &c, &rec)) {
        c.kind = StepKind::Function1;
        return c;
    }
    if (function2(s, &c)) {
        c.kind = StepKind::Function2;
        return c;
    }
    if (rec.leftSet || rec.rightSet) {
        const QString blank = QStringLiteral(" ");
        throw ESyntaxError(rec.leftSet ? view(rec.left).toString() : blank,
                           rec.rightSet ? view(rec.right).toString() : blank);
    }
    throw ESyntaxError(view(s).toString());
}

void Builder::setArgument(int step, int argument, Arg a)
{
    (argument == 1 ? m_steps[step].arg1 : m_steps[step].arg2) = a;
}

void Builder::visit(Span s, int level, int position, int argument)
{
    const Classified c = classify(s);
    const int owner = m_table[level][position];
    if (c.kind == StepKind::Variable) {
        setArgument(owner, argument, Arg{c.variable, -1});
        if (level == 0)
            m_rootIsLeaf = true;
        return;
    }
    if (c.kind == StepKind::Constant) {
        setArgument(owner, argument, Arg{nullptr, newCell(c.number)});
        if (level == 0)
            m_rootIsLeaf = true;
        return;
    }
    // The operands go one level down, both at the position of the new step.
    const int childLevel = level + 1;
    if (childLevel > kMaxLevel)
        throw ETooManyNestings();
    const int childPosition = m_next[childLevel];
    if (childPosition > kMaxPosition)
        throw EExpressionTooComplex();
    BuildStep step;
    step.kind = c.kind;
    step.fn1 = c.fn1;
    step.fn2 = c.fn2;
    step.dest = newCell(0);
    step.consumer = level == 0 ? -1 : owner;
    m_steps.push_back(step);
    const int index = int(m_steps.size()) - 1;
    m_table[childLevel][childPosition] = index;
    setArgument(owner, argument, Arg{nullptr, step.dest});
    ++m_next[childLevel];
    visit(c.left, childLevel, childPosition, 1);
    if (c.operands == 2)
        visit(c.right, childLevel, childPosition, 2);
}

Program Builder::run()
{
    for (auto& row : m_table)
        for (int& slot : row)
            slot = -1;
    for (int& n : m_next)
        n = 1;

    // Level 0 holds a placeholder whose first argument receives the root.
    m_steps.push_back(BuildStep{});
    m_table[0][1] = 0;
    m_next[0] = 2;

    const Span root = strip(Span{0, int(m_text.size())});
    visit(root, 0, 1, 1);

    std::vector<int> order;
    if (m_rootIsLeaf) {
        order.push_back(0);
    } else {
        order.reserve(m_steps.size() - 1);
        for (int level = kMaxLevel; level >= 1; --level)
            for (int pos = 1; pos < m_next[level]; ++pos)
                order.push_back(m_table[level][pos]);
    }

    Program out;
    out.cells = std::move(m_cells);
    auto resolve = [&out](const Arg& a) -> double* {
        if (a.variable)
            return a.variable;
        return a.cell >= 0 ? &out.cells[std::size_t(a.cell)] : nullptr;
    };
    out.steps.reserve(order.size());
    for (int i : order) {
        const BuildStep& b = m_steps[std::size_t(i)];
        EvalStep e;
        e.kind = b.kind;
        e.arg1 = resolve(b.arg1);
        e.arg2 = resolve(b.arg2);
        if (i == 0) {
            // The whole text is one variable or number.
            e.dest = resolve(b.arg1);
            e.kind = b.arg1.variable ? StepKind::Variable : StepKind::Constant;
            e.op = OpNop;
            out.steps.push_back(e);
            continue;
        }
        e.dest = &out.cells[std::size_t(b.dest)];
        // Steps whose reader passes an infinity or NaN on need no check of their own;
        // the root's result is checked by value() itself.
        const bool check = b.consumer >= 0 && !propagatesNonFinite(m_steps[std::size_t(b.consumer)].kind);
        switch (b.kind) {
        case StepKind::Negate: e.op = OpNeg; break;
        case StepKind::Sum: e.op = check ? OpAddChk : OpAdd; break;
        case StepKind::Difference: e.op = check ? OpSubChk : OpSub; break;
        case StepKind::Product: e.op = check ? OpMulChk : OpMul; break;
        case StepKind::Square: e.op = check ? OpSqrChk : OpSqr; break;
        case StepKind::Cube: e.op = check ? OpCubeChk : OpCube; break;
        case StepKind::FourthPower: e.op = check ? OpPow4Chk : OpPow4; break;
        case StepKind::Quotient: e.op = OpQuo; break;
        case StepKind::Remainder: e.op = OpMod; break;
        case StepKind::IntQuotient: e.op = OpDiv; break;
        case StepKind::IntPower: e.op = OpIntPow; break;
        case StepKind::RealPower: e.op = OpRealPow; break;
        case StepKind::Function1:
            e.op = OpFn1;
            e.fn1 = b.fn1;
            break;
        case StepKind::Function2:
            e.op = OpFn2;
            e.fn2 = b.fn2;
            break;
        case StepKind::Variable:
        case StepKind::Constant: e.op = OpNop; break;
        }
        out.steps.push_back(e);
    }
    for (std::size_t i = 0; i < out.steps.size(); ++i) {
        EvalStep& e = out.steps[i];
        if (!e.arg2)
            e.arg2 = e.arg1; // one-argument steps: a harmless second read
        if (i == 0)
            continue;
        const double* previous = out.steps[i - 1].dest;
        if (e.arg1 == previous)
            e.fromPrevious |= 1;
        if (e.arg2 == previous)
            e.fromPrevious |= 2;
    }
    return out;
}

} // namespace

Program ReferenceCompile(const QString& text, const TCustomParser& parser)
{
    // Only a to z are folded and only spaces trimmed: other characters are
    // left for the forms to refuse.
    QString t = text;
    for (QChar& ch : t)
        if (ch >= u'a' && ch <= u'z')
            ch = QChar(ch.unicode() - 'a' + 'A');
    qsizetype first = 0;
    qsizetype last = t.size();
    while (first < last && t[first] == u' ')
        ++first;
    while (last > first && t[last - 1] == u' ')
        --last;
    t = t.mid(first, last - first);
    if (t.contains(u' '))
        throw EExpressionHasBlanks();
    if (t.count(u'(') != t.count(u')'))
        throw EMissMatchingBracket();
    Builder b(t, parser);
    return b.run();
}

} // namespace p10ref
