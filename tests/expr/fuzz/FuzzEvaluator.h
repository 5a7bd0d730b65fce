#pragma once
// The evaluator's fuzz entry: any bytes as an expression text. Shared by the
// libFuzzer target (scripts/fuzz-evaluator) and the replay of the seed corpus
// in the normal test run.
#include <cstddef>
#include <cstdint>

// Compiles and evaluates; aborts when the compiler and the former compiler
// disagree on a short text, or when the optimised evaluation differs from the
// plain step list. Returns 0.
int FuzzEvaluator(const std::uint8_t* data, std::size_t size);
