#pragma once
// Bodies of the fuzz targets: one input through a reader, every error caught as
// the exchange commands catch it. Used by the libFuzzer executables and by the
// corpus replay of the normal test run.
#include <cstddef>
#include <cstdint>

namespace pay {
int fuzzDbf(const std::uint8_t* data, std::size_t size);
int fuzzXls(const std::uint8_t* data, std::size_t size);
} // namespace pay
