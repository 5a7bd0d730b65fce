// The compiler: classifies the upper-cased text into the grammar's forms and
// lays the operators out as steps on a table of levels and positions, linked
// deepest level first.
//
// Which pieces of text are valid terms is decided without the recursive
// search over substrings that the grammar suggests, whose depth follows the
// text (100,000 brackets overflow any stack) and whose time grows with the
// cube of its length:
//  - A valid term is always properly bracketed, so a bracket pair is one unit
//    of the text around it. Pairs are judged innermost first (whether their
//    inside is a valid term, or two of them separated by a comma), each once.
//  - Between brackets the grammar is regular: operands and operators in a
//    strict order of precedence, each operator admitting only looser ones on
//    one side. A finite automaton over the text, with bracket pairs, variable
//    and function names, DIV, MOD and PI as single tokens, tells for a piece
//    which operator positions (admission sets) it can stand in.
// The walk that builds the steps then tries the forms in their order exactly
// as the grammar says, asking the automaton instead of searching. Its depth is
// bounded by the 21 levels, and each piece it classifies costs one pass over
// the piece plus one per operator candidate, which ends as soon as the
// candidate's side cannot be admitted any more.
#include "P10Build.h"

#include <algorithm>
#include <array>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numbers>
#include <string>
#include <unordered_map>

namespace p10 {

namespace {

constexpr int kMaxLevel = 20;    // levels 0..20
constexpr int kMaxPosition = 50; // positions 1..50 per level

// ---- The automaton ----------------------------------------------------------------

// Tokens: characters, and spans read as one (a variable name, a bracket pair
// with a valid inside, a function name with its brackets, DIV or MOD, PI).
enum Tok : std::uint8_t { tDig, tPoint, tE, tPlus, tMinus, tStar, tSlash, tCaret, tWord, tVar, tGroup, tCall, tPi, kToks };

// The admission sets a piece can be in.
enum Cls : std::uint8_t {
    cAny = 1,       // any valid term
    cAddLeft = 2,   // no "+" at its top: also the left of "-"
    cAddRight = 4,  // anything but a negation
    cMulRight = 8,  // product, quotient or tighter, no negation: also the right of "-"
    cQuoLeft = 16,  // quotient, DIV, MOD or tighter, negation included: also the left of "*"
    cQuoRight = 32, // power or operand
    cPowSide = 64,  // number, variable, bracket, function call
    cNegOperand = 128, // bracket, variable, power, function call
};

enum Phase : std::uint8_t { pOperand, pNeg, pSign, pInt, pFrac, pExpE, pExpSign, pExp, pAfter };
enum Ctx : std::uint8_t { xFirst, xAfterQuo, xAfterCaret };

// One configuration of the automaton: where it stands in the current operand
// and what the operators read so far allow next.
struct St {
    Phase phase = pOperand;
    Ctx ctx = xFirst;
    bool signMinus = false;  // the number's sign was "-" (only "-PI" follows a sign)
    bool needsCaret = false; // a negation whose operand so far is a bare number: only a power makes it valid
    bool negFirst = false;   // the current quotient chain starts with a negation
    bool quoOp = false;      // the current quotient chain has a "/", DIV or MOD
    bool star = false;       // the current product has a "*"
    bool minus = false;      // the current summand has a binary "-"
    bool plus = false;       // the term has a binary "+"
    bool firstPlus = false;  // the current summand begins with "+"
    bool firstMinus = false; // the current summand begins with "-"
    bool atStart = true;     // nothing of the current summand read yet
    bool isNumber = false;   // the operand just read is a number

    // Flags that no later move or acceptance reads in this phase are cleared,
    // so that configurations differing only in them are one.
    St normal() const
    {
        St n = *this;
        if (n.phase != pSign)
            n.signMinus = false;
        if (n.phase != pAfter)
            n.isNumber = false;
        if (n.phase == pOperand)
            n.needsCaret = false;
        if (n.phase != pOperand)
            n.atStart = false;
        return n;
    }

    std::uint32_t code() const
    {
        return std::uint32_t(phase) | std::uint32_t(ctx) << 4 | std::uint32_t(signMinus) << 6 |
               std::uint32_t(needsCaret) << 7 | std::uint32_t(negFirst) << 8 | std::uint32_t(quoOp) << 9 |
               std::uint32_t(star) << 10 | std::uint32_t(minus) << 11 | std::uint32_t(plus) << 12 |
               std::uint32_t(firstPlus) << 13 | std::uint32_t(firstMinus) << 14 | std::uint32_t(atStart) << 15 |
               std::uint32_t(isNumber) << 16;
    }
    // The chain element just finished may not be a bare negation when it is
    // the right of "-" or the last factor of a product.
    bool elementOk() const { return !((star || minus) && negFirst && !quoOp); }
    bool bareNegation() const { return !plus && !minus && !star && !quoOp && negFirst; }

    std::uint8_t possible() const
    {
        std::uint8_t m = cAny | cAddRight;
        if (!plus)
            m |= cAddLeft;
        if (!plus && !minus)
            m |= cMulRight;
        if (!plus && !minus && !star) {
            m |= cQuoLeft;
            if (!quoOp && !negFirst) {
                m |= cQuoRight | cNegOperand;
                if (ctx != xAfterCaret)
                    m |= cPowSide;
            }
        }
        return m;
    }

    std::uint8_t accepts() const
    {
        if (phase != pAfter || needsCaret || !elementOk())
            return 0;
        if (plus && !minus && !star && negFirst && !quoOp)
            return 0; // the last summand of a sum is a bare negation
        std::uint8_t m = cAny;
        const bool bare = bareNegation();
        if (!plus)
            m |= cAddLeft;
        if (plus || !bare)
            m |= cAddRight;
        if (!plus && !minus && !bare)
            m |= cMulRight;
        if (!plus && !minus && !star) {
            m |= cQuoLeft;
            if (!quoOp && !negFirst) {
                m |= cQuoRight;
                if (ctx != xAfterCaret)
                    m |= cPowSide;
                if (ctx == xAfterCaret || !isNumber)
                    m |= cNegOperand;
            }
        }
        return m;
    }
};

void addOperandEnd(St s, bool number, std::vector<St>& out)
{
    s.phase = pAfter;
    s.isNumber = number;
    out.push_back(s);
}

// A number's digits read so far may end it.
void numberState(St s, Phase p, std::vector<St>& out)
{
    s.phase = p;
    out.push_back(s);
    if (p == pInt || p == pFrac || p == pExp)
        addOperandEnd(s, true, out);
}

// A new operand begins after an operator.
St operandAfter(St s, Ctx ctx)
{
    s.phase = pOperand;
    s.ctx = ctx;
    s.isNumber = false;
    s.signMinus = false;
    return s;
}

void step(St s, Tok t, std::vector<St>& out)
{
    switch (s.phase) {
    case pOperand:
    case pNeg: {
        const bool neg = s.phase == pNeg;
        if (s.atStart) {
            s.atStart = false;
            s.firstPlus = t == tPlus;
            s.firstMinus = t == tMinus;
        }
        if (neg)
            s.needsCaret = true; // cleared again for operands that are no bare number
        switch (t) {
        case tVar:
        case tGroup:
        case tCall:
            s.needsCaret = false;
            addOperandEnd(s, false, out);
            break;
        case tPi: addOperandEnd(s, true, out); break;
        case tDig: numberState(s, pInt, out); break;
        case tPoint: numberState(s, pFrac, out); break;
        case tE: numberState(s, pExpE, out); break;
        case tPlus:
            s.signMinus = false;
            numberState(s, pSign, out);
            break;
        case tMinus:
            s.signMinus = true;
            numberState(s, pSign, out);
            if (!neg && s.ctx == xFirst) {
                St n = s;
                n.phase = pNeg;
                n.negFirst = true;
                n.signMinus = false;
                n.needsCaret = false;
                out.push_back(n);
            }
            break;
        default: break;
        }
        break;
    }
    case pSign:
        switch (t) {
        case tDig: numberState(s, pInt, out); break;
        case tPoint: numberState(s, pFrac, out); break;
        case tE: numberState(s, pExpE, out); break;
        case tPi:
            if (s.signMinus)
                addOperandEnd(s, true, out);
            break;
        default: break;
        }
        break;
    case pInt:
        if (t == tDig)
            numberState(s, pInt, out);
        else if (t == tPoint)
            numberState(s, pFrac, out);
        else if (t == tE)
            numberState(s, pExpE, out);
        break;
    case pFrac:
        if (t == tDig)
            numberState(s, pFrac, out);
        else if (t == tE)
            numberState(s, pExpE, out);
        break;
    case pExpE:
        if (t == tPlus || t == tMinus)
            numberState(s, pExpSign, out);
        else if (t == tDig)
            numberState(s, pExp, out);
        break;
    case pExpSign:
    case pExp:
        if (t == tDig)
            numberState(s, pExp, out);
        break;
    case pAfter: {
        if (t == tCaret) {
            if (s.ctx != xAfterCaret) {
                St n = operandAfter(s, xAfterCaret);
                n.needsCaret = false;
                out.push_back(n);
            }
            break;
        }
        if (s.needsCaret)
            break; // every other operator ends the negation's operand
        switch (t) {
        case tSlash:
        case tWord: {
            St n = operandAfter(s, xAfterQuo);
            n.quoOp = true;
            out.push_back(n);
            break;
        }
        case tStar: {
            St n = operandAfter(s, xFirst);
            n.star = true;
            n.negFirst = n.quoOp = false;
            out.push_back(n);
            break;
        }
        case tMinus:
            if (s.elementOk() && !s.firstMinus) {
                St n = operandAfter(s, xFirst);
                n.minus = true;
                n.star = n.negFirst = n.quoOp = false;
                out.push_back(n);
            }
            break;
        case tPlus:
            if (s.elementOk() && !s.firstPlus) {
                St n = operandAfter(s, xFirst);
                n.plus = true;
                n.minus = n.star = n.negFirst = n.quoOp = false;
                n.firstPlus = n.firstMinus = false;
                n.atStart = true;
                out.push_back(n);
            }
            break;
        default: break;
        }
        break;
    }
    }
}

// The reachable configurations, numbered, with their moves.
class Automaton {
public:
    static const Automaton& instance()
    {
        static const Automaton a;
        return a;
    }

    struct Moves {
        std::uint16_t first = 0; // into m_targets
        std::uint8_t count = 0;
    };

    int start() const { return 0; }
    int size() const { return int(m_accepts.size()); }
    std::uint8_t accepts(int s) const { return m_accepts[std::size_t(s)]; }
    std::uint8_t possible(int s) const { return m_possible[std::size_t(s)]; }
    const std::uint16_t* moves(int s, Tok t, int* count) const
    {
        const Moves& m = m_moves[std::size_t(s) * kToks + t];
        *count = m.count;
        return m_targets.data() + m.first;
    }

private:
    Automaton()
    {
        std::unordered_map<std::uint32_t, int> ids;
        std::vector<St> states;
        auto idOf = [&](const St& raw) {
            const St s = raw.normal();
            auto [it, added] = ids.emplace(s.code(), int(states.size()));
            if (added)
                states.push_back(s);
            return it->second;
        };
        idOf(St{});
        std::vector<St> out;
        for (std::size_t i = 0; i < states.size(); ++i) {
            for (int t = 0; t < kToks; ++t) {
                out.clear();
                step(states[i], Tok(t), out);
                std::vector<std::uint16_t> targets;
                for (const St& n : out) {
                    const auto id = std::uint16_t(idOf(n));
                    if (std::find(targets.begin(), targets.end(), id) == targets.end())
                        targets.push_back(id);
                }
                m_moves.push_back(Moves{std::uint16_t(m_targets.size()), std::uint8_t(targets.size())});
                m_targets.insert(m_targets.end(), targets.begin(), targets.end());
            }
        }
        for (const St& s : states) {
            m_accepts.push_back(s.accepts());
            m_possible.push_back(s.possible());
        }
    }

    std::vector<Moves> m_moves; // state * kToks + token
    std::vector<std::uint16_t> m_targets;
    std::vector<std::uint8_t> m_accepts;
    std::vector<std::uint8_t> m_possible;
};

// ---- The compiler -----------------------------------------------------------------

// Characters and words whose next occurrence is tabled, so that a scan jumps
// from one occurrence to the next.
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

Tok charToken(QChar c)
{
    switch (c.unicode()) {
    case u'.': return tPoint;
    case u'E': return tE;
    case u'+': return tPlus;
    case u'-': return tMinus;
    case u'*': return tStar;
    case u'/': return tSlash;
    case u'^': return tCaret;
    default: return c >= u'0' && c <= u'9' ? tDig : kToks;
    }
}

class Builder {
public:
    Builder(const QString& text, const TCustomParser& parser) : m_text(text), m_parser(parser), m_fsa(Automaton::instance())
    {
        const int n = int(m_text.size());
        m_opens.resize(std::size_t(n) + 1);
        m_closes.resize(std::size_t(n) + 1);
        m_opens[0] = m_closes[0] = 0;
        for (int i = 0; i < n; ++i) {
            m_opens[std::size_t(i) + 1] = m_opens[std::size_t(i)] + (m_text[i] == u'(');
            m_closes[std::size_t(i) + 1] = m_closes[std::size_t(i)] + (m_text[i] == u')');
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
        m_steps.reserve(std::size_t(n) / 2 + 2);
        m_cells.reserve(std::size_t(n) + 1);
        m_seen.assign(std::size_t(m_fsa.size()), -1);
        m_memo.resize(std::size_t(n) + 1);
        m_met.resize(64);
    }

    Program run();

private:
    struct RunMemo;
    QStringView view(Span s) const { return QStringView(m_text).mid(s.b, s.n); }
    QChar at(int i) const { return m_text[i]; }
    bool balanced(int b, int e) const
    {
        return m_opens[std::size_t(e)] - m_opens[std::size_t(b)] == m_closes[std::size_t(e)] - m_closes[std::size_t(b)];
    }
    // Index of the next occurrence at or after i (the text's length when none).
    int next(Mark m, int i) const { return m_nextMark[m][std::size_t(i)]; }

    bool properlyBracketed();
    void prepareTokens();
    void judgeBrackets();

    // The admission sets (of those wanted) of the piece from b to e; with
    // `all`, also of the pieces from b to each end before e (see classAt).
    std::uint8_t classes(int b, int e, std::uint8_t wanted, std::vector<std::uint8_t>* all, RunMemo* memo = nullptr);
    static std::uint8_t classAt(const std::vector<std::uint8_t>& all, int k)
    {
        return std::size_t(k) < all.size() ? all[std::size_t(k)] : 0;
    }
    bool is(Span s, std::uint8_t wanted) { return s.n > 0 && (classes(s.b, s.end(), wanted, nullptr) & wanted); }
    // The same, remembered per start for the pieces the walk asks about.
    // With a limit, the run goes that far, so that later asks about longer
    // prefixes find it done.
    std::uint8_t classesOf(int b, int e, std::uint8_t wanted, int limit = -1);
    bool isPiece(Span s, std::uint8_t wanted) { return s.n > 0 && classesOf(s.b, s.end(), wanted); }
    // A bracket pair around the whole piece with a valid inside.
    bool isBracket(Span s) const
    {
        return s.n >= 2 && at(s.b) == u'(' && m_match[std::size_t(s.b)] == s.end() - 1 && m_inner[std::size_t(s.b)];
    }
    Span strip(Span s) const
    {
        while (isBracket(s))
            s = Span{s.b + 1, s.n - 2};
        return s;
    }

    bool splitChar(Span s, Mark op, std::uint8_t leftAdm, std::uint8_t rightAdm, Classified* out);
    bool splitWord(Span s, Mark word, std::uint8_t leftAdm, std::uint8_t rightAdm, Classified* out);
    bool function2(Span s, Classified* out);
    [[noreturn]] void syntaxError(Span s);
    std::uint8_t leftClasses(Span s, int i);

    Classified classify(Span s);
    void visit(Span s, int level, int position, int argument);
    void setArgument(int step, int argument, Arg a);
    int newCell(double v)
    {
        m_cells.push_back(v);
        return int(m_cells.size()) - 1;
    }

    const QString& m_text;
    const TCustomParser& m_parser;
    const Automaton& m_fsa;
    std::vector<int> m_opens;
    std::vector<int> m_closes;
    std::vector<int> m_nextMark[kMarks];

    std::vector<int> m_match;           // "(" -> its ")"
    std::vector<std::uint8_t> m_inner;  // "(": the inside is a valid term
    std::vector<std::uint8_t> m_args;   // "(": the inside is two valid terms and a comma
    std::vector<std::uint8_t> m_char;   // token of each character (kToks: none)
    std::vector<std::uint32_t> m_vars;  // bit k: a variable name of length k+1 begins here
    std::vector<std::uint8_t> m_call;   // 1: one-argument, 2: two-argument function name up to the next "("
    std::vector<std::uint8_t> m_word;   // DIV, MOD or PI begins here (1, 1, 2)


    static constexpr int kShortJump = 33; // the longest token but a bracket pair
    std::vector<std::vector<std::uint16_t>> m_bucket;
    std::vector<int> m_touched;
    std::vector<int> m_far;
    struct RunMemo {
        int start = 0;
        int end = -1;
        std::uint8_t valid = 0;
        std::vector<std::uint8_t> cls;
        // From joinPos on, the run went on as the one from joinStart did.
        int joinPos = -1;
        int joinStart = -1;
    };
    std::vector<RunMemo> m_memo; // by start
    // Configuration sets met by runs that rule nothing out, by position and
    // end: a run meeting one again goes on as that run did and stops there.
    struct Met {
        int start;
        int end;
        int pos;
        std::uint32_t offset;
        std::uint32_t count;
    };
    // Open addressing on the hash of (position, end, set); 0 marks a free slot.
    struct MetSlot {
        std::uint64_t hash = 0;
        Met met{};
    };
    std::vector<MetSlot> m_met;
    std::size_t m_metUsed = 0;
    std::vector<std::uint16_t> m_metStates;
    std::uint8_t memoClass(int b, int pos);
    std::vector<std::int64_t> m_seen; // per state: the run and position it was last taken at
    std::int64_t m_runs = 0;
    std::vector<std::uint16_t> m_live;

    std::vector<BuildStep> m_steps;
    std::vector<double> m_cells;
    int m_table[kMaxLevel + 1][kMaxPosition + 1];
    int m_next[kMaxLevel + 1];
    bool m_rootIsLeaf = false;
};

bool Builder::properlyBracketed()
{
    const int n = int(m_text.size());
    m_match.assign(std::size_t(n), -1);
    std::vector<int> open;
    for (int i = 0; i < n; ++i) {
        if (at(i) == u'(') {
            open.push_back(i);
        } else if (at(i) == u')') {
            if (open.empty())
                return false;
            m_match[std::size_t(open.back())] = i;
            open.pop_back();
        }
    }
    return open.empty();
}

void Builder::prepareTokens()
{
    const int n = int(m_text.size());
    m_char.resize(std::size_t(n));
    m_vars.assign(std::size_t(n), 0);
    m_call.assign(std::size_t(n), 0);
    m_word.assign(std::size_t(n), 0);
    const int longestVar = std::min(32, int(m_parser.longestVariable()));
    const int longestFn = int(m_parser.longestFunction());
    for (int i = 0; i < n; ++i) {
        m_char[std::size_t(i)] = charToken(at(i));
        for (int k = 1; k <= longestVar && i + k <= n; ++k)
            if (m_parser.findVariable(QStringView(m_text).mid(i, k)))
                m_vars[std::size_t(i)] |= 1u << (k - 1);
        const int open = next(mOpen, i);
        if (open < n && open > i && open - i <= longestFn) {
            const QStringView name = QStringView(m_text).mid(i, open - i);
            if (m_parser.findFunctionOneParam(name))
                m_call[std::size_t(i)] |= 1;
            if (m_parser.findFunctionTwoParam(name))
                m_call[std::size_t(i)] |= 2;
        }
        const QStringView w = QStringView(m_text).mid(i, 3);
        if (w == u"DIV" || w == u"MOD")
            m_word[std::size_t(i)] = 1;
        else if (w.startsWith(u"PI"))
            m_word[std::size_t(i)] = 2;
    }
}

// Innermost pairs first: a pair is judged when its ")" is reached, after
// every pair inside it.
void Builder::judgeBrackets()
{
    const int n = int(m_text.size());
    m_inner.assign(std::size_t(n), 0);
    m_args.assign(std::size_t(n), 0);
    std::vector<std::uint8_t> needsArgs(std::size_t(n), 0);
    for (int i = 0; i < n; ++i)
        if (m_call[std::size_t(i)] & 2)
            needsArgs[std::size_t(next(mOpen, i))] = 1;
    std::vector<int> open;
    std::vector<std::uint8_t> prefix;
    for (int i = 0; i < n; ++i) {
        if (at(i) == u'(') {
            open.push_back(i);
            continue;
        }
        if (at(i) != u')')
            continue;
        const int g = open.back();
        open.pop_back();
        const Span inside{g + 1, i - g - 1};
        m_inner[std::size_t(g)] = is(inside, cAny);
        if (!needsArgs[std::size_t(g)] || inside.n < 3)
            continue;
        // Two valid terms around a comma of the inside's own level.
        prefix.clear();
        classes(inside.b, inside.end(), cAny, &prefix);
        for (int k = inside.b; k < inside.end(); ++k) {
            if (at(k) == u'(') {
                k = m_match[std::size_t(k)];
                continue;
            }
            if (at(k) != u',' || k == inside.b)
                continue;
            if ((classAt(prefix, k - inside.b) & cAny) && is(Span{k + 1, inside.end() - k - 1}, cAny)) {
                m_args[std::size_t(g)] = 1;
                break;
            }
        }
    }
}

std::uint8_t Builder::classes(int b, int e, std::uint8_t wanted, std::vector<std::uint8_t>* all, RunMemo* memo)
{
    const bool joins = memo && (wanted & (cAny | cAddRight));
    if (memo)
        memo->joinPos = memo->joinStart = -1;
    if (all)
        all->clear(); // filled as far as the run gets: a run that dies early costs no more
    std::uint8_t result = 0;
    const std::int64_t run = ++m_runs << 32;
    // m_bucket[k]: the configurations that reached b + k. Jumps over a
    // bracket pair go to m_far, so that a run never walks through the inside.
    m_touched.clear();
    m_far.clear();
    auto push = [this, b](int q, int pos, std::uint16_t state) {
        const std::size_t k = std::size_t(pos - b);
        if (k >= m_bucket.size())
            m_bucket.resize(k + 1);
        if (m_bucket[k].empty()) {
            m_touched.push_back(int(k));
            if (pos - q > kShortJump) {
                m_far.push_back(pos);
                std::push_heap(m_far.begin(), m_far.end(), std::greater<int>());
            }
        }
        m_bucket[k].push_back(state);
    };
    push(b, b, std::uint16_t(m_fsa.start()));
    for (int q = b; q <= e;) {
        std::vector<std::uint16_t>& here = m_bucket[std::size_t(q - b)];
        m_live.clear();
        for (std::uint16_t st : here) {
            if (m_seen[st] != (run | q)) {
                m_seen[st] = run | q;
                m_live.push_back(st);
            }
        }
        here.clear();
        if (joins && !m_live.empty()) {
            std::sort(m_live.begin(), m_live.end());
            std::uint64_t h = (std::uint64_t(std::uint32_t(q)) << 32 | std::uint32_t(e)) * 0x9e3779b97f4a7c15ull;
            for (std::uint16_t st : m_live)
                h = (h ^ st) * 0x100000001b3ull;
            // Mixed so that the low bits, which pick the slot, depend on all of it.
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            h *= 0xc4ceb9fe1a85ec53ull;
            h ^= h >> 33;
            h |= 1; // never the free mark
            bool joined = false;
            std::size_t slot = h & (m_met.size() - 1);
            for (; m_met[slot].hash; slot = (slot + 1) & (m_met.size() - 1)) {
                const Met& met = m_met[slot].met;
                if (m_met[slot].hash != h || met.pos != q || met.end != e || met.start == b ||
                    met.count != m_live.size() ||
                    !std::equal(m_live.begin(), m_live.end(), m_metStates.begin() + met.offset))
                    continue;
                memo->joinPos = q;
                memo->joinStart = met.start;
                result = memoClass(met.start, e) & wanted;
                joined = true;
                break;
            }
            if (joined)
                break;
            m_met[slot] = MetSlot{h, Met{b, e, q, std::uint32_t(m_metStates.size()), std::uint32_t(m_live.size())}};
            m_metStates.insert(m_metStates.end(), m_live.begin(), m_live.end());
            if (++m_metUsed * 2 > m_met.size()) {
                std::vector<MetSlot> old(m_met.size() * 2);
                old.swap(m_met);
                for (const MetSlot& o : old) {
                    if (!o.hash)
                        continue;
                    std::size_t k = o.hash & (m_met.size() - 1);
                    while (m_met[k].hash)
                        k = (k + 1) & (m_met.size() - 1);
                    m_met[k] = o;
                }
            }
        }
        std::uint8_t accepted = 0;
        for (std::uint16_t st : m_live)
            accepted |= m_fsa.accepts(st);
        if (all && accepted) {
            all->resize(std::size_t(q - b) + 1, 0);
            (*all)[std::size_t(q - b)] = accepted;
        }
        if (q == e) {
            result = accepted & wanted;
            break;
        }
        // The tokens beginning at q, with where each ends.
        struct TokenEnd {
            Tok first;
            int second;
        } toks[40]; // left uninitialised: filled up to nt
        int nt = 0;
        if (!m_live.empty()) {
            const QChar c = at(q);
            if (c == u'(') {
                const int close = m_match[std::size_t(q)];
                if (m_inner[std::size_t(q)] && close < e)
                    toks[nt++] = {tGroup, close + 1};
            } else if (m_char[std::size_t(q)] != kToks) {
                toks[nt++] = {Tok(m_char[std::size_t(q)]), q + 1};
            }
            for (std::uint32_t v = m_vars[std::size_t(q)]; v; v &= v - 1) {
                const int end = q + std::countr_zero(v) + 1;
                if (end <= e)
                    toks[nt++] = {tVar, end};
            }
            if (const std::uint8_t f = m_call[std::size_t(q)]) {
                const int g = next(mOpen, q);
                const int close = m_match[std::size_t(g)];
                if (close < e && (((f & 1) && m_inner[std::size_t(g)]) || ((f & 2) && m_args[std::size_t(g)])))
                    toks[nt++] = {tCall, close + 1};
            }
            if (m_word[std::size_t(q)] == 1 && q + 3 <= e)
                toks[nt++] = {tWord, q + 3};
            else if (m_word[std::size_t(q)] == 2 && q + 2 <= e)
                toks[nt++] = {tPi, q + 2};
        }
        for (std::uint16_t st : m_live) {
            for (int k = 0; k < nt; ++k) {
                int count = 0;
                const std::uint16_t* to = m_fsa.moves(st, toks[k].first, &count);
                for (int j = 0; j < count; ++j)
                    if (m_fsa.possible(to[j]) & wanted)
                        push(q, toks[k].second, to[j]);
            }
        }
        // The next position some configuration reached.
        int nextQ = -1;
        for (int k = q + 1; k <= std::min(e, q + kShortJump); ++k) {
            if (std::size_t(k - b) < m_bucket.size() && !m_bucket[std::size_t(k - b)].empty()) {
                nextQ = k;
                break;
            }
        }
        while (!m_far.empty() && m_far.front() <= q) {
            std::pop_heap(m_far.begin(), m_far.end(), std::greater<int>());
            m_far.pop_back();
        }
        if (nextQ < 0) {
            if (m_far.empty())
                break;
            nextQ = m_far.front();
        }
        q = nextQ;
    }
    for (int k : m_touched)
        m_bucket[std::size_t(k)].clear();
    return result;
}

std::uint8_t Builder::classesOf(int b, int e, std::uint8_t wanted, int limit)
{
    RunMemo& m = m_memo[std::size_t(b)];
    m.start = b;
    const int at0 = e;
    e = std::max(e, limit);
    if (m.end < e || (m.valid & wanted) != wanted) {
        const std::uint8_t w = wanted | (m.end >= e ? m.valid : 0);
        // Runs that rule nothing out (any, the right of "+") hold every set
        // and may join an earlier run; the others only the wanted sets.
        classes(b, e, w, &m.cls, (w & (cAny | cAddRight)) ? &m : nullptr);
        m.end = e;
        m.valid = (w & (cAny | cAddRight)) ? 0xff : w;
    }
    return memoClass(b, limit >= 0 ? at0 : e) & wanted;
}

std::uint8_t Builder::memoClass(int b, int pos)
{
    const RunMemo* m = &m_memo[std::size_t(b)];
    while (m->joinPos >= 0 && pos >= m->joinPos)
        m = &m_memo[std::size_t(m->joinStart)];
    return classAt(m->cls, pos - m->start);
}

// The classes of the piece's prefix that ends before position i.
std::uint8_t Builder::leftClasses(Span s, int i)
{
    return classesOf(s.b, i, cAddLeft | cQuoLeft | cPowSide, s.end());
}

bool Builder::splitChar(Span s, Mark op, std::uint8_t leftAdm, std::uint8_t rightAdm, Classified* out)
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
        if ((leftClasses(s, i) & leftAdm) && isPiece(r, rightAdm)) {
            out->left = strip(l);
            out->right = strip(r);
            out->operands = 2;
            return true;
        }
    }
    return false;
}

bool Builder::splitWord(Span s, Mark word, std::uint8_t leftAdm, std::uint8_t rightAdm, Classified* out)
{
    const int w = 3;
    for (int i = next(word, s.b); i + w <= s.end(); i = next(word, i + 1)) {
        if (i == s.b || i + w == s.end())
            continue;
        if (!balanced(s.b, i) || !balanced(i + w, s.end()))
            continue;
        const Span l{s.b, i - s.b};
        const Span r{i + w, s.end() - i - w};
        if ((leftClasses(s, i) & leftAdm) && isPiece(r, rightAdm)) {
            out->left = strip(l);
            out->right = strip(r);
            out->operands = 2;
            return true;
        }
    }
    return false;
}

// NAME(x,y) with NAME a two-argument function.
bool Builder::function2(Span s, Classified* out)
{
    const int open = next(mOpen, s.b);
    if (open >= s.end() || open == s.b || at(s.end() - 1) != u')')
        return false;
    const int k = open - s.b;
    const ParserFunction2 fn = m_parser.findFunctionTwoParam(view(Span{s.b, k}));
    if (!fn)
        return false;
    const Span args{s.b + k + 1, s.n - k - 2};
    std::vector<std::uint8_t> prefix;
    bool prefixDone = false;
    for (int i = next(mComma, args.b); i < args.end(); i = next(mComma, i + 1)) {
        if (i == args.b)
            return false;
        if (i == args.end() - 1)
            continue;
        if (!balanced(args.b, i) || !balanced(i + 1, args.end()))
            continue;
        if (!prefixDone) {
            classes(args.b, args.end(), cAny, &prefix);
            prefixDone = true;
        }
        const Span l{args.b, i - args.b};
        const Span r{i + 1, args.end() - i - 1};
        if ((classAt(prefix, i - args.b) & cAny) && isPiece(r, cAny)) {
            out->fn2 = fn;
            out->left = strip(l);
            out->right = strip(r);
            out->operands = 2;
            return true;
        }
    }
    return false;
}

// The piece fits no form. The message names the operand texts the forms cut
// it into as they were tried, the last one written winning.
void Builder::syntaxError(Span s)
{
    CutRecord rec;
    if (s.n >= 2 && at(s.b) == u'-')
        rec.setLeft(Span{s.b + 1, s.n - 1});
    const Mark chars[] = {mPlus, mMinus, mStar, mDiv, mMod, mSlash, mCaret};
    for (Mark op : chars) {
        const bool word = op == mDiv || op == mMod;
        const int w = word ? 3 : 1;
        for (int i = next(op, s.b); i + w <= s.end(); i = next(op, i + 1)) {
            if (i == s.b) {
                if (word)
                    continue;
                break;
            }
            if (i + w == s.end())
                continue;
            if (!balanced(s.b, i) || !balanced(i + w, s.end()))
                continue;
            rec.setLeft(Span{s.b, i - s.b});
            rec.setRight(Span{i + w, s.end() - i - w});
        }
    }
    const int open = next(mOpen, s.b);
    if (open < s.end() && open != s.b && m_parser.findFunctionOneParam(view(Span{s.b, open - s.b})))
        rec.setLeft(Span{open, s.end() - open});
    if (rec.leftSet || rec.rightSet) {
        const QString blank = QStringLiteral(" ");
        throw ESyntaxError(rec.leftSet ? view(rec.left).toString() : blank,
                           rec.rightSet ? view(rec.right).toString() : blank);
    }
    throw ESyntaxError(view(s).toString());
}

Classified Builder::classify(Span s)
{
    Classified c;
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
    if (s.n >= 2 && at(s.b) == u'-' && isPiece(Span{s.b + 1, s.n - 1}, cNegOperand)) {
        c.kind = StepKind::Negate;
        c.left = strip(Span{s.b + 1, s.n - 1});
        c.operands = 1;
        return c;
    }
    if (splitChar(s, mPlus, cAddLeft, cAddRight, &c)) {
        c.kind = StepKind::Sum;
        return c;
    }
    if (splitChar(s, mMinus, cAddLeft, cMulRight, &c)) {
        c.kind = StepKind::Difference;
        return c;
    }
    if (splitChar(s, mStar, cQuoLeft, cMulRight, &c)) {
        c.kind = StepKind::Product;
        return c;
    }
    if (splitWord(s, mDiv, cQuoLeft, cQuoRight, &c)) {
        c.kind = StepKind::IntQuotient;
        return c;
    }
    if (splitWord(s, mMod, cQuoLeft, cQuoRight, &c)) {
        c.kind = StepKind::Remainder;
        return c;
    }
    if (splitChar(s, mSlash, cQuoLeft, cQuoRight, &c)) {
        c.kind = StepKind::Quotient;
        return c;
    }
    if (splitChar(s, mCaret, cPowSide, cPowSide, &c)) {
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
    {
        const int open = next(mOpen, s.b);
        if (open < s.end() && open != s.b) {
            if (const ParserFunction1 fn = m_parser.findFunctionOneParam(view(Span{s.b, open - s.b}))) {
                const Span rest{open, s.end() - open};
                if (isBracket(rest)) {
                    c.kind = StepKind::Function1;
                    c.fn1 = fn;
                    c.left = strip(rest);
                    c.operands = 1;
                    return c;
                }
            }
        }
    }
    if (function2(s, &c)) {
        c.kind = StepKind::Function2;
        return c;
    }
    syntaxError(s);
}

void Builder::setArgument(int step, int argument, Arg a)
{
    (argument == 1 ? m_steps[std::size_t(step)].arg1 : m_steps[std::size_t(step)].arg2) = a;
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

    const Span whole{0, int(m_text.size())};
    if (!properlyBracketed())
        syntaxError(whole); // a valid term never closes a bracket it has not opened
    prepareTokens();
    judgeBrackets();
    visit(strip(whole), 0, 1, 1);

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

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

} // namespace

bool NumberSyntax(QStringView t)
{
    if (t == u"PI" || t == u"-PI")
        return true;
    const qsizetype n = t.size();
    qsizetype i = 0;
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    if (i == n)
        return false; // empty, or a sign alone
    while (i < n && isDigit(t[i]))
        ++i;
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && isDigit(t[i]))
            ++i;
    }
    if (i < n && t[i] == u'E') {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        const qsizetype expStart = i;
        while (i < n && isDigit(t[i]))
            ++i;
        if (i == expStart)
            return false;
    }
    return i == n;
}

bool ParseNumber(QStringView t, double* value)
{
    if (t == u"PI") {
        *value = std::numbers::pi;
        return true;
    }
    if (t == u"-PI") {
        *value = -std::numbers::pi;
        return true;
    }
    const qsizetype n = t.size();
    if (n == 0)
        return false;
    for (QChar c : t)
        if (!isDigit(c) && c != u'.' && c != u'E' && c != u'+' && c != u'-')
            return false;
    qsizetype i = 0;
    std::string buf;
    buf.reserve(std::size_t(n) + 4);
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        if (t[i] == u'-')
            buf += '-';
        ++i;
    }
    if (i == n)
        return false; // empty, or a sign alone
    const qsizetype intStart = i;
    while (i < n && isDigit(t[i]))
        buf += char(t[i++].unicode());
    if (i == intStart)
        buf += '0';
    buf += '.';
    if (i < n && t[i] == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < n && isDigit(t[i]))
            buf += char(t[i++].unicode());
        if (i == fracStart)
            buf += '0';
    } else {
        buf += '0';
    }
    if (i < n && t[i] == u'E') {
        ++i;
        buf += 'e';
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            buf += char(t[i++].unicode());
        const qsizetype expStart = i;
        while (i < n && isDigit(t[i]))
            buf += char(t[i++].unicode());
        if (i == expStart)
            return false;
    }
    if (i != n)
        return false;
    const double v = strtod_l(buf.c_str(), nullptr, cLocale());
    // A constant beyond the range of a double would only surface later as a
    // meaningless infinity.
    if (!std::isfinite(v))
        return false;
    *value = v;
    return true;
}

Program Compile(const QString& text, const TCustomParser& parser)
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

} // namespace p10
