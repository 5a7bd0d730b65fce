/*
 * Turns prepared pages, measured in millimetres, into drawing calls for a screen painter, a
 * printer or a PDF. renderPage, printReport and the QPdfWriter branch of exportPdf share
 * renderWith, which scales by k device units per millimetre. It hands plain one-line text to
 * LinePainter, which gathers glyphs per font face until flush(), and draws other text with
 * drawText. Frame edges are gathered as well and drawn last, merged into long lines. A LinePainter
 * belongs to one painter and may serve many pages, provided flush() runs before the page changes.
 */
#include "ReportRender.h"

#include "PdfFile.h"

#include <QFile>
#include <QGlyphRun>
#include <QRawFont>
#include <QMap>
#include <memory>
#include <QFileInfo>
#include <QHash>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

namespace payreport {

namespace {

int alignFlags(const TextObject& o)
{
    int f = 0;
    switch (o.hAlign) {
    case HAlign::Left: f |= Qt::AlignLeft; break;
    case HAlign::Center: f |= Qt::AlignHCenter; break;
    case HAlign::Right: f |= Qt::AlignRight; break;
    }
    switch (o.vAlign) {
    case VAlign::Top: f |= Qt::AlignTop; break;
    case VAlign::Center: f |= Qt::AlignVCenter; break;
    case VAlign::Bottom: f |= Qt::AlignBottom; break;
    }
    if (o.wordWrap)
        f |= Qt::TextWordWrap;
    return f;
}

// QPageSize wants the upright size, with the turn kept apart in the orientation: a page 297 wide
// and 210 high becomes 210 x 297 plus Landscape. A square page counts as portrait.
QPageLayout layoutOf(const PreparedPage& page)
{
    const bool landscape = page.width > page.height;
    const QSizeF portrait = landscape ? QSizeF(page.height, page.width) : QSizeF(page.width, page.height);
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace

QFont reportFont(const FontSpec& font, double unitsPerMm)
{
    QFont f(font.family);
    // The stored size is in pixels at 96 dpi, so 12 at 600 dpi (about 23.62 units per mm) gives 12
    // * 600 / 96 = 75. Qt refuses a pixel size of zero, hence the lower bound of 1.
    f.setPixelSize(std::max(1, qRound(font.pixelSize * unitsPerMm * 25.4 / 96.0)));
    f.setBold(font.bold);
    f.setItalic(font.italic);
    return f;
}

namespace {

// Single lines are the bulk of a sheet: drawn as glyph runs from a per-font
// table of glyphs and advances instead of laying each text out anew.
class LinePainter {
public:
    explicit LinePainter(QPainter& p) : m_p(p) {}

    // False when the font lacks a character: the caller draws the text the slow way.
    bool draw(const QFont& font, const QRectF& box, int flags, const QString& text)
    {
        Face* face = faceOf(font.pixelSize(), font);
        if (!face->raw.isValid())
            return false;
        m_glyphs.resize(text.size());
        m_positions.resize(text.size());
        qreal x = 0;
        // Every check comes before anything is added to the pending run, so a false result leaves
        // no glyphs behind and the caller's drawText cannot print the line twice.
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // The loop maps one UTF-16 unit to one glyph, which a surrogate pair would break.
            if (c.isSurrogate())
                return false;
            const Glyph g = face->glyph(c);
            if (g.index == 0)
                return false;
            m_glyphs[i] = g.index;
            m_positions[i] = QPointF(x, 0);
            x += g.advance;
        }
        // A line wider than its box is drawn smaller rather than cut: a cut
        // amount would print a wrong figure.
        if (x > box.width() && box.width() > 0) {
            // Rounded down so the line fits: text of 75 px that is 700 wide in a box of 400 gets
            // 75 * 400 / 700 = 42 px.
            const int smaller = std::max(1, int(font.pixelSize() * box.width() / x));
            Face* small = faceOf(smaller, font);
            // The glyph indexes found above stay valid, as the font is the same and just its size
            // differs. Positions are measured anew, and x becomes the new width that the alignment
            // below relies on.
            x = 0;
            for (int i = 0; i < text.size(); ++i) {
                m_positions[i] = QPointF(x, 0);
                x += small->glyph(text[i]).advance;
            }
            face = small;
        }
        qreal left = box.left();
        if (flags & Qt::AlignHCenter)
            left += (box.width() - x) / 2;
        else if (flags & Qt::AlignRight)
            left += box.width() - x;
        const qreal ascent = face->raw.ascent(), descent = face->raw.descent();
        // Without a top or bottom flag the line is centred: a box from 100, 30 high, with ascent
        // 15 and descent 5 puts the baseline at 100 + 5 + 15 = 120.
        qreal baseline;
        if (flags & Qt::AlignTop)
            baseline = box.top() + ascent;
        else if (flags & Qt::AlignBottom)
            baseline = box.bottom() - descent;
        else
            baseline = box.top() + (box.height() - ascent - descent) / 2 + ascent;
        // Kept for one run per face and page: each run costs the PDF a text
        // object of its own, each glyph only its position.
        Pending& run = face->pending;
        // Whole device units: invisible at print resolution, and a PDF writes
        // them in fewer digits.
        baseline = std::round(baseline);
        for (int i = 0; i < m_glyphs.size(); ++i) {
            run.glyphs.push_back(m_glyphs[i]);
            run.positions.push_back(QPointF(std::round(m_positions[i].x() + left), baseline));
        }
        return true;
    }

    // Draws what draw() collected.
    void flush()
    {
        // Faces and their glyph tables survive the flush for the next page; the runs are emptied,
        // or the next flush would draw this page's text again. Positions are already absolute, so
        // the run is drawn at the origin.
        for (const auto& face : m_faces) {
            Pending& run = face->pending;
            if (run.glyphs.isEmpty())
                continue;
            QGlyphRun g;
            g.setRawFont(face->raw);
            g.setGlyphIndexes(run.glyphs);
            g.setPositions(run.positions);
            m_p.drawGlyphRun(QPointF(0, 0), g);
            run.glyphs.clear();
            run.positions.clear();
        }
    }

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
    };
    struct Pending {
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    struct Face {
        QRawFont raw;
        QHash<char16_t, Glyph> glyphs;
        Pending pending;
        // A character the font lacks is remembered too, with index 0, so the font is asked once
        // per character. Glyphs are measured singly, which makes a line's width the plain sum of
        // its advances, without kerning between neighbours.
        Glyph glyph(QChar c)
        {
            auto it = glyphs.find(c.unicode());
            if (it != glyphs.end())
                return *it;
            Glyph g;
            const QList<quint32> idx = raw.glyphIndexesForString(QString(c));
            if (!idx.isEmpty() && idx[0] != 0) {
                g.index = idx[0];
                const QList<QPointF> adv = raw.advancesForGlyphIndexes(idx, QRawFont::KernedAdvances);
                g.advance = adv.isEmpty() ? 0 : adv[0].x();
            }
            return glyphs.insert(c.unicode(), g).value();
        }
    };
    Face* faceOf(int pixelSize, const QFont& font)
    {
        // The last face asked for is nearly always the one asked for again.
        if (m_last && m_lastSize == pixelSize && m_lastFont == font)
            return m_last;
        // The size is part of the key because a shrunken line asks for the same QFont at a smaller
        // size than the font itself carries.
        const QString key = font.key() + QLatin1Char('/') + QString::number(pixelSize);
        auto it = m_faces.find(key);
        if (it == m_faces.end()) {
            QFont f = font;
            f.setPixelSize(pixelSize);
            auto face = std::make_shared<Face>();
            face->raw = QRawFont::fromFont(f);
            it = m_faces.insert(key, face);
        }
        m_last = it->get();
        m_lastSize = pixelSize;
        m_lastFont = font;
        return m_last;
    }

    QPainter& m_p;
    // Held by pointer so that a Face keeps its address when the hash grows: draw() still uses one
    // face while it asks for a second, and m_last points at one between calls.
    QHash<QString, std::shared_ptr<Face>> m_faces;
    Face* m_last = nullptr;
    int m_lastSize = 0;
    QFont m_lastFont;
    QList<quint32> m_glyphs;
    QList<QPointF> m_positions;
};

void renderWith(QPainter& p, LinePainter& lines, const PreparedPage& page, double k, const QString& highlight, int current)
{
    p.save();
    // Keyed by the address of the style, so items sharing a TextObject build its font once; valid
    // for one page, as the size depends on k.
    QHash<const TextObject*, QFont> fonts;
    QPen framePen(Qt::black);
    framePen.setWidthF(std::max(1.0, 0.2 * k));
    // A small inner gap so text never touches its frame.
    const double pad = 0.5 * k;
    // Frames go out as one set of lines a page: the edges of neighbouring
    // boxes joined into the long lines of the table.
    QMap<qint64, QVector<QPair<qreal, qreal>>> horizontal, vertical; // by y / x: spans
    // Edges are grouped by quarter units, so tiny rounding differences between neighbours vanish:
    // 99.9 and 100.1 both become 400, which is drawn at 100.
    auto key = [](qreal v) { return qRound64(v * 4); };
    auto frame = [&](const QRectF& r) {
        horizontal[key(r.top())].push_back({r.left(), r.right()});
        horizontal[key(r.bottom())].push_back({r.left(), r.right()});
        vertical[key(r.left())].push_back({r.top(), r.bottom()});
        vertical[key(r.right())].push_back({r.top(), r.bottom()});
    };
    p.setPen(Qt::black);
    for (int index = 0; index < page.items.size(); ++index) {
        const PreparedItem& item = page.items[index];
        const QRectF r(item.rect.left() * k, item.rect.top() * k, item.rect.width() * k, item.rect.height() * k);
        // Filled at once, while fast text waits for the flush and so lands on top of the mark. The
        // emptiness test is needed because any text contains the empty string.
        if (!highlight.isEmpty() && item.text.contains(highlight, Qt::CaseInsensitive))
            p.fillRect(r, index == current ? QColor(255, 160, 60) : QColor(255, 230, 120));
        // Comes before the test for empty text, so blank cells keep their box.
        if (item.style->frame)
            frame(r);
        if (item.text.isEmpty())
            continue;
        auto it = fonts.find(item.style);
        if (it == fonts.end())
            it = fonts.insert(item.style, reportFont(item.style->font, k));
        const QRectF inner = r.adjusted(pad, 0, -pad, 0);
        const int flags = alignFlags(*item.style);
        if (!item.style->wordWrap && !item.text.contains(QLatin1Char('\n')) && lines.draw(*it, inner, flags, item.text))
            continue;
        p.setFont(*it);
        p.drawText(inner, flags, item.text);
    }
    lines.flush();
    QVector<QLineF> edges;
    const qreal touch = 0.5; // device units: boxes that meet share their line
    // Merges the spans lying on one coordinate. Sorted by start, 0-40, 40.3-80 and 100-120 become
    // 0-80 and 100-120. The larger end is kept because a span may lie wholly inside the one
    // before. A key exists only once a span was added, so v.first() is there.
    auto join = [&](QMap<qint64, QVector<QPair<qreal, qreal>>>& spans, bool isHorizontal) {
        for (auto it = spans.begin(); it != spans.end(); ++it) {
            auto& v = it.value();
            std::sort(v.begin(), v.end());
            const qreal at = it.key() / 4.0;
            QPair<qreal, qreal> cur = v.first();
            auto emitSpan = [&](const QPair<qreal, qreal>& s) {
                edges.push_back(isHorizontal ? QLineF(s.first, at, s.second, at) : QLineF(at, s.first, at, s.second));
            };
            for (int i = 1; i < v.size(); ++i) {
                if (v[i].first <= cur.second + touch)
                    cur.second = std::max(cur.second, v[i].second);
                else {
                    emitSpan(cur);
                    cur = v[i];
                }
            }
            emitSpan(cur);
        }
    };
    join(horizontal, true);
    join(vertical, false);
    p.setPen(framePen);
    p.drawLines(edges);
    p.restore();
}

} // namespace

void renderPage(QPainter& p, const PreparedPage& page, double k, const QString& highlight, int current)
{
    LinePainter lines(p);
    renderWith(p, lines, page, k, highlight, current);
}

void exportPdf(const PreparedReport& report, const QString& fileName, const QString& title)
{
    {
        // Opening for writing creates the file or empties an existing one. The block closes the
        // probe before a writer opens the same path.
        QFile probe(fileName);
        if (!probe.open(QIODevice::WriteOnly))
            throw ReportError(QString::fromUtf8("无法写入文件 %1: %2").arg(fileName, probe.errorString()));
    }
    // Our own writer where every font is TrueType; Qt's for anything else.
    if (writePdfFile(report, fileName, title))
        return;
    QPdfWriter writer(fileName);
    writer.setCreator(QStringLiteral("payroll"));
    writer.setTitle(title);
    writer.setResolution(600);
    // The first page starts with begin(), so its layout has to be set before that; later pages get
    // theirs just before newPage().
    if (!report.pages.isEmpty())
        writer.setPageLayout(layoutOf(report.pages.first()));
    QPainter p;
    if (!p.begin(&writer))
        throw ReportError(QString::fromUtf8("无法写入文件 %1").arg(fileName));
    const double k = writer.resolution() / 25.4;
    // One for the whole document, so glyph tables are built once and not for every page.
    LinePainter lines(p);
    for (int i = 0; i < report.pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(layoutOf(report.pages[i]));
            writer.newPage();
        }
        renderWith(p, lines, report.pages[i], k, QString(), -1);
    }
    // end() completes the file, so the size is read after it; an empty file counts as a failure
    // even if end() reported success.
    if (!p.end() || QFileInfo(fileName).size() == 0)
        throw ReportError(QString::fromUtf8("无法写入文件 %1").arg(fileName));
}

void printReport(const PreparedReport& report, QPrinter& printer, int from, int to)
{
    if (report.pages.isEmpty())
        return;
    if (from <= 0)
        from = 1;
    if (to <= 0 || to > report.pages.size())
        to = report.pages.size();
    // Puts the origin at the corner of the paper instead of the printable area, which is where
    // page coordinates start.
    printer.setFullPage(true);
    printer.setPageLayout(layoutOf(report.pages[from - 1]));
    QPainter p;
    if (!p.begin(&printer))
        throw ReportError(QString::fromUtf8("无法打印: 打印机没有准备好"));
    const double k = printer.resolution() / 25.4;
    LinePainter lines(p);
    for (int i = from - 1; i < to; ++i) {
        if (i > from - 1) {
            printer.setPageLayout(layoutOf(report.pages[i]));
            printer.newPage();
        }
        renderWith(p, lines, report.pages[i], k, QString(), -1);
    }
    p.end();
}

} // namespace payreport
