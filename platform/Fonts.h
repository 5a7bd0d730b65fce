#pragma once
#include "PayGlobal.h"

#include <QFont>

class QTranslator;

namespace pay {

// The windows ask for "宋体"; map it (and SimSun) to an installed CJK font so
// Chinese never renders as boxes. Call once after the QApplication exists.
PAY_PLATFORM_EXPORT void installFontSubstitutes();
// Qt's own dialogs (the file, print and page-setup dialogs, the standard
// buttons) in Chinese, from the system's Qt translations. Call once after the
// QApplication exists; returns the installed translator (owned by the
// application), or null when the translations are not installed.
PAY_PLATFORM_EXPORT QTranslator* installQtTranslations();
// "宋体" at a pixel size.
PAY_PLATFORM_EXPORT QFont songTi(int pixelSize = 13);

} // namespace pay
