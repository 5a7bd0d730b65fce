#include "Gbk.h"
#include "Errors.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace pay::gbk {

namespace {

// GBK lead bytes are 0x81..0xFE; everything below 0x80 is one byte.
inline bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw Exception(QStringLiteral("iconv_open(%1, %2): %3")
                                .arg(QLatin1String(to), QLatin1String(from), QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// One converter each way per thread, reset before each use: opening iconv costs
// more than converting a short text (the exchange files hold millions of them).
Converter& converter(bool toGbk)
{
    thread_local Converter decoder("UTF-16LE", "GBK");
    thread_local Converter encoder("GBK", "UTF-16LE");
    Converter& cv = toGbk ? encoder : decoder;
    iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    return cv;
}

bool isAscii(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}


QString decodeByIconv(const char* bytes, int length)
{
    Converter& cv = converter(false);
    QString out;
    out.reserve(length);
    const char* in = bytes;
    size_t inLeft = size_t(length);
    char16_t buf[256];
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(buf);
        size_t oLeft = sizeof buf;
        size_t r = iconv(cv.get(), const_cast<char**>(&in), &inLeft, &o, &oLeft);
        out.append(reinterpret_cast<const QChar*>(buf), qsizetype((sizeof buf - oLeft) / 2));
        if (r == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            if (errno == EINVAL) // a lead byte cut off at the end
                break;
            // EILSEQ: skip one (or a lead and its trail) byte and mark it
            const unsigned char c = static_cast<unsigned char>(*in);
            const size_t skip = (isLead(c) && inLeft >= 2) ? 2 : 1;
            in += skip;
            inLeft -= skip;
            out.append(QChar(0xFFFD));
        }
    }
    return out;
}

QByteArray encodeByIconv(const QString& text)
{
    Converter& cv = converter(true);
    QByteArray out;
    out.reserve(text.size() * 2);
    const char* in = reinterpret_cast<const char*>(text.utf16());
    size_t inLeft = size_t(text.size()) * 2;
    char buf[512];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cv.get(), const_cast<char**>(&in), &inLeft, &o, &oLeft);
        out.append(buf, qsizetype(sizeof buf - oLeft));
        if (r == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            // No GBK form (or a lone surrogate): one "?" for the character.
            const char16_t u = *reinterpret_cast<const char16_t*>(in);
            const size_t skip = (u >= 0xD800 && u <= 0xDBFF && inLeft >= 4) ? 4 : 2;
            in += skip;
            inLeft -= skip;
            out.append('?');
        }
    }
    return out;
}


// Both directions as tables, filled once from iconv itself one character at a
// time, so a text converts exactly as iconv converts it (GBK keeps no state
// between characters) at the cost of a look-up per character. Anything the
// tables do not hold (no GBK form, bad bytes, surrogates) sends the whole text
// the iconv way.
struct Tables {
    quint16 toGbk[65536] = {};           // a BMP character's two bytes, 0: not held
    char16_t fromGbk[126 * 256] = {};    // (lead - 0x81) * 256 + trail, 0: not held
};

const Tables& tables()
{
    static const Tables* t = [] {
        auto* out = new Tables;
        Converter dec("UTF-16LE", "GBK");
        Converter enc("GBK", "UTF-16LE");
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                char in[2] = {char(lead), char(trail)};
                char16_t u[4];
                char* ip = in;
                char* op = reinterpret_cast<char*>(u);
                size_t il = 2, ol = sizeof u;
                iconv(dec.get(), nullptr, nullptr, nullptr, nullptr);
                if (iconv(dec.get(), &ip, &il, &op, &ol) != size_t(-1) && il == 0 && ol == sizeof u - 2
                    && (u[0] < 0xD800 || u[0] > 0xDFFF) && u[0] >= 0x80)
                    out->fromGbk[(lead - 0x81) * 256 + trail] = u[0];
            }
        for (int c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            char16_t u = char16_t(c);
            char g[8];
            char* ip = reinterpret_cast<char*>(&u);
            char* op = g;
            size_t il = 2, ol = sizeof g;
            iconv(enc.get(), nullptr, nullptr, nullptr, nullptr);
            if (iconv(enc.get(), &ip, &il, &op, &ol) != size_t(-1) && il == 0 && ol == sizeof g - 2
                && isLead(static_cast<unsigned char>(g[0])))
                out->toGbk[c] = quint16((static_cast<unsigned char>(g[0]) << 8) | static_cast<unsigned char>(g[1]));
        }
        return out;
    }();
    return *t;
}

} // namespace

int decodeInto(const char* bytes, int length, char16_t* o)
{
    const Tables& t = tables();
    int n = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            o[n++] = c;
            continue;
        }
        if (!isLead(c) || i + 1 >= length) // a bad byte, or a lead cut off at the end
            return -1;
        const char16_t u = t.fromGbk[(c - 0x81) * 256 + static_cast<unsigned char>(bytes[++i])];
        if (u == 0)
            return -1;
        o[n++] = u;
    }
    return n;
}

QString decode(const char* bytes, int length)
{
    if (length <= 0)
        return QString();
    if (isAscii(bytes, length)) // GBK's single bytes are ASCII
        return QString::fromLatin1(bytes, length);
    QString out(length, Qt::Uninitialized);
    const int n = decodeInto(bytes, length, reinterpret_cast<char16_t*>(out.data()));
    if (n < 0)
        return decodeByIconv(bytes, length);
    out.truncate(n);
    return out;
}

QByteArray encode(const QString& text)
{
    if (text.isEmpty())
        return QByteArray();
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    const Tables& t = tables();
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char* o = out.data();
    qsizetype n = 0;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80) {
            o[n++] = char(c);
            continue;
        }
        const quint16 g = t.toGbk[c];
        if (g == 0)
            return encodeByIconv(text);
        o[n++] = char(g >> 8);
        o[n++] = char(g & 0xFF);
    }
    out.truncate(n);
    return out;
}

QByteArray cut(const QByteArray& gbk, int maxBytes)
{
    if (maxBytes <= 0)
        return QByteArray();
    if (gbk.size() <= maxBytes)
        return gbk;
    int i = 0;
    while (i < maxBytes) {
        const int step = isLead(static_cast<unsigned char>(gbk[i])) ? 2 : 1;
        if (i + step > maxBytes)
            break;
        i += step;
    }
    return gbk.left(i);
}

QByteArray encodeCut(const QString& text, int maxBytes) { return cut(encode(text), maxBytes); }

int encodeCutInto(const QString& text, char* out, int maxBytes)
{
    // The characters up to the cut are those encode() gives by the tables: the
    // first one that does not fit ends the text, as cut() ends it.
    const Tables* t = nullptr;
    int n = 0;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (n >= maxBytes) // no room for a byte more, whatever the character
            break;
        if (c < 0x80) {
            out[n++] = char(c);
            continue;
        }
        if (t == nullptr)
            t = &tables();
        const quint16 g = t->toGbk[c];
        if (g == 0)
            return -1;
        if (n + 2 > maxBytes)
            break;
        out[n++] = char(g >> 8);
        out[n++] = char(g & 0xFF);
    }
    return n;
}

QByteArray shortStringBytes(const unsigned char* field, int capacity)
{
    int n = field[0];
    if (n > capacity)
        n = capacity;
    return QByteArray(reinterpret_cast<const char*>(field + 1), n);
}

QString readShortString(const unsigned char* field, int capacity)
{
    return decode(shortStringBytes(field, capacity));
}

void writeShortString(unsigned char* field, int capacity, const QString& text)
{
    const QByteArray b = encodeCut(text, capacity);
    field[0] = static_cast<unsigned char>(b.size());
    std::memcpy(field + 1, b.constData(), size_t(b.size()));
}

} // namespace pay::gbk
