/*
 * Turns a prepared report into a PDF 1.4 file with embedded TrueType subsets. Each page becomes a
 * content stream: joinFrames draws the cell borders, then PageWriter shapes and places the texts,
 * and the glyphs it looks up are recorded in the shared Face objects. Fonts can therefore be
 * written only after the last page, and the page objects come after the fonts because they refer
 * to the common resources. Document numbers the objects and notes their byte offsets for the
 * closing table. A font without TrueType outlines makes the writer return false before the target
 * file is opened; other failures throw ReportError.
 */
#include "PdfFile.h"

#include "Fonts.h"
#include "ReportExpr.h"

#include <QFont>
#include <QHash>
#include <QMap>
#include <QRawFont>
#include <QSaveFile>
#include <QSet>
#include <charconv>
#include <cmath>
#include <memory>

namespace payreport {

namespace {

constexpr double kPtPerMm = 72.0 / 25.4;

// ---------------------------------------------------------------- bytes

void num(QByteArray& out, double v)
{
    // Values that would round to zero are set to 0 first; otherwise -0.004 would come out as "-0".
    if (std::fabs(v) < 0.005)
        v = 0;
    char buf[32];
    // to_chars ignores the locale, so the decimal separator is a point, as PDF needs. Two decimals
    // are present in every result, which keeps the stripping below from eating zeros of the
    // integer part: "100.00" ends as "100".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    char* end = r.ptr;
    // "12.50" -> "12.5", "3.00" -> "3"
    while (end > buf && end[-1] == '0')
        --end;
    if (end > buf && end[-1] == '.')
        --end;
    out.append(buf, end - buf);
}

void hex4(QByteArray& out, quint16 v)
{
    static const char digits[] = "0123456789ABCDEF";
    const char b[4] = {digits[v >> 12], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
    out.append(b, 4);
}

// A zlib stream (FlateDecode): qCompress's, without the length it puts in front.
QByteArray deflate(const QByteArray& data, int level)
{
    QByteArray z = qCompress(data, level);
    // A result shorter than the four-byte length prefix cannot hold a stream.
    if (z.size() < 4)
        throw ReportError(QStringLiteral("PDF: compression failed"));
    return z.mid(4);
}

// Font tables are big-endian. These readers and writers do not check bounds; callers test the
// table size first.
quint16 be16(const QByteArray& b, int at) { return quint16(quint8(b[at]) << 8 | quint8(b[at + 1])); }
quint32 be32(const QByteArray& b, int at) { return quint32(be16(b, at)) << 16 | be16(b, at + 2); }
void put16(QByteArray& b, int at, quint16 v) { b[at] = char(v >> 8); b[at + 1] = char(v); }
void append16(QByteArray& b, quint16 v) { b.append(char(v >> 8)).append(char(v)); }
void append32(QByteArray& b, quint32 v) { append16(b, quint16(v >> 16)); append16(b, quint16(v)); }

// ---------------------------------------------------------------- fonts

// One TrueType face as embedded: the glyphs used, their advances and the
// characters they stand for.
struct Face {
    QRawFont raw; // at a pixel size of one em in font units
    int id = 0;   // /F<id>
    double upem = 1000;
    bool bold = false;   // the file's own weight and slant
    bool italic = false;
    QHash<char16_t, quint16> glyphOf; // 0: missing
    // Only glyphs that were looked up are here. The keys decide what subsetFont keeps and the
    // values fill the PDF's width array.
    QMap<quint16, double> advance;    // font units, per used glyph
    // The first character that led to a glyph, used by toUnicodeCMap so that text can be searched
    // and copied.
    QMap<quint16, char16_t> unicode;

    // The glyph of a character (0 when the face has none).
    quint16 glyph(char16_t c)
    {
        auto it = glyphOf.constFind(c);
        if (it != glyphOf.cend())
            return *it;
        quint16 g = 0;
        const QList<quint32> idx = raw.glyphIndexesForString(QString(QChar(c)));
        // Glyph ids are written as four hex digits, so an id beyond 16 bits is treated as missing.
        if (!idx.isEmpty() && idx[0] != 0 && idx[0] < 0x10000) {
            g = quint16(idx[0]);
            // Two characters can share one glyph; the entry of the first is kept.
            if (!advance.contains(g)) {
                const QList<QPointF> adv = raw.advancesForGlyphIndexes(idx);
                advance.insert(g, adv.isEmpty() ? 0 : adv[0].x());
                unicode.insert(g, c);
            }
        }
        // Misses are stored as 0 too, so a character the face lacks is looked up only once.
        glyphOf.insert(c, g);
        return g;
    }
};

// A text style resolved: the face embedded for it, and what is drawn on top
// when the family has no bold or italic face of its own.
struct Style {
    Face* face = nullptr;
    bool fakeBold = false;
    bool fakeItalic = false;
};

class Fonts {
public:
    Style styleFor(const FontSpec& font)
    {
        // Family, bold and italic are the whole key; the size is left out because faces are stored
        // independently of it.
        const QString k = font.family + QLatin1Char('|') + QChar(font.bold ? u'b' : u'-') + QChar(font.italic ? u'i' : u'-');
        auto it = m_bySpec.constFind(k);
        if (it != m_bySpec.cend())
            return *it;
        QFont f(font.family);
        f.setBold(font.bold);
        f.setItalic(font.italic);
        Style st;
        st.face = faceOf(f);
        // Without a face both fake flags stay false, and that result is cached like any other.
        if (st.face) {
            // What the font file itself is; the system may have asked for a
            // bold that it can only fake.
            st.fakeBold = font.bold && !st.face->bold;
            st.fakeItalic = font.italic && !st.face->italic;
        }
        m_bySpec.insert(k, st);
        return st;
    }
    // The CJK face a text falls back to for characters its own face lacks.
    Face* fallback()
    {
        // A flag of its own is needed because a failed look-up also leaves the pointer null and
        // must not be repeated.
        if (!m_fallbackDone) {
            m_fallbackDone = true;
            m_fallback = faceOf(pay::songTi(13));
        }
        return m_fallback;
    }
    // A face in use is no TrueType font: this writer cannot embed it.
    bool unusable() const { return m_unusable; }
    const std::vector<std::unique_ptr<Face>>& faces() const { return m_faces; }

private:
    // Finds or creates the Face for a font. Returns null and sets m_unusable when the font has no
    // glyf or loca table, since subsetFont works on those two.
    Face* faceOf(QFont f)
    {
        f.setPixelSize(1000);
        QRawFont probe = QRawFont::fromFont(f);
        if (!probe.isValid() || probe.fontTable("glyf").isEmpty() || probe.fontTable("loca").isEmpty()) {
            m_unusable = true;
            return nullptr;
        }
        // One face of one file, however it was asked for.
        const QByteArray head = probe.fontTable("head");
        // Names alone may match different files, so the checksum field of the head table is added.
        // Requests that end at the same file thus share one Face and are embedded once.
        const QString id = probe.familyName() + QLatin1Char('|') + probe.styleName() + QLatin1Char('|')
                           + QString::fromLatin1(head.mid(8, 4).toHex());
        auto it = m_byFace.constFind(id);
        if (it != m_byFace.cend())
            return *it;
        auto face = std::make_unique<Face>();
        face->upem = probe.unitsPerEm();
        const QByteArray os2 = probe.fontTable("OS/2");
        const quint16 macStyle = head.size() >= 46 ? be16(head, 44) : 0;
        // Bold if the style bit in head says so or the weight class in OS/2 is at least 600; a
        // missing or short table counts as not bold.
        face->bold = (macStyle & 1) || (os2.size() >= 6 && be16(os2, 4) >= 600);
        face->italic = (macStyle & 2) != 0;
        face->raw = probe;
        // With the pixel size equal to the units per em, one pixel is one font unit. Advances,
        // ascent and descent read from raw all rely on this.
        face->raw.setPixelSize(face->upem); // advances in font units
        // Ids start at 1 and follow the order of m_faces; they name the font in content streams as
        // well as in the resources.
        face->id = int(m_faces.size()) + 1;
        Face* p = face.get();
        m_faces.push_back(std::move(face));
        m_byFace.insert(id, p);
        return p;
    }

    QHash<QString, Style> m_bySpec;
    QHash<QString, Face*> m_byFace;
    // Owns the faces. Styles, segments and the maps hold plain pointers, which stay valid when the
    // vector grows because each Face has its own allocation.
    std::vector<std::unique_ptr<Face>> m_faces;
    Face* m_fallback = nullptr;
    bool m_fallbackDone = false;
    bool m_unusable = false;
};

// ---------------------------------------------------------------- TrueType subset

// The face's font file with every glyph but those used (and their parts) left
// empty: glyph ids stay as they are, so the PDF maps CIDs to glyphs one to one.
QByteArray subsetFont(const Face& face)
{
    const QRawFont& raw = face.raw;
    QByteArray head = raw.fontTable("head");
    const QByteArray maxp = raw.fontTable("maxp");
    const QByteArray loca = raw.fontTable("loca");
    const QByteArray glyf = raw.fontTable("glyf");
    // Guards the fixed offsets read below and also those writePdfFile reads from head after this
    // call.
    if (head.size() < 54 || maxp.size() < 6)
        throw ReportError(QStringLiteral("PDF: font tables missing"));
    const int numGlyphs = be16(maxp, 4);
    const bool longLoca = be16(head, 50) == 1;
    // Start of a glyph's outline in glyf. Short tables store half the offset, so an entry of 50
    // means byte 100. An index past the table gives 0, which the callers then see as an empty
    // glyph.
    auto offset = [&](int g) -> quint32 {
        if (longLoca)
            return 4 * g + 4 <= loca.size() ? be32(loca, 4 * g) : 0;
        return 2 * g + 2 <= loca.size() ? quint32(be16(loca, 2 * g)) * 2 : 0;
    };
    // The glyphs kept: those used, .notdef, and the parts of composite glyphs.
    QSet<int> keep{0};
    QList<int> work;
    for (auto it = face.advance.cbegin(); it != face.advance.cend(); ++it)
        work << it.key();
    while (!work.isEmpty()) {
        const int g = work.takeLast();
        // Skipping glyphs already kept ends the loop even when composites refer to each other or a
        // part was queued twice.
        if (g >= numGlyphs || (keep.contains(g) && g != 0))
            continue;
        keep.insert(g);
        const quint32 from = offset(g), to = offset(g + 1);
        // An empty or out-of-range outline, or one shorter than the ten-byte glyph header, has no
        // parts to follow.
        if (to <= from || int(to) > glyf.size() || to - from < 10)
            continue;
        // A negative contour count marks a composite glyph.
        if (qint16(be16(glyf, int(from))) >= 0)
            continue; // a simple glyph
        int at = int(from) + 10;
        for (;;) {
            if (at + 4 > int(to))
                break;
            const quint16 flags = be16(glyf, at);
            const quint16 part = be16(glyf, at + 2);
            if (!keep.contains(part))
                work << part;
            // Steps over one part record: flags and glyph id take 4 bytes, the two arguments 4 or
            // 2, and an optional scale 2, 4 or 8. A wrong step would read the next glyph id from
            // the middle of a record.
            at += 4 + ((flags & 0x1) ? 4 : 2);
            if (flags & 0x8) at += 2;
            else if (flags & 0x40) at += 4;
            else if (flags & 0x80) at += 8;
            // Bit 0x20 says that another part follows.
            if (!(flags & 0x20))
                break;
        }
    }
    QByteArray newGlyf, newLoca;
    newLoca.reserve((numGlyphs + 1) * 4);
    for (int g = 0; g < numGlyphs; ++g) {
        // The offset is written for dropped glyphs too. Their start equals the next glyph's start,
        // which is how loca expresses an empty outline.
        append32(newLoca, quint32(newGlyf.size()));
        if (!keep.contains(g))
            continue;
        const quint32 from = offset(g), to = offset(g + 1);
        if (to > from && int(to) <= glyf.size()) {
            newGlyf.append(glyf.constData() + from, to - from);
            while (newGlyf.size() % 4)
                newGlyf.append('\0');
        }
    }
    // One entry more than there are glyphs, so the last glyph has an end as well.
    append32(newLoca, quint32(newGlyf.size()));
    // newLoca holds 32-bit offsets whatever the source font used, so the format field must say so.
    put16(head, 50, 1);                      // long offsets
    head[8] = head[9] = head[10] = head[11] = 0; // checksum adjustment left out

    struct Table {
        const char* tag;
        QByteArray data;
    };
    QList<Table> tables;
    // The directory must be sorted by tag, and this list already is (capitals sort before small
    // letters). cmap is not copied because the PDF addresses glyphs by id; hmtx can be copied
    // whole because the ids do not change.
    for (const char* tag : {"OS/2", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post", "prep"}) {
        QByteArray data;
        if (!qstrcmp(tag, "glyf")) data = newGlyf;
        else if (!qstrcmp(tag, "loca")) data = newLoca;
        else if (!qstrcmp(tag, "head")) data = head;
        else data = raw.fontTable(tag);
        if (!data.isEmpty())
            tables.push_back({tag, data});
    }
    QByteArray out;
    const int n = tables.size();
    int pow2 = 1, log2 = 0;
    // Largest power of two not above n, for the directory's search fields. Twelve tables give 8
    // and 3, so the fields are 128, 3 and 64.
    while (pow2 * 2 <= n) {
        pow2 *= 2;
        ++log2;
    }
    append32(out, 0x00010000);
    append16(out, quint16(n));
    append16(out, quint16(pow2 * 16));
    append16(out, quint16(log2));
    append16(out, quint16(n * 16 - pow2 * 16));
    // The data begins after the 12-byte header and 16 bytes per table: at 204 for twelve tables.
    quint32 at = 12 + 16 * n;
    for (const Table& t : tables) {
        quint32 sum = 0;
        for (int i = 0; i < t.data.size(); i += 4) {
            quint32 v = 0;
            // The last word is filled up with zero bytes, matching the padding written after the
            // data.
            for (int j = 0; j < 4; ++j)
                v = v << 8 | (i + j < t.data.size() ? quint8(t.data[i + j]) : 0);
            sum += v;
        }
        out.append(t.tag, 4);
        append32(out, sum);
        append32(out, at);
        append32(out, quint32(t.data.size()));
        // Rounded up to a multiple of four, exactly as the loop below pads; both must agree or the
        // offsets in the directory miss their tables.
        at += (t.data.size() + 3) & ~3;
    }
    for (const Table& t : tables) {
        out.append(t.data);
        while (out.size() % 4)
            out.append('\0');
    }
    return out;
}

// ---------------------------------------------------------------- document

class Document {
public:
    // Hands out object numbers from 1 so that objects can refer to one another before they are
    // written. Each number reserved must later be passed to object() or stream(), or its offset
    // remains 0.
    int reserve() { m_offsets.push_back(0); return int(m_offsets.size()); }
    void object(int id, const QByteArray& body)
    {
        m_offsets[id - 1] = m_out.size();
        m_out += QByteArray::number(id) + " 0 obj\n" + body + "\nendobj\n";
    }
    void stream(int id, const QByteArray& dict, const QByteArray& data, int level)
    {
        const QByteArray z = deflate(data, level);
        // The offset must be taken directly before the object's header is appended.
        m_offsets[id - 1] = m_out.size();
        m_out += QByteArray::number(id) + " 0 obj\n<<" + dict + " /Length " + QByteArray::number(z.size()) + " /Filter /FlateDecode>>\nstream\n";
        m_out += z;
        m_out += "\nendstream\nendobj\n";
    }
    QByteArray finish(int catalog, int info)
    {
        const qsizetype xref = m_out.size();
        m_out += "xref\n0 " + QByteArray::number(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
        // Each entry must be exactly 20 bytes, hence the ten-digit padding and the blank before
        // the line feed: offset 15 becomes "0000000015 00000 n ".
        for (qsizetype o : m_offsets)
            m_out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
        m_out += "trailer\n<< /Size " + QByteArray::number(m_offsets.size() + 1) + " /Root " + QByteArray::number(catalog) +
                 " 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        // Moves the buffer out, so this must be the last call on the document.
        return std::move(m_out);
    }
    // The header is in the buffer from the start, which makes every noted position a true file
    // offset. The bytes above 127 in the second line tell programs that the file is binary.
    QByteArray m_out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

private:
    std::vector<qsizetype> m_offsets;
};

QByteArray pdfText(const QString& s)
{
    // UTF-16BE with a byte order mark, as a hex string.
    QByteArray out = "<FEFF";
    // Hex digits need no escaping of brackets or backslashes: "A" becomes <FEFF0041>.
    for (QChar c : s)
        hex4(out, c.unicode());
    return out + ">";
}

QByteArray toUnicodeCMap(const Face& face)
{
    QByteArray m = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    QList<QPair<quint16, char16_t>> pairs;
    for (auto it = face.unicode.cbegin(); it != face.unicode.cend(); ++it)
        pairs.push_back({it.key(), it.value()});
    // A bfchar block may hold at most 100 entries, so 250 glyphs are written as 100, 100 and 50.
    for (int i = 0; i < pairs.size(); i += 100) {
        const int n = std::min<int>(100, pairs.size() - i);
        m += QByteArray::number(n) + " beginbfchar\n";
        for (int j = i; j < i + n; ++j) {
            m += '<';
            hex4(m, pairs[j].first);
            m += "> <";
            hex4(m, pairs[j].second);
            m += ">\n";
        }
        m += "endbfchar\n";
    }
    m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return m;
}

// ---------------------------------------------------------------- pages

struct Segment {
    Face* face;
    QList<quint16> glyphs;
    // Sum of the advances in units of this segment's own face; widthPt divides by that face's
    // units per em before adding segments together.
    double width = 0; // font units
};

// Writes the text operators of one page, between BT and ET. It remembers the position, font, size
// and stroke state already in the stream and emits only changes, so each page needs a new writer:
// a page's content starts with default state.
class PageWriter {
public:
    PageWriter(Fonts& fonts, QByteArray& out, double pageHeightPt) : m_fonts(fonts), m_out(out), m_h(pageHeightPt) {}

    // The text cut into runs of one face; characters no face has are left out.
    QList<Segment> shape(const Style& st, const QString& text)
    {
        QList<Segment> segs;
        for (QChar ch : text) {
            // Characters outside the 16-bit range arrive as surrogate pairs and are dropped, since
            // Face maps single UTF-16 units.
            if (ch.isSurrogate() || ch == u'\r')
                continue;
            Face* face = st.face;
            quint16 g = face ? face->glyph(ch.unicode()) : 0;
            // Blanks never go to the fallback face, so a missing blank alone does not bring
            // another font into the file.
            if (g == 0 && ch != u' ') {
                Face* fb = m_fonts.fallback();
                if (fb && fb != face) {
                    const quint16 g2 = fb->glyph(ch.unicode());
                    if (g2 != 0) {
                        face = fb;
                        g = g2;
                    }
                }
            }
            if (!face || (g == 0 && ch != u' '))
                continue;
            if (g == 0)
                continue; // a blank the face cannot draw: skip it
            // A change of face starts a new segment because the font operator applies to
            // everything after it.
            if (segs.isEmpty() || segs.last().face != face)
                segs.push_back({face, {}, 0});
            segs.last().glyphs.push_back(g);
            segs.last().width += face->advance.value(g);
        }
        return segs;
    }
    static double widthPt(const QList<Segment>& segs, double size)
    {
        double w = 0;
        // 1024 units of a face with 2048 per em at size 10 make 5 points.
        for (const Segment& s : segs)
            w += s.width / s.face->upem * size;
        return w;
    }

    void line(const Style& st, const QList<Segment>& segs, double size, double x, double baseline)
    {
        // Text space starts at the line's left end on its baseline.
        if (st.fakeItalic) {
            // The matrix slants the glyphs: a point 10 units above the baseline moves 2 to the
            // right. PDF measures y from the bottom of the page, hence m_h - baseline.
            m_out += "1 0 0.2 1 ";
            num(m_out, x);
            m_out += ' ';
            num(m_out, m_h - baseline);
            m_out += " Tm\n";
        } else {
            // Td moves relative to the start of the previous line, so the difference to the
            // remembered position is written; BT starts that position at 0, 0.
            num(m_out, x - m_lineX);
            m_out += ' ';
            num(m_out, (m_h - baseline) - m_lineY);
            m_out += " Td\n";
        }
        m_lineX = x;
        m_lineY = m_h - baseline;
        if (st.fakeItalic)
            m_italicSet = true;
        // Mode 2 fills and strokes the glyph outlines, which thickens them. It lasts until
        // changed, so it must be switched back for the next normal line.
        if (st.fakeBold != m_bold) {
            m_out += st.fakeBold ? "2 Tr\n" : "0 Tr\n";
            m_bold = st.fakeBold;
        }
        // The frames may have left another line width in force. m_boldSize starts at -1, so the
        // first fake bold line sets its own: 0.3 for size 10.
        if (st.fakeBold && size != m_boldSize) {
            num(m_out, size * 0.03); // the stroke that thickens the glyphs
            m_out += " w\n";
            m_boldSize = size;
        }
        bool first = true;
        for (const Segment& s : segs) {
            if (s.face != m_face || size != m_size) {
                m_out += "/F" + QByteArray::number(s.face->id) + ' ';
                num(m_out, size);
                m_out += " Tf\n";
                m_face = s.face;
                m_size = size;
            }
            (void)first;
            m_out += '<';
            for (quint16 g : s.glyphs)
                hex4(m_out, g);
            m_out += "> Tj\n";
            first = false;
        }
        // Without this the slant would stay in the matrix and distort the offsets and glyphs of
        // later lines.
        if (m_italicSet) {
            // Back to an upright text matrix at the same place for the next line's Td.
            m_out += "1 0 0 1 ";
            num(m_out, m_lineX);
            m_out += ' ';
            num(m_out, m_lineY);
            m_out += " Tm\n";
            m_italicSet = false;
        }
    }

    void item(const PreparedItem& item)
    {
        const TextObject& o = *item.style;
        const Style st = m_fonts.styleFor(o.font);
        const QRectF r(item.rect.left() * kPtPerMm, item.rect.top() * kPtPerMm, item.rect.width() * kPtPerMm,
                       item.rect.height() * kPtPerMm);
        // Text keeps half a millimetre from the left and right edge of its box.
        const double pad = 0.5 * kPtPerMm;
        const QRectF box = r.adjusted(pad, 0, -pad, 0);
        // Pixel sizes count 96 to the inch and points 72, so 16 pixels are 12 points.
        double size = o.font.pixelSize * 72.0 / 96.0; // points
        Face* metrics = st.face ? st.face : m_fonts.fallback();
        if (!metrics)
            return;
        // Both are fractions of an em here and are multiplied by the final size below.
        const double ascent = metrics->raw.ascent() / metrics->upem, descent = metrics->raw.descent() / metrics->upem;

        QList<QList<Segment>> lines;
        const QStringList paragraphs = item.text.split(QLatin1Char('\n'));
        // Without wrapping, line feeds become blanks and the text stays on one line.
        if (!o.wordWrap) {
            QList<Segment> segs = shape(st, paragraphs.join(QLatin1Char(' ')));
            const double w = widthPt(segs, size);
            // A line wider than its box is drawn smaller rather than cut.
            if (w > box.width() && box.width() > 0)
                size *= box.width() / w;
            lines.push_back(segs);
        } else {
            for (const QString& para : paragraphs)
                wrap(st, para, size, box.width(), lines);
        }
        // Must follow the shrinking above so that vertical alignment uses the reduced size.
        const double lineHeight = (ascent + descent) * size;
        const double block = lineHeight * lines.size();
        double top = box.top();
        // No clipping is applied: a block taller than its box overhangs it equally above and below
        // when centred, and only above when aligned to the bottom.
        if (o.vAlign == VAlign::Center)
            top += (box.height() - block) / 2;
        else if (o.vAlign == VAlign::Bottom)
            top += box.height() - block;
        for (const QList<Segment>& segs : lines) {
            const double w = widthPt(segs, size);
            double x = box.left();
            if (o.hAlign == HAlign::Center)
                x += (box.width() - w) / 2;
            else if (o.hAlign == HAlign::Right)
                x += box.width() - w;
            // An empty line writes nothing but still takes its height, which keeps blank lines in
            // the text visible.
            if (!segs.isEmpty())
                line(st, segs, size, x, top + ascent * size);
            top += lineHeight;
        }
    }

    // Greedy breaking: after a blank, or between any two characters of CJK text.
    void wrap(const Style& st, const QString& para, double size, double width, QList<QList<Segment>>& lines)
    {
        QString current;
        int lastBreak = -1;
        for (int i = 0; i < para.size(); ++i) {
            current += para[i];
            // The break position is behind the character just added, so a blank stays on the line
            // it ends and is trimmed there.
            if (para[i] == u' ' || para[i].unicode() >= 0x2E80)
                lastBreak = current.size();
            // The size test keeps at least one character on each line, so a box narrower than a
            // character still makes progress.
            if (widthPt(shape(st, current), size) > width && current.size() > 1) {
                // If "ab cd" overflows at "d", lastBreak is 3: "ab" is written and "cd" carried
                // on. With no earlier break, or when the overflowing character is itself the
                // break, only that last character moves on, so an overlong word is split.
                int cut = lastBreak > 0 && lastBreak < current.size() ? lastBreak : current.size() - 1;
                lines.push_back(shape(st, current.left(cut).trimmed()));
                current = current.mid(cut);
                lastBreak = -1;
            }
        }
        // Runs for an empty paragraph too and then adds an empty line.
        lines.push_back(shape(st, current.trimmed()));
    }

private:
    Fonts& m_fonts;
    QByteArray& m_out;
    double m_h;
    double m_lineX = 0, m_lineY = 0;
    Face* m_face = nullptr;
    double m_size = -1;
    bool m_bold = false;
    double m_boldSize = -1;
    bool m_italicSet = false;
};

// Collects the edges of all framed items and draws touching or overlapping ones as one line, so a
// border shared by two cells is stroked once. It must run outside BT and ET, where path operators
// are not allowed.
void joinFrames(QByteArray& out, const PreparedPage& page, double h)
{
    QMap<qint64, QVector<QPair<double, double>>> horizontal, vertical;
    // Positions are grouped by hundredths of a point, so edges that differ only by rounding, such
    // as 12.341 and 12.344, share a key.
    auto key = [](double v) { return qRound64(v * 100); };
    for (const PreparedItem& item : page.items) {
        if (!item.style->frame)
            continue;
        const QRectF r(item.rect.left() * kPtPerMm, item.rect.top() * kPtPerMm, item.rect.width() * kPtPerMm,
                       item.rect.height() * kPtPerMm);
        horizontal[key(r.top())].push_back({r.left(), r.right()});
        horizontal[key(r.bottom())].push_back({r.left(), r.right()});
        vertical[key(r.left())].push_back({r.top(), r.bottom()});
        vertical[key(r.right())].push_back({r.top(), r.bottom()});
    }
    if (horizontal.isEmpty())
        return;
    out += "0.57 w 0 J\n"; // 0.2 mm
    auto join = [&](QMap<qint64, QVector<QPair<double, double>>>& spans, bool isHorizontal) {
        for (auto it = spans.begin(); it != spans.end(); ++it) {
            auto& v = it.value();
            // Sorted by start, so each span needs comparing only with the one being built.
            std::sort(v.begin(), v.end());
            const double at = it.key() / 100.0;
            QPair<double, double> cur = v.first();
            auto emitSpan = [&](const QPair<double, double>& s) {
                if (isHorizontal) {
                    num(out, s.first); out += ' '; num(out, h - at); out += " m ";
                    num(out, s.second); out += ' '; num(out, h - at); out += " l\n";
                } else {
                    num(out, at); out += ' '; num(out, h - s.first); out += " m ";
                    num(out, at); out += ' '; num(out, h - s.second); out += " l\n";
                }
            };
            for (int i = 1; i < v.size(); ++i) {
                // Gaps up to 0.05 point count as touching: 0 to 50 and 50 to 100 become 0 to 100.
                // The maximum keeps a long span from being shortened by one lying inside it.
                if (v[i].first <= cur.second + 0.05)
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
    out += "S\n";
}

} // namespace

bool writePdfFile(const PreparedReport& report, const QString& fileName, const QString& title)
{
    Fonts fonts;
    Document doc;
    const int catalog = doc.reserve();
    const int pagesId = doc.reserve();
    const int info = doc.reserve();
    QList<int> pageIds;
    QByteArray content;
    QList<QPair<int, int>> pageContent; // page id, content id
    QList<QSizeF> sizes;
    for (const PreparedPage& page : report.pages) {
        const double w = page.width * kPtPerMm, h = page.height * kPtPerMm;
        content.clear();
        content.reserve(256 * 1024);
        joinFrames(content, page, h);
        content += "0 g\nBT\n";
        PageWriter writer(fonts, content, h);
        // Items without text are skipped here; their frames are already drawn.
        for (const PreparedItem& item : page.items)
            if (!item.text.isEmpty())
                writer.item(item);
        content += "ET\n";
        if (fonts.unusable())
            return false;
        // The page object itself is written at the end, when the number of the resources object is
        // known.
        const int pageId = doc.reserve();
        const int contentId = doc.reserve();
        // Page contents use the fastest compression level; the fonts below use 6.
        doc.stream(contentId, QByteArray(), content, 1);
        pageIds << pageId;
        pageContent << qMakePair(pageId, contentId);
        sizes << QSizeF(w, h);
    }
    if (fonts.unusable())
        return false;

    // Fonts, now that every glyph in use is known.
    QByteArray fontDict;
    for (const auto& face : fonts.faces()) {
        const int type0 = doc.reserve(), cid = doc.reserve(), descriptor = doc.reserve(), file = doc.reserve(), cmap = doc.reserve();
        const QByteArray fontFile = subsetFont(*face);
        doc.stream(file, " /Length1 " + QByteArray::number(fontFile.size()), fontFile, 6);
        doc.stream(cmap, QByteArray(), toUnicodeCMap(*face), 6);
        // A subset tag of six capitals before the name, as subsets are named.
        QByteArray tag;
        // Base-26 digits of the id times 7919, lowest first: face 1 gives PSLAAA. Different ids
        // keep the names of embedded subsets apart.
        for (int i = 0, v = face->id * 7919; i < 6; ++i, v /= 26)
            tag += char('A' + (v % 26));
        QByteArray name = face->raw.familyName().toLatin1();
        name.replace(' ', "");
        // A family name that Latin-1 cannot express, such as a Chinese one, contains '?' after
        // conversion and is replaced by a neutral name.
        if (name.isEmpty() || name.contains('?'))
            name = "Font" + QByteArray::number(face->id);
        const QByteArray base = tag + '+' + name;
        const QByteArray head = face->raw.fontTable("head");
        // PDF font metrics count 1000 to the em: 1024 of 2048 units becomes 500.
        auto scale = [&](double v) { return QByteArray::number(qRound(v * 1000 / face->upem)); };
        const double xMin = qint16(be16(head, 36)), yMin = qint16(be16(head, 38)), xMax = qint16(be16(head, 40)), yMax = qint16(be16(head, 42));
        doc.object(descriptor, "<< /Type /FontDescriptor /FontName /" + base + " /Flags 4 /FontBBox [" + scale(xMin) + ' ' + scale(yMin) +
                                   ' ' + scale(xMax) + ' ' + scale(yMax) + "] /ItalicAngle 0 /Ascent " + scale(face->raw.ascent()) +
                                   " /Descent -" + scale(face->raw.descent()) + " /CapHeight " + scale(face->raw.ascent()) +
                                   " /StemV 80 /FontFile2 " + QByteArray::number(file) + " 0 R >>");
        QByteArray widths = "[";
        // Widths are listed per glyph id, the same ids the content streams use. If they differed
        // from the advances used in shape, the viewer's spacing would not match the computed
        // alignment.
        for (auto it = face->advance.cbegin(); it != face->advance.cend(); ++it)
            widths += QByteArray::number(it.key()) + " [" + scale(it.value()) + "] ";
        widths += "]";
        // The identity map from CID to glyph holds only because subsetFont leaves the glyph ids
        // unchanged.
        doc.object(cid, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + base +
                            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                            QByteArray::number(descriptor) + " 0 R /DW 1000 /W " + widths + " /CIDToGIDMap /Identity >>");
        doc.object(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /" + base + " /Encoding /Identity-H /DescendantFonts [" +
                              QByteArray::number(cid) + " 0 R] /ToUnicode " + QByteArray::number(cmap) + " 0 R >>");
        fontDict += "/F" + QByteArray::number(face->id) + ' ' + QByteArray::number(type0) + " 0 R ";
    }
    const int resources = doc.reserve();
    doc.object(resources, "<< /Font << " + fontDict + ">> /ProcSet [/PDF /Text] >>");
    QByteArray kids;
    // pageContent and sizes were filled together, so one index serves both.
    for (int i = 0; i < pageContent.size(); ++i) {
        QByteArray box;
        num(box, sizes[i].width());
        box += ' ';
        num(box, sizes[i].height());
        doc.object(pageContent[i].first, "<< /Type /Page /Parent " + QByteArray::number(pagesId) + " 0 R /MediaBox [0 0 " + box +
                                             "] /Resources " + QByteArray::number(resources) + " 0 R /Contents " +
                                             QByteArray::number(pageContent[i].second) + " 0 R >>");
        kids += QByteArray::number(pageContent[i].first) + " 0 R ";
    }
    doc.object(pagesId, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageContent.size()) + " >>");
    doc.object(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(pagesId) + " 0 R >>");
    doc.object(info, "<< /Title " + pdfText(title) + " /Creator (payroll) /Producer (payroll) >>");

    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // leaves an existing file as it was. An error during write() also makes commit() fail.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw ReportError(QString::fromUtf8("无法写入文件 %1: %2").arg(fileName, f.errorString()));
    f.write(doc.finish(catalog, info));
    if (!f.commit())
        throw ReportError(QString::fromUtf8("无法写入文件 %1: %2").arg(fileName, f.errorString()));
    return true;
}

} // namespace payreport
