#pragma once
// What compiling a text gives, written out so that two compilers can be
// compared: the error's class and message, or every step with its kind, its
// operation and where its arguments come from (a variable, a constant's bits,
// an earlier step).
#include "P10Build.h"
#include "Parser10.h"
#include "ReferenceCompile.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <typeinfo>

namespace compilecompare {

inline std::string describe(const p10::Program& p, const TParser& parser)
{
    const std::pair<const double*, char> vars[] = {{&parser.A, 'A'}, {&parser.B, 'B'}, {&parser.C, 'C'},
                                                   {&parser.D, 'D'}, {&parser.E, 'E'}, {&parser.T, 'T'},
                                                   {&parser.X, 'X'}, {&parser.Y, 'Y'}};
    std::map<const double*, std::size_t> producedBy;
    std::string out;
    auto arg = [&](const double* a) {
        for (const auto& v : vars)
            if (a == v.first)
                return std::string(1, v.second);
        auto it = producedBy.find(a);
        if (it != producedBy.end())
            return "s" + std::to_string(it->second);
        if (!a)
            return std::string("-");
        std::uint64_t bits;
        std::memcpy(&bits, a, sizeof bits);
        return "c" + std::to_string(bits);
    };
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        const EvalStep& s = p.steps[i];
        out += std::to_string(int(s.kind)) + "/" + std::to_string(int(s.op)) + "/" + std::to_string(int(s.fromPrevious)) +
               "(" + arg(s.arg1) + "," + arg(s.arg2) + ")";
        if (s.kind == StepKind::Function1 || s.kind == StepKind::Function2)
            out += "f" + std::to_string(reinterpret_cast<std::uintptr_t>(reinterpret_cast<const void*>(s.fn1)));
        out += ";";
        producedBy[s.dest] = i;
    }
    return out;
}

// "ok:<steps>" or "<error class>:<message>".
inline std::string outcome(const QString& text, bool reference)
{
    static const TParser parser; // only its tables are read
    try {
        const p10::Program p = reference ? p10ref::ReferenceCompile(text, parser) : p10::Compile(text, parser);
        return "ok:" + describe(p, parser);
    } catch (const EMathParserError& e) {
        return std::string(typeid(e).name()) + ":" + e.message().toStdString();
    }
}

} // namespace compilecompare
