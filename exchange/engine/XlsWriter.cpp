// BIFF8 records of a workbook: the globals (fonts, formats, styles, sheets,
// the defined names, the shared string table) followed by one substream per
// sheet with its cells. Record layouts follow the published Excel 97-2003
// binary format. Rows an export adds are kept compact until the file is
// written, and their records are made a megabyte at a time on the way to
// libgsf, so the stream is never whole in memory.
#include "Xls.h"

#include "Errors.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pay {

namespace {

enum : quint16 {
    rBOF = 0x0809, rEOF = 0x000A, rCODEPAGE = 0x0042, rWINDOW1 = 0x003D, rDATEMODE = 0x0022,
    rFONT = 0x0031, rFORMAT = 0x041E, rXF = 0x00E0, rSTYLE = 0x0293, rBOUNDSHEET = 0x0085,
    rSUPBOOK = 0x01AE, rEXTERNSHEET = 0x0017, rNAME = 0x0018, rSST = 0x00FC, rEXTSST = 0x00FF,
    rCONTINUE = 0x003C, rDIMENSIONS = 0x0200, rWINDOW2 = 0x023E, rLABELSST = 0x00FD,
    rNUMBER = 0x0203, rBOOLERR = 0x0205,
};
constexpr int kMaxRecord = 8224;
constexpr int kMaxRows = 65536;
constexpr int kMaxCols = 256;
// Cell formats: 15 the default cell XF, 16 a date, 17 a date with time.
constexpr quint16 kXfDefault = 15, kXfDate = 16, kXfDateTime = 17;
constexpr quint16 kFmtDate = 164, kFmtDateTime = 165;

// The stream under construction: bytes go straight into a buffer that grows
// by doubling (a workbook of 50,000 rows is some 30 MB of small records).
class Biff {
public:
    int pos() const { return int(m_len); }
    uchar* grow(qsizetype n)
    {
        if (m_len + n > m_out.size()) {
            m_out.resize(std::max<qsizetype>(m_out.size() * 2, std::max<qsizetype>(m_len + n, 1 << 16)));
            m_data = reinterpret_cast<uchar*>(m_out.data());
        }
        uchar* p = m_data + m_len;
        m_len += n;
        return p;
    }
    void reserve(qsizetype n)
    {
        if (n > m_out.size()) {
            m_out.resize(n);
            m_data = reinterpret_cast<uchar*>(m_out.data());
        }
    }
    uchar* at(int offset) { return m_data + offset; }
    static void put16(uchar* p, quint16 v)
    {
        p[0] = uchar(v);
        p[1] = uchar(v >> 8);
    }
    static void put32(uchar* p, quint32 v)
    {
        put16(p, quint16(v));
        put16(p + 2, quint16(v >> 16));
    }
    void u8(quint8 v) { *grow(1) = v; }
    void u16(quint16 v) { put16(grow(2), v); }
    void u32(quint32 v) { put32(grow(4), v); }
    void f64(double d) { std::memcpy(grow(8), &d, 8); } // little-endian hosts only, as the rest of the engine
    void bytes(const char* p, qsizetype n)
    {
        if (n > 0)
            std::memcpy(grow(n), p, size_t(n));
    }
    // Starts a record; end() writes its length.
    int begin(quint16 type)
    {
        uchar* p = grow(4);
        put16(p, type);
        put16(p + 2, 0);
        return pos();
    }
    void end(int start) { put16(m_data + start - 2, quint16(pos() - start)); }
    // A Unicode string body: option flags, then characters (8-bit when they all fit).
    void chars(const QString& s)
    {
        if (latin1(s)) {
            u8(0);
            uchar* p = grow(s.size());
            for (QChar c : s)
                *p++ = uchar(c.unicode());
        } else {
            u8(1);
            uchar* p = grow(2 * s.size());
            for (QChar c : s) {
                put16(p, c.unicode());
                p += 2;
            }
        }
    }
    static bool latin1(const QString& s)
    {
        for (QChar c : s)
            if (c.unicode() > 0xFF)
                return false;
        return true;
    }
    QByteArray take()
    {
        m_out.resize(m_len);
        m_data = nullptr;
        m_len = 0;
        return std::move(m_out);
    }

private:
    QByteArray m_out;
    uchar* m_data = nullptr;
    qsizetype m_len = 0;
};

void record(Biff& b, quint16 type, const QByteArray& body)
{
    b.u16(type);
    b.u16(quint16(body.size()));
    b.bytes(body.constData(), body.size());
}

void writeBof(Biff& b, quint16 kind)
{
    const int s = b.begin(rBOF);
    b.u16(0x0600);
    b.u16(kind);
    b.u16(0x0DBB);
    b.u16(0x07CC);
    b.u32(0);
    b.u32(0x06);
    b.end(s);
}

void writeFont(Biff& b, bool bold)
{
    const int s = b.begin(rFONT);
    b.u16(200);                // 10 points
    b.u16(0);                  // options
    b.u16(0x7FFF);             // automatic colour
    b.u16(bold ? 700 : 400);   // weight
    b.u16(0);                  // escapement
    b.u8(0);                   // underline
    b.u8(0);                   // family
    b.u8(0x86);                // GB2312 character set
    b.u8(0);
    const QString name = QStringLiteral("宋体");
    b.u8(quint8(name.size()));
    b.chars(name);
    b.end(s);
}

void writeFormat(Biff& b, quint16 index, const QString& text)
{
    const int s = b.begin(rFORMAT);
    b.u16(index);
    b.u16(quint16(text.size()));
    b.chars(text);
    b.end(s);
}

void writeXf(Biff& b, bool style, quint16 format)
{
    const int s = b.begin(rXF);
    b.u16(0);                         // font
    b.u16(format);
    b.u16(style ? 0xFFF5 : 0x0001);   // style XF with no parent, or a locked cell XF of style 0
    b.u8(0x20);                       // bottom aligned
    b.u8(0);
    b.u8(0);
    b.u8(style ? 0 : (format ? 0x04 : 0)); // the number format differs from the style's
    b.u32(0);
    b.u32(0);
    b.u16(0x20C0);
    b.end(s);
}

// The texts of the shared string table, each once, in the order first met: an
// open-addressing table over one array of characters (a workbook of 50,000 rows
// looks up some 150,000 texts, most of them new).
class SharedStrings {
public:
    SharedStrings() : m_slots(1024) { m_start.push_back(0); }

    quint32 count() const { return quint32(m_wide.size()); }
    const char16_t* chars(quint32 i) const { return m_chars.data() + m_start[i]; }
    int length(quint32 i) const { return int(m_start[i + 1] - m_start[i]); }
    bool wide(quint32 i) const { return m_wide[i] != 0; }
    qsizetype charCount() const { return qsizetype(m_chars.size()); }

    // The index of a text, added when it is new.
    quint32 index(const char16_t* s, qsizetype n) { return index(s, n, hashOf(s, n)); }
    quint32 index(const QString& s) { return index(reinterpret_cast<const char16_t*>(s.constData()), s.size()); }
    // The same with the text's hashOf().
    quint32 index(const char16_t* s, qsizetype n, quint64 h)
    {
        const quint32 tag = quint32(h >> 32);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.index == 0) {
                const quint32 at = count();
                add(s, n); // may throw: the slot is taken after
                slot = {tag, at + 1};
                if (full(count()))
                    grow(m_slots.size() * 2);
                return at;
            }
            if (slot.tag == tag) {
                const quint32 k = slot.index - 1;
                if (length(k) == n && std::memcmp(chars(k), s, size_t(n) * 2) == 0)
                    return k;
            }
        }
    }
    // Room for `more` texts of `chars` characters in all, the table grown at
    // most once. Room not used costs nothing: pages are touched as they fill.
    void reserve(size_t more, size_t chars)
    {
        size_t size = m_slots.size();
        while (full(size_t(count()) + more, size))
            size *= 2;
        if (size != m_slots.size())
            grow(size);
        m_chars.reserve(m_chars.size() + chars);
        m_start.reserve(m_start.size() + more);
        m_wide.reserve(m_wide.size() + more);
    }
    // Asks for the slot of a text's hash to be brought into the cache.
    void prefetch(quint64 h) const { __builtin_prefetch(m_slots.data() + (size_t(h) & (m_slots.size() - 1))); }

    static quint64 hashOf(const char16_t* s, qsizetype n)
    {
        const uchar* p = reinterpret_cast<const uchar*>(s);
        size_t bytes = size_t(n) * 2;
        quint64 h = quint64(n) * 0x9E3779B97F4A7C15ull;
        for (; bytes >= 8; bytes -= 8, p += 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        if (bytes > 0) {
            quint64 w = 0;
            std::memcpy(&w, p, bytes);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        }
        h ^= h >> 29;
        h *= 0x94D049BB133111EBull;
        return h ^ (h >> 32);
    }

private:
    struct Slot {
        quint32 tag = 0;   // the high half of the hash
        quint32 index = 0; // the text's index + 1; 0 for a free slot
    };

    bool full(size_t n) const { return full(n, m_slots.size()); }
    static bool full(size_t n, size_t size) { return 4 * n > 3 * size; } // at most three quarters used
    void add(const char16_t* s, qsizetype n)
    {
        if (m_chars.size() + size_t(n) > std::numeric_limits<quint32>::max())
            throw EDatabaseError(QStringLiteral("工作簿的文字太多"));
        bool wide = false;
        for (qsizetype k = 0; k < n && !wide; ++k)
            wide = s[k] > 0xFF;
        m_chars.insert(m_chars.end(), s, s + n);
        m_start.push_back(quint32(m_chars.size()));
        m_wide.push_back(wide ? 1 : 0);
    }
    void grow(size_t size)
    {
        std::vector<Slot> table(size);
        const size_t mask = size - 1;
        for (quint32 k = 0; k < count(); ++k) {
            const quint64 h = hashOf(chars(k), length(k));
            size_t i = size_t(h) & mask;
            while (table[i].index != 0)
                i = (i + 1) & mask;
            table[i] = {quint32(h >> 32), k + 1};
        }
        m_slots = std::move(table);
    }

    std::vector<Slot> m_slots; // a power of two
    std::vector<char16_t> m_chars;
    std::vector<quint32> m_start; // text i: [m_start[i], m_start[i + 1])
    std::vector<quint8> m_wide;   // 1 where a character does not fit in 8 bits
};

// The shared string table with its CONTINUE records and the EXTSST index.
class SstWriter {
public:
    SstWriter(Biff& b, const SharedStrings& strings, quint32 total) : m_b(b)
    {
        const quint32 n = strings.count();
        m_bucket = std::max<int>(8, int(n / 128) + 1);
        b.reserve(b.pos() + 2 * strings.charCount() + 3 * qsizetype(n) + 4 * (2 * strings.charCount() / kMaxRecord + 2)
                  + 8 * qsizetype(n / quint32(m_bucket) + 2) + 4096);
        m_start = b.begin(rSST);
        b.u32(total);
        b.u32(n);
        for (quint32 i = 0; i < n; ++i)
            add(i, strings.chars(i), strings.length(i), strings.wide(i));
        b.end(m_start);
    }
    void writeExtSst()
    {
        const int s = m_b.begin(rEXTSST);
        m_b.u16(quint16(m_bucket));
        for (const auto& e : m_index) {
            m_b.u32(quint32(e.first));
            m_b.u16(quint16(e.second));
            m_b.u16(0);
        }
        m_b.end(s);
    }

private:
    int room() const { return kMaxRecord - (m_b.pos() - m_start); }
    void cont()
    {
        m_b.end(m_start);
        m_start = m_b.begin(rCONTINUE);
    }
    void add(quint32 i, const char16_t* c, int size, bool wide)
    {
        const int cw = wide ? 2 : 1;
        if (room() < 3 + cw) // the header and one character stay together
            cont();
        if (i % quint32(m_bucket) == 0)
            m_index.push_back({m_b.pos(), m_b.pos() - m_start + 4});
        m_b.u16(quint16(size));
        m_b.u8(wide ? 1 : 0);
        int at = 0;
        while (at < size) {
            const int n = std::min<int>(size - at, room() / cw);
            if (n == 0) {
                cont();
                m_b.u8(wide ? 1 : 0);
                continue;
            }
            uchar* p = m_b.grow(qsizetype(n) * cw);
            if (wide)
                for (int k = 0; k < n; ++k, p += 2)
                    Biff::put16(p, c[at + k]);
            else
                for (int k = 0; k < n; ++k)
                    p[k] = uchar(c[at + k]);
            at += n;
        }
    }

    Biff& m_b;
    int m_start = 0;
    int m_bucket = 8;
    QVector<std::pair<int, int>> m_index;
};

void checkName(const QString& what, const QString& s, int max)
{
    if (s.isEmpty() || s.size() > max)
        throw EDatabaseError(QStringLiteral("工作表%1 \"%2\" 的长度无效").arg(what, s));
}

} // namespace

void initGsf()
{
    gsf_init();
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils"})
        g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

namespace {

double xlsSerialOfDay(QDate d)
{
    const qint64 jd = d.toJulianDay();
    // 1900-03-01 and later: day 0 is 1899-12-30 (Excel counts a 1900-02-29).
    return double(jd - (jd >= 2415080 ? 2415019 : 2415020));
}

} // namespace

double xlsSerialOf(const QDateTime& dt)
{
    return xlsSerialOfDay(dt.date()) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

namespace {

// What a cell becomes in the file; the rows an export adds are kept as these
// tags, each followed by its value (4 bytes for cents and texts, 8 for numbers).
// Cents take 0, 3 or 4 bytes: most amounts of a payroll are zero or under 83,886.08.
enum CellTag : uchar { tEmpty, tNumber, tZero, tCents3, tCents, tText, tDate, tDateTime, tFalse, tTrue };

[[noreturn]] void cannotWrite(const QString& what, const QString& value)
{
    throw EDatabaseError(QStringLiteral("%1 %2 不能写入工作簿").arg(what, value));
}

void checkText(const QString& s)
{
    if (s.size() > 32767)
        throw EDatabaseError(QStringLiteral("单元格文字超过 32767 个字符"));
}

// The years 1900 to 9999, told by the day number (no calendar arithmetic).
bool writableDay(QDate d)
{
    static const qint64 first = QDate(1900, 1, 1).toJulianDay(), last = QDate(9999, 12, 31).toJulianDay();
    return d.isValid() && d.toJulianDay() >= first && d.toJulianDay() <= last;
}

// The tag of a cell value and, for the numbers and dates, the number written;
// throws on a value a workbook cannot hold.
CellTag cellOf(const QVariant& v, double& number)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return tEmpty;
    case QMetaType::Double:
        number = *static_cast<const double*>(v.constData());
        if (!std::isfinite(number))
            cannotWrite(QStringLiteral("值"), v.toString());
        return tNumber;
    case QMetaType::Int: // whole numbers as toDouble() gives them, without its conversion machinery
        number = *static_cast<const int*>(v.constData());
        return tNumber;
    case QMetaType::LongLong:
        number = double(*static_cast<const qlonglong*>(v.constData()));
        return tNumber;
    case QMetaType::QString:
        // Empty text is an empty cell (freexl refuses a zero-length shared string).
        return static_cast<const QString*>(v.constData())->isEmpty() ? tEmpty : tText;
    case QMetaType::Bool:
        return v.toBool() ? tTrue : tFalse;
    case QMetaType::QDate: {
        const QDate d = *static_cast<const QDate*>(v.constData());
        if (!writableDay(d))
            cannotWrite(QStringLiteral("日期"), v.toString());
        number = xlsSerialOfDay(d);
        return tDate;
    }
    case QMetaType::QDateTime: {
        const QDateTime& dt = *static_cast<const QDateTime*>(v.constData());
        const QDate d = dt.date();
        if (!dt.isValid() || !writableDay(d))
            cannotWrite(QStringLiteral("日期"), v.toString());
        const QTime t = dt.time();
        number = xlsSerialOfDay(d) + t.msecsSinceStartOfDay() / 86400000.0;
        return t == QTime(0, 0) ? tDate : tDateTime;
    }
    default: {
        if (v.isNull()) // a null pointer
            return tEmpty;
        bool ok = false;
        number = v.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            cannotWrite(QStringLiteral("值"), v.toString());
        return tNumber;
    }
    }
}

// A cell record: type, length, row, column, XF; the value follows.
inline uchar* cellHead(uchar* p, quint16 type, quint16 len, quint16 r, quint16 c, quint16 xf)
{
    const quint64 head = type | quint64(len) << 16 | quint64(r) << 32 | quint64(c) << 48; // little-endian
    std::memcpy(p, &head, 8);
    std::memcpy(p + 8, &xf, 2);
    return p + 10;
}

// Where the stream goes: memory, or the OLE2 container.
class StreamOut {
public:
    virtual ~StreamOut() = default;
    virtual void begin(qint64 size) = 0;
    virtual void write(const uchar* p, qsizetype n) = 0;
};

class MemoryOut final : public StreamOut {
public:
    void begin(qint64 size) override { bytes.reserve(qsizetype(size)); }
    void write(const uchar* p, qsizetype n) override { bytes.append(reinterpret_cast<const char*>(p), n); }
    QByteArray bytes;
};

// The "Workbook" stream of an OLE2 file made with libgsf, written as it comes.
class Ole2Out final : public StreamOut {
public:
    explicit Ole2Out(const QString& path) : m_path(path)
    {
        static std::once_flag once;
        std::call_once(once, initGsf);
        GError* err = nullptr;
        GsfOutput* file = gsf_output_stdio_new(QFile::encodeName(path).constData(), &err);
        if (file == nullptr)
            fail(err, "open");
        m_ole = gsf_outfile_msole_new(file);
        g_object_unref(file); // the container holds it now
        if (m_ole == nullptr)
            fail(nullptr, "container");
        m_child = gsf_outfile_new_child(m_ole, "Workbook", FALSE);
        if (m_child == nullptr) {
            release();
            fail(nullptr, "stream");
        }
    }
    ~Ole2Out() override { release(); }
    void begin(qint64) override {}
    void write(const uchar* p, qsizetype n) override
    {
        if (n > 0 && !gsf_output_write(m_child, size_t(n), p)) {
            release();
            fail(nullptr, "write");
        }
    }
    void close()
    {
        if (!release())
            fail(nullptr, "write");
    }

private:
    [[noreturn]] void fail(GError* err, const char* what)
    {
        const QString msg = err ? QString::fromUtf8(err->message) : QString::fromUtf8(what);
        if (err)
            g_error_free(err);
        throw EDatabaseError(QStringLiteral("不能写入工作簿 %1: %2").arg(m_path, msg));
    }
    bool release()
    {
        bool ok = true;
        if (m_child != nullptr) {
            ok = gsf_output_close(m_child) && ok;
            g_object_unref(m_child);
            m_child = nullptr;
        }
        if (m_ole != nullptr) {
            ok = gsf_output_close(GSF_OUTPUT(m_ole)) && ok;
            g_object_unref(m_ole);
            m_ole = nullptr;
        }
        return ok;
    }

    QString m_path;
    GsfOutfile* m_ole = nullptr;
    GsfOutput* m_child = nullptr;
};

constexpr size_t kRowBlock = size_t(1) << 20; // the added rows are kept in blocks of this size
constexpr size_t kOutChunk = size_t(1) << 20; // and written out through a buffer of this size

} // namespace

struct XlsAppendedRows::Data {
    QString sheetName;
    int sheet = 0, firstRow = 0, width = 0;
    std::vector<int> order;       // the value written into each column, by column
    std::vector<quint16> columns; // those columns
    // The writer adds the texts of the sheets after this one when it writes
    // (the same texts each time), so a const object still changes here.
    mutable SharedStrings strings;
    // The texts of the rows, one per text cell, are looked up in the table only
    // when the workbook is written: then many lookups are in flight at once
    // (each one is a miss in the cache). A text cell holds the number of its
    // text here; resolved[n] is that text's index in the table.
    std::vector<char16_t> texts;
    std::vector<quint32> textStart{0};
    mutable std::vector<quint32> resolved;
    quint32 labels = 0;   // text cells
    qint64 cellBytes = 0; // the cell records' size in the stream
    int rows = 0;
    std::vector<std::unique_ptr<uchar[]>> blocks; // whole rows, one after the other
    std::vector<size_t> used;

    void resolve() const;
    uchar* room(size_t n)
    {
        if (blocks.empty() || used.back() + n + 1 > kRowBlock) { // a byte past the row stays free
            blocks.push_back(std::make_unique_for_overwrite<uchar[]>(kRowBlock));
            used.push_back(0);
        }
        return blocks.back().get() + used.back();
    }
};

XlsAppendedRows::XlsAppendedRows(const XlsWorkbook& book, int sheet, int firstRow, int width,
                                 const QVector<int>& columns)
    : d(std::make_unique<Data>())
{
    if (sheet < 0 || sheet >= book.sheets.size() || firstRow < 0 || width < 0 || width > kMaxCols)
        throw EDatabaseError(QStringLiteral("工作表 %1 没有可以添加行的表").arg(sheet));
    // Room for the texts of many rows; pages are touched only as they fill.
    d->texts.reserve(size_t(1) << 20);
    d->textStart.reserve(size_t(1) << 18);
    d->sheetName = book.sheets[sheet].name;
    d->sheet = sheet;
    d->firstRow = firstRow;
    d->width = width;
    std::vector<std::pair<int, int>> byColumn; // column, value; the last value of a column wins
    for (int i = 0; i < columns.size(); ++i) {
        const int c = columns[i];
        if (c < 0 || c >= kMaxCols)
            throw EDatabaseError(QStringLiteral("工作表 %1 超过 %2 列").arg(d->sheetName).arg(kMaxCols));
        auto at = std::find_if(byColumn.begin(), byColumn.end(), [c](const auto& e) { return e.first == c; });
        if (at != byColumn.end())
            at->second = i;
        else
            byColumn.push_back({c, i});
    }
    std::sort(byColumn.begin(), byColumn.end());
    for (const auto& [c, i] : byColumn) {
        d->columns.push_back(quint16(c));
        d->order.push_back(i);
    }
    // The texts of the cells above the new rows come first in the table, as
    // they would if the new rows were part of the sheet.
    for (int s = 0; s <= sheet; ++s)
        for (const auto& row : book.sheets[s].rows)
            for (const QVariant& v : row)
                if (v.typeId() == QMetaType::QString && !static_cast<const QString*>(v.constData())->isEmpty())
                    d->strings.index(*static_cast<const QString*>(v.constData()));
}

XlsAppendedRows::~XlsAppendedRows() = default;

void XlsAppendedRows::Data::resolve() const
{
    const size_t n = textStart.size() - 1;
    const size_t from = resolved.size();
    if (from == n)
        return;
    strings.reserve(n - from, texts.size() - textStart[from]);
    resolved.reserve(n);
    // Each lookup starts the load of a slot some texts ahead of it.
    constexpr size_t kAhead = 16;
    quint64 ahead[kAhead];
    auto hashOf = [this](size_t k) {
        return SharedStrings::hashOf(texts.data() + textStart[k], qsizetype(textStart[k + 1] - textStart[k]));
    };
    for (size_t k = from; k < std::min(n, from + kAhead); ++k) {
        ahead[k % kAhead] = hashOf(k);
        strings.prefetch(ahead[k % kAhead]);
    }
    for (size_t k = from; k < n; ++k) {
        const quint64 h = ahead[k % kAhead];
        if (k + kAhead < n) {
            ahead[k % kAhead] = hashOf(k + kAhead);
            strings.prefetch(ahead[k % kAhead]);
        }
        resolved.push_back(strings.index(texts.data() + textStart[k], qsizetype(textStart[k + 1] - textStart[k]), h));
    }
}

int XlsAppendedRows::sheet() const { return d->sheet; }
int XlsAppendedRows::rowCount() const { return d->rows; }

void XlsAppendedRows::append(const QVariant* values, const double* numbers, const QString* texts, const qint64* cents,
                             const char* kind)
{
    Data& x = *d;
    if (x.firstRow + x.rows >= kMaxRows)
        throw EDatabaseError(QStringLiteral("工作表 %1 已满 (%2 行)").arg(x.sheetName).arg(kMaxRows));
    uchar* const start = x.room(x.order.size() * 9);
    uchar* p = start;
    qint64 bytes = 0;
    quint32 labels = 0;
    const QString* rowTexts[kMaxCols];
    int rowTextCount = 0;
    // Nothing is kept until the whole row is encoded: a value refused leaves
    // no part of its row.
    auto text = [&](const QString& s) {
        if (s.isEmpty()) {
            *p++ = tEmpty;
            return;
        }
        checkText(s);
        *p++ = tText;
        Biff::put32(p, quint32(x.textStart.size() - 1 + labels));
        p += 4;
        bytes += 14;
        ++labels;
        rowTexts[rowTextCount++] = &s;
    };
    auto number = [&](CellTag t, double v) {
        *p++ = t;
        std::memcpy(p, &v, 8);
        p += 8;
        bytes += 18;
    };
    for (const int i : x.order) {
        switch (kind[i]) {
        case 3: {
            const qint64 c = cents[i];
            if (c == 0) {
                *p++ = tZero;
                bytes += 18;
            } else if (c >= -(1 << 23) && c < (1 << 23)) {
                *p++ = tCents3;
                Biff::put32(p, quint32(qint32(c))); // the fourth byte is overwritten by the next cell
                p += 3;
                bytes += 18;
            } else if (c >= std::numeric_limits<qint32>::min() && c <= std::numeric_limits<qint32>::max()) {
                *p++ = tCents;
                Biff::put32(p, quint32(qint32(c)));
                p += 4;
                bytes += 18;
            } else {
                number(tNumber, double(c) / 100);
            }
            break;
        }
        case 2:
            text(texts[i]);
            break;
        case 1:
            if (!std::isfinite(numbers[i]))
                cannotWrite(QStringLiteral("值"), QString::number(numbers[i]));
            number(tNumber, numbers[i]);
            break;
        default: {
            const QVariant& v = values[i];
            double n = 0;
            const CellTag t = cellOf(v, n);
            if (t == tText)
                text(*static_cast<const QString*>(v.constData()));
            else if (t == tTrue || t == tFalse) {
                *p++ = t;
                bytes += 12;
            } else if (t == tEmpty)
                *p++ = tEmpty;
            else
                number(t, n);
        }
        }
    }
    qsizetype rowChars = 0;
    for (int k = 0; k < rowTextCount; ++k)
        rowChars += rowTexts[k]->size();
    if (x.texts.size() + size_t(rowChars) > std::numeric_limits<quint32>::max())
        throw EDatabaseError(QStringLiteral("工作表 %1 的文字太多").arg(x.sheetName));
    for (int k = 0; k < rowTextCount; ++k) {
        const QString& s = *rowTexts[k];
        const char16_t* c = reinterpret_cast<const char16_t*>(s.constData());
        x.texts.insert(x.texts.end(), c, c + s.size());
        x.textStart.push_back(quint32(x.texts.size()));
    }
    x.used.back() += size_t(p - start);
    x.cellBytes += bytes;
    x.labels += labels;
    ++x.rows;
}

// The stream in the order the file holds it: the globals, then each sheet;
// the rows added to a sheet follow its own cells.
class XlsStreamBuilder {
public:
    static void build(const XlsWorkbook& book, const XlsAppendedRows* rows, StreamOut& out);

private:
    static void writeRows(const XlsAppendedRows::Data& x, StreamOut& out, QByteArray& spare);
};

// `spare` is memory written out already; when large enough, it holds the records on their way.
void XlsStreamBuilder::writeRows(const XlsAppendedRows::Data& x, StreamOut& out, QByteArray& spare)
{
    const size_t n = x.order.size();
    std::unique_ptr<uchar[]> own;
    if (size_t(spare.size()) < kOutChunk)
        own = std::make_unique_for_overwrite<uchar[]>(kOutChunk);
    uchar* const first = own ? own.get() : reinterpret_cast<uchar*>(spare.data());
    uchar* const flushAt = first + kOutChunk - 18 * n; // room for one more row
    uchar* q = first;
    quint16 r = quint16(x.firstRow);
    const quint16* cols = x.columns.data();
    for (size_t b = 0; b < x.blocks.size(); ++b) {
        const uchar* p = x.blocks[b].get();
        const uchar* const end = p + x.used[b];
        while (p < end) {
            for (size_t k = 0; k < n; ++k) {
                switch (CellTag(*p++)) {
                case tEmpty:
                    break;
                case tZero: {
                    const double v = 0;
                    std::memcpy(cellHead(q, rNUMBER, 14, r, cols[k], kXfDefault), &v, 8);
                    q += 18;
                    break;
                }
                case tCents3: {
                    quint32 c;
                    std::memcpy(&c, p, 4); // the block has room past its last row
                    p += 3;
                    const double v = double(qint32(c << 8) >> 8) / 100;
                    std::memcpy(cellHead(q, rNUMBER, 14, r, cols[k], kXfDefault), &v, 8);
                    q += 18;
                    break;
                }
                case tCents: {
                    qint32 c;
                    std::memcpy(&c, p, 4);
                    p += 4;
                    const double v = double(c) / 100;
                    std::memcpy(cellHead(q, rNUMBER, 14, r, cols[k], kXfDefault), &v, 8);
                    q += 18;
                    break;
                }
                case tText: {
                    quint32 t;
                    std::memcpy(&t, p, 4);
                    p += 4;
                    Biff::put32(cellHead(q, rLABELSST, 10, r, cols[k], kXfDefault), x.resolved[t]);
                    q += 14;
                    break;
                }
                case tNumber:
                case tDate:
                case tDateTime: {
                    const quint16 xf = p[-1] == tNumber ? kXfDefault : p[-1] == tDate ? kXfDate : kXfDateTime;
                    std::memcpy(cellHead(q, rNUMBER, 14, r, cols[k], xf), p, 8);
                    p += 8;
                    q += 18;
                    break;
                }
                case tFalse:
                case tTrue: {
                    uchar* v = cellHead(q, rBOOLERR, 8, r, cols[k], kXfDefault);
                    v[0] = p[-1] == tTrue ? 1 : 0;
                    v[1] = 0;
                    q += 12;
                    break;
                }
                }
            }
            ++r;
            if (q > flushAt) {
                out.write(first, q - first);
                q = first;
            }
        }
    }
    out.write(first, q - first);
}

void XlsStreamBuilder::build(const XlsWorkbook& book, const XlsAppendedRows* rows, StreamOut& out)
{
    if (book.sheets.isEmpty())
        throw EDatabaseError(QStringLiteral("工作簿没有工作表"));
    const XlsAppendedRows::Data* app = rows != nullptr && rows->d->rows > 0 ? rows->d.get() : nullptr;
    if (app != nullptr && app->sheet >= book.sheets.size())
        throw EDatabaseError(QStringLiteral("工作表 %1 没有可以添加行的表").arg(app->sheet));
    // Strings first, so the SST can go into the globals.
    SharedStrings own;
    SharedStrings& strings = app != nullptr ? app->strings : own;
    if (app != nullptr)
        app->resolve();
    QVector<quint32> sstOfCell; // the string of each text cell of the sheets, in the order they are written
    quint32 total = app != nullptr ? app->labels : 0;
    for (const XlsSheet& sh : book.sheets) {
        checkName(QStringLiteral("名"), sh.name, 31);
        if (sh.rows.size() > kMaxRows)
            throw EDatabaseError(QStringLiteral("工作表 %1 超过 %2 行").arg(sh.name).arg(kMaxRows));
        for (const auto& row : sh.rows) {
            if (row.size() > kMaxCols)
                throw EDatabaseError(QStringLiteral("工作表 %1 超过 %2 列").arg(sh.name).arg(kMaxCols));
            for (const QVariant& v : row)
                if (v.typeId() == QMetaType::QString) {
                    const QString& s = *static_cast<const QString*>(v.constData());
                    if (s.isEmpty())
                        continue;
                    checkText(s);
                    ++total;
                    sstOfCell.push_back(strings.index(s));
                }
        }
    }

    // Each sheet's records but those of the added rows and the closing EOF.
    std::vector<Biff> heads(size_t(book.sheets.size()));
    std::vector<qint64> sheetSize;
    qsizetype nextString = 0;
    for (int si = 0; si < book.sheets.size(); ++si) {
        const XlsSheet& sh = book.sheets[si];
        Biff& b = heads[size_t(si)];
        const bool added = app != nullptr && app->sheet == si;
        qsizetype room = 1024;
        for (const auto& row : sh.rows)
            room += 18 * row.size();
        b.reserve(room);
        writeBof(b, 0x0010);
        {
            int rowCount = int(sh.rows.size()), colCount = sh.columnCount();
            if (added) {
                rowCount = std::max(rowCount, app->firstRow + app->rows);
                colCount = std::max(colCount, app->width);
            }
            const int s = b.begin(rDIMENSIONS);
            b.u32(0);
            b.u32(quint32(rowCount));
            b.u16(0);
            b.u16(quint16(colCount));
            b.u16(0);
            b.end(s);
        }
        {
            const int s = b.begin(rWINDOW2);
            b.u16(si == 0 ? 0x06B6 : 0x00B6);
            b.u16(0);
            b.u16(0);
            b.u32(0x40);
            b.u16(0);
            b.u16(0);
            b.u32(0);
            b.end(s);
        }
        for (int r = 0; r < sh.rows.size(); ++r) {
            const auto& row = sh.rows[r];
            for (int c = 0; c < row.size(); ++c) {
                double n = 0;
                const CellTag t = cellOf(row[c], n);
                switch (t) {
                case tEmpty:
                case tZero: // tags of the added rows only
                case tCents3:
                case tCents:
                    break;
                case tText:
                    Biff::put32(cellHead(b.grow(14), rLABELSST, 10, quint16(r), quint16(c), kXfDefault),
                                sstOfCell[nextString++]);
                    break;
                case tNumber:
                case tDate:
                case tDateTime:
                    std::memcpy(cellHead(b.grow(18), rNUMBER, 14, quint16(r), quint16(c),
                                         t == tNumber ? kXfDefault : t == tDate ? kXfDate : kXfDateTime),
                                &n, 8);
                    break;
                case tFalse:
                case tTrue: {
                    uchar* p = cellHead(b.grow(12), rBOOLERR, 8, quint16(r), quint16(c), kXfDefault);
                    p[0] = t == tTrue ? 1 : 0;
                    p[1] = 0;
                    break;
                }
                }
            }
        }
        sheetSize.push_back(b.pos() + (added ? app->cellBytes : 0) + 4);
    }

    Biff b;
    writeBof(b, 0x0005);
    {
        const int s = b.begin(rCODEPAGE);
        b.u16(1200); // UTF-16
        b.end(s);
    }
    {
        const int s = b.begin(rWINDOW1);
        for (quint16 v : {0, 0, 0x3A00, 0x2300, 0x0038, 0, 0, 1, 0x0258})
            b.u16(v);
        b.end(s);
    }
    {
        const int s = b.begin(rDATEMODE);
        b.u16(0);
        b.end(s);
    }
    for (int i = 0; i < 5; ++i) // font 4 does not exist in BIFF: five records give 0-3 and 5
        writeFont(b, i == 1);
    writeFormat(b, kFmtDate, QStringLiteral("yyyy-mm-dd"));
    writeFormat(b, kFmtDateTime, QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    for (int i = 0; i < 15; ++i)
        writeXf(b, true, 0);
    writeXf(b, false, 0);
    writeXf(b, false, kFmtDate);
    writeXf(b, false, kFmtDateTime);
    {
        const int s = b.begin(rSTYLE);
        b.u16(0x8000); // built-in style of XF 0
        b.u8(0);       // Normal
        b.u8(0xFF);
        b.end(s);
    }
    QVector<int> sheetOffsetAt;
    for (const XlsSheet& sh : book.sheets) {
        const int s = b.begin(rBOUNDSHEET);
        sheetOffsetAt.push_back(b.pos());
        b.u32(0); // patched below
        b.u8(0);
        b.u8(0);
        b.u8(quint8(sh.name.size()));
        b.chars(sh.name);
        b.end(s);
    }
    if (!book.names.isEmpty()) {
        const int n = int(book.sheets.size());
        {
            const int s = b.begin(rSUPBOOK);
            b.u16(quint16(n));
            b.u16(0x0401); // this workbook
            b.end(s);
        }
        {
            const int s = b.begin(rEXTERNSHEET);
            b.u16(quint16(n));
            for (int i = 0; i < n; ++i) {
                b.u16(0);
                b.u16(quint16(i));
                b.u16(quint16(i));
            }
            b.end(s);
        }
        for (const XlsDefinedName& nm : book.names) {
            checkName(QStringLiteral("区域名"), nm.name, 255);
            if (nm.sheet < 0 || nm.sheet >= n || nm.firstRow < 0 || nm.lastRow < nm.firstRow
                || nm.lastRow >= kMaxRows || nm.firstCol < 0 || nm.lastCol < nm.firstCol || nm.lastCol >= kMaxCols)
                throw EDatabaseError(QStringLiteral("区域名 %1 的范围无效").arg(nm.name));
            const int s = b.begin(rNAME);
            b.u16(0);  // options
            b.u8(0);   // key
            b.u8(quint8(nm.name.size()));
            b.u16(11); // formula size: one tArea3d
            b.u16(0);
            b.u16(0);  // global name
            b.u32(0);  // menu, description, help, status lengths
            b.chars(nm.name);
            b.u8(0x3B); // tArea3d
            b.u16(quint16(nm.sheet));
            b.u16(quint16(nm.firstRow));
            b.u16(quint16(nm.lastRow));
            b.u16(quint16(nm.firstCol));
            b.u16(quint16(nm.lastCol));
            b.end(s);
        }
    }
    SstWriter sst(b, strings, total);
    sst.writeExtSst();
    record(b, rEOF, {});

    qint64 at = b.pos();
    for (int si = 0; si < book.sheets.size(); ++si) {
        Biff::put32(b.at(sheetOffsetAt[si]), quint32(at));
        at += sheetSize[size_t(si)];
    }
    // Streams under 4096 bytes would go to the OLE2 mini stream; some readers dislike that.
    const qint64 pad = std::max<qint64>(0, 4096 - at);
    out.begin(at + pad);
    QByteArray globals = b.take();
    out.write(reinterpret_cast<const uchar*>(globals.constData()), globals.size());
    static const uchar eof[4] = {uchar(rEOF), 0, 0, 0};
    for (int si = 0; si < book.sheets.size(); ++si) {
        const QByteArray head = heads[size_t(si)].take();
        out.write(reinterpret_cast<const uchar*>(head.constData()), head.size());
        if (app != nullptr && app->sheet == si)
            writeRows(*app, out, globals);
        out.write(eof, 4);
    }
    if (pad > 0) {
        const QByteArray zeros(qsizetype(pad), '\0');
        out.write(reinterpret_cast<const uchar*>(zeros.constData()), zeros.size());
    }
}

QByteArray xlsWorkbookStream(const XlsWorkbook& book, const XlsAppendedRows* rows)
{
    MemoryOut out;
    XlsStreamBuilder::build(book, rows, out);
    return std::move(out.bytes);
}

namespace {

// A workbook goes to a temporary file in the target's folder first, put in
// the target's place once whole, so that a failure leaves the earlier file as
// it was. An existing target is swapped with the new file in one step and then
// removed: a rename over it would do the same, but ext4 then writes the new
// file's pages out before the rename returns (some 17 ms for 32 MB), which
// the exchange command's own rename of its file over the user's does anyway.
template <typename Write>
void writeThroughTemporary(const QString& path, Write&& write)
{
    const QFileInfo info(path);
    const QString temp = info.absolutePath() + QStringLiteral("/~xls")
        + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".tmp");
    try {
        write(temp);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    const QByteArray from = QFile::encodeName(temp), to = QFile::encodeName(path);
    struct stat st;
    const bool file = ::lstat(to.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
    if (file && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        ::unlink(from.constData()); // the earlier file, now under the temporary name
        return;
    }
    // No file there yet (a folder is refused by the rename), or a file system that cannot swap.
    if (std::rename(from.constData(), to.constData()) != 0) {
        const QString msg = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        throw EDatabaseError(QStringLiteral("不能写入工作簿 %1: %2").arg(path, msg));
    }
}

} // namespace

void writeXlsWorkbook(const QString& path, const XlsWorkbook& book, const XlsAppendedRows* rows)
{
    writeThroughTemporary(path, [&](const QString& temp) {
        Ole2Out out(temp);
        XlsStreamBuilder::build(book, rows, out);
        out.close();
    });
}

void writeOle2Workbook(const QString& path, const QByteArray& stream)
{
    Ole2Out out(path);
    out.write(reinterpret_cast<const uchar*>(stream.constData()), stream.size());
    out.close();
}

void XlsWorkbook::write(const QString& path) const
{
    writeXlsWorkbook(path, *this);
}

int XlsSheet::columnCount() const
{
    int n = 0;
    for (const auto& r : rows)
        n = std::max<int>(n, int(r.size()));
    return n;
}

} // namespace pay
