#pragma once
#include "PayGlobal.h"

#include <QByteArray>
#include <QString>

namespace pay::gbk {

// GBK (the ANSI code page of the Chinese texts) through iconv.
// Undecodable bytes become U+FFFD; a double-byte character cut at the end is dropped.
PAY_PLATFORM_EXPORT QString decode(const char* bytes, int length);
inline QString decode(const QByteArray& b) { return decode(b.constData(), int(b.size())); }
// The characters of decode(bytes, length) written into out (room for length
// of them), their count returned; -1, with out in any state, for bytes the
// tables do not hold (a bad byte, a lead cut off), which only decode() converts.
PAY_PLATFORM_EXPORT int decodeInto(const char* bytes, int length, char16_t* out);
// Characters without a GBK form become "?".
PAY_PLATFORM_EXPORT QByteArray encode(const QString& text);
// Encodes and cuts at maxBytes without splitting a double-byte character.
PAY_PLATFORM_EXPORT QByteArray encodeCut(const QString& text, int maxBytes);
// The bytes of encodeCut(text, maxBytes) written into out (room for maxBytes),
// their count returned; -1, with out in any state, for a text with a character
// the tables do not hold, which only encodeCut converts.
PAY_PLATFORM_EXPORT int encodeCutInto(const QString& text, char* out, int maxBytes);
// Cuts GBK bytes at maxBytes on a character boundary.
PAY_PLATFORM_EXPORT QByteArray cut(const QByteArray& gbk, int maxBytes);

// A ShortString field: a length byte, then that many GBK bytes; `capacity` is
// the most text bytes the field holds. A length above it is clamped, never read past.
PAY_PLATFORM_EXPORT QByteArray shortStringBytes(const unsigned char* field, int capacity);
PAY_PLATFORM_EXPORT QString readShortString(const unsigned char* field, int capacity);
// Writes text into a field of capacity + 1 bytes, cut at the capacity.
PAY_PLATFORM_EXPORT void writeShortString(unsigned char* field, int capacity, const QString& text);

} // namespace pay::gbk
