#pragma once
// The arithmetic expression evaluator: compile a text once into a flat list of
// steps over value cells, then evaluate that list as often as wanted.
//
//   TParser p;
//   p.setExpression(QStringLiteral("X*2+MAX(A,B)"));  // compiles, or throws EMathParserError
//   p.X = 3;
//   long double v = p.value();                        // throws EMathError on arithmetic failure
#include "Errors.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// ---- Compile errors -------------------------------------------------------

class EMathParserError : public pay::Exception {
public:
    using Exception::Exception;
};

class EExpressionHasBlanks : public EMathParserError {
public:
    EExpressionHasBlanks();
};

class EMissMatchingBracket : public EMathParserError {
public:
    EMissMatchingBracket();
};

// "Error parsing expression:\r<term>" or "Error parsing expression:\r<left>\r<right>".
class ESyntaxError : public EMathParserError {
public:
    explicit ESyntaxError(const QString& term);
    ESyntaxError(const QString& left, const QString& right);
};

class ETooManyNestings : public EMathParserError {
public:
    ETooManyNestings();
};

class EExpressionTooComplex : public EMathParserError {
public:
    EExpressionTooComplex();
};

class EParserInternalError : public EMathParserError {
public:
    EParserInternalError();
};

// ---- Arithmetic errors of evaluation ---------------------------------------
// Raised by value(); never derived from EMathParserError, so a caller can tell
// a formula that does not compile from one that fails on its values.

class EMathError : public pay::Exception {
public:
    using Exception::Exception;
};

// Floating-point or integer division by zero, logarithm of zero.
class EZeroDivide : public EMathError {
public:
    EZeroDivide();
};

// Logarithm or root of a negative number, 0/0, a value too large to truncate.
class EInvalidOp : public EMathError {
public:
    EInvalidOp();
};

// A result beyond the range of a 64-bit float.
class EOverflow : public EMathError {
public:
    EOverflow();
};

// ---- Compiled form ---------------------------------------------------------

// The kind of a step as the compiler sees it.
enum class StepKind : std::uint8_t {
    Variable,
    Constant,
    Negate,
    Sum,
    Difference,
    Product,
    Quotient,
    Remainder,   // MOD
    IntQuotient, // DIV
    IntPower,
    RealPower,
    Square,
    Cube,
    FourthPower,
    Function1,
    Function2,
};

using ParserFunction1 = double (*)(double);
using ParserFunction2 = double (*)(double, double);

// One operation: reads its argument cells, writes its destination cell. The
// opcode is what evaluation dispatches on; it also encodes whether the result
// needs a range check (see P10Build).
struct EvalStep {
    const double* arg1 = nullptr;
    const double* arg2 = nullptr;
    double* dest = nullptr;
    union {
        ParserFunction1 fn1;
        ParserFunction2 fn2;
    };
    StepKind kind = StepKind::Constant;
    std::uint8_t op = 0;
    // Bit 1: argument 1 is the previous step's result, bit 2: argument 2 is.
    // Evaluation then takes it from a register instead of reloading the cell
    // just written, which would put a store-to-load delay on every step.
    std::uint8_t fromPrevious = 0;

    EvalStep() : fn1(nullptr) {}
};

// The evaluation's own form of a compiled list: constant steps folded into
// their cells, the cheap functions done in place, and chains of sums and
// differences run as one step over their operands' cells (see Parser10.cpp).
struct ChainLink {
    const double* x = nullptr;
    std::uint64_t negateX = 0; // sign masks: the link computes (x ^ negateX) + (r ^ negateR)
    std::uint64_t negateR = 0;
    // The same with the sign of r carried along instead: r' + (x ^ negateCarried),
    // where r is r' or -r' (see Parser10.cpp).
    std::uint64_t negateCarried = 0;
};
// How a chain is kept for evaluation: its operands' cells in m_chainCells,
// from first, and beside each in m_links the signs.

struct FastStep {
    const double* a = nullptr;
    const double* b = nullptr;
    double* dest = nullptr;
    union {
        ParserFunction1 fn1;
        ParserFunction2 fn2;
    };
    // A chain: its links in m_links, and the test that lets it run in double
    // (see Parser10.cpp): the cells of its operands not known when compiling,
    // each counted once, in m_chainCells, the most times one of them is an
    // operand, and what the known operands contribute.
    double knownTotal = 0;
    double knownLeast = 0;
    std::uint64_t negateResult = 0; // of a chain of differences
    std::uint32_t first = 0;
    std::uint32_t cellsFirst = 0;
    std::uint16_t count = 0;
    std::uint16_t cellsCount = 0;
    std::uint16_t weight = 1;
    std::uint8_t op = 0;    // the evaluation's own operation codes
    std::uint8_t flags = 0; // whether the result is checked, arguments from the previous step

    FastStep() : fn1(nullptr) {}
};

// ---- The component -----------------------------------------------------------

class TCustomParser {
public:
    using TParserExceptionEvent = std::function<void(TCustomParser* sender, const EMathParserError& e)>;

    TCustomParser();
    virtual ~TCustomParser();
    TCustomParser(const TCustomParser&) = delete;
    TCustomParser& operator=(const TCustomParser&) = delete;

    QString expression() const { return m_expression; }
    // Compiles at once. On failure the step list is empty and the error is
    // thrown, or handed to the error handler when one is set.
    void setExpression(const QString& text);

    // Runs the compiled steps; 0 when nothing is compiled. A text that folded
    // to one constant, or is one variable, is read straight from its cell.
    long double value() const
    {
        if (!m_evaluate) [[likely]] {
            if (!m_result)
                return 0;
            const double r = *m_result;
            if (r - r == 0) [[likely]] // finite
                return r;
            return evaluateCell(*this);
        }
        return m_evaluate(*this); // a double: a caller that wants one converts nothing
    }
    // The same from the plain step list, without the evaluation's shortcuts
    // (folded constants, fused chains): what value() must equal bit for bit.
    long double valueOfSteps() const;

    const TParserExceptionEvent& onParserError() const { return m_onParserError; }
    void setOnParserError(TParserExceptionEvent handler) { m_onParserError = std::move(handler); }

    // Whether the last compile failed.
    bool parserError() const { return m_failed; }

    // Names are compared without regard to case. Adding an existing variable is
    // ignored; adding an existing function name throws pay::Exception, and so
    // does a name with a bracket, which no text could ever name.
    void addVariable(const QString& name, double* cell);
    void addFunctionOneParam(const QString& name, ParserFunction1 fn);
    void addFunctionTwoParam(const QString& name, ParserFunction2 fn);

    // Look-ups for the compiler; names are given in upper case.
    double* findVariable(QStringView upperName) const;
    ParserFunction1 findFunctionOneParam(QStringView upperName) const;
    ParserFunction2 findFunctionTwoParam(QStringView upperName) const;
    qsizetype longestVariable() const { return m_longestVariable; }
    qsizetype longestFunction() const { return m_longestFunction; }

    // The compiled list (empty when nothing is compiled), for tests and tools.
    const std::vector<EvalStep>& steps() const { return m_steps; }

private:
    void release();
    void prepareEvaluation();
    static double evaluate(const TCustomParser& p);
    static double evaluateFma(const TCustomParser& p); // the same on a processor with a fused multiply-add
    // One instance per count of operands: the sums run unrolled, with no
    // dispatch on the count inside.
    template<int N>
    static double evaluateSum(const TCustomParser& p);
    static double evaluateCell(const TCustomParser& p);

    QString m_expression;
    TParserExceptionEvent m_onParserError;
    bool m_failed = false;
    std::vector<EvalStep> m_steps;
    std::vector<double> m_cells; // constants and intermediate results
    std::vector<FastStep> m_fast;
    std::vector<ChainLink> m_links;
    std::vector<const double*> m_chainCells;
    const double* m_result = nullptr;
    // How value() runs: none for a text that is one cell (a constant, folded
    // or not, or a variable), one sum, or any list.
    double (*m_evaluate)(const TCustomParser&) = nullptr;
    // A text that is one sum of 21 terms at most (the levels allow no more)
    // keeps its chain here, one load away from the component.
    struct Sum {
        static constexpr int kMax = 21;
        const double* x[kMax];
        const double* cells[kMax + 1]; // an even count: the last one twice
        double knownTotal;
        double knownLeast;
        double weight;
        std::uint8_t count;
        std::uint8_t cellsCount;
    } m_sum{};
    std::vector<std::pair<QString, double*>> m_variables;
    qsizetype m_longestVariable = 0; // quick refusal of longer pieces while compiling
    qsizetype m_longestFunction = 0;
    std::vector<std::pair<QString, ParserFunction1>> m_functions1;
    std::vector<std::pair<QString, ParserFunction2>> m_functions2;
};

// The evaluator with the eight built-in variables and the seventeen functions.
class TParser : public TCustomParser {
public:
    TParser();

    double A = 0;
    double B = 0;
    double C = 0;
    double D = 0;
    double E = 0;
    double T = 0;
    double X = 0;
    double Y = 0;
};
