#pragma once
// The one conversion of dates: stored and shown date-times are wall-clock
// times without a zone. Inside the system they are held as milliseconds
// counted as if the wall-clock time were UTC, so no time-zone rule (and no
// look-up of the zone files) ever shifts them.
#include "PayGlobal.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace pay::wallclock {

// The wall-clock fields of a date-time (whatever its zone tag) as msecs; 0 when invalid.
PAY_PLATFORM_EXPORT qint64 toMSecs(const QDateTime& dt);
PAY_PLATFORM_EXPORT qint64 toMSecs(const QDate& d, const QTime& t = QTime(0, 0));
// Back as a date-time tagged UTC, whose date() and time() are the wall-clock fields.
PAY_PLATFORM_EXPORT QDateTime fromMSecs(qint64 msecs);
// A QVariant holding a date, a date-time or stored text; false when it is none.
PAY_PLATFORM_EXPORT bool fromVariant(const QVariant& v, qint64* msecs);

// The stored text "yyyy-MM-dd HH:mm:ss" (milliseconds appended only when present).
PAY_PLATFORM_EXPORT QString toText(qint64 msecs);
// Reads "yyyy-MM-dd", "yyyy-MM-dd HH:mm[:ss[.fff…]]" (or "T" between), as both
// backends give them back; false for anything else, an impossible date included.
PAY_PLATFORM_EXPORT bool parseText(const char* text, qsizetype n, qint64* msecs);
PAY_PLATFORM_EXPORT bool parseText(const QString& text, qint64* msecs);

} // namespace pay::wallclock
