#pragma once
// Bodies of the fuzz targets: one input through a reader, every error caught as
// the exchange commands catch it. Used by the libFuzzer executables and by the
// corpus replay of the normal test run.
#include <QString>

#include <cstddef>
#include <cstdint>

namespace pay {
// The table read as a stream (XlsTableStream) against the whole workbook
// (XlsCellBook): the same names, rows and values by every typed read, in two
// passes, and a refusal where the other refuses. Empty when they agree, else
// what differs. A stream that meets a cell of a row it passed stops there (its
// reader then reads the workbook whole).
QString compareXlsStream(const std::uint8_t* data, std::size_t size, const QString& table);
int fuzzDbf(const std::uint8_t* data, std::size_t size);
int fuzzXls(const std::uint8_t* data, std::size_t size);
} // namespace pay
