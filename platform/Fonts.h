#pragma once
#include "PayGlobal.h"

#include <QFont>

namespace pay {

// The windows ask for "宋体"; map it (and SimSun) to an installed CJK font so
// Chinese never renders as boxes. Call once after the QApplication exists.
PAY_PLATFORM_EXPORT void installFontSubstitutes();
// "宋体" at a pixel size.
PAY_PLATFORM_EXPORT QFont songTi(int pixelSize = 13);

} // namespace pay
