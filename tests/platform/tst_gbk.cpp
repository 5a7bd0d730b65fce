// GBK decoding and encoding of ShortStrings.
#include "Gbk.h"

#include <gtest/gtest.h>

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
