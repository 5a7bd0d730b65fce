// Reading a workbook: libgsf opens the OLE2 container so that we can scan the
// workbook globals for the sheets and defined names (freexl does not report
// names) and check the shared string table's counts before freexl allocates
// for them; freexl then reads the cells.
#include "Xls.h"

#include "Errors.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <freexl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include <QHash>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pay {

namespace {

constexpr qint64 kMaxStream = qint64(512) << 20;

quint16 le16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }

[[noreturn]] void bad(const QString& path, const QString& what)
{
    throw EDatabaseError(QStringLiteral("工作簿 %1 无效: %2").arg(path, what));
}

QString freexlMessage(int code)
{
    switch (code) {
    case FREEXL_FILE_NOT_FOUND: return QStringLiteral("文件不存在");
    case FREEXL_INSUFFICIENT_MEMORY: return QStringLiteral("内存不足");
    case FREEXL_INVALID_CFBF_HEADER: return QStringLiteral("不是 OLE2 复合文件");
    case FREEXL_CFBF_READ_ERROR: return QStringLiteral("读取错误");
    case FREEXL_CFBF_SEEK_ERROR: return QStringLiteral("定位错误");
    case FREEXL_CFBF_INVALID_SIGNATURE: return QStringLiteral("文件签名无效");
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return QStringLiteral("扇区大小无效");
    case FREEXL_CFBF_EMPTY_FAT_CHAIN: return QStringLiteral("FAT 链为空");
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY: return QStringLiteral("FAT 项无效");
    case FREEXL_BIFF_INVALID_BOF: return QStringLiteral("BOF 记录无效");
    case FREEXL_BIFF_INVALID_SST: return QStringLiteral("共享字符串表无效");
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return QStringLiteral("共享字符串序号无效");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return QStringLiteral("没有工作簿数据流");
    case FREEXL_INVALID_CHARACTER: return QStringLiteral("字符无效");
    case FREEXL_UNSUPPORTED_CHARSET: return QStringLiteral("不支持的字符集");
    case FREEXL_INVALID_MINI_STREAM: return QStringLiteral("迷你流无效");
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return QStringLiteral("迷你 FAT 项无效");
    case FREEXL_CRAFTED_FILE: return QStringLiteral("文件已严重损坏");
    default: return QStringLiteral("freexl 错误 %1").arg(code);
    }
}

// A BIFF8 unicode string without its length field: option flags, then characters.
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

// Whether the shared string table's segments (the SST record's strings and its
// CONTINUE records) hold `count` whole strings: freexl copies each string by
// its stated length and reads past the records when they lie.
bool sstHolds(const QVector<std::pair<const uchar*, const uchar*>>& segs, quint32 count)
{
    int seg = 0;
    const uchar* q = segs[0].first;
    auto left = [&] { return qint64(segs[seg].second - q); };
    auto nextSegment = [&] {
        if (seg + 1 >= segs.size())
            return false;
        ++seg;
        q = segs[seg].first;
        return true;
    };
    // Raw bytes (rich-text runs, phonetic data) may run on into the next records.
    auto skip = [&](qint64 n) {
        while (n > 0) {
            if (left() == 0 && !nextSegment())
                return false;
            const qint64 k = std::min(n, left());
            q += k;
            n -= k;
        }
        return true;
    };
    for (quint32 i = 0; i < count; ++i) {
        if (left() == 0 && !nextSegment())
            return false;
        if (left() < 3)
            return false; // a string's header is never split
        qint64 chars = le16(q);
        uchar flags = q[2];
        q += 3;
        qint64 runs = 0, ext = 0;
        if (flags & 0x08) {
            if (left() < 2)
                return false;
            runs = le16(q);
            q += 2;
        }
        if (flags & 0x04) {
            if (left() < 4)
                return false;
            ext = qint64(q[0]) | (qint64(q[1]) << 8) | (qint64(q[2]) << 16) | (qint64(q[3]) << 24);
            q += 4;
        }
        while (chars > 0) {
            if (left() == 0) { // the characters go on after a new option byte
                if (!nextSegment() || left() < 1)
                    return false;
                flags = *q++;
                continue;
            }
            const int width = (flags & 0x01) ? 2 : 1;
            const qint64 k = std::min(chars, left() / width);
            if (k == 0)
                return false;
            q += k * width;
            chars -= k;
        }
        if (!skip(4 * runs) || !skip(ext))
            return false;
    }
    return true;
}

// The cells of a sheet that hold dates, one bit per row << 8 | column.
class DateCells {
public:
    void insert(quint32 key)
    {
        if (key >= m_bits.size())
            m_bits.resize(std::max<size_t>(size_t(key) + 1, m_bits.size() * 2), false);
        m_bits[key] = true;
    }
    bool contains(quint32 key) const { return key < m_bits.size() && m_bits[key]; }
    bool empty() const { return m_bits.empty(); }

private:
    std::vector<bool> m_bits;
};

void put16(uchar* p, quint16 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}
void put32(uchar* p, quint32 v)
{
    put16(p, quint16(v));
    put16(p + 2, quint16(v >> 16));
}

// The clean copy freexl reads: a compound file of version 4 (4096-byte
// sectors) holding only the Workbook stream, laid out as the header, the
// stream's sectors, the allocation table, then the directory. freexl seeks and
// reads once per sector, so these sectors cost it an eighth of the calls of the
// usual 512. A stream under the mini-stream cutoff is padded up to it with
// zeros (freexl stops at a zero record).
class CleanLayout {
public:
    static constexpr quint32 kSector = 4096, kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;

    explicit CleanLayout(qint64 streamSize)
    {
        m_size = quint32(std::max<qint64>(streamSize, kSector));
        m_dataSectors = (m_size + kSector - 1) / kSector;
        quint32 fat = 1;
        while (fat * (kSector / 4) < m_dataSectors + fat + 1)
            ++fat;
        m_fatSectors = fat;
    }
    // The header holds 109 table sectors: streams up to about 450 MB.
    bool fits() const { return m_fatSectors <= 109; }
    qint64 streamAt() const { return kSector; }
    qint64 tailAt() const { return qint64(m_dataSectors + 1) * kSector; }
    qint64 total() const { return tailAt() + qint64(m_fatSectors + 1) * kSector; }

    void header(uchar* h) const
    {
        std::memset(h, 0, kSector);
        static const uchar sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(h, sig, 8);
        put16(h + 0x18, 0x003E);
        put16(h + 0x1A, 0x0004);
        put16(h + 0x1C, 0xFFFE);
        put16(h + 0x1E, 12);
        put16(h + 0x20, 6);
        put32(h + 0x28, 1); // directory sectors
        put32(h + 0x2C, m_fatSectors);
        put32(h + 0x30, m_dataSectors + m_fatSectors);
        put32(h + 0x38, kSector); // mini-stream cutoff
        put32(h + 0x3C, kEnd);
        put32(h + 0x44, kEnd);
        for (quint32 i = 0; i < 109; ++i)
            put32(h + 0x4C + 4 * i, i < m_fatSectors ? m_dataSectors + i : kFree);
    }
    // The allocation table and the directory.
    void tail(uchar* t) const
    {
        const quint32 dir = m_dataSectors + m_fatSectors;
        for (quint32 i = 0; i < m_fatSectors * (kSector / 4); ++i) {
            quint32 v = kFree;
            if (i + 1 < m_dataSectors)
                v = i + 1;
            else if (i + 1 == m_dataSectors || i == dir)
                v = kEnd;
            else if (i >= m_dataSectors && i < dir)
                v = kFatSect;
            put32(t + 4 * i, v);
        }
        uchar* d = t + size_t(m_fatSectors) * kSector;
        std::memset(d, 0, kSector);
        entry(d, u"Root Entry", 5, 1, kEnd, 0);
        entry(d + 128, u"Workbook", 2, kFree, 0, m_size);
        for (int i = 2; i < int(kSector / 128); ++i) { // unused entries
            put32(d + 128 * i + 0x44, kFree);
            put32(d + 128 * i + 0x48, kFree);
            put32(d + 128 * i + 0x4C, kFree);
        }
    }

private:
    static void entry(uchar* e, std::u16string_view name, uchar type, quint32 child, quint32 start, quint32 size)
    {
        for (size_t i = 0; i < name.size(); ++i)
            put16(e + 2 * i, name[i]);
        put16(e + 0x40, quint16(2 * (name.size() + 1)));
        e[0x42] = type;
        e[0x43] = 1; // black
        put32(e + 0x44, kFree);
        put32(e + 0x48, kFree);
        put32(e + 0x4C, child);
        put32(e + 0x74, start);
        put32(e + 0x78, size);
    }

    quint32 m_size = 0, m_dataSectors = 0, m_fatSectors = 0;
};

bool writeAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// The Workbook stream, read straight into the clean copy: the data sectors of
// a file in memory (memfd) when the system has them, so the stream is copied
// once; else a buffer written out to a temporary file. freexl opens name().
class CleanCopy {
public:
    CleanCopy() = default;
    CleanCopy(const CleanCopy&) = delete;
    CleanCopy& operator=(const CleanCopy&) = delete;
    ~CleanCopy()
    {
        if (m_map != nullptr)
            ::munmap(m_map, size_t(m_mapSize));
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temp.isEmpty())
            QFile::remove(m_temp);
    }

    // Room for a stream of `size` bytes; zero bytes follow it up to a whole sector.
    uchar* allocate(qint64 size)
    {
        m_size = size;
        const CleanLayout l(size);
        if (l.fits()) {
            m_fd = memfd_create("payxls", MFD_CLOEXEC);
            // The pages are reserved first: a memory file that runs out of them
            // would fault on a write through the mapping.
            if (m_fd >= 0 && ::ftruncate(m_fd, l.total()) == 0 && ::fallocate(m_fd, 0, 0, l.total()) == 0) {
                void* m = ::mmap(nullptr, size_t(l.total()), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd, 0);
                if (m != MAP_FAILED) {
                    m_map = static_cast<uchar*>(m);
                    m_mapSize = l.total();
                    return m_map + l.streamAt();
                }
            }
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
        m_buffer.resize(qsizetype(size));
        return reinterpret_cast<uchar*>(m_buffer.data());
    }

    // Writes the container around the (checked) stream.
    void finish(const QString& path)
    {
        const CleanLayout l(m_size);
        if (m_map != nullptr) {
            l.header(m_map);
            l.tail(m_map + l.tailAt());
            m_name = QByteArray("/proc/self/fd/") + QByteArray::number(m_fd);
            if (::access(m_name.constData(), R_OK) == 0)
                return;
            // No /proc: the same bytes into a temporary file.
            m_buffer = QByteArray(reinterpret_cast<const char*>(m_map + l.streamAt()), qsizetype(m_size));
        }
        m_temp = QDir::tempPath() + QStringLiteral("/payxls-")
            + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".xls");
        m_name = QFile::encodeName(m_temp);
        if (!l.fits()) {
            writeOle2Workbook(m_temp, m_buffer);
            return;
        }
        std::vector<uchar> head(CleanLayout::kSector), tail(size_t(l.total() - l.tailAt()));
        l.header(head.data());
        l.tail(tail.data());
        const std::vector<char> pad(size_t(l.tailAt() - l.streamAt() - m_size), 0);
        const int fd = ::open(m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && writeAll(fd, head.data(), head.size())
            && writeAll(fd, m_buffer.constData(), size_t(m_buffer.size())) && writeAll(fd, pad.data(), pad.size())
            && writeAll(fd, tail.data(), tail.size());
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            bad(path, QStringLiteral("不能写入临时文件"));
    }
    const char* name() const { return m_name.constData(); }

private:
    int m_fd = -1;
    uchar* m_map = nullptr;
    qint64 m_mapSize = 0;
    qint64 m_size = 0;
    QByteArray m_buffer;
    QByteArray m_name;
    QString m_temp;
};

struct Globals {
    const uchar* stream = nullptr; // the whole Workbook stream, in the clean copy
    qint64 size = 0;
    QVector<quint32> substreams; // BOUNDSHEET offsets of every substream
    int xfCount = 0;
    quint32 sstUnique = 0;
    QVector<QString> sheets; // sheet substreams only, in BOUNDSHEET order
    QVector<int> sheetOfBound; // BOUNDSHEET index -> sheet index, -1 for charts and macros
    QVector<XlsDefinedName> names;
    // Dates: freexl turns a serial day into a date by counting the days from
    // 1900 one by one, which makes a sheet of dates slow beyond use. The XFs of
    // date formats are shown to freexl as General, and the cells that use them
    // are noted here, by worksheet, as row << 8 | column; we convert them.
    QVector<int> xfFormat;        // number format of each XF
    QVector<int> xfFormatAt;      // stream offset of that XF's format field
    QHash<int, QString> formats;  // the workbook's own number formats
    QVector<bool> xfIsDate;
    bool date1904 = false;
    QVector<DateCells> dateCells; // by BOUNDSHEET index
};

void vetSubstream(const QString& path, quint32 at, Globals& g, DateCells& dates);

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

// Scans the workbook globals up to their EOF record, then checks every sheet's
// records before freexl sees them: freexl 1.0.6 trusts record lengths, cell
// positions and indexes and reads or frees out of bounds on files that lie.
Globals scanGlobals(const QString& path, const QByteArray& file, CleanCopy& copy)
{
    static std::once_flag once;
    std::call_once(once, initGsf);
    GError* err = nullptr;
    GsfInput* mem = gsf_input_memory_new(reinterpret_cast<const guint8*>(file.constData()), file.size(), FALSE);
    GsfInfile* ole = gsf_infile_msole_new(mem, &err);
    g_object_unref(mem);
    if (ole == nullptr) {
        const QString msg = err ? QString::fromUtf8(err->message) : QStringLiteral("不是 OLE2 复合文件");
        if (err)
            g_error_free(err);
        bad(path, msg);
    }
    GsfInput* wb = gsf_infile_child_by_name(ole, "Workbook");
    if (wb == nullptr)
        wb = gsf_infile_child_by_name(ole, "Book");
    g_object_unref(ole);
    if (wb == nullptr)
        bad(path, QStringLiteral("没有工作簿数据流"));
    const gsf_off_t size = gsf_input_size(wb);
    uchar* s = nullptr;
    if (size > 0 && size <= kMaxStream) {
        s = copy.allocate(size);
        if (gsf_input_read(wb, size_t(size), s) == nullptr)
            s = nullptr;
    }
    g_object_unref(wb);
    if (s == nullptr)
        bad(path, QStringLiteral("工作簿数据流为空或无法读取"));

    const uchar* base = s;
    const uchar* const end = base + size;
    const uchar* p = base;
    Globals g;
    g.stream = s;
    g.size = size;
    QVector<int> externSheet; // XTI index -> first sheet (BOUNDSHEET index)
    bool first = true;
    quint16 biff = 0;
    while (end - p >= 4) {
        const quint16 type = le16(p);
        const quint16 len = le16(p + 2);
        const uchar* body = p + 4;
        if (end - body < len)
            bad(path, QStringLiteral("记录 0x%1 的长度 %2 超出数据流").arg(type, 4, 16, QLatin1Char('0')).arg(len));
        const uchar* bend = body + len;
        p = bend;
        if (first) {
            if ((type != 0x0809 && type != 0x0409 && type != 0x0209 && type != 0x0009) || len < 4)
                bad(path, QStringLiteral("缺少 BOF 记录"));
            biff = le16(body);
            first = false;
            continue;
        }
        if (type == 0x000A) // EOF of the globals
            break;
        if (biff != 0x0600)
            bad(path, QStringLiteral("只能读取 Excel 97-2003 (BIFF8) 工作簿"));
        switch (type) {
        case 0x00E0: // XF
            if (len < 20)
                bad(path, QStringLiteral("XF 记录太短"));
            ++g.xfCount;
            g.xfFormat.push_back(le16(body + 2));
            g.xfFormatAt.push_back(int(body + 2 - base));
            break;
        case 0x0022: // DATEMODE
            if (len >= 2)
                g.date1904 = le16(body) == 1;
            break;
        case 0x041E: { // FORMAT: the code must lie inside the record
            if (len < 5)
                bad(path, QStringLiteral("FORMAT 记录太短"));
            QString code;
            const uchar* q = body + 4;
            if (!readChars(q, bend, le16(body + 2), code))
                bad(path, QStringLiteral("FORMAT 记录无效"));
            g.formats.insert(le16(body), code);
            break;
        }
        case 0x0085: { // BOUNDSHEET
            if (len < 8)
                bad(path, QStringLiteral("BOUNDSHEET 记录太短"));
            const uchar kind = body[5];
            g.substreams.push_back(quint32(body[0]) | (quint32(body[1]) << 8) | (quint32(body[2]) << 16)
                                   | (quint32(body[3]) << 24));
            const int cch = body[6];
            const uchar* q = body + 7;
            QString name;
            if (!readChars(q, bend, cch, name))
                bad(path, QStringLiteral("工作表名无效"));
            if (kind == 0) {
                g.sheetOfBound.push_back(int(g.sheets.size()));
                g.sheets.push_back(name);
            } else {
                g.sheetOfBound.push_back(-1);
            }
            break;
        }
        case 0x0017: { // EXTERNSHEET
            if (len < 2)
                break;
            const int n = le16(body);
            if (2 + 6 * n > len)
                bad(path, QStringLiteral("EXTERNSHEET 记录太短"));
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
            if (cce < 11 || bend - q < 11)
                break;
            const uchar tok = q[0];
            if (tok != 0x3B && tok != 0x5B && tok != 0x7B) { // tArea3d in its three classes
                if (tok == 0x3A || tok == 0x5A || tok == 0x7A) { // tRef3d
                    const int xti = le16(q + 1);
                    nm.firstRow = nm.lastRow = le16(q + 3);
                    nm.firstCol = nm.lastCol = le16(q + 5) & 0x00FF;
                    nm.sheet = xti < externSheet.size() ? externSheet[xti] : -1;
                } else {
                    break;
                }
            } else {
                const int xti = le16(q + 1);
                nm.firstRow = le16(q + 3);
                nm.lastRow = le16(q + 5);
                nm.firstCol = le16(q + 7) & 0x00FF;
                nm.lastCol = le16(q + 9) & 0x00FF;
                nm.sheet = xti < externSheet.size() ? externSheet[xti] : -1;
            }
            if (nm.lastRow < nm.firstRow || nm.lastCol < nm.firstCol)
                break;
            g.names.push_back(nm); // sheet still a BOUNDSHEET index
            break;
        }
        case 0x00FC: { // SST: each string takes at least three bytes of the stream
            if (len < 8)
                bad(path, QStringLiteral("共享字符串表太短"));
            const quint32 unique = quint32(body[4]) | (quint32(body[5]) << 8) | (quint32(body[6]) << 16)
                | (quint32(body[7]) << 24);
            if (qint64(unique) * 3 > qint64(size))
                bad(path, QStringLiteral("共享字符串表声明 %1 个字符串, 超出数据流的长度").arg(unique));
            g.sstUnique = unique;
            // The strings, with the CONTINUE records after the table.
            QVector<std::pair<const uchar*, const uchar*>> segments{{body + 8, bend}};
            while (end - p >= 4 && le16(p) == 0x003C) {
                const quint16 clen = le16(p + 2);
                if (end - (p + 4) < clen)
                    bad(path, QStringLiteral("CONTINUE 记录超出数据流"));
                segments.push_back({p + 4, p + 4 + clen});
                p += 4 + clen;
            }
            if (!sstHolds(segments, unique))
                bad(path, QStringLiteral("共享字符串表的字符串超出记录"));
            break;
        }
        default:
            break;
        }
    }
    if (first)
        bad(path, QStringLiteral("缺少 BOF 记录"));
    for (int i = 0; i < g.xfFormat.size(); ++i) {
        const bool date = isDateFormat(g.xfFormat[i], g.formats);
        g.xfIsDate.push_back(date);
        if (date) { // General for freexl
            s[g.xfFormatAt[i]] = 0;
            s[g.xfFormatAt[i] + 1] = 0;
        }
    }
    g.dateCells.resize(g.substreams.size());
    for (int i = 0; i < g.substreams.size(); ++i)
        vetSubstream(path, g.substreams[i], g, g.dateCells[i]);
    // Names point at BOUNDSHEET entries; map them to worksheet indexes.
    QVector<XlsDefinedName> names;
    for (XlsDefinedName nm : g.names) {
        if (nm.sheet < 0 || nm.sheet >= g.sheetOfBound.size() || g.sheetOfBound[nm.sheet] < 0)
            continue;
        nm.sheet = g.sheetOfBound[nm.sheet];
        names.push_back(nm);
    }
    g.names = names;
    return g;
}

[[noreturn]] [[gnu::noinline, gnu::cold]] void badRecord(const QString& path, const char* what, quint16 type)
{
    bad(path, QStringLiteral("%1 记录 (0x%2) 无效").arg(QLatin1String(what)).arg(type, 4, 16, QLatin1Char('0')));
}

void vetSubstream(const QString& path, quint32 at, Globals& g, DateCells& dates)
{
    const uchar* base = g.stream;
    const uchar* const end = base + g.size;
    if (qint64(at) + 8 > g.size || le16(base + at) != 0x0809)
        bad(path, QStringLiteral("工作表的位置 %1 没有 BOF 记录").arg(at));
    const uchar* p = base + at;
    bool first = true;
    quint32 rows = 0, cols = 0;
    bool dims = false;
    while (true) {
        if (end - p < 4)
            bad(path, QStringLiteral("工作表缺少 EOF 记录"));
        const quint16 type = le16(p);
        const quint16 len = le16(p + 2);
        const uchar* body = p + 4;
        if (end - body < len || len > 8224)
            bad(path, QStringLiteral("记录 0x%1 的长度 %2 超出数据流").arg(type, 4, 16, QLatin1Char('0')).arg(len));
        p = body + len;
        if (first) {
            first = false;
            if (len < 4 || le16(body) != 0x0600)
                bad(path, QStringLiteral("工作表的 BOF 记录无效"));
            continue;
        }
        auto need = [&](bool ok, const char* what) {
            if (!ok) [[unlikely]]
                badRecord(path, what, type);
        };
        // Cell records: row, column and XF must be inside the sheet and the tables.
        auto cell = [&](int minLen, const char* what) {
            need(len >= minLen, what);
            need(dims, "DIMENSIONS");
            need(le16(body) < rows && le16(body + 2) < cols && le16(body + 4) < g.xfCount, what);
        };
        auto noteDate = [&](int row, int col, int xf) {
            if (xf < g.xfIsDate.size() && g.xfIsDate[xf])
                dates.insert(quint32(row) << 8 | quint32(col & 0xFF));
        };
        switch (type) {
        case 0x000A: // EOF
            return;
        case 0x0809: // a nested BOF (charts inside a sheet)
            bad(path, QStringLiteral("工作表中嵌套了 BOF 记录"));
        case 0x0200: { // DIMENSIONS
            need(len >= 14, "DIMENSIONS");
            rows = quint32(body[4]) | (quint32(body[5]) << 8) | (quint32(body[6]) << 16) | (quint32(body[7]) << 24);
            cols = le16(body + 10);
            need(rows <= 65536 && cols <= 256, "DIMENSIONS");
            dims = true;
            break;
        }
        case 0x00FD: // LABELSST
            cell(10, "LABELSST");
            need(len == 10, "LABELSST");
            need((quint32(body[6]) | (quint32(body[7]) << 8) | (quint32(body[8]) << 16) | (quint32(body[9]) << 24))
                     < g.sstUnique,
                 "LABELSST");
            break;
        case 0x0203: // NUMBER
            cell(14, "NUMBER");
            noteDate(le16(body), le16(body + 2), le16(body + 4));
            break;
        case 0x027E: // RK
            cell(10, "RK");
            noteDate(le16(body), le16(body + 2), le16(body + 4));
            break;
        case 0x0205: // BOOLERR
            cell(8, "BOOLERR");
            break;
        case 0x0201: // BLANK
            cell(6, "BLANK");
            break;
        case 0x0204: { // LABEL
            cell(9, "LABEL");
            QString t;
            const uchar* q = body + 8;
            need(readChars(q, body + len, le16(body + 6), t), "LABEL");
            break;
        }
        case 0x0006: // FORMULA
            cell(20, "FORMULA");
            noteDate(le16(body), le16(body + 2), le16(body + 4));
            break;
        case 0x00BD: // MULRK: row, first column, (XF, RK) pairs, last column
        case 0x00BE: { // MULBLANK: row, first column, XFs, last column
            const int each = type == 0x00BD ? 6 : 2;
            need(len >= 6 + each && (len - 6) % each == 0, "MULRK");
            need(dims, "DIMENSIONS");
            const int n = (len - 6) / each;
            const int firstCol = le16(body + 2);
            const int lastCol = le16(body + len - 2);
            need(le16(body) < rows && lastCol == firstCol + n - 1 && quint32(lastCol) < cols, "MULRK");
            for (int i = 0; i < n; ++i) {
                need(le16(body + 4 + each * i) < g.xfCount, "MULRK");
                if (type == 0x00BD)
                    noteDate(le16(body), firstCol + i, le16(body + 4 + each * i));
            }
            break;
        }
        case 0x0207: { // STRING: a formula's text result
            QString t;
            const uchar* q = body + 2;
            need(len >= 3 && readChars(q, body + len, le16(body), t), "STRING");
            break;
        }
        case 0x0208: // ROW
            need(len >= 16, "ROW");
            break;
        default:
            break;
        }
    }
}

QVariant cellValue(const FreeXL_CellValue& c)
{
    switch (c.type) {
    case FREEXL_CELL_INT:
        return double(c.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return c.value.double_value;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return QString::fromUtf8(c.value.text_value);
    case FREEXL_CELL_DATE: {
        const QDate d = QDate::fromString(QString::fromLatin1(c.value.text_value), QStringLiteral("yyyy-MM-dd"));
        return d.isValid() ? QVariant(QDateTime(d, QTime(0, 0))) : QVariant(QString::fromUtf8(c.value.text_value));
    }
    case FREEXL_CELL_DATETIME: {
        const QDateTime dt = QDateTime::fromString(QString::fromLatin1(c.value.text_value),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return dt.isValid() ? QVariant(dt) : QVariant(QString::fromUtf8(c.value.text_value));
    }
    case FREEXL_CELL_TIME:
        return QString::fromUtf8(c.value.text_value);
    default:
        return QVariant();
    }
}

// A serial day of the 1900 (or 1904) date system as a date and time; a value
// outside the years 1900 to 9999 stays the number it is.
QVariant serialToDateTime(double serial, bool date1904, const QVariant& asNumber)
{
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return asNumber;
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

class FreexlHandle {
public:
    ~FreexlHandle()
    {
        if (h)
            freexl_close(h);
    }
    const void* h = nullptr;
};

} // namespace

XlsWorkbook XlsWorkbook::read(const QString& path)
{
    QByteArray file;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw EDatabaseError(QStringLiteral("不能打开工作簿 %1: %2").arg(path, f.errorString()));
        file = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw EDatabaseError(QStringLiteral("不能读取工作簿 %1: %2").arg(path, f.errorString()));
    }
    // freexl gets the checked stream in a fresh container of ours, so it never
    // walks a damaged allocation table of the user's file.
    FreexlHandle x;
    Globals g;
    {
        CleanCopy clean;
        g = scanGlobals(path, file, clean);
        file.clear();
        clean.finish(path);
        const int rc = freexl_open(clean.name(), &x.h);
        if (rc != FREEXL_OK)
            bad(path, freexlMessage(rc));
    }
    g.stream = nullptr; // gone with the copy; freexl holds the cells now
    g.size = 0;
    unsigned int count = 0;
    int rc = freexl_get_info(x.h, FREEXL_BIFF_SHEET_COUNT, &count);
    if (rc != FREEXL_OK)
        bad(path, freexlMessage(rc));
    if (count > 4096)
        bad(path, QStringLiteral("工作表数 %1 无效").arg(count));

    XlsWorkbook book;
    QHash<double, QVariant> dayCache;
    for (unsigned short i = 0; i < count; ++i) {
        XlsSheet sh;
        const char* name = nullptr;
        rc = freexl_get_worksheet_name(x.h, i, &name);
        if (rc != FREEXL_OK)
            bad(path, freexlMessage(rc));
        sh.name = QString::fromUtf8(name ? name : "");
        rc = freexl_select_active_worksheet(x.h, i);
        if (rc != FREEXL_OK)
            bad(path, freexlMessage(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        rc = freexl_worksheet_dimensions(x.h, &rows, &cols);
        if (rc != FREEXL_OK)
            bad(path, freexlMessage(rc));
        sh.rows.reserve(int(std::min<unsigned>(rows, 65536)));
        // freexl counts worksheets only; our notes are by BOUNDSHEET entry.
        const DateCells* dates = nullptr;
        for (int b = 0, ws = 0; b < g.sheetOfBound.size() && b < g.dateCells.size(); ++b)
            if (g.sheetOfBound[b] >= 0 && ws++ == i)
                dates = &g.dateCells[b];
        if (dates && dates->empty())
            dates = nullptr;
        for (unsigned r = 0; r < rows; ++r) {
            // Row by row, each row left to right: freexl keeps its cells in that order.
            QVector<QVariant> row;
            row.reserve(cols);
            int used = 0;
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue cell;
                rc = freexl_get_cell_value(x.h, r, c, &cell);
                if (rc != FREEXL_OK)
                    bad(path, freexlMessage(rc));
                switch (cell.type) {
                case FREEXL_CELL_NULL:
                    row.emplace_back();
                    continue;
                case FREEXL_CELL_INT:
                case FREEXL_CELL_DOUBLE: {
                    const double d = cell.type == FREEXL_CELL_INT ? double(cell.value.int_value) : cell.value.double_value;
                    if (dates && dates->contains(r << 8 | c)) {
                        // A local date and time costs a time-zone lookup (a stat of
                        // /etc/localtime) each; a column of one month has few distinct days.
                        auto it = dayCache.constFind(d);
                        if (it == dayCache.constEnd()) {
                            if (dayCache.size() > 4096)
                                dayCache.clear();
                            it = dayCache.insert(d, serialToDateTime(d, g.date1904, QVariant(d)));
                        }
                        row.push_back(*it);
                    } else {
                        row.emplace_back(d);
                    }
                    break;
                }
                default:
                    row.push_back(cellValue(cell));
                }
                if (row.constLast().isValid())
                    used = c + 1;
            }
            row.resize(used);
            sh.rows.push_back(std::move(row));
        }
        while (!sh.rows.isEmpty() && sh.rows.last().isEmpty())
            sh.rows.removeLast();
        book.sheets.push_back(std::move(sh));
    }
    // Our scan and freexl count worksheets alike; names only when they agree.
    if (g.sheets.size() == book.sheets.size())
        book.names = g.names;
    return book;
}

XlsWorkbook::Area XlsWorkbook::tableArea(const QString& table) const
{
    Area a;
    for (const XlsDefinedName& n : names)
        if (n.name.compare(table, Qt::CaseInsensitive) == 0 && n.sheet >= 0 && n.sheet < sheets.size()) {
            a.sheet = n.sheet;
            a.firstRow = n.firstRow;
            a.lastRow = n.lastRow;
            a.firstCol = n.firstCol;
            a.lastCol = n.lastCol;
            return a;
        }
    for (int i = 0; i < sheets.size(); ++i) {
        const QString& sn = sheets[i].name;
        if (sn.compare(table, Qt::CaseInsensitive) == 0 || sn.compare(table + QLatin1Char('$'), Qt::CaseInsensitive) == 0) {
            a.sheet = i;
            a.firstRow = 0;
            a.lastRow = int(sheets[i].rows.size()) - 1;
            a.firstCol = 0;
            a.lastCol = sheets[i].columnCount() - 1;
            return a;
        }
    }
    throw EDatabaseError(QStringLiteral("工作簿中没有表 \"%1\"").arg(table));
}

} // namespace pay
