// BIFF8 records of a workbook: the globals (fonts, formats, styles, sheets,
// the defined names, the shared string table) followed by one substream per
// sheet with its cells. Record layouts follow the published Excel 97-2003
// binary format.
#include "Xls.h"

#include "Errors.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// The shared string table with its CONTINUE records and the EXTSST index.
class SstWriter {
public:
    SstWriter(Biff& b, const QVector<QString>& strings, quint32 total) : m_b(b)
    {
        m_bucket = std::max<int>(8, int(strings.size() / 128) + 1);
        m_start = b.begin(rSST);
        b.u32(total);
        b.u32(quint32(strings.size()));
        for (int i = 0; i < strings.size(); ++i)
            add(i, strings[i]);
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
    void add(int i, const QString& s)
    {
        const bool wide = !Biff::latin1(s);
        const int cw = wide ? 2 : 1;
        if (room() < 3 + cw) // the header and one character stay together
            cont();
        if (i % m_bucket == 0)
            m_index.push_back({m_b.pos(), m_b.pos() - m_start + 4});
        m_b.u16(quint16(s.size()));
        m_b.u8(wide ? 1 : 0);
        int at = 0;
        while (at < s.size()) {
            int n = std::min<int>(int(s.size()) - at, room() / cw);
            if (n == 0) {
                cont();
                m_b.u8(wide ? 1 : 0);
                continue;
            }
            uchar* p = m_b.grow(qsizetype(n) * cw);
            const QChar* c = s.constData() + at;
            if (wide)
                for (int k = 0; k < n; ++k, p += 2)
                    Biff::put16(p, c[k].unicode());
            else
                for (int k = 0; k < n; ++k)
                    p[k] = uchar(c[k].unicode());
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

QByteArray xlsWorkbookStream(const XlsWorkbook& book)
{
    if (book.sheets.isEmpty())
        throw EDatabaseError(QStringLiteral("工作簿没有工作表"));
    // Strings first, so the SST can go into the globals.
    QHash<QString, quint32> sstIndex;
    QVector<QString> strings;
    QVector<quint32> sstOfCell; // the string of each text cell, in the order they are written
    quint32 total = 0;
    qsizetype room = 1 << 16;   // what the stream will take, near enough to allocate it once

    for (const XlsSheet& sh : book.sheets) {
        checkName(QStringLiteral("名"), sh.name, 31);
        if (sh.rows.size() > kMaxRows)
            throw EDatabaseError(QStringLiteral("工作表 %1 超过 %2 行").arg(sh.name).arg(kMaxRows));
        for (const auto& row : sh.rows) {
            if (row.size() > kMaxCols)
                throw EDatabaseError(QStringLiteral("工作表 %1 超过 %2 列").arg(sh.name).arg(kMaxCols));
            room += 18 * row.size();
            for (const QVariant& v : row)
                if (v.typeId() == QMetaType::QString) {
                    const QString& s = *static_cast<const QString*>(v.constData());
                    if (s.isEmpty())
                        continue;
                    if (s.size() > 32767)
                        throw EDatabaseError(QStringLiteral("单元格文字超过 32767 个字符"));
                    ++total;
                    auto it = sstIndex.constFind(s);
                    if (it == sstIndex.constEnd()) {
                        it = sstIndex.insert(s, quint32(strings.size()));
                        strings.push_back(s);
                        room += 3 + 2 * s.size() + 8;
                    }
                    sstOfCell.push_back(*it);
                }
        }
    }

    Biff b;
    b.reserve(room + room / 1024);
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
    qsizetype nextString = 0;
    SstWriter sst(b, strings, total);
    sst.writeExtSst();
    record(b, rEOF, {});

    for (int si = 0; si < book.sheets.size(); ++si) {
        const XlsSheet& sh = book.sheets[si];
        const quint32 at = quint32(b.pos());
        Biff::put32(b.at(sheetOffsetAt[si]), at);
        writeBof(b, 0x0010);
        {
            const int s = b.begin(rDIMENSIONS);
            b.u32(0);
            b.u32(quint32(sh.rows.size()));
            b.u16(0);
            b.u16(quint16(sh.columnCount()));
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
        // A cell record: type, length, row, column, XF, then its value.
        auto cellRecord = [&b](quint16 type, quint16 len, int r, int c, quint16 xf) {
            uchar* p = b.grow(4 + len);
            Biff::put16(p, type);
            Biff::put16(p + 2, len);
            Biff::put16(p + 4, quint16(r));
            Biff::put16(p + 6, quint16(c));
            Biff::put16(p + 8, xf);
            return p + 10;
        };
        for (int r = 0; r < sh.rows.size(); ++r) {
            const auto& row = sh.rows[r];
            for (int c = 0; c < row.size(); ++c) {
                const QVariant& v = row[c];
                const int type = v.typeId();
                if (type == QMetaType::UnknownType)
                    continue;
                switch (type) {
                case QMetaType::Double: {
                    const double d = *static_cast<const double*>(v.constData());
                    if (!std::isfinite(d))
                        throw EDatabaseError(QStringLiteral("值 %1 不能写入工作簿").arg(v.toString()));
                    std::memcpy(cellRecord(rNUMBER, 14, r, c, kXfDefault), &d, 8);
                    break;
                }
                case QMetaType::QString:
                    // Empty text is an empty cell (freexl refuses a zero-length shared string).
                    if (static_cast<const QString*>(v.constData())->isEmpty())
                        break;
                    Biff::put32(cellRecord(rLABELSST, 10, r, c, kXfDefault), sstOfCell[nextString++]);
                    break;
                case QMetaType::Bool: {
                    uchar* p = cellRecord(rBOOLERR, 8, r, c, kXfDefault);
                    p[0] = v.toBool() ? 1 : 0;
                    p[1] = 0;
                    break;
                }
                case QMetaType::QDate: {
                    const QDate d = v.toDate();
                    if (!d.isValid() || d.year() < 1900 || d.year() > 9999)
                        throw EDatabaseError(QStringLiteral("日期 %1 不能写入工作簿").arg(v.toString()));
                    const double serial = xlsSerialOfDay(d);
                    std::memcpy(cellRecord(rNUMBER, 14, r, c, kXfDate), &serial, 8);
                    break;
                }
                case QMetaType::QDateTime: {
                    const QDateTime dt = v.toDateTime();
                    const QDate d = dt.date();
                    if (!dt.isValid() || d.year() < 1900 || d.year() > 9999)
                        throw EDatabaseError(QStringLiteral("日期 %1 不能写入工作簿").arg(v.toString()));
                    const QTime t = dt.time();
                    const double serial = xlsSerialOfDay(d) + t.msecsSinceStartOfDay() / 86400000.0;
                    std::memcpy(cellRecord(rNUMBER, 14, r, c, t == QTime(0, 0) ? kXfDate : kXfDateTime), &serial, 8);
                    break;
                }
                default: {
                    if (v.isNull()) // a null pointer
                        break;
                    bool ok = false;
                    const double d = v.toDouble(&ok);
                    if (!ok || !std::isfinite(d))
                        throw EDatabaseError(QStringLiteral("值 %1 不能写入工作簿").arg(v.toString()));
                    std::memcpy(cellRecord(rNUMBER, 14, r, c, kXfDefault), &d, 8);
                }
                }
            }
        }
        record(b, rEOF, {});
    }
    // Streams under 4096 bytes would go to the OLE2 mini stream; some readers dislike that.
    if (b.pos() < 4096)
        std::memset(b.grow(4096 - b.pos()), 0, size_t(4096 - b.pos()));
    return b.take();
}

void writeOle2Workbook(const QString& path, const QByteArray& stream)
{
    static std::once_flag once;
    std::call_once(once, initGsf);
    GError* err = nullptr;
    auto fail = [&](const char* what) {
        const QString msg = err ? QString::fromUtf8(err->message) : QString::fromUtf8(what);
        if (err)
            g_error_free(err);
        throw EDatabaseError(QStringLiteral("不能写入工作簿 %1: %2").arg(path, msg));
    };
    GsfOutput* file = gsf_output_stdio_new(QFile::encodeName(path).constData(), &err);
    if (file == nullptr)
        fail("open");
    GsfOutfile* ole = gsf_outfile_msole_new(file);
    g_object_unref(file); // the container holds it now
    if (ole == nullptr)
        fail("container");
    GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool ok = child != nullptr
        && gsf_output_write(child, size_t(stream.size()), reinterpret_cast<const guint8*>(stream.constData()));
    if (child != nullptr) {
        ok = gsf_output_close(child) && ok;
        g_object_unref(child);
    }
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    if (!ok)
        fail("write");
}

void XlsWorkbook::write(const QString& path) const
{
    const QByteArray stream = xlsWorkbookStream(*this);
    const QFileInfo info(path);
    const QString temp = info.absolutePath() + QStringLiteral("/~xls")
        + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".tmp");
    try {
        writeOle2Workbook(temp, stream);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString msg = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        throw EDatabaseError(QStringLiteral("不能写入工作簿 %1: %2").arg(path, msg));
    }
}

int XlsSheet::columnCount() const
{
    int n = 0;
    for (const auto& r : rows)
        n = std::max<int>(n, int(r.size()));
    return n;
}

} // namespace pay
