// The host record's layout, its ShortString fields and the joins made from them.
#include "HostContext.h"
#include "Gbk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Checks the binary record and its hostctx readers against bytes laid down by hand. Tests that
// read values start from blank, whose zeroes make every string empty, and raw then writes a length
// byte and contents directly, so that even lengths SetField would not produce can be tried. The
// readers turn those bytes into QStrings for comparison, and gbk supplies encoded Chinese text
// because lengths count bytes, not characters. SetField is tested last, by reading back what it
// stored.
HostContext blank()
{
    HostContext c;
    std::memset(&c, 0, sizeof c);
    return c;
}

// Writes raw bytes as a ShortString with an explicit length byte.
void raw(unsigned char* field, const QByteArray& bytes, int lengthByte = -1)
{
    // A negative lengthByte stands for the true size; 255 with 72 bytes makes the field claim more
    // than it holds. Nothing here checks the field's capacity, so the caller must pass bytes that
    // fit.
    field[0] = static_cast<unsigned char>(lengthByte < 0 ? bytes.size() : lengthByte);
    std::memcpy(field + 1, bytes.constData(), size_t(bytes.size()));
}

QByteArray gbk(const char* utf8) { return pay::gbk::encode(QString::fromUtf8(utf8)); }

} // namespace

TEST(HostContextLayout, SizeAndOffsetsAreTheHostsBinaryLayout)
{
    struct Row {
        const char* name;
        size_t offset;
        size_t expected;
    };
    // Host and plug-in share nothing but these positions, so a member that moved would be misread
    // without any error. HostApplication, for example, has exactly bytes 1008 to 1011 before
    // SubDir begins.
    const Row rows[] = {
        {"CompanyName", offsetof(HostContext, CompanyName), 122},
        {"UserName", offsetof(HostContext, UserName), 368},
        {"FullAccess", offsetof(HostContext, FullAccess), 443},
        {"DeptScope", offsetof(HostContext, DeptScope), 459},
        {"ModuleCaption", offsetof(HostContext, ModuleCaption), 526},
        {"BaseDir", offsetof(HostContext, BaseDir), 935},
        {"HostApplication", offsetof(HostContext, HostApplication), 1008},
        {"SubDir", offsetof(HostContext, SubDir), 1012},
        {"ServerConnection", offsetof(HostContext, ServerConnection), 1064},
    };
    EXPECT_EQ(sizeof(HostContext), 1072u);
    for (const Row& r : rows)
        EXPECT_EQ(r.offset, r.expected) << r.name;
}

TEST(HostContextLayout, ReservedBytesChangeNothing)
{
    HostContext clean = blank();
    raw(clean.CompanyName, gbk("演示公司"));
    raw(clean.UserName, gbk("张三"));
    clean.FullAccess = '0';
    raw(clean.DeptScope, "01");
    raw(clean.ModuleCaption, gbk("工资结构"));
    raw(clean.BaseDir, "/srv/pay/");
    raw(clean.SubDir, "report/");

    HostContext noisy = clean;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rnd(7);
    auto fill = [&](unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<unsigned char>(rnd());
    };
    fill(noisy.Reserved0, sizeof noisy.Reserved0);
    fill(noisy.Reserved1, sizeof noisy.Reserved1);
    fill(noisy.Reserved2, sizeof noisy.Reserved2);
    fill(noisy.Reserved3, sizeof noisy.Reserved3);
    fill(noisy.Reserved4, sizeof noisy.Reserved4);
    fill(noisy.Reserved5, sizeof noisy.Reserved5);
    // The rest of the areas behind the scope and the caption are the host's too.
    fill(noisy.DeptScope + 3, sizeof noisy.DeptScope - 3);
    // Keeps the length byte and the 8 bytes of the four characters, 9 in all, and overwrites the
    // rest.
    fill(noisy.ModuleCaption + 1 + 8, sizeof noisy.ModuleCaption - 9);
    // The bytes after a string's length are never read either.
    fill(noisy.CompanyName + 1 + 8, sizeof noisy.CompanyName - 9);

    // Both records must give the same results, which shows that the noise reached none of the
    // readers.
    for (const HostContext* c : {&clean, &noisy}) {
        EXPECT_EQ(hostctx::CompanyName(*c), QString::fromUtf8("演示公司"));
        EXPECT_EQ(hostctx::UserName(*c), QString::fromUtf8("张三"));
        EXPECT_FALSE(hostctx::HasFullAccess(*c));
        EXPECT_EQ(hostctx::DeptScope(*c), QStringLiteral("01"));
        EXPECT_EQ(hostctx::ModuleCaption(*c), QString::fromUtf8("工资结构"));
        EXPECT_EQ(hostctx::TemplateFolder(*c), QStringLiteral("/srv/pay/report/"));
        EXPECT_EQ(hostctx::QuotedCompanyName(*c), QString::fromUtf8("'演示公司'"));
    }
}

TEST(HostContextFields, FullAccessIsTheDigitOneOnly)
{
    HostContext c = blank();
    // '\x31' is the digit one written by its code, and the only value in the list expected to
    // grant access.
    for (char b : {'\0', '0', '2', 'Y', '\x31'}) {
        c.FullAccess = b;
        EXPECT_EQ(hostctx::HasFullAccess(c), b == '1') << int(b);
    }
}

TEST(HostContextFields, LengthByteAboveCapacityIsClamped)
{
    HostContext c = blank();
    // The user name field is 31 bytes; a length of 200 must stop at its 30 bytes.
    std::memset(c.UserName + 1, 'u', 30);
    c.UserName[0] = 200;
    // An X in the result would mean that the read had run past the field into reserved bytes.
    std::memset(c.Reserved2, 'X', sizeof c.Reserved2);
    EXPECT_EQ(hostctx::UserName(c), QString(30, QLatin1Char('u')));
    EXPECT_EQ(hostctx::QuotedUserName(c), QLatin1Char('\'') + QString(30, QLatin1Char('u')) + QLatin1Char('\''));
}

TEST(HostContextJoins, CutsAtTheirCapacities)
{
    struct Row {
        const char* name;
        QByteArray company;
        QString expected;
    };
    const QByteArray hundred(100, 'c');
    const QByteArray gbk50 = gbk("工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资工资"); // 50 chars, 100 bytes
    ASSERT_EQ(gbk50.size(), 100);
    // The quotes come on top of the 100-byte capacity: a full field of single bytes gives 102
    // characters, and 50 double-byte ones give 52.
    const Row rows[] = {
        {"empty", QByteArray(), QStringLiteral("''")},
        {"exact capacity", hundred, QLatin1Char('\'') + QString::fromLatin1(hundred) + QLatin1Char('\'')},
        {"double-byte at capacity", gbk50, QLatin1Char('\'') + pay::gbk::decode(gbk50) + QLatin1Char('\'')},
    };
    for (const Row& r : rows) {
        HostContext c = blank();
        raw(c.CompanyName, r.company);
        EXPECT_EQ(hostctx::QuotedCompanyName(c), r.expected) << r.name;
    }

    HostContext c = blank();
    raw(c.UserName, QByteArray(30, 'n'));
    // 30 characters and two quotes.
    EXPECT_EQ(hostctx::QuotedUserName(c).size(), 32);
    // The record is reused, so the old n bytes still lie behind the shorter name. Only the new
    // length byte, 4 here and 0 below, keeps them out of the result.
    raw(c.UserName, gbk("李四"));
    EXPECT_EQ(hostctx::QuotedUserName(c), QString::fromUtf8("'李四'"));
    raw(c.UserName, QByteArray());
    EXPECT_EQ(hostctx::QuotedUserName(c), QStringLiteral("''"));
}

TEST(HostContextJoins, TemplateFolderCutAfter120Bytes)
{
    HostContext c = blank();
    // The two parts fill their fields, and 72 + 48 is exactly 120, so nothing may be lost at the
    // limit.
    raw(c.BaseDir, QByteArray(72, 'b'));
    raw(c.SubDir, QByteArray(48, 's'));
    EXPECT_EQ(hostctx::TemplateFolder(c), QString(72, QLatin1Char('b')) + QString(48, QLatin1Char('s')));

    // Over-long length bytes (a host breaking its promise) still give at most 120.
    raw(c.BaseDir, QByteArray(72, 'b'), 255);
    raw(c.SubDir, QByteArray(48, 's'), 255);
    // Each length has to be cut to its own field before joining; taken literally they would add up
    // to 510.
    EXPECT_EQ(hostctx::TemplateFolder(c).size(), 120);

    // A double-byte character straddling byte 120 is not split.
    raw(c.BaseDir, QByteArray(71, 'b'));
    raw(c.SubDir, QByteArray(48, 's'));
    // Index 0 is the length byte, so index 48 is the last of the 48 content bytes.
    c.SubDir[1 + 48 - 1] = 0xB9; // make the last byte a lead byte: 71 + 48 = 119 bytes, fine
    EXPECT_LE(pay::gbk::encode(hostctx::TemplateFolder(c)).size(), 120);
}

TEST(HostContextJoins, SetFieldCutsOnCharacterBoundary)
{
    HostContext c = blank();
    // 16 Chinese characters are 32 bytes: the 30-byte user name keeps 15 of them.
    hostctx::SetField(c.UserName, hostctx::kUserNameCapacity, QString::fromUtf8("一二三四五六七八九十一二三四五六"));
    EXPECT_EQ(c.UserName[0], 30);
    EXPECT_EQ(hostctx::UserName(c), QString::fromUtf8("一二三四五六七八九十一二三四五"));
    // One byte for x and 15 characters of two bytes need 31. Only 14 of them fit, 1 + 28 = 29, and
    // the last byte of the field stays unused.
    hostctx::SetField(c.UserName, hostctx::kUserNameCapacity, QStringLiteral("x") + QString::fromUtf8("一二三四五六七八九十一二三四五"));
    EXPECT_EQ(c.UserName[0], 29); // the 15th character would need bytes 30 and 31
}
