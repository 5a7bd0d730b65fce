#pragma once
// Drawing prepared pages: on screen (preview), on a printer and into PDF.
#include "ReportLayout.h"

#include <QString>

class QPainter;
class QPrinter;

namespace payreport {

// Draws a page with its top-left corner at the painter's origin, at
// `unitsPerMm` device units per millimetre. Items whose text contains
// `highlight` (case-insensitive) are marked, the item `current` more strongly.
void renderPage(QPainter& painter, const PreparedPage& page, double unitsPerMm, const QString& highlight = QString(),
                int current = -1);

// Writes every page into a PDF file (the fonts embedded, so Chinese text shows
// and can be searched anywhere); raises ReportError when the file cannot be written.
void exportPdf(const PreparedReport& report, const QString& fileName, const QString& title = QString());

// Prints the pages `from`..`to` (1-based, 0 for all) on a set-up printer.
void printReport(const PreparedReport& report, QPrinter& printer, int from = 0, int to = 0);

// The font an object is drawn with at a scale (pixels at 96 dpi -> device pixels).
QFont reportFont(const FontSpec& font, double unitsPerMm);

} // namespace payreport
