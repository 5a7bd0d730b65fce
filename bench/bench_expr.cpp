// The evaluator: compile once, evaluate many times; muParser as the peer.
#include "Parser10.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <string>

#ifdef PAY_HAVE_MUPARSER
#include <muParser.h>
#endif

namespace {

// 21 terms: the deepest sum the evaluator accepts.
const char* const kSum21 = "A+B+C+D+E+T+X+Y+A+B+C+D+E+T+X+Y+A+B+C+D+E";
const char* const kMixed = "(X*2+Y/3-MAX(A,B))*SIN(T)";
// The same without the sine, whose extended-precision evaluation (sinl) costs
// six times the double one.
const char* const kMixedArithmetic = "(X*2+Y/3-MAX(A,B))*T-ABS(X-Y)^2";
// A formula after the substitution of a row's values: constants only.
const char* const kConstSum21 = "1200.5+300.25+88+1.5+2000+12.75+0+0+310.1+99.99+5+6.5+7+8.25+9+10.05+11+12+13+14.5+15";

std::string lower(const char* s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

void setVariables(TParser& p)
{
    p.A = 1.5;
    p.B = 2.25;
    p.C = 3;
    p.D = 4;
    p.E = 5;
    p.T = 0.7;
    p.X = 11;
    p.Y = 13;
}

// The formulas with variables get a changing X, so nothing can be hoisted.
// A formula of constants reads no variable: there the change would only add
// its own store and reload to every round on both sides, a wait longer than
// reading a folded result, and the pair would measure that wait (it did: a
// ratio of 1.00 whatever either side does); the memory barrier of
// DoNotOptimize already makes each round evaluate anew.
void evaluateOurs(benchmark::State& state, const char* text, bool changeX = true)
{
    TParser p;
    setVariables(p);
    p.setExpression(QString::fromLatin1(text));
    for (auto _ : state) {
        if (changeX)
            p.X += 1e-9;
        // As every caller takes it: a double (the evaluator's values are doubles).
        double v = double(p.value());
        benchmark::DoNotOptimize(v);
    }
}

void BM_Ours_Sum21(benchmark::State& state) { evaluateOurs(state, kSum21); }
void BM_Ours_Mixed(benchmark::State& state) { evaluateOurs(state, kMixed); }
void BM_Ours_MixedArithmetic(benchmark::State& state) { evaluateOurs(state, kMixedArithmetic); }
void BM_Ours_ConstSum21(benchmark::State& state) { evaluateOurs(state, kConstSum21, false); }
BENCHMARK(BM_Ours_Sum21);
BENCHMARK(BM_Ours_Mixed);
BENCHMARK(BM_Ours_MixedArithmetic);
BENCHMARK(BM_Ours_ConstSum21);

// The 21-term sum as compiled C++ (grouped to the right like the evaluator's).
struct Vars {
    double a, b, c, d, e, t, x, y;
};
__attribute__((noinline)) double nativeSum21(const Vars& v)
{
    return v.a + (v.b + (v.c + (v.d + (v.e + (v.t + (v.x + (v.y + (v.a + (v.b + (v.c + (v.d + (v.e + (v.t + (v.x +
           (v.y + (v.a + (v.b + (v.c + (v.d + v.e)))))))))))))))))));
}

void BM_Native_Sum21(benchmark::State& state)
{
    Vars v{1.5, 2.25, 3, 4, 5, 0.7, 11, 13};
    for (auto _ : state) {
        v.x += 1e-9;
        double r = nativeSum21(v);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Native_Sum21);

void compileOurs(benchmark::State& state, const char* text)
{
    TParser p;
    const QString t = QString::fromLatin1(text);
    for (auto _ : state) {
        p.setExpression(t);
        benchmark::DoNotOptimize(p.steps().data());
    }
}

void BM_Ours_CompileSum21(benchmark::State& state) { compileOurs(state, kSum21); }
void BM_Ours_CompileMixed(benchmark::State& state) { compileOurs(state, kMixed); }
BENCHMARK(BM_Ours_CompileSum21)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_CompileMixed)->Unit(benchmark::kMicrosecond);

// Left-grouping chains make every prefix a candidate: the memo keeps it polynomial.
void BM_Ours_CompileDifference21(benchmark::State& state)
{
    std::string t = "X";
    for (int i = 1; i < 21; ++i)
        t += "-X";
    compileOurs(state, t.c_str());
}
BENCHMARK(BM_Ours_CompileDifference21)->Unit(benchmark::kMicrosecond);

// A long formula that fails on its depth only after the whole text was validated.
void BM_Ours_Compile200TermsRefused(benchmark::State& state)
{
    std::string t = "X";
    for (int i = 1; i < 200; ++i)
        t += i % 2 ? "-X" : "*Y";
    TParser p;
    const QString text = QString::fromLatin1(t.c_str());
    for (auto _ : state) {
        try {
            p.setExpression(text);
        } catch (const EMathParserError&) {
        }
    }
}
BENCHMARK(BM_Ours_Compile200TermsRefused)->Unit(benchmark::kMicrosecond);

// The same chain at 1,999, 3,999 and 31,999 characters: the work grows with
// the length, where the former compiler's grew with its cube.
void BM_Ours_CompileRefusedChain(benchmark::State& state)
{
    std::string t = "X";
    for (int i = 1; i < state.range(0); ++i)
        t += i % 2 ? "-X" : "*Y";
    TParser p;
    const QString text = QString::fromLatin1(t.c_str());
    for (auto _ : state) {
        try {
            p.setExpression(text);
        } catch (const EMathParserError&) {
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Ours_CompileRefusedChain)->Arg(1000)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

// What the sine alone costs, for reading the mixed pair: each operation is
// computed in extended precision, so SIN(T) is sinl rounded to a double; the
// double sine beside it is what the peer calls. The argument changes each round
// as X does in the pairs.
void BM_Floor_ExtendedSine(benchmark::State& state)
{
    long double t = 0.7L;
    for (auto _ : state) {
        t += 1e-9L;
        double v = double(sinl(t));
        benchmark::DoNotOptimize(v);
    }
}
void BM_Floor_DoubleSine(benchmark::State& state)
{
    double t = 0.7;
    for (auto _ : state) {
        t += 1e-9;
        double v = std::sin(t);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Floor_ExtendedSine);
BENCHMARK(BM_Floor_DoubleSine);

#ifdef PAY_HAVE_MUPARSER
void evaluateMu(benchmark::State& state, const char* text, bool changeX = true)
{
    double a = 1.5, b = 2.25, c = 3, d = 4, e = 5, t = 0.7, x = 11, y = 13;
    mu::Parser p;
    p.DefineVar("a", &a);
    p.DefineVar("b", &b);
    p.DefineVar("c", &c);
    p.DefineVar("d", &d);
    p.DefineVar("e", &e);
    p.DefineVar("t", &t);
    p.DefineVar("x", &x);
    p.DefineVar("y", &y);
    p.EnableOptimizer(true);
    p.SetExpr(lower(text));
    benchmark::DoNotOptimize(p.Eval()); // muParser compiles on the first Eval
    for (auto _ : state) {
        if (changeX)
            x += 1e-9;
        double v = p.Eval();
        benchmark::DoNotOptimize(v);
    }
}

void BM_MuParser_Sum21(benchmark::State& state) { evaluateMu(state, kSum21); }
void BM_MuParser_Mixed(benchmark::State& state) { evaluateMu(state, kMixed); }
void BM_MuParser_MixedArithmetic(benchmark::State& state) { evaluateMu(state, kMixedArithmetic); }
// muParser with its optimizer on (its default) folds the constants.
void BM_MuParser_ConstSum21(benchmark::State& state) { evaluateMu(state, kConstSum21, false); }
BENCHMARK(BM_MuParser_Sum21);
BENCHMARK(BM_MuParser_Mixed);
BENCHMARK(BM_MuParser_MixedArithmetic);
BENCHMARK(BM_MuParser_ConstSum21);
#endif

} // namespace

BENCHMARK_MAIN();
