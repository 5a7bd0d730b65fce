// GBK decoding and encoding of ShortStrings.
#include "Gbk.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pay::gbk;

TEST(Gbk, RoundTripsChineseAndAscii)
{
    const char* cases[] = {"", "abc", "财务科", "0102_财务科", "张三 李四", "￥1,234.50", "部门列表"};
    for (const char* c : cases) {
        const QString s = QString::fromUtf8(c);
        EXPECT_EQ(decode(encode(s)), s) << c;
    }
    EXPECT_EQ(encode(QString::fromUtf8("财务")).toHex(), QByteArray("b2c6cef1"));
}

TEST(Gbk, BadBytesAndCutCharacters)
{
    // A lead byte cut off at the end is dropped; an invalid pair becomes U+FFFD.
    EXPECT_EQ(decode(QByteArray("\xb2\xc6\xce", 3)), QString::fromUtf8("财"));
    EXPECT_EQ(decode(QByteArray("a\xff" "b", 3)), QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b"));
    // Characters without a GBK form become "?".
    EXPECT_EQ(encode(QString::fromUtf8("a😀b")), QByteArray("a?b"));
}

TEST(Gbk, CutKeepsCharacterBoundaries)
{
    const QByteArray b = encode(QString::fromUtf8("a财务科")); // 1 + 6 bytes
    struct Row { int max; const char* expect; } rows[] = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "a财"}, {4, "a财"}, {7, "a财务科"}, {50, "a财务科"}};
    for (const Row& r : rows)
        EXPECT_EQ(decode(cut(b, r.max)), QString::fromUtf8(r.expect)) << r.max;
}

TEST(Gbk, CutIntoABufferGivesTheBytesOfCut)
{
    // Every width of texts mixing ASCII, double-byte characters and characters
    // GBK lacks before and after the cut: the same bytes as encodeCut, or -1 when
    // a character the tables lack comes before the cut.
    const char* texts[] = {"", "abc", "财务科", "a财务科b", "0102_财务科", "张三 李四", "￥1,234.50",
                           "a😀b", "财务😀", "ab\u00e9c", "职员123一"};
    for (const char* c : texts) {
        const QString s = QString::fromUtf8(c);
        for (int max = 0; max <= 14; ++max) {
            char buf[16];
            std::memset(buf, '#', sizeof buf);
            const int n = encodeCutInto(s, buf, max);
            const QByteArray want = encodeCut(s, max);
            if (n < 0) {
                EXPECT_TRUE(want.contains('?')) << c << " " << max;
                continue;
            }
            EXPECT_EQ(QByteArray(buf, n).toHex(), want.toHex()) << c << " " << max;
            EXPECT_EQ(buf[max], '#') << c << " " << max; // nothing past the room
        }
    }
    char buf[8];
    EXPECT_EQ(encodeCutInto(QString::fromUtf8("😀"), buf, 8), -1);
    EXPECT_EQ(encodeCutInto(QString::fromUtf8("a财😀"), buf, 3), 3); // the cut comes first
}

TEST(Gbk, ShortStringFields)
{
    unsigned char field[1 + 10] = {};
    writeShortString(field, 10, QString::fromUtf8("工资结构设置")); // 12 bytes: 5 characters fit
    EXPECT_EQ(field[0], 10);
    EXPECT_EQ(readShortString(field, 10), QString::fromUtf8("工资结构设"));
    field[0] = 255; // never read past the field
    EXPECT_EQ(readShortString(field, 10), QString::fromUtf8("工资结构设"));
    writeShortString(field, 10, QString());
    EXPECT_EQ(field[0], 0);
    EXPECT_EQ(readShortString(field, 10), QString());
}

// The conversions as iconv gives them, character by character: the rules the
// tables must keep (a character without a GBK form is "?", a bad pair U+FFFD,
// a lead byte cut off at the end dropped).
#include <iconv.h>
#include <random>

namespace {

QByteArray iconvEncode(const QString& s)
{
    iconv_t cd = iconv_open("GBK", "UTF-16LE");
    QByteArray out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const bool pair = s[i].isHighSurrogate() && i + 1 < s.size();
        char16_t u[2] = {s[i].unicode(), pair ? s[i + 1].unicode() : u'\0'};
        char buf[16];
        char* in = reinterpret_cast<char*>(u);
        char* o = buf;
        size_t il = pair ? 4 : 2, ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &il, &o, &ol) == size_t(-1))
            out += '?';
        else
            out.append(buf, qsizetype(sizeof buf - ol));
        i += pair;
    }
    iconv_close(cd);
    return out;
}

QString iconvDecode(const QByteArray& b)
{
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    QString out;
    for (qsizetype i = 0; i < b.size();) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        const qsizetype len = c >= 0x81 && c <= 0xFE ? 2 : 1;
        if (i + len > b.size())
            break; // cut off at the end
        char16_t u[4];
        char* in = const_cast<char*>(b.constData() + i);
        char* o = reinterpret_cast<char*>(u);
        size_t il = size_t(len), ol = sizeof u;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &il, &o, &ol) == size_t(-1)) {
            out += QChar(0xFFFD);
            i += len;
            continue;
        }
        out.append(reinterpret_cast<const QChar*>(u), qsizetype((sizeof u - ol) / 2));
        i += len;
    }
    iconv_close(cd);
    return out;
}

} // namespace

TEST(Gbk, EveryCharacterAndEveryPairAsIconvConvertsThem)
{
    for (int c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString s = QString(QChar(char16_t(c)));
        ASSERT_EQ(encode(s), iconvEncode(s)) << std::hex << c;
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0; trail <= 0xFF; ++trail) {
            const QByteArray b{char(lead), char(trail)};
            ASSERT_EQ(decode(b), iconvDecode(b)) << std::hex << lead << ' ' << trail;
        }
    // Mixed texts: ASCII, Chinese, characters without a GBK form, surrogates
    // alone and in pairs; bytes at random, bad ones and cut ones included.
    std::mt19937 rng(9);
    const char16_t pool[] = {u'a', u'7', u' ', 0x4E00, 0x5DE5, 0x8D44, 0xFF04, 0x20AC, 0x00E9, 0x0E01, 0xD83D, 0xDE00, 0xFFFD};
    std::uniform_int_distribution<int> pick(0, int(std::size(pool)) - 1), len(1, 12), byte(0, 255);
    for (int i = 0; i < 20000; ++i) {
        QString s;
        for (int k = len(rng); k > 0; --k)
            s += QChar(pool[pick(rng)]);
        ASSERT_EQ(encode(s), iconvEncode(s)) << s.toStdString();
        QByteArray b;
        for (int k = len(rng); k > 0; --k)
            b += char(k % 3 == 0 ? 'x' : byte(rng));
        ASSERT_EQ(decode(b), iconvDecode(b)) << b.toHex().toStdString();
    }
}
