// libFuzzer entry of the workbook reader (OLE2 container, globals scan, freexl).
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return pay::fuzzXls(data, size);
}
