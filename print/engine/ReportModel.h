#pragma once
// The report template as data: pages of bands of text objects. Geometry is in
// millimetres; an object's position is relative to its band's top-left corner.
#include <QColor>
#include <QRectF>
#include <QString>
#include <QVector>
#include <memory>

namespace payreport {

enum class BandKind { ReportTitle, PageHeader, MasterData, PageFooter, ReportSummary };

// The names the template file uses for the band kinds.
QString bandKindName(BandKind kind);
bool bandKindFromName(const QString& name, BandKind* kind);
// The caption shown in the designer ("报表标题" ...).
QString bandKindCaption(BandKind kind);

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct FontSpec {
    QString family = QStringLiteral("宋体");
    double pixelSize = 13; // pixels at 96 dpi, as the designer shows them
    bool bold = false;
    bool italic = false;
    bool operator==(const FontSpec&) const = default;
};

struct TextObject {
    QString name;
    QRectF rect;          // mm, relative to the band
    QString text;         // literal text with [expression] parts
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Center;
    bool frame = false;   // a thin line on every side
    bool wordWrap = false;
    QString displayFormat; // for numeric results: "#,##0.00", "0.00"...; empty: general
    bool operator==(const TextObject&) const = default;
};

struct Band {
    BandKind kind = BandKind::MasterData;
    QString name;
    double height = 8;    // mm
    QString dataSet;      // master data only: the data set's user name
    QVector<TextObject> objects;
    bool operator==(const Band&) const = default;
};

enum class Orientation { Portrait, Landscape };

struct PageSpec {
    QString name = QStringLiteral("Page1");
    double paperWidth = 210; // mm, as in portrait
    double paperHeight = 297;
    int paperSize = 9;       // A4
    Orientation orientation = Orientation::Portrait;
    double leftMargin = 10, topMargin = 10, rightMargin = 10, bottomMargin = 10;
    QVector<Band> bands;

    // Paper size as printed (orientation applied).
    double width() const { return orientation == Orientation::Portrait ? paperWidth : paperHeight; }
    double height() const { return orientation == Orientation::Portrait ? paperHeight : paperWidth; }
    double printableWidth() const { return width() - leftMargin - rightMargin; }
    double printableHeight() const { return height() - topMargin - bottomMargin; }

    Band* band(BandKind kind);
    const Band* band(BandKind kind) const;
    bool operator==(const PageSpec&) const = default;
};

// One report variable: a name and an expression text. Categories are entries
// whose name starts with a blank and whose value is empty, as the variable list
// shows them; the variables after a category entry belong to it.
struct Variable {
    QString name;
    QString value;
    bool operator==(const Variable&) const = default;
};

// Known paper sizes (portrait mm) by number.
struct PaperSize {
    int id;
    const char* name;
    double width, height;
};
const QVector<PaperSize>& paperSizes();

} // namespace payreport
