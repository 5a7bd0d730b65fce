// libFuzzer target of the evaluator; built by scripts/fuzz-evaluator only.
#include "FuzzEvaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return FuzzEvaluator(data, size); }
