#include "FuzzEvaluator.h"

#include "CompileCompare.h"
#include "Parser10.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The former compiler's search is cubic and recursive: only short texts.
constexpr std::size_t kCompareUpTo = 64;

[[noreturn]] void fail(const char* what, const QString& text, const std::string& a, const std::string& b)
{
    std::fprintf(stderr, "%s\ntext: %s\n  ours: %s\n  other: %s\n", what, text.toLatin1().constData(), a.c_str(),
                 b.c_str());
    std::abort();
}

// The value or the class of the arithmetic error.
std::string evaluated(TParser& p, bool plain)
{
    try {
        const long double v = plain ? p.valueOfSteps() : p.value();
        const double d = double(v);
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return std::to_string(bits);
    } catch (const EMathError& e) {
        return typeid(e).name();
    }
}

} // namespace

int FuzzEvaluator(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    static TParser p; // one component for all inputs, as the workspace holds one
    p.A = 1.5;
    p.B = -2;
    p.X = 3;
    p.Y = 1e300;
    try {
        p.setExpression(text);
    } catch (const EMathParserError&) {
    }
    // RND gives another value on every reading.
    if (!p.parserError() && !text.contains(QLatin1String("RND"), Qt::CaseInsensitive)) {
        const std::string fast = evaluated(p, false);
        const std::string plain = evaluated(p, true);
        if (fast != plain)
            fail("optimised evaluation differs from the step list", text, fast, plain);
    }
    if (size <= kCompareUpTo) {
        const std::string ours = compilecompare::outcome(text, false);
        const std::string reference = compilecompare::outcome(text, true);
        if (ours != reference)
            fail("compilers disagree", text, ours, reference);
    }
    return 0;
}
