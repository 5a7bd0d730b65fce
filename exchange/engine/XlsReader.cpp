// Reading a workbook: the OLE2 compound file (header, allocation tables,
// directory) is walked by our own code to the "Workbook" stream (or "Book"),
// whose BIFF8 records are then read once, front to back: the globals (formats,
// XFs, sheets, defined names, the shared strings) and each worksheet's cells.
// Every length, index, sector number and chain is checked against what the
// file holds, so a damaged file is refused with EDatabaseError, never read out
// of bounds, looped over or allowed to allocate beyond its own size.
#include "Xls.h"

#include "Dbf.h"
#include "Errors.h"
#include "MappedFile.h"

#include <QDate>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace pay {

namespace {

constexpr qint64 kMaxFile = qint64(1) << 30;
constexpr qint64 kMaxStream = qint64(512) << 20;
constexpr int kMaxRecord = 8224; // a BIFF8 record's body at most

inline quint16 le16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
inline quint32 le32(const uchar* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
inline double leDouble(const uchar* p)
{
    quint64 x;
    std::memcpy(&x, p, 8); // little-endian hosts only, as the writer
    double d;
    std::memcpy(&d, &x, 8);
    return d;
}

[[noreturn]] [[gnu::noinline, gnu::cold]] void bad(const QString& path, const QString& what)
{
    throw EDatabaseError(QStringLiteral("工作簿 %1 无效: %2").arg(path, what));
}

// ---------------------------------------------------------------- OLE2

// Where the file's bytes come from: the file itself, mapped and read in place
// where it can be, else read piece by piece (a workbook is never copied whole
// into memory), or bytes already in memory.
class Source {
public:
    virtual ~Source() = default;
    qint64 size() const { return m_size; }
    // `n` bytes at `at`, which the caller has checked lie inside the file.
    virtual void read(qint64 at, void* out, qint64 n) = 0;
    // Whether the file is no longer what was opened (its size or time changed).
    virtual bool changed() const { return false; }
    // The file's bytes in place, where they are read without a copy; nullptr else.
    const uchar* mapped() const { return m_mapping ? m_mapping->data() : nullptr; }
    // Whether a page of the mapped file was gone when read (zeros were read
    // instead): nothing read since opening can be trusted.
    bool lost() const { return m_mapping && m_mapping->lost(); }

protected:
    qint64 m_size = 0;
    std::unique_ptr<MappedFile> m_mapping;
};

class MemorySource final : public Source {
public:
    MemorySource(const uchar* data, qint64 size) : m_data(data) { m_size = size; }
    void read(qint64 at, void* out, qint64 n) override { std::memcpy(out, m_data + at, size_t(n)); }

private:
    const uchar* m_data;
};

class FileSource final : public Source {
public:
    FileSource(const QString& path) : m_path(path), m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw EDatabaseError(QStringLiteral("不能打开工作簿 %1: %2").arg(path, m_file.errorString()));
        m_size = m_file.size();
        if (m_size > kMaxFile)
            bad(path, QStringLiteral("文件太大"));
        m_stamp = stamp();
        m_mapping = std::make_unique<MappedFile>(m_file.handle(), m_size);
        if (!m_mapping->data())
            m_mapping.reset();
    }
    bool changed() const override { return lost() || stamp() != m_stamp || m_stamp.first != m_size; }
    void read(qint64 at, void* out, qint64 n) override
    {
        char* p = static_cast<char*>(out);
        while (n > 0) {
            const ssize_t k = ::pread(m_file.handle(), p, size_t(n), off_t(at));
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                throw EDatabaseError(QStringLiteral("不能读取工作簿 %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
            if (k == 0) // shortened while we read
                bad(m_path, QStringLiteral("文件被截断"));
            p += k;
            at += k;
            n -= k;
        }
    }

private:
    std::pair<qint64, qint64> stamp() const
    {
        struct stat st;
        if (::fstat(m_file.handle(), &st) != 0)
            return {-1, -1};
        return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }

    const QString& m_path;
    QFile m_file;
    std::pair<qint64, qint64> m_stamp;
};

// A mapped file whose pages went while it was read (another program shortened
// it, or the disk failed under it) read zeros there: whatever error or value
// the reading made of them, it is refused as the file's. (Past a cut inside a
// page the zeros come without a fault: the damage they seem to show is worded
// as the change it is.)
template <class F>
auto checkedRead(const Source& src, const QString& path, F&& f) -> decltype(f())
{
    auto refuseLost = [&] {
        if (src.lost()) [[unlikely]]
            bad(path, QStringLiteral("文件在读取时被截断或无法读取"));
    };
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            refuseLost();
        } else {
            decltype(f()) r = f();
            refuseLost();
            return r;
        }
    } catch (const EDatabaseError&) {
        refuseLost();
        if (src.changed())
            bad(path, QStringLiteral("文件在读取时被修改"));
        throw;
    }
}

// A stream of the compound file: where its pieces lie in the file (runs of
// sectors that follow each other), or its bytes when it lives in the mini
// stream.
struct StreamMap {
    struct Run {
        qint64 streamAt, fileAt, size;
    };
    std::vector<Run> runs;
    std::vector<uchar> bytes; // a mini-stream stream, whole
    qint64 size = 0;
};

// The compound file: header, allocation tables, directory.
class Ole2 {
public:
    static constexpr quint32 kEnd = 0xFFFFFFFE;

    Ole2(Source& src, const QString& path) : m_src(src), m_path(path)
    {
        static const uchar sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        const qint64 size = src.size();
        if (size < 512)
            bad(path, QStringLiteral("不是 OLE2 复合文件 (文件签名无效)"));
        src.read(0, m_header, 512);
        const uchar* h = m_header;
        if (std::memcmp(h, sig, 8) != 0)
            bad(path, QStringLiteral("不是 OLE2 复合文件 (文件签名无效)"));
        if (le16(h + 0x1C) != 0xFFFE)
            bad(path, QStringLiteral("复合文件的字节序无效"));
        const int shift = le16(h + 0x1E);
        if (shift != 9 && shift != 12)
            bad(path, QStringLiteral("扇区大小无效"));
        m_shift = shift;
        m_sector = 1u << shift;
        if (le16(h + 0x20) != 6)
            bad(path, QStringLiteral("迷你扇区大小无效"));
        if (size < qint64(m_sector))
            bad(path, QStringLiteral("复合文件被截断"));
        m_sectors = quint32((size - m_sector + m_sector - 1) / m_sector);
        readFat();
    }

    // The stream of the first of `names` found (letter case ignored).
    StreamMap stream(std::initializer_list<const char16_t*> names)
    {
        const std::vector<quint32> dirSectors = chain(le32(m_header + 0x30), m_sectors, QStringLiteral("目录"));
        std::vector<uchar> dir(dirSectors.size() * m_sector);
        for (size_t i = 0; i < dirSectors.size(); ++i)
            readSector(dirSectors[i], dir.data() + i * m_sector, m_sector);
        const size_t entries = dir.size() / 128;
        if (entries == 0 || dir[0x42] != 5)
            bad(m_path, QStringLiteral("复合文件没有根目录"));
        const uchar* found = nullptr;
        for (const char16_t* want : names) {
            for (size_t i = 1; i < entries && found == nullptr; ++i) {
                const uchar* e = dir.data() + 128 * i;
                const int bytes = le16(e + 0x40);
                if (e[0x42] != 2 || bytes < 2 || bytes > 64 || bytes % 2 != 0)
                    continue;
                const int n = bytes / 2 - 1;
                if (int(std::char_traits<char16_t>::length(want)) != n)
                    continue;
                bool same = true;
                for (int k = 0; k < n && same; ++k)
                    same = QChar::toLower(char32_t(le16(e + 2 * k))) == QChar::toLower(char32_t(want[k]));
                if (same)
                    found = e;
            }
            if (found)
                break;
        }
        if (found == nullptr)
            bad(m_path, QStringLiteral("没有工作簿数据流"));
        StreamMap map;
        qint64 size = le32(found + 0x78);
        if (m_shift == 12)
            size |= qint64(le32(found + 0x7C)) << 32; // version 3 files may hold junk there
        if (size <= 0 || size > kMaxStream || size > m_src.size())
            bad(m_path, QStringLiteral("工作簿数据流为空或无法读取"));
        map.size = size;
        const quint32 start = le32(found + 0x74);
        if (size < qint64(le32(m_header + 0x38))) {
            map.bytes = miniStream(dir.data(), start, size);
            return map;
        }
        const quint32 count = quint32((size + m_sector - 1) / m_sector);
        const std::vector<quint32> sectors = chain(start, count, QStringLiteral("工作簿数据流"), true);
        for (quint32 i = 0; i < count; ++i) {
            const qint64 at = qint64(i) * m_sector;
            const qint64 n = std::min<qint64>(m_sector, size - at);
            const qint64 fileAt = (qint64(sectors[i]) + 1) << m_shift;
            if (fileAt + n > m_src.size())
                bad(m_path, QStringLiteral("扇区 %1 超出文件").arg(sectors[i]));
            if (!map.runs.empty() && map.runs.back().fileAt + map.runs.back().size == fileAt)
                map.runs.back().size += n;
            else
                map.runs.push_back({at, fileAt, n});
        }
        return map;
    }

private:
    // `n` bytes of a sector, which must lie inside the file.
    void readSector(quint32 s, uchar* out, qint64 n, qint64 offset = 0) const
    {
        const qint64 at = ((qint64(s) + 1) << m_shift) + offset;
        if (s >= m_sectors || at + n > m_src.size())
            bad(m_path, QStringLiteral("扇区 %1 超出文件").arg(s));
        m_src.read(at, out, n);
    }

    void readFat()
    {
        const quint32 fatCount = le32(m_header + 0x2C);
        if (fatCount == 0 || fatCount > m_sectors)
            bad(m_path, QStringLiteral("FAT 扇区数 %1 无效").arg(fatCount));
        std::vector<quint32> fatSectors;
        fatSectors.reserve(fatCount);
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(le32(m_header + 0x4C + 4 * i));
        // The rest from the DIFAT chain: each of its sectors ends with the next one.
        quint32 difat = le32(m_header + 0x44);
        std::vector<bool> seen(m_sectors, false);
        const quint32 per = m_sector / 4 - 1;
        std::vector<uchar> d(m_sector);
        while (fatSectors.size() < fatCount) {
            if (difat >= m_sectors)
                bad(m_path, QStringLiteral("DIFAT 链无效 (扇区 %1)").arg(difat));
            if (seen[difat])
                bad(m_path, QStringLiteral("DIFAT 链循环"));
            seen[difat] = true;
            readSector(difat, d.data(), m_sector);
            for (quint32 i = 0; i < per && fatSectors.size() < fatCount; ++i)
                fatSectors.push_back(le32(d.data() + 4 * i));
            difat = le32(d.data() + 4 * per);
        }
        // The table's sectors read in runs of neighbours.
        m_fat.resize(size_t(fatCount) * (m_sector / 4));
        std::vector<uchar> raw(size_t(fatCount) * m_sector);
        for (quint32 i = 0; i < fatCount;) {
            quint32 n = 1;
            while (i + n < fatCount && fatSectors[i + n] == fatSectors[i] + n)
                ++n;
            if (fatSectors[i] >= m_sectors || fatSectors[i] + n > m_sectors)
                bad(m_path, QStringLiteral("FAT 扇区 %1 超出文件").arg(fatSectors[i]));
            readSector(fatSectors[i], raw.data() + size_t(i) * m_sector, qint64(n) * m_sector);
            i += n;
        }
        for (size_t k = 0; k < m_fat.size(); ++k)
            m_fat[k] = le32(raw.data() + 4 * k);
    }

    // The sectors of a chain: at most `limit`, each once (a chain that comes
    // back to a sector it passed is refused); `exact` wants `limit` of them.
    std::vector<quint32> chain(quint32 s, quint32 limit, const QString& what, bool exact = false) const
    {
        std::vector<quint32> out;
        std::vector<bool> seen(m_sectors, false);
        while (s != kEnd && out.size() < limit) {
            if (s >= m_sectors || s >= m_fat.size())
                bad(m_path, QStringLiteral("%1的扇区链无效 (扇区 %2)").arg(what).arg(s));
            if (seen[s])
                bad(m_path, QStringLiteral("%1的扇区链循环").arg(what));
            seen[s] = true;
            out.push_back(s);
            s = m_fat[s];
        }
        if (exact && out.size() < limit)
            bad(m_path, QStringLiteral("%1的扇区链太短").arg(what));
        return out;
    }

    // A stream under the cutoff lives in 64-byte pieces of the root's mini stream.
    std::vector<uchar> miniStream(const uchar* root, quint32 start, qint64 size) const
    {
        const qint64 rootSize = le32(root + 0x78);
        if (rootSize < size || rootSize > m_src.size())
            bad(m_path, QStringLiteral("迷你流无效"));
        const std::vector<quint32> rootSectors =
            chain(le32(root + 0x74), quint32((rootSize + m_sector - 1) / m_sector), QStringLiteral("迷你流"), true);
        const std::vector<quint32> miniFatSectors =
            chain(le32(m_header + 0x3C), std::min<quint32>(le32(m_header + 0x40), m_sectors), QStringLiteral("迷你 FAT"));
        std::vector<quint32> miniFat;
        std::vector<uchar> f(m_sector);
        for (quint32 s : miniFatSectors) {
            readSector(s, f.data(), m_sector);
            for (quint32 k = 0; k < m_sector / 4; ++k)
                miniFat.push_back(le32(f.data() + 4 * k));
        }
        const quint32 pieces = quint32(rootSize / 64);
        const quint32 count = quint32((size + 63) / 64);
        std::vector<uchar> out(static_cast<size_t>(size));
        std::vector<bool> seen(pieces, false);
        quint32 m = start;
        for (quint32 i = 0; i < count; ++i) {
            if (m >= pieces || m >= miniFat.size() || seen[m])
                bad(m_path, QStringLiteral("迷你 FAT 链无效"));
            seen[m] = true;
            const qint64 n = std::min<qint64>(64, size - qint64(i) * 64);
            const qint64 at = qint64(m) * 64; // inside the mini stream
            readSector(rootSectors[size_t(at >> m_shift)], out.data() + size_t(i) * 64, n, at & (m_sector - 1));
            m = miniFat[m];
        }
        return out;
    }

    Source& m_src;
    const QString& m_path;
    uchar m_header[512];
    int m_shift = 9;
    quint32 m_sector = 512;
    quint32 m_sectors = 0;
    std::vector<quint32> m_fat;
};

// The Workbook stream read through a window: a record's bytes are always whole
// in the window, which moves on as the reading does. In a mapped file the
// window is a run of the file's own sectors; else (and for a record across two
// runs) it is a buffer of its own the bytes are read into.
class Stream {
public:
    static constexpr qint64 kWindow = 64 * 1024;

    Stream(Source& src, StreamMap& map) : m_src(src), m_map(map), m_size(map.size)
    {
        if (!map.bytes.empty()) { // all of it in memory
            m_buf = map.bytes.data();
            m_len = m_size;
        } else {
            m_own.resize(size_t(std::min<qint64>(kWindow, m_size)));
            m_buf = m_own.data();
        }
    }
    qint64 size() const { return m_size; }
    qint64 windowStart() const { return m_start; }
    qint64 windowEnd() const { return m_start + m_len; }
    // Bytes [at, at + n) in one piece, valid until the next call; nullptr past the end.
    const uchar* at(qint64 pos, qint64 n)
    {
        if (pos < m_start || pos + n > m_start + m_len) [[unlikely]]
            return refill(pos, n);
        return m_buf + (pos - m_start);
    }

private:
    [[gnu::noinline]] const uchar* refill(qint64 pos, qint64 n)
    {
        if (pos < 0 || n < 0 || pos + n > m_size || !m_map.bytes.empty())
            return nullptr;
        if (const uchar* file = m_src.mapped()) {
            // Inside one run of sectors the window is the file's own bytes, to
            // the run's end; a record across two runs is copied together below.
            auto run = std::upper_bound(m_map.runs.begin(), m_map.runs.end(), pos,
                                        [](qint64 p, const StreamMap::Run& r) { return p < r.streamAt; });
            --run;
            const qint64 in = pos - run->streamAt;
            if (in + n <= run->size) {
                m_buf = const_cast<uchar*>(file + run->fileAt + in);
                m_start = pos;
                m_len = run->size - in;
                return m_buf;
            }
            m_buf = m_own.data();
        }
        const qint64 len = std::min<qint64>(std::max<qint64>(kWindow, n), m_size - pos);
        if (qint64(m_own.size()) < len) {
            m_own.resize(size_t(len));
            m_buf = m_own.data();
        }
        // The runs that hold [pos, pos + len).
        auto run = std::upper_bound(m_map.runs.begin(), m_map.runs.end(), pos,
                                    [](qint64 p, const StreamMap::Run& r) { return p < r.streamAt; });
        --run;
        qint64 done = 0;
        while (done < len) {
            const qint64 in = pos + done - run->streamAt;
            const qint64 k = std::min(len - done, run->size - in);
            m_src.read(run->fileAt + in, m_buf + done, k);
            done += k;
            ++run;
        }
        m_start = pos;
        m_len = len;
        return m_buf;
    }

    Source& m_src;
    StreamMap& m_map;
    const qint64 m_size;
    std::vector<uchar> m_own;
    uchar* m_buf = nullptr;
    qint64 m_start = 0, m_len = 0;
};

// ---------------------------------------------------------------- BIFF8

// A record body and the CONTINUE records after it, read as one run of bytes
// with the boundaries kept (the shared string table needs them).
class Segments {
public:
    void add(const uchar* b, const uchar* e) { m_segs.push_back({b, e}); }
    bool start()
    {
        m_seg = 0;
        m_p = m_segs[0].first;
        return true;
    }
    qint64 left() const { return m_segs[m_seg].second - m_p; }
    const uchar* here() const { return m_p; }
    void skip(qint64 n) { m_p += n; } // inside the current record
    bool next()
    {
        if (size_t(m_seg) + 1 >= m_segs.size())
            return false;
        ++m_seg;
        m_p = m_segs[m_seg].first;
        return true;
    }
    // Raw bytes, across boundaries.
    bool read(uchar* out, qint64 n)
    {
        while (n > 0) {
            if (left() == 0 && !next())
                return false;
            const qint64 k = std::min(n, left());
            if (out) {
                std::memcpy(out, m_p, size_t(k));
                out += k;
            }
            m_p += k;
            n -= k;
        }
        return true;
    }
    // `count` characters after the string's option byte; a string cut at a
    // boundary goes on after an option byte of its own.
    bool chars(qint64 count, uchar flags, std::vector<char16_t>& out)
    {
        while (count > 0) {
            if (left() == 0) {
                if (!next() || left() < 1)
                    return false;
                flags = *m_p++;
                continue;
            }
            const bool wide = flags & 0x01;
            const qint64 k = std::min(count, left() / (wide ? 2 : 1));
            if (k == 0)
                return false; // half a character before the boundary
            const size_t at = out.size();
            out.resize(at + size_t(k));
            char16_t* d = out.data() + at;
            if (wide) {
                for (qint64 i = 0; i < k; ++i)
                    d[i] = char16_t(le16(m_p + 2 * i));
                m_p += 2 * k;
            } else {
                for (qint64 i = 0; i < k; ++i)
                    d[i] = char16_t(m_p[i]);
                m_p += k;
            }
            count -= k;
        }
        return true;
    }

private:
    std::vector<std::pair<const uchar*, const uchar*>> m_segs;
    int m_seg = 0;
    const uchar* m_p = nullptr;
};

// A BIFF8 unicode string inside one record: option flags, then characters
// (rich-text and phonetic runs skipped when `runs` says the fields are there).
bool readChars(const uchar*& p, const uchar* end, int count, QString& out)
{
    if (p >= end)
        return false;
    const uchar flags = *p++;
    if (flags & 0x08 || flags & 0x04) // rich text or phonetic runs: not in names
        return false;
    const bool wide = flags & 0x01;
    if ((end - p) < qint64(count) * (wide ? 2 : 1))
        return false;
    out.resize(count);
    for (int i = 0; i < count; ++i) {
        out[i] = wide ? QChar(le16(p)) : QChar(*p);
        p += wide ? 2 : 1;
    }
    return true;
}

// Whether a number format shows a date or a time: the built-in date formats,
// or a code with date or time letters outside quotes, escapes and brackets.
bool isDateFormat(int index, const QHash<int, QString>& formats)
{
    if ((index >= 14 && index <= 22) || (index >= 27 && index <= 36) || (index >= 45 && index <= 47)
        || (index >= 50 && index <= 58))
        return true;
    const auto it = formats.constFind(index);
    if (it == formats.constEnd())
        return false;
    const QString& code = *it;
    bool quoted = false;
    int bracket = 0;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == u'\\' || c == u'_' || c == u'*')
            ++i;
        else if (c == u'[')
            ++bracket;
        else if (c == u']')
            bracket = std::max(0, bracket - 1);
        else if (bracket == 0 && QStringLiteral("yYmMdDhHsS").contains(c))
            return true;
    }
    return false;
}

// A serial day of the 1900 (or 1904) date system as a date and time; a value
// outside the years 1900 to 9999 stays the number it is.
QVariant serialToDateTime(double serial, bool date1904)
{
    if (!xlsSerialIsDay(serial))
        return serial;
    double days = std::floor(serial);
    qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    if (ms >= 86400000) {
        days += 1;
        ms -= 86400000;
    }
    QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    if (!date1904 && days < 61) // Excel's day 60 is a 29 February 1900 that never was
        base = base.addDays(1);
    const QDate d = base.addDays(qint64(days));
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// A whole number (below 9e15) as exchangeValueText() prints its qint64.
void xlsWholeText(double d, QString& out)
{
    const qint64 v = qint64(d); // |d| < 9e15: at most 16 digits
    quint64 m = v < 0 ? quint64(-v) : quint64(v);
    // The digits' count first, then each written in its place in the buffer,
    // two a step from the right (in 32 bits once the rest fits): no copy of
    // digits put together elsewhere.
    static constexpr quint64 kTen[] = {10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                       100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                       1000000000000ull, 10000000000000ull, 100000000000000ull,
                                       1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                       1000000000000000000ull};
    int digits = 1;
    while (digits < 19 && m >= kTen[digits - 1])
        ++digits;
    const int len = digits + (v < 0 ? 1 : 0);
    if (out.size() != len)
        out.resize(len);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    if (v < 0)
        *o = u'-';
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    char16_t* e = o + len;
    while (m > 0xFFFFFFFFu) {
        const unsigned r = unsigned(m % 100);
        m /= 100;
        *--e = char16_t(kPairs[2 * r + 1]);
        *--e = char16_t(kPairs[2 * r]);
    }
    quint32 n = quint32(m);
    while (n >= 100) {
        const unsigned r = n % 100;
        n /= 100;
        *--e = char16_t(kPairs[2 * r + 1]);
        *--e = char16_t(kPairs[2 * r]);
    }
    if (n >= 10) {
        *--e = char16_t(kPairs[2 * n + 1]);
        *--e = char16_t(kPairs[2 * n]);
    } else {
        *--e = char16_t(u'0' + n);
    }
}

// RK: a number in 30 bits, integer or the top of a double, perhaps over 100.
inline double rkValue(quint32 rk)
{
    double d;
    if (rk & 0x02) {
        d = double(qint32(rk) >> 2);
    } else {
        const quint64 x = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&d, &x, 8);
    }
    return (rk & 0x01) ? d / 100 : d;
}

struct Bound {
    quint32 at = 0;
    int sheet = -1; // worksheet index; -1 for charts, macros and dialogs
};

// The shared strings of a table read as a stream: the table's bytes as the
// file holds them, and where each string's characters lie in them; a string
// cut across records is put together once, the others are decoded only when
// a cell of theirs is read.
struct LazyStrings {
    std::vector<uchar> bytes;
    // Per string: at (32 bits) | count << 32 | wide << 48 | whole << 49; a
    // string put together ("whole") lies at `at` in `joined`.
    std::vector<quint64> entries;
    std::vector<char16_t> joined;

    static constexpr quint64 kWide = quint64(1) << 48, kJoined = quint64(1) << 49;
    qsizetype size(quint32 i) const { return qsizetype((entries[i] >> 32) & 0xFFFF); }
    [[gnu::always_inline]] void read(quint32 i, QString& out) const
    {
        const quint64 e = entries[i];
        const qsizetype n = qsizetype((e >> 32) & 0xFFFF);
        const size_t at = size_t(quint32(e));
        if (out.size() != n) // a buffer of the same length is reused without a call
            out.resize(n);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        if (e & kJoined)
            std::memcpy(o, joined.data() + at, size_t(n) * 2);
        else if (e & kWide)
            copyShort(o, bytes.data() + at, size_t(n) * 2); // little-endian hosts only, as the writer
        else
            widen(o, bytes.data() + at, size_t(n));
    }
    // A copy of the few bytes a name or number holds without a library call:
    // two overlapping moves of the widest size that fits.
    static void copyShort(void* to, const uchar* from, size_t n)
    {
        auto* o = static_cast<uchar*>(to);
        if (n >= 8 && n <= 16) {
            quint64 a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(o, &a, 8);
            std::memcpy(o + n - 8, &b, 8);
        } else if (n >= 4 && n < 8) {
            quint32 a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + n - 4, 4);
            std::memcpy(o, &a, 4);
            std::memcpy(o + n - 4, &b, 4);
        } else if (n < 4) {
            for (size_t k = 0; k < n; ++k)
                o[k] = from[k];
        } else {
            std::memcpy(o, from, n);
        }
    }
    // Compressed (Latin-1) characters to UTF-16: four or eight at a time, the
    // last group overlapping the one before it.
    static void widen(char16_t* o, const uchar* from, size_t n)
    {
#if defined(__SSE2__)
        if (n >= 8) {
            size_t k = 0;
            for (; k + 8 <= n; k += 8)
                widen8(o + k, from + k);
            if (k != n)
                widen8(o + n - 8, from + n - 8);
            return;
        }
        if (n >= 4) {
            widen4(o, from);
            widen4(o + n - 4, from + n - 4);
            return;
        }
#endif
        for (size_t k = 0; k < n; ++k)
            o[k] = char16_t(from[k]);
    }
#if defined(__SSE2__)
    static void widen8(char16_t* o, const uchar* from)
    {
        quint64 v;
        std::memcpy(&v, from, 8);
        const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi64_si128(qint64(v)), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), w);
    }
    static void widen4(char16_t* o, const uchar* from)
    {
        quint32 v;
        std::memcpy(&v, from, 4);
        const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), w);
    }
#endif
};

class Reader {
public:
    Reader(XlsCellBook& book, Stream& stream, const QString& path, LazyStrings* lazy = nullptr)
        : m_book(book), m_st(stream), m_size(stream.size()), m_path(path), m_lazy(lazy)
    {
    }

    const QVector<Bound>& bounds() const { return m_bounds; }
    const std::vector<uchar>& xfIsDate() const { return m_xfIsDate; }
    quint32 sstCount() const { return m_sstCount; }
    [[noreturn]] [[gnu::noinline, gnu::cold]] void badCell(const char* what, quint16 type) const { badRecord(what, type); }
    [[noreturn]] [[gnu::noinline, gnu::cold]] void badLength(quint16 type, int len) const { pastStream(type, len); }

    void run()
    {
        globals();
        // Each worksheet's records once: substreams that share bytes would
        // have a small file read (and held) many times over.
        QVector<Bound> sheets;
        for (const Bound& b : m_bounds)
            if (b.sheet >= 0)
                sheets.push_back(b);
        std::sort(sheets.begin(), sheets.end(), [](const Bound& a, const Bound& b) { return a.at < b.at; });
        qint64 end = 0;
        for (const Bound& b : sheets) {
            if (qint64(b.at) < end)
                bad(m_path, QStringLiteral("工作表的位置 %1 落在另一个工作表的记录中").arg(b.at));
            end = sheet(b.at, m_book.sheets[b.sheet]);
        }
    }

    void globalsOnly() { globals(); }
    qint64 walkSheet(quint32 at, XlsCellBook::Sheet& sh) { return sheet(at, sh); }

private:
    [[noreturn]] [[gnu::noinline, gnu::cold]] void badRecord(const char* what, quint16 type) const
    {
        bad(m_path, QStringLiteral("%1 记录 (0x%2) 无效").arg(QLatin1String(what)).arg(type, 4, 16, QLatin1Char('0')));
    }
    [[noreturn]] [[gnu::noinline, gnu::cold]] void pastStream(quint16 type, int len) const
    {
        bad(m_path, QStringLiteral("记录 0x%1 的长度 %2 超出数据流").arg(type, 4, 16, QLatin1Char('0')).arg(len));
    }

    quint32 addText(const QString& s)
    {
        m_book.chars.insert(m_book.chars.end(), s.utf16(), s.utf16() + s.size());
        return endText();
    }
    // Closes the text whose characters were appended last; returns its index.
    quint32 endText()
    {
        if (m_book.textStart.size() >= 0xFFFFFFF0u)
            bad(m_path, QStringLiteral("字符串太多"));
        m_book.textStart.push_back(quint32(m_book.chars.size()));
        return quint32(m_book.textStart.size() - 2);
    }

    void globals()
    {
        qint64 p = 0;
        QVector<int> externSheet; // XTI index -> first sheet (BOUNDSHEET index)
        QHash<int, QString> formats;
        QVector<int> xfFormat;
        QVector<XlsDefinedName> names;
        bool first = true;
        m_book.textStart.push_back(0);
        while (true) {
            const uchar* h = m_st.at(p, 4);
            if (h == nullptr) {
                if (first)
                    bad(m_path, QStringLiteral("缺少 BOF 记录"));
                bad(m_path, QStringLiteral("工作簿的全局记录缺少 EOF 记录"));
            }
            const quint16 type = le16(h);
            const quint16 len = le16(h + 2);
            const uchar* body = m_st.at(p + 4, len);
            if (body == nullptr)
                pastStream(type, len);
            const uchar* bend = body + len;
            p += 4 + len;
            if (first) {
                if ((type != 0x0809 && type != 0x0409 && type != 0x0209 && type != 0x0009) || len < 4)
                    bad(m_path, QStringLiteral("缺少 BOF 记录"));
                if (type != 0x0809 || le16(body) != 0x0600)
                    bad(m_path, QStringLiteral("只能读取 Excel 97-2003 (BIFF8) 工作簿"));
                first = false;
                continue;
            }
            if (type == 0x000A) // EOF of the globals
                break;
            switch (type) {
            case 0x00E0: // XF
                if (len < 20)
                    bad(m_path, QStringLiteral("XF 记录太短"));
                xfFormat.push_back(le16(body + 2));
                break;
            case 0x0022: // DATEMODE
                if (len >= 2)
                    m_book.date1904 = le16(body) == 1;
                break;
            case 0x041E: { // FORMAT: the code must lie inside the record
                if (len < 5)
                    bad(m_path, QStringLiteral("FORMAT 记录太短"));
                QString code;
                const uchar* q = body + 4;
                if (!readChars(q, bend, le16(body + 2), code))
                    bad(m_path, QStringLiteral("FORMAT 记录无效"));
                formats.insert(le16(body), code);
                break;
            }
            case 0x0085: { // BOUNDSHEET
                if (len < 8)
                    bad(m_path, QStringLiteral("BOUNDSHEET 记录太短"));
                Bound b;
                b.at = le32(body);
                const uchar kind = body[5];
                const uchar* q = body + 7;
                QString name;
                if (!readChars(q, bend, body[6], name))
                    bad(m_path, QStringLiteral("工作表名无效"));
                if (kind == 0) {
                    b.sheet = int(m_book.sheets.size());
                    XlsCellBook::Sheet sh;
                    sh.name = name;
                    m_book.sheets.push_back(std::move(sh));
                }
                m_bounds.push_back(b);
                break;
            }
            case 0x0017: { // EXTERNSHEET
                if (len < 2)
                    break;
                const int n = le16(body);
                if (2 + 6 * n > len)
                    bad(m_path, QStringLiteral("EXTERNSHEET 记录太短"));
                for (int i = 0; i < n; ++i)
                    externSheet.push_back(qint16(le16(body + 2 + 6 * i + 2)));
                break;
            }
            case 0x0018: { // NAME
                if (len < 15)
                    break;
                const quint16 options = le16(body);
                const int cch = body[3];
                const int cce = le16(body + 4);
                const uchar* q = body + 14;
                XlsDefinedName nm;
                if ((options & 0x0020) || !readChars(q, bend, cch, nm.name))
                    break; // built-in names (print areas) and odd encodings are not tables
                if (cce < 7 || bend - q < 7)
                    break;
                const uchar tok = q[0];
                const bool area = tok == 0x3B || tok == 0x5B || tok == 0x7B; // tArea3d in its three classes
                const bool ref = tok == 0x3A || tok == 0x5A || tok == 0x7A;  // tRef3d
                if (area && cce >= 11 && bend - q >= 11) {
                    nm.firstRow = le16(q + 3);
                    nm.lastRow = le16(q + 5);
                    nm.firstCol = le16(q + 7) & 0x00FF;
                    nm.lastCol = le16(q + 9) & 0x00FF;
                } else if (ref) {
                    nm.firstRow = nm.lastRow = le16(q + 3);
                    nm.firstCol = nm.lastCol = le16(q + 5) & 0x00FF;
                } else {
                    break;
                }
                const int xti = le16(q + 1);
                nm.sheet = xti < externSheet.size() ? externSheet[xti] : -1;
                if (nm.lastRow < nm.firstRow || nm.lastCol < nm.firstCol)
                    break;
                names.push_back(nm); // sheet still a BOUNDSHEET index
                break;
            }
            case 0x00FC: // SST and its CONTINUE records
                p = sst(p, len);
                break;
            default:
                break;
            }
        }
        m_xfIsDate.resize(size_t(xfFormat.size()));
        for (int i = 0; i < xfFormat.size(); ++i)
            m_xfIsDate[size_t(i)] = isDateFormat(xfFormat[i], formats);
        // Names point at BOUNDSHEET entries; map them to worksheet indexes.
        for (XlsDefinedName nm : names) {
            if (nm.sheet < 0 || nm.sheet >= m_bounds.size() || m_bounds[nm.sheet].sheet < 0)
                continue;
            nm.sheet = m_bounds[nm.sheet].sheet;
            m_book.names.push_back(nm);
        }
    }

    // The shared strings: the SST record that ends at `p` and the CONTINUE
    // records after it; returns where the records after the table begin.
    qint64 sst(qint64 p, int len)
    {
        if (len < 8)
            bad(m_path, QStringLiteral("共享字符串表太短"));
        const uchar* body = m_st.at(p - len, len);
        const quint32 unique = le32(body + 4);
        // Each string takes at least three bytes of the stream.
        if (qint64(unique) * 3 > m_size)
            bad(m_path, QStringLiteral("共享字符串表声明 %1 个字符串, 超出数据流的长度").arg(unique));
        // The table's records, copied out of the window.
        // Room for the rest of the stream, which the table cannot pass: its
        // pages are taken only as they are written, and the table is not
        // moved as it grows.
        std::vector<uchar> bytes;
        bytes.reserve(size_t(m_size - p + len));
        bytes.assign(body + 8, body + len);
        std::vector<qint64> ends{qint64(bytes.size())};
        while (const uchar* h = m_st.at(p, 4)) {
            if (le16(h) != 0x003C)
                break;
            const quint16 clen = le16(h + 2);
            const uchar* c = m_st.at(p + 4, clen);
            if (c == nullptr)
                bad(m_path, QStringLiteral("CONTINUE 记录超出数据流"));
            bytes.insert(bytes.end(), c, c + clen);
            ends.push_back(qint64(bytes.size()));
            p += 4 + clen;
        }
        Segments seg;
        qint64 from = 0;
        for (qint64 e : ends) {
            seg.add(bytes.data() + from, bytes.data() + e);
            from = e;
        }
        m_sstFirst = quint32(m_book.textStart.size() - 1);
        m_sstCount = unique;
        if (m_lazy) {
            m_sstBase = bytes.data();
            lazySst(seg, unique);
            m_lazy->bytes = std::move(bytes); // the segments' pointers stay valid: the buffer moves whole
            return p;
        }
        m_book.textStart.reserve(m_book.textStart.size() + unique);
        m_book.chars.reserve(m_book.chars.size() + bytes.size());
        seg.start();
        for (quint32 i = 0; i < unique; ++i) {
            const StringHead h = stringHead(seg);
            const quint16 count = h.count;
            const uchar flags = h.flags;
            const quint32 runs = h.runs, ext = h.ext;
            if (!seg.chars(count, flags, m_book.chars) || !seg.read(nullptr, 4 * qint64(runs))
                || !seg.read(nullptr, qint64(ext)))
                bad(m_path, QStringLiteral("共享字符串表的字符串超出记录"));
            endText();
        }
        return p;
    }

    // A shared string's head: its character count, option flags and the
    // lengths of the rich-text and phonetic runs that follow its characters.
    struct StringHead {
        quint16 count;
        uchar flags;
        quint32 runs;
        quint32 ext;
    };
    StringHead stringHead(Segments& seg) const
    {
        uchar head[3];
        if (!seg.read(head, 3))
            bad(m_path, QStringLiteral("共享字符串表的字符串超出记录"));
        StringHead h{le16(head), head[2], 0, 0};
        uchar more[4];
        if (h.flags & 0x08) {
            if (!seg.read(more, 2))
                bad(m_path, QStringLiteral("共享字符串表的字符串超出记录"));
            h.runs = le16(more);
        }
        if (h.flags & 0x04) {
            if (!seg.read(more, 4))
                bad(m_path, QStringLiteral("共享字符串表的字符串超出记录"));
            h.ext = le32(more);
        }
        return h;
    }

    // Where each string lies, checked as sst() checks it: a string inside one
    // record is only measured, one cut across records is put together.
    void lazySst(Segments& seg, quint32 unique)
    {
        LazyStrings& z = *m_lazy;
        z.entries.resize(unique);
        seg.start();
        for (quint32 i = 0; i < unique; ++i) {
            const uchar* q = seg.here();
            const qint64 left = seg.left();
            if (left >= 3) {
                const quint16 count = le16(q);
                const uchar flags = q[2];
                qint64 head = 3 + ((flags & 0x08) ? 2 : 0) + ((flags & 0x04) ? 4 : 0);
                if (head <= left) {
                    const qint64 runs = (flags & 0x08) ? le16(q + 3) : 0;
                    const qint64 ext = (flags & 0x04) ? le32(q + 3 + ((flags & 0x08) ? 2 : 0)) : 0;
                    const bool wide = flags & 0x01;
                    const qint64 total = head + qint64(count) * (wide ? 2 : 1) + 4 * runs + ext;
                    if (total <= left) {
                        z.entries[i] = quint64(m_sstOffset(q + head)) | quint64(count) << 32 | (wide ? LazyStrings::kWide : 0);
                        seg.skip(total);
                        continue;
                    }
                }
            }
            const StringHead h = stringHead(seg);
            const quint16 count = h.count;
            const uchar flags = h.flags;
            const quint32 runs = h.runs, ext = h.ext;
            const size_t at = z.joined.size();
            if (!seg.chars(count, flags, z.joined) || !seg.read(nullptr, 4 * qint64(runs))
                || !seg.read(nullptr, qint64(ext)))
                bad(m_path, QStringLiteral("共享字符串表的字符串超出记录"));
            if (at > 0xFFFFFFFFu)
                bad(m_path, QStringLiteral("字符串太多"));
            z.entries[i] = quint64(at) | quint64(count) << 32 | LazyStrings::kJoined;
        }
    }
    quint32 m_sstOffset(const uchar* q) const { return quint32(q - m_sstBase); }

    // Returns where the sheet's records end.
    qint64 sheet(quint32 at, XlsCellBook::Sheet& sh)
    {
        const uchar* bof = m_st.at(at, 8);
        if (bof == nullptr || le16(bof) != 0x0809)
            bad(m_path, QStringLiteral("工作表的位置 %1 没有 BOF 记录").arg(at));
        qint64 p = at;
        std::vector<XlsCell>& cells = sh.cells;
        // Room for a cell per 14 bytes of the substream (a LABELSST or an RK;
        // a NUMBER takes 18): one allocation for what most writers make.
        // Pages of it never written are never touched.
        qint64 until = m_size;
        for (const Bound& b : m_bounds)
            if (b.at > at && b.at < until)
                until = b.at;
        cells.reserve(size_t((until - at) / 14 + 16));
        quint32 next = 0; // one past the last key, when the cells come in order
        bool disorder = false;
        const quint32 xfCount = quint32(m_xfIsDate.size());
        const uchar* isDate = m_xfIsDate.data();
        int nested = 0;      // BOF/EOF depth of a chart inside the sheet
        qint64 pending = -1; // the cell of a formula whose text comes in the next STRING
        const quint16 bofLen = le16(bof + 2);
        if (bofLen < 4 || le16(bof + 4) != 0x0600 || m_st.at(p + 4, bofLen) == nullptr)
            bad(m_path, QStringLiteral("工作表的 BOF 记录无效"));
        p += 4 + bofLen;
        // The row index is built as the cells come, while they come in order.
        std::vector<quint32>& rowStart = sh.rowStart;
        quint32 maxCol = 0;
        auto place = [&](quint32 row, quint32 col, quint32 kind) __attribute__((always_inline)) {
            const quint32 key = row << 8 | col;
            disorder |= key < next;
            next = key + 1;
            maxCol = std::max(maxCol, col);
            if (row >= rowStart.size()) [[unlikely]]
                rowStart.resize(row + 1, quint32(cells.size()));
            XlsCell c;
            c.key = key << 8 | kind;
            return c;
        };
        auto put = [&](quint32 row, quint32 col, double number, quint32 kind = XlsCell::Number)
                       __attribute__((always_inline)) {
            XlsCell c = place(row, col, kind);
            c.number = number;
            cells.push_back(c);
        };
        auto putText = [&](quint32 row, quint32 col, quint32 text) {
            XlsCell c = place(row, col, XlsCell::Text);
            c.textIndex = text;
            cells.push_back(c);
        };
        // The window in locals: the stores of the cells would have the compiler
        // read it again for every record.
        const uchar* wbuf = nullptr;
        qint64 wstart = 0, wend = 0;
        auto window = [&](const uchar* q, qint64 at) {
            wbuf = q - (at - m_st.windowStart());
            wstart = m_st.windowStart();
            wend = m_st.windowEnd();
        };
        while (true) {
            if (p < wstart || p + 4 > wend) [[unlikely]] {
                const uchar* q = m_st.at(p, 4);
                if (q == nullptr)
                    bad(m_path, QStringLiteral("工作表缺少 EOF 记录"));
                window(q, p);
            }
            const uchar* h = wbuf + (p - wstart);
            const quint16 type = le16(h);
            const quint16 len = le16(h + 2);
            const uchar* body = h + 4;
            if (p + 4 + len > wend) [[unlikely]] {
                body = m_st.at(p + 4, len);
                if (body == nullptr)
                    pastStream(type, len);
                window(body, p + 4);
            }
            if (len > kMaxRecord) [[unlikely]]
                pastStream(type, len);
            p += 4 + len;
            if (nested > 0) [[unlikely]] { // an embedded chart's records are not cells
                nested += type == 0x0809 ? 1 : type == 0x000A ? -1 : 0;
                continue;
            }
            // Cell records: column and XF inside the limits and the tables.
            auto cell = [&](int minLen, const char* what) __attribute__((always_inline)) {
                if (len < minLen || le16(body + 2) > 255 || le16(body + 4) >= xfCount) [[unlikely]]
                    badRecord(what, type);
            };
            auto numberCell = [&](quint32 row, quint32 col, quint32 xf, double d) __attribute__((always_inline)) {
                put(row, col, d, isDate[xf] ? XlsCell::Date : XlsCell::Number);
            };
            switch (type) {
            case 0x0203: // NUMBER
                cell(14, "NUMBER");
                numberCell(le16(body), le16(body + 2), le16(body + 4), leDouble(body + 6));
                break;
            case 0x00FD: { // LABELSST
                cell(10, "LABELSST");
                const quint32 i = le32(body + 6);
                if (len != 10 || i >= m_sstCount)
                    badRecord("LABELSST", type);
                const quint32 t = m_sstFirst + i;
                const bool empty = m_lazy ? m_lazy->size(i) == 0 : m_book.textStart[t + 1] == m_book.textStart[t];
                if (!empty) // empty text is an empty cell
                    putText(le16(body), le16(body + 2), t);
                break;
            }
            case 0x027E: // RK
                cell(10, "RK");
                numberCell(le16(body), le16(body + 2), le16(body + 4), rkValue(le32(body + 6)));
                break;
            case 0x00BD: { // MULRK: row, first column, (XF, RK) pairs, last column
                if (len < 12 || (len - 6) % 6 != 0)
                    badRecord("MULRK", type);
                const int n = (len - 6) / 6;
                const quint32 row = le16(body), firstCol = le16(body + 2);
                if (le16(body + len - 2) != firstCol + n - 1 || firstCol + n - 1 > 255)
                    badRecord("MULRK", type);
                for (int i = 0; i < n; ++i) {
                    const uchar* e = body + 4 + 6 * i;
                    if (le16(e) >= xfCount)
                        badRecord("MULRK", type);
                    numberCell(row, firstCol + i, le16(e), rkValue(le32(e + 2)));
                }
                break;
            }
            case 0x0204: { // LABEL
                cell(9, "LABEL");
                QString t;
                const uchar* q = body + 8;
                if (!readChars(q, body + len, le16(body + 6), t))
                    badRecord("LABEL", type);
                if (!t.isEmpty())
                    putText(le16(body), le16(body + 2), addText(t));
                break;
            }
            case 0x0205: // BOOLERR: a boolean as 1 or 0; an error value is no value
                cell(8, "BOOLERR");
                if (body[7] == 0)
                    put(le16(body), le16(body + 2), body[6] != 0 ? 1.0 : 0.0);
                break;
            case 0x0201: // BLANK
                cell(6, "BLANK");
                break;
            case 0x00BE: { // MULBLANK: row, first column, XFs, last column
                if (len < 8 || (len - 6) % 2 != 0)
                    badRecord("MULBLANK", type);
                const int n = (len - 6) / 2;
                if (le16(body + len - 2) != le16(body + 2) + n - 1 || le16(body + 2) + n - 1 > 255)
                    badRecord("MULBLANK", type);
                break;
            }
            case 0x0006: { // FORMULA: its cached result
                cell(20, "FORMULA");
                const quint32 row = le16(body), col = le16(body + 2);
                if (le16(body + 12) != 0xFFFF) {
                    numberCell(row, col, le16(body + 4), leDouble(body + 6));
                } else if (body[6] == 0) { // text, in the STRING record that follows
                    pending = qint64(row << 8 | col);
                    continue;
                } else if (body[6] == 1) {
                    put(row, col, body[8] != 0 ? 1.0 : 0.0);
                } // 2: an error, 3: empty text
                break;
            }
            case 0x0207: { // STRING: the text result of the formula before it
                if (pending < 0)
                    break;
                QString t;
                const uchar* q = body + 2;
                if (len < 3 || !readChars(q, body + len, le16(body), t))
                    badRecord("STRING", type);
                if (!t.isEmpty())
                    putText(quint32(pending) >> 8, quint32(pending) & 0xFF, addText(t));
                break;
            }
            case 0x0809: // BOF of an embedded chart
                nested = 1;
                break;
            case 0x000A: // EOF
                finish(sh, !disorder, maxCol);
                return p;
            default:
                // Records between a formula and its STRING (shared formulas,
                // arrays, tables) keep the text pending; any other ends it.
                if (type == 0x04BC || type == 0x0221 || type == 0x0236)
                    continue;
                break;
            }
            pending = -1;
        }
    }

    // Cells by row and column (the last of two for one cell wins), and the row index.
    static void finish(XlsCellBook::Sheet& sh, bool ordered, quint32 maxCol)
    {
        std::vector<XlsCell>& cells = sh.cells;
        if (ordered) {
            if (!cells.empty()) {
                sh.rowStart.push_back(quint32(cells.size()));
                sh.columns = int(maxCol) + 1;
            }
            return;
        }
        {
            std::stable_sort(cells.begin(), cells.end(), [](const XlsCell& a, const XlsCell& b) { return a.position() < b.position(); });
            size_t out = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                if (i + 1 < cells.size() && cells[i + 1].position() == cells[i].position())
                    continue;
                cells[out++] = cells[i];
            }
            cells.resize(out);
        }
        sh.rowStart.clear();
        if (cells.empty())
            return;
        const int rows = cells.back().row() + 1;
        sh.rowStart.assign(size_t(rows) + 1, 0);
        int columns = 0;
        size_t i = 0;
        for (int r = 0; r < rows; ++r) {
            sh.rowStart[size_t(r)] = quint32(i);
            while (i < cells.size() && cells[i].row() == r) {
                columns = std::max(columns, cells[i].column() + 1);
                ++i;
            }
        }
        sh.rowStart[size_t(rows)] = quint32(i);
        sh.columns = columns;
    }

    XlsCellBook& m_book;
    Stream& m_st;
    const qint64 m_size;
    const QString& m_path;
    QVector<Bound> m_bounds;
    std::vector<uchar> m_xfIsDate;
    quint32 m_sstFirst = 0, m_sstCount = 0;
    LazyStrings* m_lazy = nullptr;
    const uchar* m_sstBase = nullptr; // the lazy table's first byte
};

// Where a table lies, from the names and the sheets' extents.
template <class Extent>
XlsWorkbook::Area areaOf(const QString& table, const QVector<XlsDefinedName>& names, int sheetCount,
                         const QString& (*sheetName)(const void*, int), const void* book, Extent extent)
{
    XlsWorkbook::Area a;
    for (const XlsDefinedName& n : names)
        if (n.name.compare(table, Qt::CaseInsensitive) == 0 && n.sheet >= 0 && n.sheet < sheetCount) {
            a.sheet = n.sheet;
            a.firstRow = n.firstRow;
            a.lastRow = n.lastRow;
            a.firstCol = n.firstCol;
            a.lastCol = n.lastCol;
            return a;
        }
    for (int i = 0; i < sheetCount; ++i) {
        const QString& sn = sheetName(book, i);
        if (sn.compare(table, Qt::CaseInsensitive) == 0 || sn.compare(table + QLatin1Char('$'), Qt::CaseInsensitive) == 0) {
            a.sheet = i;
            a.firstRow = 0;
            a.firstCol = 0;
            extent(i, a.lastRow, a.lastCol);
            return a;
        }
    }
    throw EDatabaseError(QStringLiteral("工作簿中没有表 \"%1\"").arg(table));
}

} // namespace

namespace {

XlsCellBook readFrom(Source& src, const QString& path)
{
    if (src.size() == 0)
        bad(path, QStringLiteral("文件为空"));
    Ole2 ole(src, path);
    StreamMap map = ole.stream({u"Workbook", u"Book"});
    Stream stream(src, map);
    XlsCellBook book;
    Reader(book, stream, path).run();
    return book;
}

} // namespace

XlsCellBook XlsCellBook::parse(const uchar* data, qint64 size, const QString& path)
{
    MemorySource src(data, size);
    return readFrom(src, path);
}

XlsCellBook XlsCellBook::read(const QString& path)
{
    FileSource src(path);
    return checkedRead(src, path, [&] { return readFrom(src, path); });
}

// ---------------------------------------------------------------- a table as a stream

#if defined(__x86_64__)
// Where the processor has the byte permutes, a run of NUMBER records of one
// row whose columns follow each other and which share one format (an import's
// amounts, as every writer puts them) is taken four records at a time.
namespace {
// (Set while the library's statics are made: the processor is asked first.)
const bool kHasNumberBlocks = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                               && __builtin_cpu_supports("avx512vbmi"));
std::atomic<bool> g_numberBlocks{kHasNumberBlocks};
} // namespace

// NUMBER records of sheet row `row` from q on, four at a time while the next
// four (72 bytes, all before `last` + 18) are NUMBERs of the columns c..c+3 in
// one format that is a number's or a date's: their kinds and doubles stored as
// the record loop stores them. Every block is of the first one's row and
// format, four columns on, so only the first record is looked at alone.
// Returns where it stopped.
[[gnu::noinline, gnu::target("avx512f,avx512bw,avx512vbmi")]] static const uchar*
numberBlocks(const uchar* q, const uchar* last, quint32 row, quint32 genTag, quint32* tag, double* num,
             const uchar* kindOfXf, unsigned lo, unsigned n, bool& kept)
{
    // The four heads, (row, column) pairs and formats, one 32-bit lane each
    // (the formats two to a lane), from the first 64 bytes.
    alignas(64) static constexpr uchar kFields[64] = {
        0, 1, 2, 3, 18, 19, 20, 21, 36, 37, 38, 39, 54, 55, 56, 57,
        4, 5, 6, 7, 22, 23, 24, 25, 40, 41, 42, 43, 58, 59, 60, 61,
        8, 9, 26, 27, 44, 45, 62, 63};
    const __m512i fields = _mm512_load_si512(kFields);
    // The four doubles, the last one from the 8 bytes after the first 64.
    alignas(64) static constexpr uchar kDoubles[64] = {
        10, 11, 12, 13, 14, 15, 16, 17, 28, 29, 30, 31, 32, 33, 34, 35,
        46, 47, 48, 49, 50, 51, 52, 53, 64, 65, 66, 67, 68, 69, 70, 71};
    const __m512i doubles = _mm512_load_si512(kDoubles);
    const __m512i steps = _mm512_setr_epi32(0, 0, 0, 0, 0, 1 << 16, 2 << 16, 3 << 16, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i heads = _mm512_setr_epi32(0x000E0203, 0x000E0203, 0x000E0203, 0x000E0203, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0);
    constexpr __mmask16 kRcLanes = 0x00F0, kXfLanes = 0x0300, kChecked = 0x03FF;
    if (q + 54 > last)
        return q;
    const quint32 rc = le32(q + 4);
    const quint16 xf = le16(q + 8);
    const uchar k = kindOfXf[xf];
    if (((rc ^ row) & 0xFFFFu) != 0 || k == 0xFF)
        return q;
    __m512i want = _mm512_mask_add_epi32(heads, kRcLanes, _mm512_set1_epi32(int(rc)), steps);
    want = _mm512_mask_mov_epi32(want, kXfLanes, _mm512_set1_epi32(int(quint32(xf) | quint32(xf) << 16)));
    const __m512i nextColumns = _mm512_maskz_set1_epi32(kRcLanes, 4 << 16);
    const __m128i tags = _mm_set1_epi32(int(genTag | k));
    const quint32 from = rc >> 16;
    quint32 col = from;
    while (q + 54 <= last && col <= 252) {
        const __m512i a = _mm512_loadu_si512(q);
        if (_mm512_mask_cmpeq_epi32_mask(kChecked, _mm512_maskz_permutexvar_epi8(~__mmask64(0), fields, a), want) != kChecked)
            break;
        const __m512i b = _mm512_zextsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 64)));
        const __m512i four = _mm512_permutex2var_epi8(a, doubles, b);
        std::memcpy(num + col, &four, 32); // the low half: one 32-byte store
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tag + col), tags);
        q += 72;
        col += 4;
        want = _mm512_add_epi32(want, nextColumns);
    }
    // The blocks' columns [from, col) meet [lo, lo + n).
    kept |= n != 0 && col != from && from < lo + n && col > lo;
    return q;
}
#endif

struct XlsTableStream::Impl {
    enum Kind : uchar { None = 0, Number, Date, Shared, Inline };

    QString path;
    std::unique_ptr<Source> src;
    StreamMap map;
    std::unique_ptr<Stream> st;
    XlsCellBook book; // the globals: sheet names, defined names, date system
    LazyStrings strings;
    std::unique_ptr<Reader> reader;
    XlsWorkbook::Area area;
    int dataFirst = 0; // the first row below the names
    int firstCol = 0, width = 0;
    qint64 sheetStart = 0; // the first record after the sheet's BOF
    const uchar* isDate = nullptr;
    quint32 xfCount = 0, sstCount = 0;

    // Where the reading is: every record before p is read; the cells of rows
    // before `cur` are gone, rows [gapFrom, cur) had none in the table's columns.
    qint64 p = 0;
    int cur = 0, gapFrom = 0;
    int seen = -1;     // the last row below the names, up to the area's last, with a cell in its columns
    int stopRow = -1;  // the row of the record the reading stopped before
    qint64 stopAt = -1; // ... and where that record is
    bool atEof = false;
    bool late = false;  // a cell of a row already passed was met
    bool empty = false; // seek() went to a row of the gap
    int nested = 0;
    qint64 pending = -1;
    int storeFrom = 0, storeWidth = 0; // the columns kept for the current row

    // The current row, by sheet column.
    // A cell's kind is tag & 0xFF where tag >> 8 is the row's generation:
    // leaving a row clears its cells by a new generation.
    quint32 tag[256] = {};
    double num[256];
    quint32 ref[256];
    quint32 gen = 1;
    bool hasCells = false; // a cell of the current row was kept
    uchar kindOfXf[65536]; // Number or Date by the cell's XF; 0xFF past the table
    std::vector<QString> inlineTexts;
    mutable double lastDay = std::numeric_limits<double>::quiet_NaN(); // as XlsCellBook's
    mutable QVariant lastDayValue;

    uchar kindAt(int c) const { return (tag[c] >> 8) == gen ? uchar(tag[c]) : uchar(None); }
    void setKind(int c, uchar k) { tag[c] = gen << 8 | k; }
    void clearRow()
    {
        if (++gen == 0xFFFFFF) {
            std::memset(tag, 0, sizeof tag);
            gen = 1;
        }
        hasCells = false;
    }
    bool rowHasCells() const
    {
        return hasCells;
    }
    int lastSeen() const
    {
        if (cur >= dataFirst && cur <= area.lastRow && rowHasCells())
            return std::max(seen, cur);
        return seen;
    }
    void moveTo(int row)
    {
        if (rowHasCells()) {
            if (cur >= dataFirst && cur <= area.lastRow)
                seen = std::max(seen, cur);
            gapFrom = cur + 1;
        }
        clearRow();
        inlineTexts.clear();
        cur = row;
        const bool inArea = row >= area.firstRow && row <= area.lastRow;
        storeFrom = firstCol;
        storeWidth = inArea ? width : 0;
    }
    void restart()
    {
        if (src->changed())
            bad(path, QStringLiteral("文件在读取时被修改"));
        clearRow();
        inlineTexts.clear();
        p = sheetStart;
        cur = gapFrom = 0;
        stopRow = -1;
        stopAt = -1;
        atEof = false;
        nested = 0;
        pending = -1;
        storeFrom = firstCol;
        storeWidth = area.firstRow == 0 ? width : 0;
    }

    void putText(int col, QString&& t)
    {
        if (unsigned(col - storeFrom) >= unsigned(storeWidth))
            return;
        setKind(col, Inline);
        hasCells = true;
        ref[col] = quint32(inlineTexts.size());
        inlineTexts.push_back(std::move(t));
    }
    void putNumber(int col, double d, uchar k)
    {
        if (unsigned(col - storeFrom) >= unsigned(storeWidth))
            return;
        setKind(col, k);
        hasCells = true;
        num[col] = d;
    }

    // NUMBER and LABELSST records of `row` from q on, while a whole NUMBER
    // fits before `last`: one compare of the head each, the next record's
    // place known without waiting for its length. Every column is stored (the
    // row's cells outside the table's columns are never read) and the cells
    // of rows outside the area too (the row is cleared when it is left).
    // Returns where it stopped: at any other record, or one it cannot take.
    // `kept` is set when a cell of the columns [lo, lo + n) was kept.
    [[gnu::noinline]] static const uchar* fastRun(const uchar* q, const uchar* last, quint32 row, quint32 genTag,
                                                  quint32* tag, double* num, quint32* ref, const uchar* kindOfXf,
                                                  const quint64* entries, const uchar* sstBytes, quint32 sstN,
                                                  unsigned lo, unsigned n, bool& kept)
    {
        bool any = false;
        while (q <= last) {
            const quint32 head = le32(q);
            const quint32 rc = le32(q + 4); // row, then column
            const uchar k = kindOfXf[le16(q + 8)];
            if (((rc ^ row) & 0xFF00FFFFu) != 0 || k == 0xFF) [[unlikely]]
                break;
            const quint32 col = rc >> 16;
            if (head == 0x000E0203u) {
                any |= col - lo < n;
                tag[col] = genTag | k;
                num[col] = leDouble(q + 10);
                q += 18;
#if defined(__x86_64__)
                // Only where the next record is a NUMBER in the same format: after
                // a row's date or at the end of its amounts the blocks would
                // stop at once, and the call costs more than the record.
                if (q + 54 <= last && le32(q) == 0x000E0203u && le16(q + 8) == le16(q - 10)
                    && g_numberBlocks.load(std::memory_order_relaxed))
                    q = numberBlocks(q, last, row, genTag, tag, num, kindOfXf, lo, n, any);
#endif
            } else if (head == 0x000A00FDu) {
                const quint32 i = le32(q + 10);
                if (i >= sstN) [[unlikely]]
                    break;
                if ((entries[i] & 0x0000FFFF00000000ull) != 0) { // an empty text is an empty cell
                    // Its characters are wanted soon (the import reads every text
                    // of a row): their line is fetched while the row is decoded.
                    __builtin_prefetch(sstBytes + quint32(entries[i]));
                    any |= col - lo < n;
                    tag[col] = genTag | Shared;
                    ref[col] = i;
                }
                q += 14;
            } else {
                break;
            }
        }
        kept |= any;
        return q;
    }

    // Reads records until sheet row `target` (at or after cur) is whole: up to
    // the first cell of a later row, which is left unread, or the sheet's end.
    // False at a cell of a row already passed.
    bool advance(int target)
    {
        return checkedRead(*src, path, [&] { return advanceRecords(target); });
    }
    bool advanceRecords(int target)
    {
        const uchar* wbuf = nullptr;
        qint64 wstart = 0, wend = 0;
        auto window = [&](const uchar* q, qint64 at) {
            wbuf = q - (at - st->windowStart());
            wstart = st->windowStart();
            wend = st->windowEnd();
        };
        const uchar* const dates = isDate;
        const quint32 xfs = xfCount;
        // The record the reading stopped before is a cell of stopRow, its
        // length checked: that row is entered without reading the record twice.
        if (p == stopAt && stopRow > cur && stopRow <= target && nested == 0 && !atEof)
            moveTo(stopRow);
        while (true) {
            if (atEof) {
                if (target > cur)
                    moveTo(target);
                return true;
            }
            if (p < wstart || p + 4 > wend) [[unlikely]] {
                const uchar* q = st->at(p, 4);
                if (q == nullptr)
                    bad(path, QStringLiteral("工作表缺少 EOF 记录"));
                window(q, p);
            }
            // Runs of numbers and shared strings of the current row inside the window.
            if (nested == 0 && p + 18 <= wend) {
                const uchar* q = wbuf + (p - wstart);
                const uchar* to = fastRun(q, wbuf + (wend - wstart) - 18, quint32(cur), gen << 8, tag, num, ref, kindOfXf,
                                          strings.entries.data(), strings.bytes.data(), sstCount, unsigned(storeFrom),
                                          unsigned(storeWidth), hasCells);
                if (to != q) {
                    p += to - q;
                    pending = -1;
                    // The record it stopped at (one it cannot take, or near the
                    // window's end) is read below: a second call would stop at
                    // once. Only a head past the window needs the window moved.
                    if (p + 4 > wend)
                        continue;
                }
            }
            const uchar* h = wbuf + (p - wstart);
            const quint32 head = le32(h);
            const quint16 type = quint16(head);
            const quint16 len = quint16(head >> 16);
            const uchar* body = h + 4;
            if (p + 4 + len > wend) [[unlikely]] {
                body = st->at(p + 4, len);
                if (body == nullptr)
                    reader->badLength(type, len);
                window(body, p + 4);
            }
            if (len > kMaxRecord) [[unlikely]]
                reader->badLength(type, len);
            if (nested > 0) [[unlikely]] { // an embedded chart's records are not cells
                p += 4 + len;
                nested += type == 0x0809 ? 1 : type == 0x000A ? -1 : 0;
                continue;
            }
            // A cell of another row: the current one is whole.
            switch (type) {
            case 0x0203: case 0x00FD: case 0x027E: case 0x00BD: case 0x0204: case 0x0205: case 0x0006:
                if (len >= 2) {
                    const int row = le16(body);
                    if (row < cur) {
                        late = true;
                        return false;
                    }
                    if (row > cur) {
                        if (row > target) {
                            stopRow = row;
                            stopAt = p;
                            if (target > cur)
                                moveTo(target);
                            return true;
                        }
                        moveTo(row);
                        continue; // the record again, in the new row (most often a run of numbers)
                    }
                }
                break;
            default:
                break;
            }
            p += 4 + len;
            auto cell = [&](int minLen, const char* what) __attribute__((always_inline)) {
                if (len < minLen || le16(body + 2) > 255 || le16(body + 4) >= xfs) [[unlikely]]
                    reader->badCell(what, type);
            };
            switch (type) {
            case 0x0203: // NUMBER
                cell(14, "NUMBER");
                putNumber(le16(body + 2), leDouble(body + 6), dates[le16(body + 4)] ? Date : Number);
                break;
            case 0x00FD: { // LABELSST
                cell(10, "LABELSST");
                const quint32 i = le32(body + 6);
                if (len != 10 || i >= sstCount)
                    reader->badCell("LABELSST", type);
                const int col = le16(body + 2);
                if (unsigned(col - storeFrom) < unsigned(storeWidth) && strings.size(i) != 0) {
                    setKind(col, Shared);
                    hasCells = true;
                    ref[col] = i;
                }
                break;
            }
            case 0x027E: // RK
                cell(10, "RK");
                putNumber(le16(body + 2), rkValue(le32(body + 6)), dates[le16(body + 4)] ? Date : Number);
                break;
            case 0x00BD: { // MULRK
                if (len < 12 || (len - 6) % 6 != 0)
                    reader->badCell("MULRK", type);
                const int n = (len - 6) / 6;
                const int firstCol = le16(body + 2);
                if (le16(body + len - 2) != firstCol + n - 1 || firstCol + n - 1 > 255)
                    reader->badCell("MULRK", type);
                for (int i = 0; i < n; ++i) {
                    const uchar* e = body + 4 + 6 * i;
                    if (le16(e) >= xfs)
                        reader->badCell("MULRK", type);
                    putNumber(firstCol + i, rkValue(le32(e + 2)), dates[le16(e)] ? Date : Number);
                }
                break;
            }
            case 0x0204: { // LABEL
                cell(9, "LABEL");
                QString t;
                const uchar* q = body + 8;
                if (!readChars(q, body + len, le16(body + 6), t))
                    reader->badCell("LABEL", type);
                if (!t.isEmpty())
                    putText(le16(body + 2), std::move(t));
                break;
            }
            case 0x0205: // BOOLERR
                cell(8, "BOOLERR");
                if (body[7] == 0)
                    putNumber(le16(body + 2), body[6] != 0 ? 1.0 : 0.0, Number);
                break;
            case 0x0201: // BLANK
                cell(6, "BLANK");
                break;
            case 0x00BE: { // MULBLANK
                if (len < 8 || (len - 6) % 2 != 0)
                    reader->badCell("MULBLANK", type);
                const int n = (len - 6) / 2;
                if (le16(body + len - 2) != le16(body + 2) + n - 1 || le16(body + 2) + n - 1 > 255)
                    reader->badCell("MULBLANK", type);
                break;
            }
            case 0x0006: { // FORMULA
                cell(20, "FORMULA");
                const int col = le16(body + 2);
                if (le16(body + 12) != 0xFFFF) {
                    putNumber(col, leDouble(body + 6), dates[le16(body + 4)] ? Date : Number);
                } else if (body[6] == 0) {
                    pending = qint64(quint32(le16(body)) << 8 | quint32(col));
                    continue;
                } else if (body[6] == 1) {
                    putNumber(col, body[8] != 0 ? 1.0 : 0.0, Number);
                }
                break;
            }
            case 0x0207: { // STRING
                if (pending < 0)
                    break;
                QString t;
                const uchar* q = body + 2;
                if (len < 3 || !readChars(q, body + len, le16(body), t))
                    reader->badCell("STRING", type);
                if (int(quint32(pending) >> 8) != cur) { // cannot be: the formula was read in this row
                    late = true;
                    return false;
                }
                if (!t.isEmpty())
                    putText(int(quint32(pending) & 0xFF), std::move(t));
                break;
            }
            case 0x0809:
                nested = 1;
                break;
            case 0x000A:
                atEof = true;
                break;
            default:
                if (type == 0x04BC || type == 0x0221 || type == 0x0236)
                    continue;
                break;
            }
            pending = -1;
        }
    }

    QVariant valueAt(int c) const
    {
        switch (kindAt(c)) {
        case Number:
            return num[c];
        case Shared: {
            QString t;
            strings.read(ref[c], t);
            return t;
        }
        case Inline:
            return inlineTexts[ref[c]];
        case Date: {
            const double day = num[c];
            if (day != lastDay) {
                lastDayValue = serialToDateTime(day, book.date1904);
                lastDay = day;
            }
            return lastDayValue;
        }
        default:
            return QVariant();
        }
    }
};

// openTableStream's reading: the globals, the worksheets before the table's and
// the table's first row. False where the stream cannot serve the table.
static bool prepareTableStream(XlsTableStream::Impl& z, const QString& table)
{
    if (z.src->size() == 0)
        bad(z.path, QStringLiteral("文件为空"));
    Ole2 ole(*z.src, z.path);
    z.map = ole.stream({u"Workbook", u"Book"});
    z.st = std::make_unique<Stream>(*z.src, z.map);
    z.reader = std::make_unique<Reader>(z.book, *z.st, z.path, &z.strings);
    Reader& r = *z.reader;
    r.globalsOnly();
    // The table by a defined name only (a sheet's extent needs all its cells).
    const XlsDefinedName* name = nullptr;
    for (const XlsDefinedName& n : z.book.names)
        if (n.name.compare(table, Qt::CaseInsensitive) == 0 && n.sheet >= 0 && n.sheet < z.book.sheets.size()) {
            name = &n;
            break;
        }
    if (name == nullptr)
        return false;
    // The other worksheets are read as XlsCellBook reads them, in the file's
    // order; the table's must come last.
    QVector<Bound> sheets;
    for (const Bound& b : r.bounds())
        if (b.sheet >= 0)
            sheets.push_back(b);
    std::sort(sheets.begin(), sheets.end(), [](const Bound& a, const Bound& b) { return a.at < b.at; });
    if (sheets.isEmpty() || sheets.back().sheet != name->sheet
        || (sheets.size() > 1 && sheets[sheets.size() - 2].at == sheets.back().at))
        return false;
    qint64 end = 0;
    for (const Bound& b : sheets) {
        if (qint64(b.at) < end)
            bad(z.path, QStringLiteral("工作表的位置 %1 落在另一个工作表的记录中").arg(b.at));
        if (b.sheet == name->sheet)
            break;
        XlsCellBook::Sheet scratch;
        end = r.walkSheet(b.at, scratch);
    }
    const quint32 at = sheets.back().at;
    const uchar* bof = z.st->at(at, 8);
    if (bof == nullptr || le16(bof) != 0x0809)
        bad(z.path, QStringLiteral("工作表的位置 %1 没有 BOF 记录").arg(at));
    const quint16 bofLen = le16(bof + 2);
    if (bofLen < 4 || le16(bof + 4) != 0x0600 || z.st->at(at + 4, bofLen) == nullptr)
        bad(z.path, QStringLiteral("工作表的 BOF 记录无效"));
    z.sheetStart = qint64(at) + 4 + bofLen;
    z.area.sheet = name->sheet;
    z.area.firstRow = name->firstRow;
    z.area.lastRow = name->lastRow;
    z.area.firstCol = name->firstCol;
    z.area.lastCol = name->lastCol;
    z.dataFirst = name->firstRow + 1;
    z.firstCol = name->firstCol;
    z.width = name->lastCol - name->firstCol + 1;
    z.isDate = r.xfIsDate().data();
    z.xfCount = quint32(r.xfIsDate().size());
    std::memset(z.kindOfXf, 0xFF, sizeof z.kindOfXf);
    for (quint32 x = 0; x < z.xfCount && x < 65536; ++x)
        z.kindOfXf[x] = z.isDate[x] ? XlsTableStream::Impl::Date : XlsTableStream::Impl::Number;
    z.sstCount = r.sstCount();
    z.restart();
    return z.advance(z.area.firstRow);
}

static std::unique_ptr<XlsTableStream> openTableStream(std::unique_ptr<XlsTableStream::Impl> d, const QString& table,
                                                XlsTableStream* (*make)(std::unique_ptr<XlsTableStream::Impl>))
{
    XlsTableStream::Impl& z = *d;
    if (!checkedRead(*z.src, z.path, [&] { return prepareTableStream(z, table); }))
        return nullptr;
    return std::unique_ptr<XlsTableStream>(make(std::move(d)));
}

XlsTableStream::XlsTableStream(std::unique_ptr<Impl> impl) : d(std::move(impl)), m_width(d->width) {}
XlsTableStream::~XlsTableStream() = default;

void XlsTableStream::setNumberBlocks(bool on)
{
#if defined(__x86_64__)
    g_numberBlocks.store(on && kHasNumberBlocks, std::memory_order_relaxed);
#else
    (void)on;
#endif
}

std::unique_ptr<XlsTableStream> XlsTableStream::open(const QString& path, const QString& table)
{
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->src = std::make_unique<FileSource>(d->path);
    return openTableStream(std::move(d), table, [](std::unique_ptr<Impl> i) { return new XlsTableStream(std::move(i)); });
}

std::unique_ptr<XlsTableStream> XlsTableStream::parse(const uchar* data, qint64 size, const QString& table,
                                                      const QString& path)
{
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->src = std::make_unique<MemorySource>(data, size);
    return openTableStream(std::move(d), table, [](std::unique_ptr<Impl> i) { return new XlsTableStream(std::move(i)); });
}

const XlsWorkbook::Area& XlsTableStream::area() const { return d->area; }

QVariant XlsTableStream::headValue(int col)
{
    m_row = -1;
    if (d->cur != d->area.firstRow && !seekSheetRow(d->area.firstRow))
        return QVariant();
    return d->valueAt(d->firstCol + col);
}

int XlsTableStream::rowsKnown(int row)
{
    Impl& z = *d;
    m_row = -1;
    if (z.late)
        return -1;
    const int target = row > z.area.lastRow - z.dataFirst ? 1 << 20 : z.dataFirst + row;
    if (target < z.cur) {
        if (z.lastSeen() >= target || z.atEof)
            return z.lastSeen() >= z.dataFirst ? z.lastSeen() - z.dataFirst + 1 : 0;
        return -1;
    }
    if (!z.advance(target))
        return -1;
    while (z.lastSeen() < target && !z.atEof)
        if (!z.advance(z.stopRow))
            return -1;
    if (z.cur == target && target <= z.area.lastRow) { // there, as seek(row) would go: its reads need not seek
        z.empty = false;
        m_row = row;
    }
    const int last = z.lastSeen();
    return last >= z.dataFirst ? last - z.dataFirst + 1 : 0;
}

bool XlsTableStream::seekSheetRow(int r)
{
    Impl& z = *d;
    z.empty = false;
    if (r == z.cur)
        return true;
    if (r > z.cur)
        return z.advance(r);
    if (r >= z.gapFrom) {
        z.empty = true;
        return true;
    }
    if (r != z.dataFirst)
        return false;
    z.restart();
    return z.advance(r);
}

bool XlsTableStream::seekFurther(int row)
{
    m_row = -1;
    if (d->late || !seekSheetRow(d->dataFirst + row))
        return false;
    m_row = row;
    return true;
}
bool XlsTableStream::late() const { return d->late; }

void XlsTableStream::checkUnchanged() const
{
    if (d->src->changed())
        bad(d->path, QStringLiteral("文件在读取时被修改"));
}

QVariant XlsTableStream::value(int col) const
{
    return d->empty ? QVariant() : d->valueAt(d->firstCol + col);
}

ExchangeNumber XlsTableStream::number(int col) const
{
    if (d->empty)
        return ExchangeNumber();
    const int c = d->firstCol + col;
    switch (d->kindAt(c)) {
    case Impl::None:
        return ExchangeNumber();
    case Impl::Number:
        return ExchangeNumber::ofDouble(d->num[c]);
    case Impl::Date:
        if (!xlsSerialIsDay(d->num[c]))
            return ExchangeNumber::ofDouble(d->num[c]);
        return ExchangeNumber{ExchangeNumber::NotNumber};
    default:
        return ExchangeNumber{ExchangeNumber::NotNumber};
    }
}

bool XlsTableStream::numbers(const int* cols, int count, ExchangeNumber* out) const
{
    const unsigned width = unsigned(m_width);
    if (d->empty) {
        for (int i = 0; i < count; ++i) {
            if (unsigned(cols[i]) >= width)
                return false;
            out[i] = ExchangeNumber();
        }
        return true;
    }
    const int first = d->firstCol;
    const quint32* tag = d->tag + first;
    const double* num = d->num + first;
    const quint32 gen = d->gen;
    const quint32 number = gen << 8 | Impl::Number; // a number of this row: one compare
    for (int i = 0; i < count; ++i) {
        const unsigned c = unsigned(cols[i]);
        if (c >= width) [[unlikely]]
            return false;
        const quint32 t = tag[c];
        ExchangeNumber& o = out[i];
        o.cents = 0;
        o.number = num[c];
        if (t == number) [[likely]] {
            o.kind = ExchangeNumber::Double;
            continue;
        }
        const uchar k = (t >> 8) == gen ? uchar(t) : uchar(Impl::None);
        if (k == Impl::Number)
            o.kind = ExchangeNumber::Double;
        else if (k == Impl::Date && !xlsSerialIsDay(num[c]))
            o.kind = ExchangeNumber::Double;
        else {
            o.kind = k == Impl::None ? ExchangeNumber::Null : ExchangeNumber::NotNumber;
            o.number = 0;
        }
    }
    return true;
}

bool XlsTableStream::readText(int col, QString& out) const
{
    const int c = d->firstCol + col;
    const uchar k = d->empty ? uchar(Impl::None) : d->kindAt(c);
    if (k == Impl::None) {
        out.resize(0);
        return false;
    }
    if (k == Impl::Shared) {
        d->strings.read(d->ref[c], out);
        return true;
    }
    if (k == Impl::Inline) {
        out = d->inlineTexts[d->ref[c]];
        return true;
    }
    const double v = d->num[c];
    if (k == Impl::Number && std::fabs(v) < 9.0e15 && v == std::trunc(v)) {
        xlsWholeText(v, out);
        return true;
    }
    out = exchangeValueText(d->valueAt(c));
    return true;
}

bool XlsTableStream::readTexts(const int* cols, int count, QString* out) const
{
    const Impl& z = *d;
    const unsigned width = unsigned(m_width);
    const quint32* tag = z.tag + z.firstCol;
    const quint32* ref = z.ref + z.firstCol;
    const quint32 shared = z.gen << 8 | Impl::Shared;
    for (int i = 0; i < count; ++i) {
        const unsigned c = unsigned(cols[i]);
        if (c >= width) [[unlikely]]
            return false;
        if (tag[c] == shared && !z.empty) [[likely]] // most texts of a table are shared strings
            z.strings.read(ref[c], out[i]);
        else
            readText(int(c), out[i]);
    }
    return true;
}

QString XlsCellBook::text(quint32 index) const
{
    if (m_texts.empty())
        m_texts.resize(textStart.size() - 1);
    QString& t = m_texts[index];
    if (t.isNull())
        t = QString(reinterpret_cast<const QChar*>(chars.data() + textStart[index]),
                    qsizetype(textStart[index + 1] - textStart[index]));
    return t;
}

QVariant XlsCellBook::otherValue(const XlsCell& c) const
{
    switch (c.kind()) {
    case XlsCell::Number:
        return c.number;
    case XlsCell::Text:
        return text(c.text());
    default: {
        const double day = c.number; // a copy: the cell's double may lie off its alignment
        if (day == m_lastDay)
            return m_lastDayValue;
        // A local date and time costs a time-zone lookup each; a column of one
        // month has few distinct days.
        auto it = m_days.constFind(day);
        if (it == m_days.constEnd()) {
            if (m_days.size() > 4096)
                m_days.clear();
            it = m_days.insert(day, serialToDateTime(day, date1904));
        }
        m_lastDay = day;
        m_lastDayValue = *it;
        return *it;
    }
    }
}

QVariant XlsCellBook::value(int sheet, int row, int column) const
{
    const XlsCell* c = sheets[sheet].find(row, column);
    return c ? value(*c) : QVariant();
}

bool XlsCellBook::readText(const XlsCell* c, QString& out) const
{
    if (c == nullptr) {
        out.resize(0);
        return false;
    }
    if (c->kind() == XlsCell::Text) {
        const quint32 i = c->text();
        const qsizetype n = qsizetype(textStart[i + 1] - textStart[i]);
        out.resize(n);
        std::memcpy(static_cast<void*>(out.data()), chars.data() + textStart[i], size_t(n) * 2);
        return true;
    }
    const double d = c->number;
    if (c->kind() == XlsCell::Number && std::fabs(d) < 9.0e15 && d == std::trunc(d)) {
        xlsWholeText(d, out);
        return true;
    }
    out = exchangeValueText(value(*c));
    return true;
}

XlsWorkbook XlsCellBook::toWorkbook() const
{
    XlsWorkbook book;
    for (const Sheet& sh : sheets) {
        XlsSheet out;
        out.name = sh.name;
        out.rows.resize(sh.rowCount());
        for (int r = 0; r < sh.rowCount(); ++r) {
            const quint32 b = sh.rowStart[size_t(r)], e = sh.rowStart[size_t(r) + 1];
            if (b == e)
                continue;
            QVector<QVariant>& row = out.rows[r];
            row.resize(sh.cells[e - 1].column() + 1);
            for (quint32 i = b; i < e; ++i)
                row[sh.cells[i].column()] = value(sh.cells[i]);
        }
        book.sheets.push_back(std::move(out));
    }
    book.names = names;
    return book;
}

XlsWorkbook::Area XlsCellBook::tableArea(const QString& table) const
{
    return areaOf(
        table, names, int(sheets.size()),
        [](const void* b, int i) -> const QString& { return static_cast<const XlsCellBook*>(b)->sheets[i].name; }, this,
        [&](int i, int& lastRow, int& lastCol) {
            lastRow = sheets[i].rowCount() - 1;
            lastCol = sheets[i].columns - 1;
        });
}

XlsWorkbook XlsWorkbook::read(const QString& path)
{
    return XlsCellBook::read(path).toWorkbook();
}

XlsWorkbook::Area XlsWorkbook::tableArea(const QString& table) const
{
    return areaOf(
        table, names, int(sheets.size()),
        [](const void* b, int i) -> const QString& { return static_cast<const XlsWorkbook*>(b)->sheets[i].name; }, this,
        [&](int i, int& lastRow, int& lastCol) {
            lastRow = int(sheets[i].rows.size()) - 1;
            lastCol = sheets[i].columnCount() - 1;
        });
}

} // namespace pay
