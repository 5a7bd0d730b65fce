// libFuzzer entry of the workbook reader (the OLE2 container and the BIFF8 records).
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return pay::fuzzXls(data, size);
}
