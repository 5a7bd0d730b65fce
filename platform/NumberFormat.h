#pragma once
#include "PayGlobal.h"

#include <QString>

namespace pay {

// Text of an amount under a display format: "#,###.##" (grouped, at most two
// decimals, trailing decimal zeros dropped, zero empty), "0.00", "#,##0.00" and
// other patterns of '#', '0', ',' and '.'; an empty format gives the general text
// of the regional settings. Rounds half away from zero on the decimal value.
PAY_PLATFORM_EXPORT QString formatFloat(double v, const QString& format);

} // namespace pay
