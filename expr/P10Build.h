#pragma once
// The compiler of the evaluator: text -> flat step list. Internal to expr/.
#include "Parser10.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace p10 {

// What evaluation dispatches on. The "Chk" variants check their result for
// overflow; the others are left unchecked because their consumer carries any
// infinity or NaN on to a checked step or to the final check of value().
enum Op : std::uint8_t {
    OpNop,
    OpNeg,
    OpAdd,
    OpAddChk,
    OpSub,
    OpSubChk,
    OpMul,
    OpMulChk,
    OpSqr,
    OpSqrChk,
    OpCube,
    OpCubeChk,
    OpPow4,
    OpPow4Chk,
    OpQuo,
    OpMod,
    OpDiv,
    OpIntPow,
    OpRealPow,
    OpFn1,
    OpFn2,
};

struct Program {
    std::vector<EvalStep> steps; // in evaluation order; the last one holds the result
    std::vector<double> cells;   // constants and results; steps point into it
};

// Compiles a non-empty text. Throws the EMathParserError classes.
Program Compile(const QString& text, const TCustomParser& parser);

// The evaluator's number syntax (sign, digits, ".", digits, "E", sign, digits;
// "PI" and "-PI"). False when the text is no number or does not fit a double.
bool ParseNumber(QStringView text, double* value);
// Only the syntax: also true for a number beyond the range of a double, which
// the compiler refuses as a syntax error of that term.
bool NumberSyntax(QStringView text);

} // namespace p10
