#pragma once
#include "PayGlobal.h"

#include <QByteArray>
#include <cstddef>

namespace pay {

// Copies UTF-8 text into a caller's C buffer of `size` bytes: cut on a character
// boundary, always terminated; nothing when there is no buffer.
PAY_PLATFORM_EXPORT void copyCText(const QByteArray& utf8, char* buffer, std::size_t size);

} // namespace pay
