/*
 * Copies text into a fixed-size C buffer, shortening it where needed.
 */
#include "CText.h"

#include <algorithm>
#include <cstring>

namespace pay {

void copyCText(const QByteArray& text, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    std::size_t n = std::min(size - 1, std::size_t(text.size()));
    // Steps back over continuation bytes: a three-byte character with room for two is dropped
    // whole.
    while (n > 0 && n < std::size_t(text.size()) && (static_cast<unsigned char>(text[qsizetype(n)]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.constData(), n);
    buffer[n] = '\0';
}

} // namespace pay
