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
        // Three sets of values: the fixed one, small whole numbers that
        // cancel, and doubles of any kind taken from the input's hash.
        double* const cells[] = {&p.A, &p.B, &p.C, &p.D, &p.E, &p.T, &p.X, &p.Y};
        std::uint64_t h = 1469598103934665603ull;
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 1099511628211ull;
        for (int set = 0; set < 3; ++set) {
            if (set == 1) {
                for (std::size_t k = 0; k < 8; ++k)
                    *cells[k] = double(int((h >> (4 * k)) % 5) - 2);
            } else if (set == 2) {
                for (double* c : cells) {
                    h = h * 6364136223846793005ull + 1442695040888963407ull;
                    std::uint64_t bits = h;
                    if ((h >> 60) < 8) // most in a few binades around 1, where the shortcuts work
                        bits = (bits & 0x800fffffffffffffull) | (std::uint64_t(1020 + (h >> 56) % 8) << 52);
                    std::memcpy(c, &bits, sizeof bits);
                }
            }
            const std::string fast = evaluated(p, false);
            const std::string plain = evaluated(p, true);
            if (fast != plain)
                fail("optimised evaluation differs from the step list", text, fast, plain);
        }
    }
    if (size <= kCompareUpTo) {
        const std::string ours = compilecompare::outcome(text, false);
        const std::string reference = compilecompare::outcome(text, true);
        if (ours != reference)
            fail("compilers disagree", text, ours, reference);
    }
    return 0;
}
