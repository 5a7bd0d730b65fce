// libFuzzer entry of the DBF reader.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return pay::fuzzDbf(data, size);
}
