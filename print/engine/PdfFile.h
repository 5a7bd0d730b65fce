#pragma once
// Our own PDF output for prepared reports: one text object a line, glyphs by
// their font's own advances (a PDF reader spaces them from the widths table),
// the fonts embedded as TrueType subsets with their text mapping, so Chinese
// text shows and can be searched in any reader. Qt's writer positions every
// glyph on its own, which costs a sheet of 10,000 rows most of its time.
#include "ReportLayout.h"

#include <QString>

namespace payreport {

// Writes the pages; false when a font in use is not TrueType (the caller then
// uses Qt's writer). Raises ReportError when the file cannot be written.
bool writePdfFile(const PreparedReport& report, const QString& fileName, const QString& title);

} // namespace payreport
