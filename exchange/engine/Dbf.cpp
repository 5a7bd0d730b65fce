#include "Dbf.h"

#include "Errors.h"
#include "Gbk.h"

#include <QDate>
#include <QDateTime>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pay {

namespace {

constexpr int kDescriptorSize = 32;
constexpr int kFoxBacklink = 263; // Visual FoxPro's database back link after the terminator
constexpr unsigned char kGbkPage = 0x7A;

quint16 le16(const char* p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}
quint32 le32(const char* p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
        | (quint32(quint8(p[3])) << 24);
}
void put16(char* p, quint32 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}
void put32(char* p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

bool isVisualFox(unsigned char version)
{
    return version == 0x30 || version == 0x31 || version == 0x32;
}

bool isAscii(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (quint8(p[i]) >= 0x80)
            return false;
    return true;
}

QString decodeText(const char* p, int n, bool gbk)
{
    if (isAscii(p, n))
        return QString::fromLatin1(p, n);
    return gbk ? gbk::decode(p, n) : QString::fromLatin1(p, n);
}

// Blanks and NULs are the padding of every text-coded field.
inline void trimPadding(const char*& p, int& n, bool leading)
{
    // Texts are left-aligned in blanks and numbers right-aligned: the blanks
    // are skipped eight at a time first.
    static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (n >= 8 && std::memcmp(p + n - 8, kBlanks, 8) == 0)
        n -= 8;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0'))
        --n;
    if (leading) {
        while (n >= 8 && std::memcmp(p, kBlanks, 8) == 0) {
            p += 8;
            n -= 8;
        }
        while (n > 0 && (*p == ' ' || *p == '\0')) {
            ++p;
            --n;
        }
    }
}

QString typeName(char t)
{
    return QString(QLatin1Char(t));
}

// Field types with their fixed widths (0: the descriptor decides, within limits).
struct TypeRule {
    char type;
    int fixed;
    int minLen;
    int maxLen;
};
constexpr TypeRule kTypes[] = {
    {'C', 0, 1, 254}, {'N', 0, 1, 20}, {'F', 0, 1, 20}, {'D', 8, 8, 8}, {'L', 1, 1, 1},
    {'I', 4, 4, 4},   {'B', 8, 8, 8},  {'T', 8, 8, 8},  {'Y', 8, 8, 8}, {'M', 0, 4, 10},
    {'G', 0, 4, 10},  {'0', 0, 1, 32},
};
const TypeRule* ruleOf(char t)
{
    for (const TypeRule& r : kTypes)
        if (r.type == t)
            return &r;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- reading

[[noreturn]] void DbfTable::fail(const QString& what) const
{
    throw EDatabaseError(QStringLiteral("DBF 表 %1 无效: %2").arg(m_name, what));
}

bool DbfTable::isGbk() const
{
    // 0 means "the workstation's code page", which is GBK for this system.
    return m_codePage == kGbkPage || m_codePage == 0x4D || m_codePage == 0;
}

namespace {

// Bytes before a window's first record: the quick reads load the 16 bytes that
// end with a field, which may begin before its record.
constexpr int kWindowPad = 32;
// And after its last record: numbers() reads 64 bytes from a field's first.
constexpr int kWindowTail = 64;
// A sequential read (the import) takes about this much of the file at a time,
// decoded while it is in the cache; a jump elsewhere (a lookup) a few records.
constexpr int kWindowBytes = 256 * 1024;
constexpr int kLookupBytes = 4096;

} // namespace

void DbfTable::readAt(qint64 offset, char* out, qint64 n) const
{
    // Every byte asked for, or an error: a file shortened by another program
    // since it was opened is refused, never read as fewer records.
    qint64 got = 0;
#if defined(Q_OS_UNIX)
    if (m_fd >= 0) { // one call a read, not a seek and a read (a lookup reads a few records)
        while (got < n) {
            const ssize_t k = ::pread(m_fd, out + got, size_t(n - got), off_t(offset + got));
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                throw EDatabaseError(QStringLiteral("不能读取 DBF 表 %1: %2").arg(m_name, QString::fromLocal8Bit(std::strerror(errno))));
            if (k == 0)
                fail(QStringLiteral("文件在读取中被截断 (应有 %1 字节, 只有 %2 字节)").arg(offset + n).arg(offset + got));
            got += k;
        }
        return;
    }
#endif
    if (!m_source->seek(offset))
        throw EDatabaseError(QStringLiteral("不能读取 DBF 表 %1: %2").arg(m_name, m_source->errorString()));
    while (got < n) {
        const qint64 k = m_source->read(out + got, n - got);
        if (k < 0)
            throw EDatabaseError(QStringLiteral("不能读取 DBF 表 %1: %2").arg(m_name, m_source->errorString()));
        if (k == 0)
            fail(QStringLiteral("文件在读取中被截断 (应有 %1 字节, 只有 %2 字节)").arg(offset + n).arg(offset + got));
        got += k;
    }
}

DbfTable DbfTable::open(const QString& path)
{
    // Shared: no lock is taken. The records are read as they are asked for,
    // through a window (see recordData()).
    auto f = std::make_shared<QFile>(path);
    if (!f->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EDatabaseError(QStringLiteral("不能打开 DBF 表 %1: %2").arg(path, f->errorString()));
    const qint64 size = std::max<qint64>(f->size(), 0);
    const int fd = f->handle();
    DbfTable t = fromSource(std::move(f), size, path, 0);
    t.m_fd = fd; // the file's, kept open by m_source
    return t;
}

DbfTable DbfTable::parse(QByteArray bytes, const QString& name, int windowBytes)
{
    auto b = std::make_shared<QBuffer>();
    const qint64 size = bytes.size();
    b->setData(std::move(bytes));
    b->open(QIODevice::ReadOnly);
    return fromSource(std::move(b), size, name, windowBytes);
}

DbfTable DbfTable::fromSource(std::shared_ptr<QIODevice> source, qint64 size, const QString& name, int windowBytes)
{
    DbfTable t;
    t.m_name = name;
    t.m_source = std::move(source);
    if (size < kDescriptorSize + 1)
        t.fail(QStringLiteral("文件太短 (%1 字节)").arg(size));
    // The fixed header, then the whole header it declares (as far as the file goes).
    QByteArray head(kDescriptorSize, Qt::Uninitialized);
    t.readAt(0, head.data(), kDescriptorSize);
    const qint64 headBytes = std::min<qint64>(size, std::max<qint64>(kDescriptorSize, le16(head.constData() + 8)));
    if (headBytes > kDescriptorSize) {
        head.resize(headBytes);
        t.readAt(kDescriptorSize, head.data() + kDescriptorSize, headBytes - kDescriptorSize);
    }
    const char* b = head.constData();

    t.m_version = quint8(b[0]);
    switch (t.m_version) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x30: case 0x31: case 0x32:
    case 0x43: case 0x63: case 0x7B: case 0x83: case 0x8B: case 0x8E: case 0xCB: case 0xE5: case 0xF5: case 0xFB:
        break;
    default:
        t.fail(QStringLiteral("未知的版本字节 0x%1").arg(t.m_version, 2, 16, QLatin1Char('0')));
    }
    const quint32 count = le32(b + 4);
    t.m_headerLength = le16(b + 8);
    t.m_recordLength = le16(b + 10);
    t.m_codePage = quint8(b[29]);

    if (t.m_recordLength < 2)
        t.fail(QStringLiteral("记录长度为 %1").arg(t.m_recordLength));
    if (t.m_headerLength > size)
        t.fail(QStringLiteral("文件头长度 %1 超过文件长度 %2").arg(t.m_headerLength).arg(size));

    // Descriptors run from byte 32 up to the 0x0D terminator, inside the header.
    const int limit = t.m_headerLength;
    int pos = kDescriptorSize;
    int offset = 1;
    for (;;) {
        if (pos >= limit)
            t.fail(QStringLiteral("字段描述缺少结束符 0x0D"));
        if (b[pos] == 0x0D)
            break;
        if (pos + kDescriptorSize > limit)
            t.fail(QStringLiteral("文件头长度 %1 不能容纳完整的字段描述").arg(t.m_headerLength));
        const char* d = b + pos;
        int nameLen = 0;
        while (nameLen < 11 && d[nameLen] != '\0')
            ++nameLen;
        DbfField f;
        f.name = QString::fromLatin1(d, nameLen).trimmed();
        f.type = char(std::toupper(quint8(d[11])));
        f.length = quint8(d[16]);
        f.decimals = quint8(d[17]);
        if (f.type == 'C' && !isVisualFox(t.m_version))
            f.length += quint8(d[17]) << 8, f.decimals = 0; // FoxPro/Clipper long character fields
        const TypeRule* rule = ruleOf(f.type);
        if (rule == nullptr)
            t.fail(QStringLiteral("字段 %1 的类型 %2 不被支持").arg(f.name, typeName(f.type)));
        if (f.name.isEmpty())
            t.fail(QStringLiteral("第 %1 个字段没有名称").arg(t.m_fields.size() + 1));
        const int maxLen = f.type == 'C' ? 65535 : rule->maxLen;
        if (f.length < rule->minLen || f.length > maxLen)
            t.fail(QStringLiteral("字段 %1 (%2) 的宽度 %3 无效").arg(f.name, typeName(f.type)).arg(f.length));
        if ((f.type == 'N' || f.type == 'F') && f.decimals > 0 && f.decimals >= f.length)
            t.fail(QStringLiteral("字段 %1 的小数位 %2 不小于宽度 %3").arg(f.name).arg(f.decimals).arg(f.length));
        f.offset = offset;
        offset += f.length;
        if (offset > t.m_recordLength)
            t.fail(QStringLiteral("字段 %1 超出记录长度 %2").arg(f.name).arg(t.m_recordLength));
        if (f.type != '0')
            t.m_fields.push_back(f);
        pos += kDescriptorSize;
    }
    if (isVisualFox(t.m_version) && t.m_headerLength < pos + 1 + kFoxBacklink && t.m_headerLength != pos + 1)
        t.fail(QStringLiteral("文件头长度 %1 与字段描述不符").arg(t.m_headerLength));
    if (t.m_fields.isEmpty())
        t.fail(QStringLiteral("没有字段"));

    const qint64 needed = qint64(t.m_headerLength) + qint64(count) * t.m_recordLength;
    if (needed > size)
        t.fail(QStringLiteral("文件被截断: 文件头声明 %1 条记录, 文件只有 %2 字节").arg(count).arg(size));
    if (count > quint32(std::numeric_limits<int>::max()))
        t.fail(QStringLiteral("记录数 %1 过大").arg(count));
    t.m_recordCount = int(count);
    const int window = windowBytes > 0 ? windowBytes : kWindowBytes;
    t.m_windowRecords = std::max(1, window / t.m_recordLength);
    t.m_lookupRecords = std::max(1, std::min(window, kLookupBytes) / t.m_recordLength);
    // N and F fields of up to 16 bytes are read 16 bytes at a time (quickDecimal).
    t.m_quick.resize(t.m_fields.size());
    for (int i = 0; i < t.m_fields.size(); ++i) {
        const DbfField& f = t.m_fields[i];
        if ((f.type != 'N' && f.type != 'F') || f.length > 16)
            continue;
        QuickNumber& q = t.m_quick[i];
        q.from = f.offset + f.length - 16;
        q.point = f.offset + f.length - 1 - f.decimals;
        q.length = quint8(f.length);
        q.decimals = quint8(f.decimals);
        const int first = 16 - f.length;
        const int point = 15 - f.decimals;
        q.outside = quint16((1u << first) - 1);
        q.whole = quint16(f.decimals > 0 ? (1u << point) - 1 : 0xFFFFu);
        q.notPoint = quint16(f.decimals > 0 ? ~(1u << point) : 0xFFFFu);
    }
    return t;
}

int DbfTable::fieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

[[noreturn]] Q_DECL_COLD_FUNCTION static void noRecord(const QString& table, int record)
{
    throw EDatabaseError(QStringLiteral("DBF 表 %1 没有第 %2 条记录").arg(table).arg(record + 1));
}

Q_NEVER_INLINE void DbfTable::loadWindow(int record) const
{
    // A read that goes on from the window (the import) takes a large one, a
    // jump elsewhere (a lookup) a small one.
    const bool sequential = m_windowCount == 0 || record == m_windowFirst + m_windowCount;
    const int n = std::min(sequential ? m_windowRecords : m_lookupRecords, m_recordCount - record);
    const qsizetype capacity = kWindowPad + qsizetype(m_windowRecords) * m_recordLength + kWindowTail;
    if (m_window.size() != capacity)
        m_window = QByteArray(capacity, '\0');
    m_windowCount = 0; // nothing held if the read fails
    readAt(qint64(m_headerLength) + qint64(record) * m_recordLength, m_window.data() + kWindowPad,
           qint64(n) * m_recordLength);
    m_windowFirst = record;
    m_windowCount = n;
}

inline const char* DbfTable::recordData(int record) const
{
    if (Q_UNLIKELY(record < 0 || record >= m_recordCount))
        noRecord(m_name, record);
    if (Q_UNLIKELY(unsigned(record - m_windowFirst) >= unsigned(m_windowCount)))
        loadWindow(record);
    return m_window.constData() + kWindowPad + qsizetype(record - m_windowFirst) * m_recordLength;
}

bool DbfTable::isDeleted(int record) const
{
    return *recordData(record) == '*';
}

[[noreturn]] Q_DECL_COLD_FUNCTION void DbfTable::badValue(int record, const DbfField& f, const char* p, int n,
                                                          const QString& kind) const
{
    throw EDatabaseError(QStringLiteral("DBF 表 %1 第 %2 条记录的字段 %3 不是有效的%4: \"%5\"")
                             .arg(m_name).arg(record + 1).arg(f.name, kind, QString::fromLatin1(p, n).toHtmlEscaped()));
}

namespace {

constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr qint64 kPow10Int[] = {1, 10, 100};
// Whole cents below 2^53 are exact doubles, so cents / 100.0 rounds once, as
// the digits over their power of ten do.
constexpr quint64 kExactCents = quint64(1) << 53;

// A number of `fraction` decimals (its digits as an integer, their sign), as
// number() gives what value() reads: the digits over their power of ten, or
// the whole number value() gives as a qint64.
Q_ALWAYS_INLINE ExchangeNumber decimalNumber(quint64 mantissa, int fraction, bool negative, bool integer)
{
    if (integer) { // at most 15 digits: value() gives them as they are, "-0" as 0
        const qint64 i = negative ? -qint64(mantissa) : qint64(mantissa);
        if (mantissa < kExactCents / 100)
            return ExchangeNumber::ofCents(i * 100);
        return ExchangeNumber::ofDouble(double(i));
    }
    if (fraction <= 2 && !(negative && mantissa == 0)) { // -0.00 is value()'s -0.0: no cents hold it
        const quint64 scale = quint64(kPow10Int[2 - fraction]);
        if (mantissa < kExactCents / scale)
            return ExchangeNumber::ofCents(negative ? -qint64(mantissa * scale) : qint64(mantissa * scale));
    }
    const double v = fraction == 0 ? double(mantissa) : double(mantissa) / kPow10[fraction];
    return ExchangeNumber::ofDouble(negative ? -v : v);
}

#if defined(__SSE2__) && defined(__x86_64__)
// 16 zero bytes then 16 bytes of ones: the 16 at kRamp + k have ones in their last k.
alignas(16) constexpr unsigned char kRamp[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The text every writer of amounts writes: right-aligned in blanks, a minus
// sign or none, whole digits, then exactly the field's decimals after a point
// ("   -1234.50"). Read as the 16 bytes that end with the field's last byte
// (a record is preceded by the header, which is longer than that), one
// comparison a class of byte; false for any other text, which readNumber()
// reads.
Q_ALWAYS_INLINE bool quickDecimal(const char* record, const DbfTable::QuickNumber& q, quint64& mantissa, bool& negative)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + q.from));
    const __m128i value = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRamp + q.length)));
    const unsigned digits = unsigned(_mm_movemask_epi8(isDigit));
    // Lanes before the field count as blanks; the blanks must come first and
    // leave a whole digit.
    const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) | q.outside;
    if ((blanks & (blanks + 1)) != 0 || (blanks & q.whole) == q.whole)
        return false;
    const unsigned expect = ~blanks & q.notPoint; // every lane after the blanks a digit, but the point
    negative = digits != expect;
    if (negative) {
        const unsigned sign = blanks + 1;
        if (digits != (expect & ~sign) || ((blanks | sign) & q.whole) == q.whole
            || record[q.from + qCountTrailingZeroBits(sign)] != '-')
            return false;
    }
    if ((q.decimals > 0 && record[q.point] != '.') || digits == 0xFFFFu)
        return false; // no point, or 16 digits: more than a double holds
    __m128i d = _mm_and_si128(value, isDigit);
    if (q.decimals > 0) { // the whole digits moved up over the point
        const __m128i frac = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRamp + q.decimals));
        d = _mm_or_si128(_mm_andnot_si128(frac, _mm_slli_si128(d, 1)), _mm_and_si128(frac, d));
    }
    // Digit pairs, then fours, then eights (the first digit in the lowest lane).
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                        _mm_srli_epi16(d, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32((1 << 16) | 100));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32((1 << 16) | 10000));
    const quint64 both = quint64(_mm_cvtsi128_si64(eights));
    mantissa = (both & 0xFFFFFFFFu) * 100000000 + (both >> 32);
    return true;
}
#endif

} // namespace

bool DbfTable::readNumber(int record, const DbfField& f, const char* p, int n, NumberText& out) const
{
    trimPadding(p, n, true);
    if (n == 0)
        return false;
    if (p[0] == '*')
        badValue(record, f, p, n, QStringLiteral("数值"));
    // Digits, one point, a leading sign; some writers use a comma.
    int dots = 0, digits = 0, fraction = 0;
    bool exponent = false;
    quint64 mantissa = 0;
    for (int i = (p[0] == '-' || p[0] == '+') ? 1 : 0; i < n; ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (!exponent) {
                mantissa = mantissa * 10 + quint64(c - '0');
                fraction += dots;
            }
        } else if (c == '.' || c == ',')
            ++dots;
        else if ((c == 'e' || c == 'E') && f.type == 'F' && digits > 0)
            exponent = true;
        else
            badValue(record, f, p, n, QStringLiteral("数值"));
    }
    if (digits == 0 || dots > 1)
        badValue(record, f, p, n, QStringLiteral("数值"));
    double v;
    // Up to 15 digits without an exponent (every field of 20 or fewer bytes
    // but the widest): the digits as an integer and a power of ten are both
    // exact doubles, so one division rounds as strtod does.
    out.plain = !exponent && digits <= 15;
    out.negative = p[0] == '-';
    out.mantissa = mantissa;
    out.fraction = fraction;
    if (out.plain) {
        v = fraction == 0 ? double(mantissa) : double(mantissa) / kPow10[fraction];
        if (out.negative)
            v = -v;
    } else {
        char buf[32]; // n is at most 20: the widest N/F field
        for (int i = 0; i < n; ++i)
            buf[i] = p[i] == ',' ? '.' : p[i];
        buf[n] = '\0';
        char* end = nullptr;
        v = std::strtod(buf, &end);
        if (end != buf + n || !std::isfinite(v))
            badValue(record, f, p, n, QStringLiteral("数值"));
    }
    out.integer = f.decimals == 0 && dots == 0 && std::fabs(v) < 9.0e15;
    out.v = out.integer ? double(qint64(v)) : v;
    return true;
}

QVariant DbfTable::value(int record, int field) const
{
    const DbfField& f = m_fields.at(field);
    const char* p = recordData(record) + f.offset;
    int n = f.length;
    auto bad = [&](const QString& kind) -> QVariant { badValue(record, f, p, n, kind); };
    switch (f.type) {
    case 'C': {
        trimPadding(p, n, false);
        return decodeText(p, n, isGbk());
    }
    case 'N':
    case 'F': {
        NumberText t;
        if (!readNumber(record, f, p, n, t))
            return QVariant();
        if (t.integer)
            return QVariant(qint64(t.v));
        return QVariant(t.v);
    }
    case 'D': {
        trimPadding(p, n, true);
        if (n == 0 || (n == 8 && std::memcmp(p, "00000000", 8) == 0))
            return QVariant();
        if (n != 8 || !isAscii(p, 8))
            return bad(QStringLiteral("日期"));
        for (int i = 0; i < 8; ++i)
            if (p[i] < '0' || p[i] > '9')
                return bad(QStringLiteral("日期"));
        auto num = [p](int at, int len) {
            int x = 0;
            for (int i = at; i < at + len; ++i)
                x = x * 10 + (p[i] - '0');
            return x;
        };
        const int year = num(0, 4);
        const QDate d = year == 0 ? QDate() : QDate(year, num(4, 2), num(6, 2));
        if (!d.isValid())
            return bad(QStringLiteral("日期"));
        return d;
    }
    case 'L':
        switch (*p) {
        case 'T': case 't': case 'Y': case 'y':
            return true;
        case 'F': case 'f': case 'N': case 'n':
            return false;
        case '?': case ' ': case '\0':
            return QVariant();
        default:
            return bad(QStringLiteral("逻辑值"));
        }
    case 'I':
        return QVariant(qint64(qint32(le32(p))));
    case 'B': {
        quint64 bits = quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v))
            return bad(QStringLiteral("数值"));
        return v;
    }
    case 'Y': {
        const qint64 raw = qint64(quint64(le32(p)) | (quint64(le32(p + 4)) << 32));
        return double(raw) / 10000.0;
    }
    case 'T': {
        const qint32 day = qint32(le32(p));
        const qint32 ms = qint32(le32(p + 4));
        if (day == 0 && ms == 0)
            return QVariant();
        if (day < 1 || day > 5373484 || ms < 0 || ms >= 86400000)
            return bad(QStringLiteral("日期时间"));
        return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(ms));
    }
    case 'M':
    case 'G':
        throw EDatabaseError(QStringLiteral("DBF 表 %1 的字段 %2 是备注或通用字段 (%3), 不能读取")
                                 .arg(m_name, f.name, typeName(f.type)));
    }
    return QVariant();
}

QString DbfTable::text(int record, int field) const
{
    return exchangeValueText(value(record, field));
}

ExchangeFieldType DbfTable::fieldType(int field) const
{
    switch (m_fields.at(field).type) {
    case 'C': return ExchangeFieldType::Text;
    case 'N': case 'F': case 'I': case 'B': case 'Y': return ExchangeFieldType::Number;
    case 'D': return ExchangeFieldType::Date;
    case 'T': return ExchangeFieldType::DateTime;
    case 'L': return ExchangeFieldType::Boolean;
    default: return ExchangeFieldType::Mixed;
    }
}

ExchangeNumber DbfTable::number(int record, int field) const
{
    const DbfField& f = m_fields.at(field);
    const char* p = recordData(record) + f.offset;
    switch (f.type) {
    case 'N':
    case 'F': {
#if defined(__SSE2__) && defined(__x86_64__)
        quint64 mantissa;
        bool negative;
        const QuickNumber& q = m_quick.at(field);
        if (q.length > 0 && quickDecimal(p - f.offset, q, mantissa, negative))
            return decimalNumber(mantissa, f.decimals, negative, f.decimals == 0);
#endif
        NumberText t;
        if (!readNumber(record, f, p, f.length, t))
            return ExchangeNumber();
        if (t.integer)
            return decimalNumber(quint64(std::fabs(t.v)), 0, t.v < 0, true);
        if (t.plain)
            return decimalNumber(t.mantissa, t.fraction, t.negative, false);
        return ExchangeNumber::ofDouble(t.v);
    }
    case 'I':
        return ExchangeNumber::ofCents(qint64(qint32(le32(p))) * 100);
    case 'B':
    case 'Y':
        return ExchangeNumber::ofDouble(value(record, field).toDouble());
    default:
        if (f.type == 'M' || f.type == 'G')
            value(record, field); // refused as value() refuses it
        return ExchangeNumber{ExchangeNumber::NotNumber};
    }
}

namespace {

#if defined(__SSE2__) && defined(__x86_64__)
// One field the quick way, else as number() reads it.
Q_ALWAYS_INLINE ExchangeNumber quickNumber(const DbfTable& t, const char* r, const DbfTable::QuickNumber& q,
                                           int record, int field)
{
    quint64 mantissa;
    bool negative;
    if (q.length > 0 && quickDecimal(r, q, mantissa, negative)) {
        if (q.decimals == 2 && !(negative && mantissa == 0)) // at most 15 digits: exact cents
            return ExchangeNumber::ofCents(negative ? -qint64(mantissa) : qint64(mantissa));
        return decimalNumber(mantissa, q.decimals, negative, q.decimals == 0);
    }
    return t.number(record, field);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define PAY_DBF_PAIRS 1
// What quickDecimalPair() needs of a shape of field with decimals, worked out
// once for a run of fields of that shape.
struct PairShape {
    __m256i inField;      // the field's lanes of each half
    __m256i beforeField;  // the lanes before it, which count as blanks
    __m256i fraction;     // the lanes of the decimals
    quint32 whole;        // lanes before the point, both halves
    quint32 notPoint;     // lanes but the point's, both halves
    quint32 point;        // the point's lane, both halves
    quint8 length;
    quint8 decimals;
};

__attribute__((target("avx2"))) inline void setPairShape(const DbfTable::QuickNumber& a, PairShape& s)
{
    constexpr quint32 both = 0x00010001u;
    s.inField = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kRamp + a.length)));
    s.beforeField = _mm256_xor_si256(s.inField, _mm256_set1_epi8(-1));
    s.fraction = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kRamp + a.decimals)));
    s.whole = a.whole * both;
    s.notPoint = a.notPoint * both;
    s.point = quint32(quint16(~a.notPoint)) * both;
    s.length = a.length;
    s.decimals = a.decimals;
}

// Two fields of one shape with decimals (from at fa and fb), both of
// quickDecimal()'s text without a sign, read in one pass of 32 bytes: their
// digits as integers into m; false, nothing written, when either is not
// (quickNumber() then reads each).
__attribute__((target("avx2"), always_inline)) inline bool quickDecimalPair(const char* r, int fa, int fb,
                                                                           const PairShape& s, quint64* m)
{
    constexpr quint32 both = 0x00010001u;
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + fa))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + fb)), 1);
    const __m256i value = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    const __m256i isDigit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(value, _mm256_set1_epi8(9)), value), s.inField);
    const quint32 digits = quint32(_mm256_movemask_epi8(isDigit));
    const quint32 blanks = quint32(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), s.beforeField)));
    const quint32 left = (blanks & s.whole) ^ s.whole; // whole lanes after the blanks, per field
    const quint32 points = quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'))));
    // Blanks first, then every lane a digit but the point's, which is a point;
    // a field of blanks alone carries into the other's half, but has no whole lane left.
    if (((blanks & (blanks + both)) | (digits ^ (~blanks & s.notPoint)) | ((points & s.point) ^ s.point)) != 0
        || (left & 0xFFFFu) == 0 || (left >> 16) == 0)
        return false;
    __m256i d = _mm256_and_si256(value, isDigit);
    d = _mm256_or_si256(_mm256_andnot_si256(s.fraction, _mm256_slli_si256(d, 1)), _mm256_and_si256(s.fraction, d));
    const __m256i pairs = _mm256_maddubs_epi16(d, _mm256_set1_epi16(0x010A));
    const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32((1 << 16) | 100));
    const __m256i eights = _mm256_madd_epi16(_mm256_packs_epi32(fours, fours), _mm256_set1_epi32((1 << 16) | 10000));
    // Each 64-bit lane holds the first eight digits' value, then the last eight's.
    const __m256i whole = _mm256_add_epi64(_mm256_mul_epu32(eights, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(eights, 32));
    m[0] = quint64(_mm256_extract_epi64(whole, 0));
    m[1] = quint64(_mm256_extract_epi64(whole, 2));
    return true;
}

__attribute__((target("avx2"))) void numbersInPairs(const DbfTable& t, const DbfTable::QuickNumber* quick, const char* r,
                                                    int record, const int* fields, int count, ExchangeNumber* out)
{
    if (count <= 0)
        return;
    int i = 0;
    PairShape shape;
    setPairShape(quick[fields[0]], shape); // any field's will do: it is checked before use
    // The shape's length and decimals as one word held in a register (compared
    // as the shape's two bytes, it waits on their stores).
    unsigned shapeKey = unsigned(shape.length) | (unsigned(shape.decimals) << 8);
    while (i < count) {
        // A run of pairs of one shape, without a call between them.
        for (; i + 1 < count; i += 2) {
            const DbfTable::QuickNumber& a = quick[fields[i]];
            const DbfTable::QuickNumber& b = quick[fields[i + 1]];
            if (a.length == 0 || a.decimals == 0 || b.length != a.length || b.decimals != a.decimals)
                break;
            const unsigned key = unsigned(a.length) | (unsigned(a.decimals) << 8);
            if (key != shapeKey) {
                setPairShape(a, shape);
                shapeKey = key;
            }
            quint64 m[2];
            if (!quickDecimalPair(r, a.from, b.from, shape, m))
                break;
            if (a.decimals == 2) { // at most 15 digits: exact cents
                out[i] = ExchangeNumber::ofCents(qint64(m[0]));
                out[i + 1] = ExchangeNumber::ofCents(qint64(m[1]));
            } else {
                out[i] = decimalNumber(m[0], a.decimals, false, false);
                out[i + 1] = decimalNumber(m[1], a.decimals, false, false);
            }
        }
        if (i < count) {
            out[i] = quickNumber(t, r, quick[fields[i]], record, fields[i]);
            ++i;
        }
    }
}

// The bytes of ExchangeNumber that numbersInPasses() writes whole.
static_assert(sizeof(ExchangeNumber) == 24 && offsetof(ExchangeNumber, kind) == 0
              && offsetof(ExchangeNumber, cents) == 8 && offsetof(ExchangeNumber, number) == 16
              && std::is_trivially_copyable_v<ExchangeNumber> && sizeof(ExchangeNumber::Kind) == 1);

// Classes of the characters of an amount, for numbersInPasses(): a digit has
// two bits, the second of them shared with the minus sign.
// two bits, the second of them shared with the minus sign; any other
// character is of a class of its own, which no byte of an amount may hold.
enum : unsigned char {
    kDigitClass = 0x03, kMinusClass = 0x12, kBlankClass = 0x04, kPointClass = 0x08, kSignBit = 0x10, kOtherClass = 0x20
};

// GCC 12 takes the undefined register some AVX-512 intrinsics start from for
// an uninitialized variable (its bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// numbers() along its steps: a pass loads the bytes of its (up to four)
// fields in one 64-byte read and checks them all as quickDecimal() checks
// one (blanks, a minus sign or none, whole digits, the point, the decimals),
// one branch for the four; a field that fails the check is read as
// quickNumber() reads it. The digits go 16 to a field in one permutation.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi"))) void
numbersInPasses(const DbfTable& t, const DbfTable::QuickNumber* quick, const DbfTable::NumberStep* step, int steps,
                const char* r, int record, const int* fields, ExchangeNumber* out)
{
    // Each character's class, by its first seven bits (a character of eight
    // is first made 0x7F, which is of none of an amount's).
    constexpr unsigned char O = kOtherClass, D = kDigitClass;
    alignas(64) static constexpr unsigned char classes[128] = {
        O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O,
        kBlankClass, O, O, O, O, O, O, O, O, O, O, O, O, kMinusClass, kPointClass, O,
        D, D, D, D, D, D, D, D, D, D, O, O, O, O, O, O,
        O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O,
        O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O};
    const __m512i classLow = _mm512_load_si512(classes);
    const __m512i classHigh = _mm512_load_si512(classes + 64);
    const __m512i seven = _mm512_set1_epi8(0x7F);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i signBit = _mm512_set1_epi8(char(kSignBit));
    alignas(64) static constexpr unsigned char nextByte[64] = {
        1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
        23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
        45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63};
    const __m512i next = _mm512_load_si512(nextByte);
    // A digit's value from its character; blanks, the sign and the point give 0.
    const __m512i digitOf = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0));
    // ExchangeNumber's three words of each field: its kind (Cents), its cents, 0.0.
    const __m512i kindAndZero = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, ExchangeNumber::Cents);
    const __m512i layoutLow = _mm512_set_epi64(4, 8, 9, 2, 8, 9, 0, 8);
    const __m512i layoutHigh = _mm512_set_epi64(9, 9, 9, 9, 9, 6, 8, 9);
    for (const DbfTable::NumberStep* const end = step + steps; step < end; ++step) {
        const DbfTable::NumberStep& s = *step;
        if (s.count == 0) {
            out[s.out] = quickNumber(t, r, quick[fields[s.out]], record, fields[s.out]);
            continue;
        }
        // The window holds 64 bytes from any field's first (kWindowTail).
        const __m512i v = _mm512_loadu_si512(r + s.base);
        const __m512i cls = _mm512_permutex2var_epi8(classLow, _mm512_min_epu8(v, seven), classHigh);
        // Of each field: each byte of a class it may hold (blanks, signs and
        // digits along the whole part, the point, digits after it and before
        // it), and along the whole part a digit after each digit or sign:
        // blanks first, then at most one sign, then digits. Every class has a
        // bit that the bytes which may not hold it lack.
        const __m512i nextIsDigit = _mm512_slli_epi16(_mm512_permutexvar_epi8(next, cls), 1);
        const __m512i unfollowed = _mm512_ternarylogic_epi32(cls, nextIsDigit, _mm512_load_si512(s.whole), 0x20); // a & ~b & c
        const __m512i wrong = _mm512_ternarylogic_epi32(cls, _mm512_load_si512(s.allowed), unfollowed, 0xBA); // a & ~b | c
        // Each field's digits as 16 (the first of them 0), then their value in
        // the first 64-bit word of the field's 128 bits.
        const __m512i d = _mm512_shuffle_epi8(digitOf, _mm512_permutex2var_epi8(v, _mm512_load_si512(s.order), zero));
        const __m512i pairs = _mm512_maddubs_epi16(d, _mm512_set1_epi16(0x010A));
        const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32((1 << 16) | 100));
        const __m512i eights = _mm512_madd_epi16(_mm512_packs_epi32(fours, fours), _mm512_set1_epi32((1 << 16) | 10000));
        const __m512i whole = _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)),
                                               _mm512_srli_epi64(eights, 32));
        // A field refused, or a sign (in its bytes or those after it): the
        // pass is finished field by field.
        const __mmask64 slow = _mm512_test_epi8_mask(_mm512_or_si512(wrong, _mm512_and_si512(cls, signBit)),
                                                     _mm512_set1_epi8(char(0xFF)));
        if (Q_LIKELY(slow == 0 && s.cents)) {
            const __m512i low = _mm512_permutex2var_epi64(whole, layoutLow, kindAndZero);
            const __m512i high = _mm512_permutex2var_epi64(whole, layoutHigh, kindAndZero);
            char* o = reinterpret_cast<char*>(out + s.out);
            if (s.count == 4) {
                _mm512_storeu_si512(o, low);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm512_castsi512_si256(high));
            } else {
                const unsigned words = 3u * unsigned(s.count);
                _mm512_mask_storeu_epi64(o, __mmask8(words >= 8 ? 0xFFu : (1u << words) - 1), low);
                if (words > 8)
                    _mm512_mask_storeu_epi64(o + 64, __mmask8((1u << (words - 8)) - 1), high);
            }
            continue;
        }
        // A sign, decimals other than two, or a field the check refused.
        const quint64 bad = _mm512_test_epi8_mask(wrong, wrong);
        const quint64 minus = _mm512_test_epi8_mask(cls, signBit) & s.bytes;
        alignas(64) quint64 m[8];
        _mm512_store_si512(m, whole);
        for (int k = 0; k < s.count; ++k) {
            const int i = s.out + k;
            if (bad & s.field[k])
                out[i] = quickNumber(t, r, quick[fields[i]], record, fields[i]);
            else
                out[i] = decimalNumber(m[2 * k], s.decimals[k], (minus & s.field[k]) != 0, false);
        }
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

namespace {
std::atomic<DbfTable::NumberWay> g_numberWay{DbfTable::NumberWay::Widest};
} // namespace

void DbfTable::setNumberWay(NumberWay way)
{
    g_numberWay.store(way, std::memory_order_relaxed);
}

#if defined(PAY_DBF_PAIRS)
void DbfTable::planNumbers(const int* fields, int count) const
{
    m_planFields.assign(fields, fields + count);
    m_plan.clear();
    // A field with decimals and a digit before its point, read in a pass.
    auto inPass = [&](int i) {
        const QuickNumber& q = m_quick.at(fields[i]);
        return q.length > 0 && q.decimals > 0 && q.decimals + 2 <= q.length;
    };
    for (int i = 0; i < count;) {
        NumberStep s;
        s.out = i;
        std::fill(std::begin(s.allowed), std::end(s.allowed), 0xFF);   // bytes of no field: anything
        std::fill(std::begin(s.order), std::end(s.order), 64);          // places of no digit: 0
        if (!inPass(i)) {
            m_plan.push_back(s);
            ++i;
            continue;
        }
        s.base = m_fields.at(fields[i]).offset;
        s.cents = true;
        for (; s.count < 4 && i < count && inPass(i); ++i) {
            const DbfField& f = m_fields.at(fields[i]);
            const int at = f.offset - s.base; // where the field lies in the 64 bytes
            if (at < 0 || at + f.length > 64)
                break;
            const int k = s.count++;
            const int point = f.length - 1 - f.decimals;
            const quint64 mine = (f.length == 64 ? ~quint64(0) : (quint64(1) << f.length) - 1) << at;
            s.field[k] = mine;
            s.bytes |= mine;
            for (int j = 0; j < f.length; ++j) {
                const int b = at + j;
                s.allowed[b] = j == point ? kPointClass : j >= point - 1 ? kDigitClass : kDigitClass | kMinusClass | kBlankClass;
                if (j < point - 1)
                    s.whole[b] = kMinusClass & kDigitClass; // the bit a sign and a digit share
            }
            s.decimals[k] = quint8(f.decimals);
            s.cents = s.cents && f.decimals == 2;
            // The field's last 16 bytes, right-aligned; the whole part one up,
            // over the point.
            const int lane = 15 - f.decimals; // the point's place among the 16
            for (int j = 0; j < 16; ++j) {
                const int from = (j > lane ? j : j - 1) - (16 - f.length);
                if (from >= 0)
                    s.order[16 * k + j] = quint8(at + from);
            }
        }
        m_plan.push_back(s);
    }
}
#endif

void DbfTable::numbers(int record, const int* fields, int count, ExchangeNumber* out) const
{
#if defined(__SSE2__) && defined(__x86_64__)
    const char* r = recordData(record);
#if defined(PAY_DBF_PAIRS)
    // Amounts come in runs: four at a time where the processor can, else two
    // of one shape at a time.
    static const bool passes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi");
    const NumberWay way = g_numberWay.load(std::memory_order_relaxed);
    if (passes && way == NumberWay::Widest) {
        if (Q_UNLIKELY(m_planFields.size() != size_t(std::max(count, 0))
                       || !std::equal(m_planFields.begin(), m_planFields.end(), fields)))
            planNumbers(fields, count);
        return numbersInPasses(*this, m_quick.constData(), m_plan.data(), int(m_plan.size()), r, record, fields, out);
    }
    static const bool pairs = __builtin_cpu_supports("avx2");
    if (pairs && way != NumberWay::OneByOne)
        return numbersInPairs(*this, m_quick.constData(), r, record, fields, count, out);
#endif
    for (int i = 0; i < count; ++i)
        out[i] = quickNumber(*this, r, m_quick.at(fields[i]), record, fields[i]);
#else
    for (int i = 0; i < count; ++i)
        out[i] = number(record, fields[i]);
#endif
}

namespace {

// Bytes below 0x80 as the characters they are, into out; false at the first other byte.
inline bool widenAscii(const char* p, int n, char16_t* out)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(v) != 0)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
#endif
    for (; i < n; ++i) {
        if (quint8(p[i]) >= 0x80)
            return false;
        out[i] = char16_t(p[i]);
    }
    return true;
}

} // namespace

#if defined(__SSE2__) && defined(__x86_64__)
namespace {

// The length of a left-aligned text without its trailing blanks and NULs,
// 16 bytes at a time from the field's end (the bytes before a record's first
// field are the header's, longer than 16).
inline int textLength(const char* p, int length)
{
    for (int end = length; end > 0; end -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 16));
        unsigned pad = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
        if (end < 16)
            pad |= (1u << (16 - end)) - 1; // before the field
        const unsigned text = ~pad & 0xFFFFu;
        if (text != 0)
            return end - 16 + 32 - qCountLeadingZeroBits(quint32(text));
    }
    return 0;
}

// Whether a text of up to 16 bytes is ASCII, in two overlapping halves.
inline bool isShortAscii(const char* p, int n)
{
    if (n >= 8) {
        quint64 x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, p + n - 8, 8);
        return ((x | y) & 0x8080808080808080u) == 0;
    }
    if (n >= 4) {
        quint32 x, y;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + n - 4, 4);
        return ((x | y) & 0x80808080u) == 0;
    }
    for (int i = 0; i < n; ++i)
        if (quint8(p[i]) >= 0x80)
            return false;
    return true;
}

// widenAscii() of a text of up to 16 bytes in two overlapping halves, reading
// and writing nothing outside it.
inline bool widenShortAscii(const char* p, int n, char16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    if (n >= 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8), _mm_unpacklo_epi8(b, zero));
        return true;
    }
    if (n >= 4) {
        quint32 x, y;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + n - 4, 4);
        if (((x | y) & 0x80808080u) != 0)
            return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(x)), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 4), _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(y)), zero));
        return true;
    }
    for (int i = 0; i < n; ++i) {
        if (quint8(p[i]) >= 0x80)
            return false;
        out[i] = char16_t(p[i]);
    }
    return true;
}

} // namespace
#endif

namespace {

// GBK bytes into `out`, decoded aside and then sized once (a GBK text has
// fewer characters than bytes), so that a buffer holding a text of that
// length keeps its size.
Q_NEVER_INLINE void gbkText(const char* p, int n, QString& out)
{
    char16_t decoded[256];
    const int k = n <= 256 ? gbk::decodeInto(p, n, decoded) : -1;
    if (k >= 0) {
        if (out.size() != k || !out.isDetached())
            out.resize(k);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        for (int i = 0; i < k; ++i)
            o[i] = decoded[i];
        return;
    }
    out.resize(n);
    const int m = gbk::decodeInto(p, n, reinterpret_cast<char16_t*>(out.data()));
    if (m >= 0)
        out.truncate(m);
    else
        out = gbk::decode(p, n);
}

} // namespace

Q_ALWAYS_INLINE bool DbfTable::readTextOf(const char* r, int record, int field, QString& out) const
{
    const DbfField& f = m_fields.at(field);
    const char* p = r + f.offset;
    int n = f.length;
    if (f.type == 'C') {
        // The buffer keeps its room, and is not resized for a text of the
        // length it holds.
        const auto sized = [&out](int size) {
            if (out.size() != size || !out.isDetached())
                out.resize(size);
            return reinterpret_cast<char16_t*>(out.data());
        };
#if defined(__SSE2__) && defined(__x86_64__)
        n = textLength(p, n);
        if (n <= 16) {
            if (isShortAscii(p, n)) {
                widenShortAscii(p, n, sized(n));
                return true;
            }
        } else if (widenAscii(p, n, sized(n))) {
            return true;
        }
#else
        trimPadding(p, n, false);
        if (widenAscii(p, n, sized(n)))
            return true;
#endif
        if (!isGbk()) {
            char16_t* o = sized(n);
            for (int i = 0; i < n; ++i)
                o[i] = char16_t(quint8(p[i]));
            return true;
        }
        gbkText(p, n, out);
        return true;
    }
#if defined(__SSE2__) && defined(__x86_64__)
    // A whole number of a field without decimals, as exchangeValueText() prints
    // its qint64: the digits as they stand without their leading zeros (one
    // kept for 0), after the minus sign of any but 0.
    quint64 mantissa;
    bool negative;
    if (f.decimals == 0) {
        const QuickNumber& q = m_quick.at(field);
        if (q.length > 0 && quickDecimal(r, q, mantissa, negative)) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + q.from));
            const unsigned significant = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8('0')))) & ~unsigned(q.outside);
            const int first = significant != 0 ? int(qCountTrailingZeroBits(significant)) : 15;
            negative = negative && significant != 0;
            const int size = 16 - first + (negative ? 1 : 0);
            if (out.size() != size || !out.isDetached())
                out.resize(size);
            char16_t* o = reinterpret_cast<char16_t*>(out.data());
            if (negative)
                *o++ = u'-';
            widenShortAscii(r + q.from + first, 16 - first, o);
            return true;
        }
    }
#endif
    return exchangeValueText(value(record, field), out);
}

bool DbfTable::readText(int record, int field, QString& out) const
{
    return readTextOf(recordData(record), record, field, out);
}

void DbfTable::readTexts(int record, const int* fields, int count, QString* out) const
{
    const char* r = recordData(record);
    for (int i = 0; i < count; ++i)
        readTextOf(r, record, fields[i], out[i]);
}

bool exchangeValueText(const QVariant& v, QString& out)
{
    if (!v.isValid() || v.isNull()) {
        out.resize(0);
        return false;
    }
    out = exchangeValueText(v);
    return true;
}

QString exchangeValueText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::fabs(d) < 9.0e15 && d == std::trunc(d))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::Float:
        return exchangeValueText(QVariant(double(v.toFloat())));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("yyyy-MM-dd"))
                                        : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("T") : QStringLiteral("F");
    default:
        return v.toString();
    }
}

// ---------------------------------------------------------------- writing

namespace {

// "00" "01" ... "99": two digits a step.
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Any field: the digits written from the field's end one pair at a time.
Q_NEVER_INLINE bool formatNumberGeneral(double v, int length, int decimals, char* out)
{
    if (!std::isfinite(v))
        return false;
    // Amounts are nearly always a whole number of the field's units (cents):
    // then the digits are those of that integer, which is what "%.*f" prints,
    // at a fraction of its cost. Anything near a half goes the exact way.
    static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    const double scaled = decimals <= 6 ? v * kPow10[decimals] : 0;
    // The nearest integer, ties to even as nearbyint, without its library call
    // (below 2^52, adding 2^52 leaves no fraction bits).
    const bool small = std::fabs(scaled) < 1e15;
    const double whole = !small ? 0 : scaled >= 0 ? (scaled + 0x1p52) - 0x1p52 : (scaled - 0x1p52) + 0x1p52;
    if (decimals <= 6 && small && std::fabs(whole) < 1e15 && std::fabs(scaled - whole) < 1e-6) {
        unsigned long long u = (unsigned long long)(whole < 0 ? -whole : whole);
        // Written backwards from the field's end over blanks laid first, in
        // words rather than bytes; a number wider than the field fails (the
        // caller refuses the whole record).
        static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        if (length >= 8) {
            for (int at = 0; at + 8 < length; at += 8)
                std::memcpy(out + at, kBlanks, 8);
            std::memcpy(out + length - 8, kBlanks, 8);
        } else {
            std::memset(out, ' ', size_t(length));
        }
        char* p = out + length;
        auto pair = [&](unsigned long long twoDigits) {
            if (p - out < 2)
                return false;
            p -= 2;
            std::memcpy(p, kDigitPairs + 2 * twoDigits, 2);
            return true;
        };
        auto one = [&](char c) {
            if (p == out)
                return false;
            *--p = c;
            return true;
        };
        int fraction = decimals;
        for (; fraction >= 2; fraction -= 2) {
            if (!pair(u % 100))
                return false;
            u /= 100;
        }
        if (fraction == 1) {
            if (!one(char('0' + u % 10)))
                return false;
            u /= 10;
        }
        if (decimals > 0 && !one('.'))
            return false;
        while (u >= 100) {
            if (!pair(u % 100))
                return false;
            u /= 100;
        }
        if (u >= 10 ? !pair(u) : !one(char('0' + u)))
            return false;
        if (whole < 0 && !one('-'))
            return false;
        return true;
    }
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n <= 0 || n > length)
        return false;
    std::memset(out, ' ', size_t(length - n));
    std::memcpy(out + (length - n), buf, size_t(n));
    return true;
}

// Numbers as text: exactly the field's decimals, right-aligned; too wide is an error.
// The digits of u (in units of the last decimal), `decimals` (0 or 2) of them
// after a point, a '-' before them when negative, right-aligned over blanks in a
// field of `length` bytes (at least 8 more than the point and its decimals);
// false when wider. The integer part is below 10^8: its width is known before a
// byte is written, so the digits go over the blanks laid first without a check
// at each step.
inline bool writeFixed(unsigned long long u, bool negative, int length, int decimals, char* out)
{
    const int tail = decimals == 2 ? 3 : 0;
    const unsigned ip = decimals == 2 ? unsigned(u / 100) : unsigned(u);
    const int digits = 1 + (ip >= 10) + (ip >= 100) + (ip >= 1000) + (ip >= 10000) + (ip >= 100000)
        + (ip >= 1000000) + (ip >= 10000000);
    if (digits + tail + int(negative) > length)
        return false; // wider than the field: the caller refuses the record
    static constexpr quint64 kBlankWord = 0x2020202020202020ULL; // eight blanks
    // Two or three words, overlapping (not a loop the compiler makes a call of).
    std::memcpy(out, &kBlankWord, 8);
    if (length > 16)
        std::memcpy(out + 8, &kBlankWord, 8);
    if (length > 24)
        std::memset(out + 16, ' ', size_t(length - 24));
    std::memcpy(out + length - 8, &kBlankWord, 8);
    char* e = out + length;
    if (decimals == 2) {
        std::memcpy(e - 2, kDigitPairs + 2 * unsigned(u % 100), 2);
        e[-3] = '.';
        e -= 3;
    }
    unsigned x = ip;
    while (x >= 100) {
        e -= 2;
        std::memcpy(e, kDigitPairs + 2 * (x % 100), 2);
        x /= 100;
    }
    if (x >= 10) {
        e -= 2;
        std::memcpy(e, kDigitPairs + 2 * x, 2);
    } else {
        *--e = char('0' + x);
    }
    if (negative)
        e[-1] = '-';
    return true;
}

// Numbers as text: exactly the field's decimals, right-aligned; too wide is an error.
inline bool formatNumber(double v, int length, int decimals, char* out)
{
    // The amounts and whole numbers of the exchange tables (N(15,2), N(10,0))
    // the quick way, with the rounding and the refusal of the general way below.
    if ((decimals == 2 || decimals == 0) && length >= (decimals == 2 ? 11 : 8)) {
        const double scaled = decimals == 2 ? v * 100 : v;
        const double limit = decimals == 2 ? 1e10 : 1e8;
        if (scaled > -limit && scaled < limit) { // NaN fails here
            const double whole = scaled >= 0 ? (scaled + 0x1p52) - 0x1p52 : (scaled - 0x1p52) + 0x1p52;
            const double off = scaled - whole;
            const unsigned long long u = (unsigned long long)(whole < 0 ? -whole : whole);
            if (off < 1e-6 && off > -1e-6 && u < (unsigned long long)limit)
                return writeFixed(u, whole < 0, length, decimals, out);
        }
    }
    return formatNumberGeneral(v, length, decimals, out);
}

// cents / 100.0 into an N(length, 2) field as formatNumber writes it, without the
// double; false (nothing written) where formatNumber has to decide, or refuses.
inline bool formatCents(qint64 cents, int length, char* out)
{
    if (length < 11 || cents <= -10000000000LL || cents >= 10000000000LL)
        return false;
    return writeFixed((unsigned long long)(cents < 0 ? -cents : cents), cents < 0, length, 2, out);
}

double toNumber(const DbfField& f, const QVariant& v)
{
    bool ok = false;
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Double:
        return *static_cast<const double*>(v.constData());
    case QMetaType::LongLong: // as QVariant::toDouble converts it
        return double(*static_cast<const qlonglong*>(v.constData()));
    case QMetaType::Int:
        return *static_cast<const int*>(v.constData());
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        d = s.toDouble(&ok);
        break;
    }
    default:
        d = v.toDouble(&ok);
    }
    if (!ok)
        throw EDatabaseError(QStringLiteral("字段 %1 不能接受值 \"%2\"").arg(f.name, v.toString()));
    return d;
}

QDateTime toDateTime(const DbfField& f, const QVariant& v)
{
    QDateTime dt;
    switch (v.typeId()) {
    case QMetaType::QDate:
        dt = QDateTime(v.toDate(), QTime(0, 0));
        break;
    case QMetaType::QDateTime:
        dt = v.toDateTime();
        break;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        dt = QDateTime::fromString(s, Qt::ISODate);
        if (!dt.isValid())
            dt = QDateTime(QDate::fromString(s, Qt::ISODate), QTime(0, 0));
        break;
    }
    default:
        break;
    }
    if (!dt.isValid())
        throw EDatabaseError(QStringLiteral("字段 %1 不能接受值 \"%2\"").arg(f.name, v.toString()));
    return dt;
}

} // namespace

void encodeDbfText(const DbfField& f, const QString& s, char* out)
{
    const int len = f.length;
    if (f.type != 'C')
        return encodeDbfValue(f, QVariant(s), out);
    std::memset(out, ' ', size_t(len));
    // ASCII is its own GBK, one byte a character, so any cut is on a boundary.
    const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype take = std::min<qsizetype>(s.size(), len);
    qsizetype i = 0;
    while (i < take && u[i] < 0x80) {
        out[i] = char(u[i]);
        ++i;
    }
    if (i == s.size() || i == len)
        return;
    // Straight into the field; the blanks after the text stay.
    if (gbk::encodeCutInto(s, out, len) >= 0)
        return;
    std::memset(out, ' ', size_t(len));
    const QByteArray b = gbk::encodeCut(s, len);
    std::memcpy(out, b.constData(), size_t(b.size()));
}

void encodeDbfValue(const DbfField& f, const QVariant& v, char* out)
{
    const bool null = !v.isValid() || v.isNull();
    const int len = f.length;
    switch (f.type) {
    case 'C': {
        if (null) {
            std::memset(out, ' ', size_t(len));
            return;
        }
        // A text is read in place, other values as the exchange layer shows them.
        if (v.typeId() == QMetaType::QString)
            return encodeDbfText(f, *static_cast<const QString*>(v.constData()), out);
        return encodeDbfText(f, exchangeValueText(v), out);
    }
    case 'N':
    case 'F':
        if (null) {
            std::memset(out, ' ', size_t(len));
            return;
        }
        if (!formatNumber(v.typeId() == QMetaType::Double ? *static_cast<const double*>(v.constData()) : toNumber(f, v),
                          len, f.decimals, out))
            throw EDatabaseError(QStringLiteral("数值 %1 超出字段 %2 的宽度 N(%3,%4)")
                                     .arg(v.toString(), f.name).arg(len).arg(f.decimals));
        return;
    case 'D': {
        if (null) {
            std::memset(out, ' ', 8);
            return;
        }
        // A date needs no time of day, nor the time zone a QDateTime would consult.
        const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : toDateTime(f, v).date();
        int year = 0, month = 0, day = 0;
        d.getDate(&year, &month, &day); // one calendar conversion for the three
        if (year < 1 || year > 9999)
            throw EDatabaseError(QStringLiteral("字段 %1 不能接受日期 %2").arg(f.name, v.toString()));
        const int parts[] = {year / 100, year % 100, month, day};
        for (int k = 0; k < 4; ++k) {
            out[2 * k] = char('0' + parts[k] / 10);
            out[2 * k + 1] = char('0' + parts[k] % 10);
        }
        return;
    }
    case 'L':
        *out = null ? '?' : (toNumber(f, v) != 0 ? 'T' : 'F');
        return;
    case 'I': {
        const double d = null ? 0 : toNumber(f, v);
        if (d < -2147483648.0 || d > 2147483647.0)
            throw EDatabaseError(QStringLiteral("数值 %1 超出整数字段 %2 的范围").arg(v.toString(), f.name));
        put32(out, quint32(qint32(std::llround(d))));
        return;
    }
    case 'B': {
        const double d = null ? 0 : toNumber(f, v);
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        put32(out, quint32(bits));
        put32(out + 4, quint32(bits >> 32));
        return;
    }
    case 'Y': {
        const double d = null ? 0 : toNumber(f, v);
        if (std::fabs(d) > 9.2e14)
            throw EDatabaseError(QStringLiteral("数值 %1 超出货币字段 %2 的范围").arg(v.toString(), f.name));
        const quint64 raw = quint64(std::llround(d * 10000.0));
        put32(out, quint32(raw));
        put32(out + 4, quint32(raw >> 32));
        return;
    }
    case 'T': {
        if (null) {
            std::memset(out, 0, 8);
            return;
        }
        const QDateTime dt = toDateTime(f, v);
        put32(out, quint32(qint32(dt.date().toJulianDay())));
        put32(out + 4, quint32(dt.time().msecsSinceStartOfDay()));
        return;
    }
    default:
        if (!null)
            throw EDatabaseError(QStringLiteral("字段 %1 (%2) 不能写入").arg(f.name, typeName(f.type)));
        std::memset(out, (f.type == 'M' || f.type == 'G') && len == 10 ? ' ' : '\0', size_t(len));
        return;
    }
}

namespace {

// A number as encodeDbfValue writes the variant of it: numeric fields straight
// from the double, any other type through the variant.
[[noreturn]] Q_DECL_COLD_FUNCTION Q_NEVER_INLINE void numberTooWide(const DbfField& f, double v)
{
    throw EDatabaseError(QStringLiteral("数值 %1 超出字段 %2 的宽度 N(%3,%4)")
                             .arg(QVariant(v).toString(), f.name).arg(f.length).arg(f.decimals));
}

void encodeDbfNumber(const DbfField& f, double v, char* out)
{
    if (f.type != 'N' && f.type != 'F')
        return encodeDbfValue(f, QVariant(v), out);
    if (!formatNumber(v, f.length, f.decimals, out))
        numberTooWide(f, v);
}

} // namespace

QByteArray dbfHeaderBytes(const QVector<DbfFieldSpec>& specs)
{
    if (specs.isEmpty() || specs.size() > 255)
        throw EDatabaseError(QStringLiteral("DBF 表的字段数 %1 无效").arg(specs.size()));
    bool fox = false;
    for (const DbfFieldSpec& s : specs)
        if (std::strchr("IBTY", s.type))
            fox = true;
    const int headerLength = 32 + 32 * int(specs.size()) + 1 + (fox ? kFoxBacklink : 0);
    QByteArray h(headerLength, '\0');
    char* b = h.data();
    b[0] = char(fox ? 0x30 : 0x03);
    const QDate today = QDate::currentDate();
    b[1] = char(today.year() % 100);
    b[2] = char(today.month());
    b[3] = char(today.day());
    put16(b + 8, quint32(headerLength));
    b[29] = char(kGbkPage);
    int offset = 1;
    for (int i = 0; i < specs.size(); ++i) {
        DbfFieldSpec s = specs[i];
        const TypeRule* rule = ruleOf(s.type);
        if (rule == nullptr || s.type == 'M' || s.type == 'G' || s.type == '0')
            throw EDatabaseError(QStringLiteral("字段 %1 的类型 %2 不能创建").arg(s.name, typeName(s.type)));
        if (rule->fixed)
            s.length = rule->fixed, s.decimals = 0;
        const QByteArray name = s.name.toLatin1().toUpper();
        if (name.isEmpty() || name.size() > 10 || s.length < rule->minLen || s.length > rule->maxLen
            || (s.decimals > 0 && s.decimals >= s.length))
            throw EDatabaseError(QStringLiteral("字段 %1 的定义无效").arg(s.name));
        char* d = b + 32 + 32 * i;
        std::memcpy(d, name.constData(), size_t(name.size()));
        d[11] = s.type;
        if (fox)
            put32(d + 12, quint32(offset));
        d[16] = char(s.length);
        d[17] = char(s.decimals);
        offset += s.length;
    }
    if (offset > 65535)
        throw EDatabaseError(QStringLiteral("记录长度 %1 过大").arg(offset));
    put16(b + 10, quint32(offset));
    b[32 + 32 * specs.size()] = 0x0D;
    return h;
}

void createDbf(const QString& path, const QVector<DbfFieldSpec>& fields)
{
    QByteArray bytes = dbfHeaderBytes(fields);
    bytes.append(char(0x1A));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw EDatabaseError(QStringLiteral("不能写入 DBF 表 %1: %2").arg(path, f.errorString()));
}

DbfAppender::DbfAppender(const QString& path) : m_path(path)
{
    m_file = std::fopen(QFile::encodeName(path).constData(), "r+b");
    if (m_file == nullptr)
        throw EDatabaseError(QStringLiteral("不能打开 DBF 表 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    try {
        QByteArray head(65536 + 32, '\0');
        const size_t got = std::fread(head.data(), 1, size_t(head.size()), m_file);
        head.resize(qsizetype(got));
        std::fseek(m_file, 0, SEEK_END);
        const long fileSize = std::ftell(m_file);
        // Validate the header as the reader does, against the header bytes alone.
        QByteArray probe = head;
        if (probe.size() >= 12)
            std::memset(probe.data() + 4, 0, 4);
        m_table = DbfTable::parse(probe, path);
        m_count = int(le32(head.constData() + 4));
        const qint64 end = qint64(m_table.headerLength()) + qint64(m_count) * m_table.recordLength();
        if (end > fileSize)
            throw EDatabaseError(QStringLiteral("DBF 表 %1 无效: 文件被截断").arg(path));
    } catch (...) {
        std::fclose(m_file);
        m_file = nullptr;
        throw;
    }
    int covered = 1;
    for (const DbfField& f : m_table.fields())
        covered = f.offset == covered ? covered + f.length : -1;
    m_recordCovered = covered == m_table.recordLength();
    m_nullRecord = QByteArray(m_table.recordLength(), ' ');
    for (const DbfField& f : m_table.fields())
        encodeDbfValue(f, QVariant(), m_nullRecord.data() + f.offset);
    // Records gather in a buffer of about a megabyte, kept for the appender's life.
    const qsizetype perBuffer = std::max<qsizetype>(1, (1 << 20) / m_nullRecord.size());
    m_pending = QByteArray(perBuffer * m_nullRecord.size() + 1, Qt::Uninitialized);
}

DbfAppender::~DbfAppender()
{
    try {
        close();
    } catch (...) {
    }
}

char* DbfAppender::newRecord(bool everyField)
{
    if (m_file == nullptr)
        throw EDatabaseError(QStringLiteral("DBF 表 %1 已关闭").arg(m_path));
    char* r = m_pending.data() + m_used;
    if (everyField)
        *r = ' '; // the values fill every other byte
    else
        std::memcpy(r, m_nullRecord.constData(), size_t(m_nullRecord.size()));
    return r;
}

void DbfAppender::recordDone()
{
    m_used += m_nullRecord.size();
    ++m_pendingCount;
    if (m_used + m_nullRecord.size() >= m_pending.size())
        flush();
}

void DbfAppender::append(const QVector<QVariant>& values)
{
    const QVector<DbfField>& fs = m_table.fields();
    char* r = newRecord(false);
    for (int i = 0; i < fs.size() && i < values.size(); ++i)
        encodeDbfValue(fs[i], values[i], r + fs[i].offset);
    recordDone();
}

void DbfAppender::append(const QVariant* values, const int* fieldOf, int count)
{
    append(values, nullptr, nullptr, fieldOf, count);
}

void DbfAppender::append(const QVariant* values, const double* numbers, const char* isNumber, const int* fieldOf,
                         int count)
{
    const QVector<DbfField>& fs = m_table.fields();
    // Fields cover the record after the flag without gaps (the reader checks
    // offsets in order), so the fields named in order 0..n-1 write all of it.
    bool everyField = count == fs.size() && m_recordCovered;
    for (int i = 0; everyField && i < count; ++i)
        everyField = fieldOf[i] == i;
    char* r = newRecord(everyField);
    for (int i = 0; i < count; ++i) {
        const DbfField& f = fs.at(fieldOf[i]);
        if (isNumber != nullptr && isNumber[i])
            encodeDbfNumber(f, numbers[i], r + f.offset);
        else
            encodeDbfValue(f, values[i], r + f.offset);
    }
    recordDone();
}

void DbfAppender::setColumns(const int* fieldOf, int count)
{
    const QVector<DbfField>& fs = m_table.fields();
    QVector<Column> columns;
    columns.reserve(count);
    bool cover = count == fs.size() && m_recordCovered;
    for (int i = 0; i < count; ++i) {
        const DbfField& f = fs.at(fieldOf[i]);
        columns.push_back({&f, f.offset, f.length, f.decimals, f.type == 'N' || f.type == 'F'});
        cover = cover && fieldOf[i] == i;
    }
    m_columns = std::move(columns);
    m_columnsCover = cover;
}

void DbfAppender::appendRow(const QVariant* values, const double* numbers, const QString* texts, const qint64* cents,
                            const char* kind)
{
    char* r = newRecord(m_columnsCover);
    const Column* c = m_columns.constData();
    const int n = int(m_columns.size());
    for (int i = 0; i < n; ++i) {
        char* out = r + c[i].offset;
        if (kind[i] == 0) {
            encodeDbfValue(*c[i].field, values[i], out);
        } else if (kind[i] == 1) {
            if (!c[i].numeric)
                encodeDbfNumber(*c[i].field, numbers[i], out);
            else if (!formatNumber(numbers[i], c[i].length, c[i].decimals, out))
                numberTooWide(*c[i].field, numbers[i]);
        } else if (kind[i] == 2) {
            encodeDbfText(*c[i].field, texts[i], out);
        } else if (!c[i].numeric || c[i].decimals != 2 || !formatCents(cents[i], c[i].length, out)) {
            // Any other field, a refusal, or an amount the quick way leaves: as the double.
            const double v = cents[i] == 0 ? 0.0 : double(cents[i]) / 100;
            if (!c[i].numeric)
                encodeDbfNumber(*c[i].field, v, out);
            else if (!formatNumber(v, c[i].length, c[i].decimals, out))
                numberTooWide(*c[i].field, v);
        }
    }
    recordDone();
}

void DbfAppender::flush()
{
    if (m_file == nullptr)
        return;
    if (m_pendingCount == 0)
        return;
    const int added = m_pendingCount;
    const qint64 at = qint64(m_table.headerLength()) + qint64(m_count) * m_table.recordLength();
    m_pending[m_used] = char(0x1A);
    const size_t bytes = size_t(m_used + 1);
    auto ioFail = [&] {
        throw EDatabaseError(QStringLiteral("不能写入 DBF 表 %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    };
    if (std::fseek(m_file, long(at), SEEK_SET) != 0 || std::fwrite(m_pending.constData(), 1, bytes, m_file) != bytes)
        ioFail();
    m_used = 0;
    m_pendingCount = 0;
    m_count += added;
    // The count goes in after the records, so a reader never sees records that are not there.
    char head[8];
    const QDate today = QDate::currentDate();
    head[0] = char(today.year() % 100);
    head[1] = char(today.month());
    head[2] = char(today.day());
    put32(head + 3, quint32(m_count));
    if (std::fseek(m_file, 1, SEEK_SET) != 0 || std::fwrite(head, 1, 7, m_file) != 7 || std::fflush(m_file) != 0)
        ioFail();
}

void DbfAppender::close()
{
    if (m_file == nullptr)
        return;
    std::FILE* f = m_file;
    try {
        flush();
    } catch (...) {
        std::fclose(f);
        m_file = nullptr;
        throw;
    }
    m_file = nullptr;
    if (std::fclose(f) != 0)
        throw EDatabaseError(QStringLiteral("不能写入 DBF 表 %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace pay
