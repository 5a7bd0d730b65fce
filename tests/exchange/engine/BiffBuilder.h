#pragma once
// A BIFF8 stream put together record by record, for workbooks our writer never
// makes: formulas with their cached results, booleans and errors, RK and MULRK
// numbers, LABEL texts, shared strings cut across CONTINUE records, and damaged
// records. Wrap the stream with pay::writeOle2Workbook to get a file.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstring>

namespace enginetest {

class Biff {
public:
    Biff& u8(quint8 v)
    {
        m_out.append(char(v));
        return *this;
    }
    Biff& u16(quint16 v) { return u8(quint8(v)).u8(quint8(v >> 8)); }
    Biff& u32(quint32 v) { return u16(quint16(v)).u16(quint16(v >> 16)); }
    Biff& f64(double d)
    {
        quint64 x;
        std::memcpy(&x, &d, 8);
        return u32(quint32(x)).u32(quint32(x >> 32));
    }
    Biff& bytes(const QByteArray& b)
    {
        m_out.append(b);
        return *this;
    }
    // Characters as BIFF8 stores them: compressed (one byte) when every one fits.
    Biff& chars(const QString& s, bool wide)
    {
        for (QChar c : s) {
            if (wide)
                u16(c.unicode());
            else
                u8(quint8(c.unicode()));
        }
        return *this;
    }
    static bool fitsByte(const QString& s)
    {
        for (QChar c : s)
            if (c.unicode() > 0xFF)
                return false;
        return true;
    }
    // An XLUnicodeString: 16-bit length, option byte, characters.
    Biff& string16(const QString& s)
    {
        const bool wide = !fitsByte(s);
        return u16(quint16(s.size())).u8(wide ? 1 : 0).chars(s, wide);
    }
    Biff& string8(const QString& s)
    {
        const bool wide = !fitsByte(s);
        return u8(quint8(s.size())).u8(wide ? 1 : 0).chars(s, wide);
    }

    // Records: the body is built by `f` on the Biff given to it.
    template <class F>
    Biff& record(quint16 type, F f)
    {
        Biff body;
        f(body);
        return raw(type, body.m_out);
    }
    Biff& raw(quint16 type, const QByteArray& body, int statedLength = -1)
    {
        u16(type).u16(quint16(statedLength >= 0 ? statedLength : body.size()));
        return bytes(body);
    }
    int pos() const { return int(m_out.size()); }
    void patch32(int at, quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            m_out[at + i] = char(v >> (8 * i));
    }
    const QByteArray& data() const { return m_out; }

    // Common records.
    Biff& bof(quint16 kind, quint16 version = 0x0600)
    {
        return record(0x0809, [&](Biff& b) { b.u16(version).u16(kind).u16(0).u16(0).u32(0).u32(0); });
    }
    Biff& eof() { return raw(0x000A, {}); }
    Biff& xf(quint16 format)
    {
        return record(0x00E0, [&](Biff& b) {
            b.u16(0).u16(format).u16(0).u8(0x20).u8(0).u8(0).u8(0).u16(0).u16(0).u32(0).u16(0);
        });
    }
    Biff& format(quint16 index, const QString& code)
    {
        return record(0x041E, [&](Biff& b) { b.u16(index).string16(code); });
    }
    // BOUNDSHEET with its offset left to patch; returns where the offset is.
    int boundSheet(const QString& name, quint8 kind = 0)
    {
        const int at = pos() + 4;
        record(0x0085, [&](Biff& b) { b.u32(0).u8(0).u8(kind).string8(name); });
        return at;
    }
    Biff& dimensions(quint32 rows, quint16 cols)
    {
        return record(0x0200, [&](Biff& b) { b.u32(0).u32(rows).u16(0).u16(cols).u16(0); });
    }
    Biff& number(quint16 row, quint16 col, quint16 xf, double v)
    {
        return record(0x0203, [&](Biff& b) { b.u16(row).u16(col).u16(xf).f64(v); });
    }
    Biff& rk(quint16 row, quint16 col, quint16 xf, quint32 rk)
    {
        return record(0x027E, [&](Biff& b) { b.u16(row).u16(col).u16(xf).u32(rk); });
    }
    Biff& labelSst(quint16 row, quint16 col, quint16 xf, quint32 index)
    {
        return record(0x00FD, [&](Biff& b) { b.u16(row).u16(col).u16(xf).u32(index); });
    }
    Biff& label(quint16 row, quint16 col, quint16 xf, const QString& s)
    {
        return record(0x0204, [&](Biff& b) { b.u16(row).u16(col).u16(xf).string16(s); });
    }
    Biff& boolErr(quint16 row, quint16 col, quint16 xf, quint8 value, bool error)
    {
        return record(0x0205, [&](Biff& b) { b.u16(row).u16(col).u16(xf).u8(value).u8(error ? 1 : 0); });
    }
    Biff& blank(quint16 row, quint16 col, quint16 xf)
    {
        return record(0x0201, [&](Biff& b) { b.u16(row).u16(col).u16(xf); });
    }
    // FORMULA with a cached result of 8 bytes (a number, or 0xFFFF in the top
    // two bytes for a text, boolean, error or empty text); the formula is "=1".
    Biff& formula(quint16 row, quint16 col, quint16 xf, const QByteArray& result)
    {
        return record(0x0006, [&](Biff& b) {
            b.u16(row).u16(col).u16(xf).bytes(result).u16(0).u32(0).u16(2).u8(0x1E).u16(1);
        });
    }
    static QByteArray numberResult(double v)
    {
        Biff b;
        b.f64(v);
        return b.data();
    }
    static QByteArray specialResult(quint8 kind, quint8 value = 0)
    {
        Biff b;
        b.u8(kind).u8(0).u8(value).u8(0).u8(0).u8(0).u16(0xFFFF);
        return b.data();
    }
    Biff& stringResult(const QString& s)
    {
        return record(0x0207, [&](Biff& b) { b.string16(s); });
    }

private:
    QByteArray m_out;
};

// A workbook of one worksheet: the globals (15 style XFs and one cell XF of
// the given format for each entry of `cellFormats`, starting at XF 15; the
// custom formats; an SST of `sst` cut after `sstCut` bytes of strings into a
// CONTINUE when positive), then the sheet's records made by `cells`.
template <class F>
QByteArray oneSheetStream(const QString& sheet, const QVector<quint16>& cellFormats,
                          const QVector<std::pair<quint16, QString>>& formats, const QStringList& sst, F cells,
                          const QString& name = QString())
{
    Biff b;
    b.bof(0x0005);
    for (const auto& f : formats)
        b.format(f.first, f.second);
    for (int i = 0; i < 15; ++i)
        b.xf(0);
    for (quint16 f : cellFormats)
        b.xf(f);
    const int at = b.boundSheet(sheet);
    if (!name.isEmpty()) {
        b.record(0x0017, [](Biff& r) { r.u16(1).u16(0).u16(0).u16(0); }); // EXTERNSHEET
        b.record(0x0018, [&](Biff& r) { // NAME =sheet!A1:B3 as tArea3d
            r.u16(0).u8(0).u8(quint8(name.size())).u16(11).u16(0).u16(0).u8(0).u8(0).u8(0).u8(0);
            r.u8(Biff::fitsByte(name) ? 0 : 1).chars(name, !Biff::fitsByte(name));
            r.u8(0x3B).u16(0).u16(0).u16(2).u16(0).u16(1);
        });
    }
    if (!sst.isEmpty())
        b.record(0x00FC, [&](Biff& r) {
            r.u32(quint32(sst.size())).u32(quint32(sst.size()));
            for (const QString& s : sst)
                r.string16(s);
        });
    b.eof();
    b.patch32(at, quint32(b.pos()));
    b.bof(0x0010);
    cells(b);
    b.eof();
    return b.data();
}

} // namespace enginetest
