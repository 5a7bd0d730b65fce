// DBF tables: every type round trip, GBK texts at the width, deleted rows,
// tables of other writers, consistency of count and EOF marker, malformed files.
#include "EngineFixture.h"

#include "Dbf.h"
#include "Errors.h"
#include "Gbk.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

using namespace pay;
using enginetest::fixture;
using enginetest::u;

namespace {

QVector<DbfFieldSpec> everyType()
{
    return {{QStringLiteral("name"), 'C', 12, 0}, {QStringLiteral("amount"), 'N', 12, 2},
            {QStringLiteral("ratio"), 'F', 12, 4}, {QStringLiteral("day"), 'D', 8, 0},
            {QStringLiteral("ok"), 'L', 1, 0},     {QStringLiteral("cnt"), 'I', 4, 0},
            {QStringLiteral("dbl"), 'B', 8, 0},    {QStringLiteral("stamp"), 'T', 8, 0},
            {QStringLiteral("pay"), 'Y', 8, 0},    {QStringLiteral("staid"), 'N', 10, 0}};
}

QVector<QVariant> row(std::initializer_list<QVariant> v) { return QVector<QVariant>(v); }

TEST(Dbf, EveryTypeRoundTrips)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.dbf"));
    createDbf(path, everyType());
    const QDateTime stamp(QDate(2024, 3, 1), QTime(8, 30, 15, 250));
    const QVector<QVector<QVariant>> rows = {
        row({u("张三"), 1234.5, 0.125, QDate(2024, 2, 29), true, 42, -1.5, stamp, 99.99, 123}),
        row({QStringLiteral("x"), -0.01, -12345.6789, QDate(1999, 12, 31), false, -7, 3.25e10,
             QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)), -12.3456, 0}),
        // nulls: blank text, blank N/F/D, "?" logical, empty T; I/B/Y hold no null and read 0
        row({QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
             QVariant(), QVariant()}),
    };
    {
        DbfAppender a(path);
        for (const auto& r : rows)
            a.append(r);
        a.close();
    }
    const DbfTable t = DbfTable::open(path);
    EXPECT_EQ(t.version(), 0x30); // I, B, T, Y need Visual FoxPro
    EXPECT_EQ(t.codePage(), 0x7A);
    ASSERT_EQ(t.recordCount(), 3);
    for (int r = 0; r < 2; ++r) {
        for (int f = 0; f < t.fieldCount(); ++f) {
            const QVariant got = t.value(r, f);
            const QVariant want = rows[r][f];
            SCOPED_TRACE(QStringLiteral("row %1 field %2").arg(r).arg(t.fields()[f].name).toStdString());
            if (want.typeId() == QMetaType::Double)
                EXPECT_NEAR(got.toDouble(), want.toDouble(), 1e-9);
            else if (want.typeId() == QMetaType::QDateTime)
                EXPECT_EQ(got.toDateTime(), want.toDateTime());
            else if (want.typeId() == QMetaType::Int)
                EXPECT_EQ(got.toLongLong(), want.toLongLong());
            else
                EXPECT_EQ(got, want);
        }
    }
    EXPECT_EQ(t.value(2, 0), QVariant(QString())); // blank text is empty text
    for (int f : {1, 2, 3, 4, 7, 9})
        EXPECT_FALSE(t.value(2, f).isValid()) << t.fields()[f].name.toStdString();
    EXPECT_EQ(t.value(2, 5).toLongLong(), 0);
    EXPECT_EQ(exchangeValueText(t.value(0, 9)), QStringLiteral("123"));
    EXPECT_EQ(exchangeValueText(t.value(0, 1)), QStringLiteral("1234.5"));
}

TEST(Dbf, DbaseThreeWhenTheTypesAllowIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.dbf"));
    createDbf(path, {{QStringLiteral("bh"), 'C', 20, 0}, {QStringLiteral("f01"), 'N', 15, 2}});
    const DbfTable t = DbfTable::open(path);
    EXPECT_EQ(t.version(), 0x03);
    EXPECT_EQ(t.headerLength(), 32 + 2 * 32 + 1);
    EXPECT_EQ(t.recordLength(), 1 + 20 + 15);
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_EQ(t.fieldIndex(QStringLiteral("F01")), 1); // case-insensitive
}

TEST(Dbf, GbkTextCutOnCharacterBoundaries)
{
    struct Case {
        int width;
        const char* text;
        const char* stored;
    } cases[] = {
        {5, "a财务科", "a财务"}, // 1 + 2 + 2 bytes fill the field exactly
        {4, "a财务科", "a财"},   // the second character would be split: dropped
        {2, "财务", "财"},
        {1, "财", ""},
        {6, "工资ab", "工资ab"},
        {3, "abcd", "abc"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("g.dbf"));
        createDbf(path, {{QStringLiteral("name"), 'C', c.width, 0}});
        {
            DbfAppender a(path);
            a.append({u(c.text)});
        }
        const DbfTable t = DbfTable::open(path);
        EXPECT_EQ(t.value(0, 0).toString(), u(c.stored)) << c.width << " " << c.text;
        // the raw bytes are GBK, padded with blanks
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll().mid(t.headerLength() + 1, c.width);
        EXPECT_EQ(raw, gbk::encode(u(c.stored)).leftJustified(c.width, ' '));
    }
}

TEST(Dbf, AppendKeepsCountAndEndMarkerInStep)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.dbf"));
    createDbf(path, {{QStringLiteral("bh"), 'C', 4, 0}});
    auto check = [&](int n) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        const int count = quint8(b[4]) | (quint8(b[5]) << 8) | (quint8(b[6]) << 16);
        EXPECT_EQ(count, n);
        EXPECT_EQ(b.size(), 32 + 32 + 1 + n * 5 + 1);
        EXPECT_EQ(b.back(), char(0x1A));
    };
    check(0);
    {
        DbfAppender a(path);
        a.append({QStringLiteral("1")});
        a.append({QStringLiteral("2")});
        a.flush();
        check(2);
        a.append({QStringLiteral("3")});
    }
    check(3);
    {
        DbfAppender a(path); // appending again goes after the last record, over the old marker
        a.append({QStringLiteral("4")});
    }
    check(4);
    const DbfTable t = DbfTable::open(path);
    EXPECT_EQ(t.value(3, 0).toString(), QStringLiteral("4"));
}

TEST(Dbf, RefusesValuesThatDoNotFit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.dbf"));
    createDbf(path, {{QStringLiteral("f01"), 'N', 6, 2}, {QStringLiteral("day"), 'D', 8, 0}});
    DbfAppender a(path);
    EXPECT_THROW(a.append({1234.5}), EDatabaseError);  // "1234.50" is 7 wide
    EXPECT_THROW(a.append({-123.45}), EDatabaseError); // so is "-123.45"
    EXPECT_NO_THROW(a.append({123.45}));
    EXPECT_THROW(a.append({1.0, QStringLiteral("no date")}), EDatabaseError);
    EXPECT_THROW(a.append({QStringLiteral("12a")}), EDatabaseError);
    EXPECT_EQ(a.recordCount(), 1);
}

TEST(Dbf, ReadsTablesOfAnotherWriter)
{
    // Visual FoxPro table written by python3-dbf: every type, GBK, one row deleted.
    const DbfTable t = DbfTable::open(fixture(QStringLiteral("vfp_types.dbf")));
    ASSERT_EQ(t.recordCount(), 3);
    EXPECT_FALSE(t.isDeleted(0));
    EXPECT_TRUE(t.isDeleted(1));
    EXPECT_TRUE(t.isGbk());
    const int name = t.fieldIndex(QStringLiteral("NAME"));
    EXPECT_EQ(t.value(0, name).toString(), u("张三"));
    EXPECT_EQ(t.value(2, name).toString(), QStringLiteral("Wang Wu"));
    EXPECT_DOUBLE_EQ(t.value(0, t.fieldIndex(QStringLiteral("amount"))).toDouble(), 1234.5);
    EXPECT_DOUBLE_EQ(t.value(2, t.fieldIndex(QStringLiteral("ratio"))).toDouble(), 12345.6789);
    EXPECT_EQ(t.value(0, t.fieldIndex(QStringLiteral("day"))).toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(t.value(0, t.fieldIndex(QStringLiteral("ok"))).toBool(), true);
    EXPECT_EQ(t.value(2, t.fieldIndex(QStringLiteral("cnt"))).toLongLong(), -7);
    EXPECT_DOUBLE_EQ(t.value(2, t.fieldIndex(QStringLiteral("dbl"))).toDouble(), 3.25e10);
    EXPECT_EQ(t.value(0, t.fieldIndex(QStringLiteral("stamp"))).toDateTime(),
              QDateTime(QDate(2024, 3, 1), QTime(8, 30, 15)));
    // python3-dbf truncates -12.3456 to -123455 ten-thousandths; that is what the file holds
    EXPECT_DOUBLE_EQ(t.value(2, t.fieldIndex(QStringLiteral("pay"))).toDouble(), -12.3455);

    const DbfTable d = DbfTable::open(fixture(QStringLiteral("db3_exchange.dbf")));
    ASSERT_EQ(d.recordCount(), 3);
    EXPECT_EQ(d.value(1, d.fieldIndex(QStringLiteral("name"))).toString(), u("赵六"));
    EXPECT_FALSE(d.value(1, d.fieldIndex(QStringLiteral("f02"))).isValid()); // None was written blank
    EXPECT_EQ(d.value(0, d.fieldIndex(QStringLiteral("staid"))).toLongLong(), 123);
}

TEST(Dbf, MemoFieldsAreSeenButRefusedWhenRead)
{
    // A dBase III table with a memo field, built by hand.
    QByteArray h = dbfHeaderBytes({{QStringLiteral("bh"), 'C', 4, 0}, {QStringLiteral("note"), 'C', 10, 0}});
    h[32 + 32 + 11] = 'M';
    h[0] = char(0x83);
    h[4] = 1;
    QByteArray rec(" 001 " "         1", 15);
    const DbfTable t = DbfTable::parse(h + rec + char(0x1A), QStringLiteral("memo.dbf"));
    EXPECT_EQ(t.fields()[1].type, 'M');
    EXPECT_EQ(t.value(0, 0).toString(), QStringLiteral("001"));
    try {
        t.value(0, 1);
        FAIL() << "memo read";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("NOTE"))) << e.what();
    }
}

struct Malformed {
    const char* file;
    const char* says; // part of the message
};

class MalformedDbf : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDbf, IsRefusedWithAClearError)
{
    const QString path = fixture(QStringLiteral("malformed/") + QLatin1String(GetParam().file));
    try {
        const DbfTable t = DbfTable::open(path);
        for (int r = 0; r < t.recordCount(); ++r)
            for (int f = 0; f < t.fieldCount(); ++f)
                t.value(r, f);
        FAIL() << "accepted " << GetParam().file;
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(u(GetParam().says))) << e.what();
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MalformedDbf,
    ::testing::Values(Malformed{"dbf_record_length_zero.dbf", "记录长度为 0"},
                      Malformed{"dbf_record_length_short.dbf", "超出记录长度"},
                      Malformed{"dbf_header_length_cuts_descriptor.dbf", "不能容纳完整的字段描述"},
                      Malformed{"dbf_missing_terminator.dbf", "字段描述"},
                      Malformed{"dbf_truncated.dbf", "文件被截断"},
                      Malformed{"dbf_header_past_file.dbf", "超过文件长度"},
                      Malformed{"dbf_width_overruns_record.dbf", "超出记录长度"},
                      Malformed{"dbf_bad_number.dbf", "不是有效的数值"},
                      Malformed{"dbf_bad_date.dbf", "不是有效的日期"},
                      Malformed{"dbf_unknown_type.dbf", "类型 Q 不被支持"},
                      Malformed{"dbf_empty.dbf", "文件太短"},
                      Malformed{"dbf_tiny.dbf", "文件太短"},
                      Malformed{"dbf_bad_version.dbf", "版本字节"}),
    [](const auto& info) {
        std::string s = info.param.file;
        return s.substr(0, s.find('.'));
    });

TEST(Dbf, OurTableReadByDbfread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peer.dbf"));
    createDbf(path, {{QStringLiteral("ndate"), 'D', 8, 0}, {QStringLiteral("name"), 'C', 20, 0},
                     {QStringLiteral("staid"), 'N', 10, 0}, {QStringLiteral("f01"), 'N', 15, 2}});
    {
        DbfAppender a(path);
        a.append({QDate(2024, 5, 31), u("王小明"), 123, 3500.25});
        a.append({QDate(2024, 5, 31), u("超长的名字超长的名字超长的名字"), 124, QVariant()});
    }
    QString skip;
    const QJsonDocument doc = enginetest::runPeer(QStringLiteral(R"(
import sys, json, dbfread
t = dbfread.DBF(sys.argv[1])
print(json.dumps({'encoding': t.encoding, 'rows': [[str(r['NDATE']), r['NAME'], r['STAID'], r['F01']] for r in t]}))
)"),
                                                  {path}, &skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    const QJsonObject o = doc.object();
    EXPECT_TRUE(o[QStringLiteral("encoding")].toString() == QStringLiteral("gbk")
                || o[QStringLiteral("encoding")].toString() == QStringLiteral("cp936"));
    const QJsonArray rows = o[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toArray()[0].toString(), QStringLiteral("2024-05-31"));
    EXPECT_EQ(rows[0].toArray()[1].toString(), u("王小明"));
    EXPECT_EQ(rows[0].toArray()[2].toInt(), 123);
    EXPECT_DOUBLE_EQ(rows[0].toArray()[3].toDouble(), 3500.25);
    EXPECT_EQ(rows[1].toArray()[1].toString(), u("超长的名字超长的名字")); // 20 bytes, whole characters
    EXPECT_TRUE(rows[1].toArray()[3].isNull());
}

} // namespace

namespace {
// The number writer's fast path prints what "%.*f" prints, bit for bit.
TEST(Dbf, NumbersAsPrintfPrintsThem)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long long> cents(-99999999999LL, 99999999999LL);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int decimals : {0, 1, 2, 3, 4}) {
        DbfField f{QStringLiteral("n"), 'N', 20, decimals, 1};
        for (int i = 0; i < 20000; ++i) {
            double v = i % 3 == 0 ? any(rng) : double(cents(rng)) / 100.0;
            if (i % 7 == 0)
                v = double(i % 1000) / 8.0; // exact binary halves: the exact way decides
            char got[21] = {};
            encodeDbfValue(f, v, got);
            char want[64];
            std::snprintf(want, sizeof want, "%20.*f", decimals, v);
            ASSERT_EQ(std::string(got, 20), std::string(want)) << v << " decimals " << decimals;
        }
    }
    // Amounts in the widths tables use: right-aligned as printf prints them, or
    // refused when printf needs more room.
    std::uniform_int_distribution<int> digits(0, 14);
    // (The quick way lays blanks in two or three words: widths around 8, 16, 24.)
    for (int decimals : {2, 0})
    for (int length : {25, 20, 17, 16, 15, 12, 11, 10, 9, 8, 6, 4}) {
        DbfField f{QStringLiteral("n"), 'N', length, decimals, 1};
        for (int i = 0; i < 3000; ++i) {
            const long long c = cents(rng) % (long long)std::pow(10.0, digits(rng));
            const double v = decimals == 0 ? double(i % 2 ? -c : c) : double(i % 2 ? -c : c) / 100.0;
            char want[64];
            const int n = std::snprintf(want, sizeof want, "%*.*f", length, decimals, v);
            char got[32] = {};
            if (n > length) {
                ASSERT_THROW(encodeDbfValue(f, v, got), EDatabaseError) << v << " in " << length;
            } else {
                encodeDbfValue(f, v, got);
                ASSERT_EQ(std::string(got, size_t(length)), std::string(want)) << v << " in " << length;
            }
        }
    }
}
} // namespace

namespace {
// Bytes of one table holding the given field texts, one record each.
DbfTable tableOfTexts(const DbfFieldSpec& column, const std::vector<std::string>& texts)
{
    QByteArray b = dbfHeaderBytes({column});
    const int len = column.length;
    const quint32 n = quint32(texts.size());
    for (int i = 0; i < 4; ++i)
        b[4 + i] = char((n >> (8 * i)) & 0xFF);
    for (const std::string& t : texts) {
        std::string field(size_t(len), ' ');
        field.replace(size_t(len) - t.size(), t.size(), t);
        b.append(' ').append(field.data(), len);
    }
    b.append(char(0x1A));
    return DbfTable::parse(b, QStringLiteral("texts.dbf"));
}

// Bytes of a table of `specs` with `rows` records, the numeric field f of
// record r holding text(r, f) right-aligned (cut at the left to its width),
// every text field "x".
QByteArray tableOfRows(const QVector<DbfFieldSpec>& specs, size_t rows,
                       const std::function<std::string(size_t, int)>& text)
{
    QByteArray b = dbfHeaderBytes(specs);
    const quint32 n = quint32(rows);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = char((n >> (8 * i)) & 0xFF);
    for (size_t r = 0; r < rows; ++r) {
        b.append(' ');
        for (int f = 0; f < specs.size(); ++f) {
            const size_t len = size_t(specs[f].length);
            std::string t = specs[f].type == 'C' ? std::string("x") : text(r, f);
            if (t.size() > len)
                t = t.substr(t.size() - len);
            std::string field(len, ' ');
            field.replace(len - t.size(), t.size(), t);
            b.append(field.data(), qsizetype(len));
        }
    }
    b.append(char(0x1A));
    return b;
}

// The number reader's fast path reads what strtod reads, bit for bit, and
// refuses what it refused.
TEST(Dbf, NumbersReadAsStrtodReadsThem)
{
    std::mt19937_64 rng(11);
    for (const auto& [length, decimals] : {std::pair{15, 2}, std::pair{20, 4}, std::pair{20, 0}, std::pair{10, 0}, std::pair{8, 7}}) {
        const DbfFieldSpec column{QStringLiteral("n"), 'N', length, decimals};
        std::vector<std::string> texts;
        std::uniform_int_distribution<int> digitsOf(1, length - 1), digit(0, 9), kind(0, 9);
        for (int i = 0; i < 20000; ++i) {
            std::string t;
            const int k = kind(rng);
            if (k == 0)
                t += '-';
            else if (k == 1)
                t += '+';
            const int digits = std::min<int>(digitsOf(rng), length - int(t.size()) - (decimals > 0 ? 1 : 0));
            for (int d = 0; d < digits; ++d)
                t += char('0' + digit(rng));
            if (decimals > 0 && digits > 1 && k != 2) {
                const int at = int(t.size()) - std::min(decimals, digits - 1);
                t.insert(size_t(at), 1, k == 3 ? ',' : '.');
            }
            if (t.empty() || t == "-" || t == "+")
                t += '7';
            texts.push_back(t);
        }
        const DbfTable table = tableOfTexts(column, texts);
        for (int r = 0; r < table.recordCount(); ++r) {
            std::string t = texts[size_t(r)];
            std::replace(t.begin(), t.end(), ',', '.');
            const double want = std::strtod(t.c_str(), nullptr);
            const QVariant got = table.value(r, 0);
            if (got.typeId() == QMetaType::LongLong) {
                ASSERT_EQ(double(got.toLongLong()), want) << t;
            } else {
                ASSERT_EQ(got.toDouble(), want) << t;
                ASSERT_EQ(std::signbit(got.toDouble()), std::signbit(want)) << t;
            }
        }
    }
    // Signs alone, two points, inner blanks: refused as before.
    const DbfTable bad = tableOfTexts({QStringLiteral("n"), 'N', 8, 2}, {"-", "1.2.3", "1 2", "--1", "1-", "."});
    for (int r = 0; r < bad.recordCount(); ++r)
        EXPECT_THROW(bad.value(r, 0), EDatabaseError) << r;
}

// number(), numbers() and readText() give, without the variant, exactly what
// value() and text() give (the same double, sign of zero included; cents only
// where they are that double), and refuse what value() refuses.
void expectTypedReadsAsValue(const DbfTable& t, const std::vector<std::string>& texts)
{
    std::vector<int> all(size_t(t.fieldCount()));
    for (int f = 0; f < t.fieldCount(); ++f)
        all[size_t(f)] = f;
    std::vector<ExchangeNumber> row(all.size());
    QString buffer = QStringLiteral("stale");
    for (int r = 0; r < t.recordCount(); ++r) {
        const std::string& label = texts[size_t(r) % texts.size()];
        std::vector<int> readable; // the fields value() reads
        for (int f = 0; f < t.fieldCount(); ++f) {
            QVariant v;
            try {
                v = t.value(r, f);
            } catch (const EDatabaseError&) {
                EXPECT_THROW(t.number(r, f), EDatabaseError) << "\"" << label << "\"";
                EXPECT_THROW(t.readText(r, f, buffer), EDatabaseError) << "\"" << label << "\"";
                continue;
            }
            readable.push_back(f);
            const ExchangeNumber n = t.number(r, f);
            if (t.fields()[f].type == 'C') {
                EXPECT_EQ(n.kind, ExchangeNumber::NotNumber);
            } else if (!v.isValid() || v.isNull()) {
                EXPECT_EQ(n.kind, ExchangeNumber::Null) << "\"" << label << "\"";
            } else {
                ASSERT_TRUE(n.kind == ExchangeNumber::Cents || n.kind == ExchangeNumber::Double) << "\"" << label << "\"";
                const double want = v.toDouble(), got = n.toDouble();
                EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "\"" << label << "\": " << want << " " << got;
                if (n.kind == ExchangeNumber::Cents) {
                    EXPECT_EQ(double(n.cents) / 100, want) << "\"" << label << "\"";
                }
            }
            const bool notNull = t.readText(r, f, buffer);
            EXPECT_EQ(notNull, v.isValid() && !v.isNull()) << "\"" << label << "\"";
            EXPECT_EQ(buffer, t.text(r, f)) << "\"" << label << "\"";
        }
        // A row's texts at once, each as readText() gives it (into buffers
        // that hold a copy the caller keeps, or texts of other lengths).
        {
            std::vector<QString> texts(readable.size(), QStringLiteral("stale"));
            std::vector<QString> kept(texts);
            t.readTexts(r, readable.data(), int(readable.size()), texts.data());
            for (size_t i = 0; i < readable.size(); ++i) {
                EXPECT_EQ(texts[i], t.text(r, readable[i])) << "\"" << label << "\" field " << readable[i];
                EXPECT_EQ(kept[i], QStringLiteral("stale"));
            }
            if (readable.size() < all.size()) {
                std::vector<QString> room(all.size()); // a buffer for every field asked for
                EXPECT_THROW(t.readTexts(r, all.data(), int(all.size()), room.data()), EDatabaseError) << "\"" << label << "\"";
            }
        }
        // A row's numbers at once: refused where any is, else each as number() gives it.
        if (readable.size() < all.size()) {
            EXPECT_THROW(t.numbers(r, all.data(), int(all.size()), row.data()), EDatabaseError) << "\"" << label << "\"";
        }
        // Each way numbers() has of reading runs of amounts.
        for (const DbfTable::NumberWay way :
             {DbfTable::NumberWay::OneByOne, DbfTable::NumberWay::Pairs, DbfTable::NumberWay::Widest}) {
            DbfTable::setNumberWay(way);
            std::fill(row.begin(), row.end(), ExchangeNumber{ExchangeNumber::NotNumber, 77, 7.0});
            t.numbers(r, readable.data(), int(readable.size()), row.data());
            for (size_t i = 0; i < readable.size(); ++i) {
                const ExchangeNumber n = t.number(r, readable[i]);
                const std::string where = "\"" + label + "\" field " + std::to_string(readable[i]) + " way "
                    + std::to_string(int(way));
                EXPECT_EQ(row[i].kind, n.kind) << where;
                EXPECT_EQ(row[i].cents, n.cents) << where;
                EXPECT_EQ(std::memcmp(&row[i].number, &n.number, sizeof n.number), 0) << where;
            }
        }
    }
}

TEST(Dbf, TypedReadsGiveWhatValueGives)
{
    // Whole fields, as written: blanks on either side, signs, no decimals, more
    // decimals, commas, overflow stars, blanks alone, NULs, bad texts, the most
    // digits a double holds and one more.
    const std::vector<std::string> texts15 = {
        "        1234.56", "          -0.01", "          -0.00", "           0.00", "1234567890123.4",
        "123456789012.34", "-12345678901.23", "999999999999.99", "           5   ", "       5.5     ",
        "            +12", "          12.  ", "            .50", "           -.50", "         1,50  ",
        "***************", "               ", "          1 .25",
        "        12-3.00", "       --123.00", "        -  3.00", "       1234.567", "    1234.5678  ",
        "   000001234.50", "         -00.50", "123456789012345", "12345678901234.",
        "       12.34e1 ", "          abc  ", "        1.2.3  ", "              -", "              .",
        "          1.005", "  -999999999.99", "            100", "        1234x56", "        1234,56",
        "       12345678", "-       1234.56", "   12 34567.89", "   1234567.8 9", std::string(11, '\0') + "1.25",
        "1.25" + std::string(11, '\0'), std::string(10, '\0') + "-1.25",
        "     .123456.78", "        12\xb3" "4.56", "\xa0       1234.56", "        1234\xae" "56", "  \xad" "1234567.89"};
    for (const DbfFieldSpec& column : {DbfFieldSpec{QStringLiteral("n"), 'N', 15, 2},
                                       DbfFieldSpec{QStringLiteral("n"), 'N', 15, 0},
                                       DbfFieldSpec{QStringLiteral("n"), 'F', 15, 2},
                                       DbfFieldSpec{QStringLiteral("n"), 'N', 15, 3},
                                       DbfFieldSpec{QStringLiteral("n"), 'N', 15, 1}}) {
        SCOPED_TRACE(std::string(1, column.type) + std::to_string(column.length) + "," + std::to_string(column.decimals));
        expectTypedReadsAsValue(tableOfTexts(column, texts15), texts15);
    }
    // The widths around the quick read's 16 bytes, and one past them.
    const std::vector<std::string> texts16 = {"1234567890123456", "  -12345678901.23", "    123456789.50",
                                              "9999999999999999", "   -0", "0", "-7", "   12.5", " 0000000000000001",
                                              "  -000120", "000", "-0000", "     -1"};
    for (const int length : {16, 17, 20}) {
        for (const int decimals : {0, 2, 4}) {
            SCOPED_TRACE(std::to_string(length) + "," + std::to_string(decimals));
            std::vector<std::string> fit;
            for (const std::string& t : texts16)
                if (int(t.size()) <= length)
                    fit.push_back(t);
            expectTypedReadsAsValue(tableOfTexts({QStringLiteral("n"), 'N', length, decimals}, fit), fit);
        }
    }
    // Narrow fields read the bytes before them too: the header, the deletion flag.
    const std::vector<std::string> narrow = {"7", "-", " ", "*", ".", "0"};
    for (const int decimals : {0}) {
        expectTypedReadsAsValue(tableOfTexts({QStringLiteral("n"), 'N', 1, decimals}, narrow), narrow);
    }
    expectTypedReadsAsValue(tableOfTexts({QStringLiteral("n"), 'N', 3, 1}, {"1.5", "-.5", "  5", "-0 ", "9.9"}),
                            {"1.5", "-.5", "  5", "-0 ", "9.9"});
    // Several fields a record, as the amounts of an export lie: runs of one
    // shape are read two at a time, a pair with any other text one by one.
    {
        const QVector<DbfFieldSpec> specs = {{QStringLiteral("a"), 'N', 15, 2}, {QStringLiteral("b"), 'N', 15, 2},
                                             {QStringLiteral("c"), 'N', 15, 2}, {QStringLiteral("t"), 'C', 6, 0},
                                             {QStringLiteral("d"), 'N', 12, 2}, {QStringLiteral("e"), 'N', 12, 2},
                                             {QStringLiteral("f"), 'N', 15, 2}, {QStringLiteral("g"), 'N', 15, 3},
                                             {QStringLiteral("h"), 'N', 15, 3}, {QStringLiteral("i"), 'N', 15, 2}};
        // Every text beside every other: each field takes the list from its own start.
        const QByteArray b = tableOfRows(specs, texts15.size(), [&](size_t r, int f) {
            return texts15[(r * (f + 1) + size_t(f)) % texts15.size()];
        });
        SCOPED_TRACE("several fields");
        expectTypedReadsAsValue(DbfTable::parse(b, QStringLiteral("rows.dbf")), texts15);
        // The same with each record's first amount alone good: the pairs after it.
        std::vector<std::string> good(texts15.size(), "        1234.56");
        const QByteArray g = tableOfRows(specs, texts15.size(), [&](size_t r, int f) {
            return f == 0 ? good[r] : texts15[(r + size_t(f)) % texts15.size()];
        });
        expectTypedReadsAsValue(DbfTable::parse(g, QStringLiteral("rows.dbf")), texts15);
        // Each text beside a good amount, on either side: the pair is refused,
        // or read, as its two fields are.
        for (const int length : {15, 12}) {
            const QVector<DbfFieldSpec> two = {{QStringLiteral("a"), 'N', length, 2}, {QStringLiteral("b"), 'N', length, 2}};
            QByteArray p = dbfHeaderBytes(two);
            const quint32 count = quint32(2 * texts15.size());
            for (int i = 0; i < 4; ++i)
                p[4 + i] = char((count >> (8 * i)) & 0xFF);
            std::vector<std::string> labels;
            for (const std::string& text : texts15)
                for (int side = 0; side < 2; ++side) {
                    p.append(' ');
                    for (int f = 0; f < 2; ++f) {
                        std::string t = f == side ? text : std::string("1234.56");
                        if (t.size() > size_t(length))
                            t = t.substr(t.size() - size_t(length));
                        std::string field(size_t(length), ' ');
                        field.replace(size_t(length) - t.size(), t.size(), t);
                        p.append(field.data(), length);
                    }
                    labels.push_back(text);
                }
            p.append(char(0x1A));
            SCOPED_TRACE("pairs of " + std::to_string(length));
            expectTypedReadsAsValue(DbfTable::parse(p, QStringLiteral("pairs.dbf")), labels);
        }
    }
    // Rows of amounts as an export writes them, read four fields at a time
    // where the processor can: every text at every place of such a pass, the
    // other fields good, so that a refused field is read alone and the rest of
    // its pass kept; passes cut short by a text field, by a wider field
    // (16 bytes, four of which fill 64), by fields of other decimals.
    {
        const QVector<DbfFieldSpec> specs = {
            {QStringLiteral("a"), 'N', 15, 2}, {QStringLiteral("b"), 'N', 15, 2}, {QStringLiteral("c"), 'N', 15, 2},
            {QStringLiteral("d"), 'N', 15, 2}, {QStringLiteral("e"), 'N', 15, 2}, {QStringLiteral("f"), 'N', 15, 2},
            {QStringLiteral("t"), 'C', 3, 0},  {QStringLiteral("g"), 'N', 16, 2}, {QStringLiteral("h"), 'N', 16, 2},
            {QStringLiteral("i"), 'N', 16, 2}, {QStringLiteral("j"), 'N', 16, 2}, {QStringLiteral("k"), 'N', 16, 2},
            {QStringLiteral("l"), 'N', 4, 2},  {QStringLiteral("m"), 'N', 12, 1}, {QStringLiteral("o"), 'N', 15, 2},
            {QStringLiteral("p"), 'N', 10, 4}, {QStringLiteral("q"), 'N', 3, 1},  {QStringLiteral("s"), 'N', 15, 2}};
        std::vector<std::string> amounts = {"        1234.56", "           0.00", "      987654.32", "            1.5",
                                            "          12.01", "  1234567890.12", "    99999999.99", "           7.00"};
        std::mt19937_64 random(31);
        std::uniform_int_distribution<int> pick(0, int(amounts.size()) - 1);
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> labels;
        for (const std::string& text : texts15)
            for (int place = 0; place < specs.size(); ++place) {
                if (specs[place].type == 'C')
                    continue;
                std::vector<std::string> row;
                for (int f = 0; f < specs.size(); ++f)
                    row.push_back(f == place ? text : amounts[size_t(pick(random))]);
                rows.push_back(row);
                labels.push_back(text);
            }
        // Negative amounts, minus zero and good rows alone: a pass with a sign reads its digits all the same.
        for (int r = 0; r < 200; ++r) {
            std::vector<std::string> row;
            for (int f = 0; f < specs.size(); ++f) {
                std::string a = amounts[size_t(pick(random))];
                if (r % 3 == 0 && f % 4 == r % 4)
                    a = r % 2 ? "          -0.00" : "        -1234.5" + std::string(1, char('0' + f % 10));
                row.push_back(a);
            }
            rows.push_back(row);
            labels.push_back(rows.back()[0]);
        }
        const QByteArray b = tableOfRows(specs, rows.size(), [&](size_t r, int f) { return rows[r][size_t(f)]; });
        SCOPED_TRACE("rows of amounts");
        expectTypedReadsAsValue(DbfTable::parse(b, QStringLiteral("amounts.dbf")), labels);
    }
    // Random amounts of the shapes writers produce, in the widths tables use.
    std::mt19937_64 rng(29);
    for (const auto& [length, decimals] : {std::pair{15, 2}, std::pair{12, 2}, std::pair{10, 0}, std::pair{20, 4},
                                           std::pair{8, 7}, std::pair{16, 2}}) {
        std::uniform_int_distribution<int> digitsOf(1, length - 1), digit(0, 9), kind(0, 19);
        std::vector<std::string> texts;
        for (int i = 0; i < 4000; ++i) {
            std::string t;
            const int k = kind(rng);
            if (k < 4)
                t += '-';
            const int digits = std::min<int>(digitsOf(rng), length - int(t.size()) - (decimals > 0 ? 1 : 0));
            for (int d = 0; d < digits; ++d)
                t += char('0' + digit(rng));
            if (decimals > 0 && digits > decimals)
                t.insert(t.size() - size_t(k == 5 ? decimals - 1 : decimals), 1, '.');
            if (t.empty() || t == "-")
                t += '7';
            if (k == 6 && int(t.size()) < length)
                t += ' '; // a left-over blank at the end
            texts.push_back(t);
        }
        SCOPED_TRACE(std::to_string(length) + "," + std::to_string(decimals));
        expectTypedReadsAsValue(tableOfTexts({QStringLiteral("n"), 'N', length, decimals}, texts), texts);
    }
}

// Texts read into a kept buffer as text() reads them: trailing blanks and NULs
// dropped, leading ones kept, GBK decoded, the other code pages byte for byte;
// widths around the 16 bytes the reader looks at at once.
TEST(Dbf, TextsReadIntoABufferAsTextReadsThem)
{
    const QByteArray gbk = gbk::encode(u("职员一二三"));
    const QByteArray other = gbk::encode(u("职员四五六")); // of the same length, after it: read into the same room
    const std::vector<std::string> texts = {
        "", "a", "abc", "abd", "abc   ", std::string("abc\0\0\0", 6), std::string("\0abc", 4), " lead", "a b  c",
        "0123456789abcdef", "0123456789abcdefg", "0123456789abcdef          x", std::string(gbk.constData(), size_t(gbk.size())),
        std::string(other.constData(), size_t(other.size())),
        std::string(gbk.constData(), size_t(gbk.size())) + "  ", "\x80" "abc", "ab\xff", "x" + std::string(30, ' ') + "y",
        "\xd6\xb0", "\xd6"};
    for (const bool gbkPage : {true, false}) {
        for (const int width : {1, 3, 7, 15, 16, 17, 31, 40}) {
            const QVector<DbfFieldSpec> specs = {{QStringLiteral("n"), 'N', 3, 0}, {QStringLiteral("t"), 'C', width, 0},
                                                 {QStringLiteral("u"), 'C', width, 0}};
            QByteArray b = dbfHeaderBytes(specs);
            if (!gbkPage)
                b[29] = char(0x03);
            const quint32 n = quint32(texts.size());
            for (int i = 0; i < 4; ++i)
                b[4 + i] = char((n >> (8 * i)) & 0xFF);
            for (size_t r = 0; r < texts.size(); ++r) {
                b.append(' ').append("  7");
                for (int f = 0; f < 2; ++f) {
                    std::string t = texts[(r + size_t(f)) % texts.size()].substr(0, size_t(width));
                    t.resize(size_t(width), ' ');
                    b.append(t.data(), width);
                }
            }
            b.append(char(0x1A));
            const DbfTable t = DbfTable::parse(b, QStringLiteral("texts.dbf"));
            QString buffer;
            QString shared;
            for (int r = 0; r < t.recordCount(); ++r)
                for (int f = 1; f <= 2; ++f) {
                    const QString want = t.text(r, f);
                    ASSERT_TRUE(t.readText(r, f, buffer));
                    EXPECT_EQ(buffer, want) << gbkPage << " " << width << " " << r;
                    // The copy a caller keeps (a row set's cell) stays as it was.
                    shared = buffer;
                    const QString deep(shared.constData(), shared.size());
                    t.readText((r + 1) % t.recordCount(), f, buffer);
                    EXPECT_EQ(shared, deep);
                    EXPECT_EQ(buffer, t.text((r + 1) % t.recordCount(), f));
                }
        }
    }
}

// The date reader takes the days the calendar has and refuses the rest.
TEST(Dbf, DatesReadAsTheCalendarHasThem)
{
    std::vector<std::string> texts = {"00000101", "00010101", "99991231", "20240229", "20230229", "20241301",
                                      "20240000", "20240431", "20240430", "19000229", "20000229"};
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> year(0, 9999), month(0, 13), day(0, 32);
    for (int i = 0; i < 5000; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d%02d%02d", year(rng), month(rng), day(rng));
        texts.push_back(b);
    }
    const DbfTable t = tableOfTexts({QStringLiteral("d"), 'D', 8, 0}, texts);
    for (int r = 0; r < t.recordCount(); ++r) {
        const QString s = QString::fromStdString(texts[size_t(r)]);
        if (s == QLatin1String("00000000"))
            continue; // the blank date of some writers: null
        const QDate want = QDate::fromString(s, QStringLiteral("yyyyMMdd"));
        if (want.isValid())
            EXPECT_EQ(t.value(r, 0).toDate(), want) << texts[size_t(r)];
        else
            EXPECT_THROW(t.value(r, 0), EDatabaseError) << texts[size_t(r)];
    }
}
} // namespace

namespace {
// Records appended by field number: a refused one leaves nothing of itself, in
// a table whose fields fill the record and in one with Visual FoxPro's hidden
// null flags between them; fields not named are null.
TEST(Dbf, AppendByFieldNumberLeavesNothingOfARefusedRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.dbf"));
    createDbf(path, {{QStringLiteral("bh"), 'C', 4, 0}, {QStringLiteral("f01"), 'N', 6, 2}, {QStringLiteral("day"), 'D', 8, 0}});
    const int all[] = {0, 1, 2};
    {
        DbfAppender a(path);
        const QVariant first[] = {QStringLiteral("ab"), 1.5, QDate(2024, 2, 29)};
        const QVariant tooWide[] = {QStringLiteral("cd"), 1234.5, QDate(2024, 3, 1)};
        const QVariant third[] = {QStringLiteral("ef"), 2.0, QDate(2024, 3, 2)};
        a.append(first, all, 3);
        EXPECT_THROW(a.append(tooWide, all, 3), EDatabaseError);
        a.append(third, all, 3);
        const QVariant onlyAmount[] = {-7.25};
        const int second[] = {1};
        a.append(onlyAmount, second, 1);
        EXPECT_EQ(a.recordCount(), 3);
    }
    const DbfTable t = DbfTable::open(path);
    ASSERT_EQ(t.recordCount(), 3);
    EXPECT_EQ(t.value(0, 0).toString(), QStringLiteral("ab"));
    EXPECT_EQ(t.value(1, 0).toString(), QStringLiteral("ef"));
    EXPECT_EQ(t.value(1, 1).toDouble(), 2.0);
    EXPECT_EQ(t.value(1, 2).toDate(), QDate(2024, 3, 2));
    EXPECT_EQ(t.value(2, 0).toString(), QString());
    EXPECT_EQ(t.value(2, 1).toDouble(), -7.25);
    EXPECT_FALSE(t.value(2, 2).isValid());

    const QString vfp = dir.filePath(QStringLiteral("vfp.dbf"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("vfp_types.dbf")), vfp));
    QFile::setPermissions(vfp, QFile::ReadOwner | QFile::WriteOwner);
    const DbfTable before = DbfTable::open(vfp);
    const int n = before.fieldCount();
    QVector<QVariant> values(n);
    QVector<int> fields(n);
    for (int i = 0; i < n; ++i) {
        values[i] = before.value(0, i);
        fields[i] = i;
    }
    {
        DbfAppender a(vfp);
        a.append(values.constData(), fields.constData(), n);
    }
    QFile raw(vfp);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    const DbfTable after = DbfTable::open(vfp);
    ASSERT_EQ(after.recordCount(), 4);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(after.value(3, i), values[i]) << before.fields()[i].name.toStdString();
    // The record holds exactly what a record of all the values holds, null flags included.
    const QByteArray mine = bytes.mid(after.headerLength() + 3 * after.recordLength(), after.recordLength());
    {
        DbfAppender a(vfp);
        a.append(values);
    }
    QFile raw2(vfp);
    ASSERT_TRUE(raw2.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw2.readAll().mid(after.headerLength() + 4 * after.recordLength(), after.recordLength()), mine);
}
} // namespace

namespace {

// A table of `rows` records of about 290 bytes (a few hundred records a window):
// bh = the record's number, amount = its number in cents, a long text.
QString windowTable(const QTemporaryDir& dir, int rows)
{
    const QString path = dir.filePath(QStringLiteral("w.dbf"));
    createDbf(path, {{QStringLiteral("bh"), 'C', 10, 0}, {QStringLiteral("amount"), 'N', 15, 2},
                     {QStringLiteral("note"), 'C', 254, 0}, {QStringLiteral("f01"), 'N', 15, 2}});
    DbfAppender a(path);
    for (int r = 0; r < rows; ++r)
        a.append({QString::number(r), r / 100.0, u("备注%1").arg(r), -r / 100.0});
    a.close();
    return path;
}

void expectRecord(const DbfTable& t, int r)
{
    SCOPED_TRACE(r);
    EXPECT_EQ(t.value(r, 0).toString(), QString::number(r));
    const int fields[] = {1, 3};
    ExchangeNumber n[2];
    t.numbers(r, fields, 2, n);
    EXPECT_EQ(n[0].toDouble(), r / 100.0);
    EXPECT_EQ(t.value(r, 3).toDouble(), -r / 100.0);
    EXPECT_EQ(n[1].toDouble(), -r / 100.0);
    QString text;
    t.readText(r, 2, text);
    EXPECT_EQ(text, u("备注%1").arg(r));
}

} // namespace

TEST(Dbf, RecordsReadThroughAMovingWindow)
{
    QTemporaryDir dir;
    const int rows = 2500; // about three windows of the default size
    const QString path = windowTable(dir, rows);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const DbfTable file = DbfTable::open(path);
    ASSERT_GT(rows, 2 * file.windowRecords());
    // The file and the same bytes through windows of one record, of a few,
    // and of more than the table.
    const DbfTable tables[] = {file, DbfTable::parse(bytes, path, 1), DbfTable::parse(bytes, path, 1000),
                               DbfTable::parse(bytes, path, 1 << 24)};
    std::mt19937 rng(7);
    for (const DbfTable& t : tables) {
        ASSERT_EQ(t.recordCount(), rows);
        for (int r = 0; r < rows; ++r) // on, as an import reads
            expectRecord(t, r);
        for (int r = rows - 1; r >= 0; r -= 97) // back
            expectRecord(t, r);
        for (int i = 0; i < 200; ++i) // anywhere, as lookups read
            expectRecord(t, int(rng() % rows));
        EXPECT_THROW(t.value(rows, 0), EDatabaseError);
        EXPECT_THROW(t.isDeleted(-1), EDatabaseError);
    }
}

TEST(Dbf, AFileShortenedWhileReadIsRefusedWhereTheRecordsEnd)
{
    QTemporaryDir dir;
    const int rows = 2500;
    const QString path = windowTable(dir, rows);
    const DbfTable t = DbfTable::open(path);
    expectRecord(t, 0);
    // Another program cuts the file inside the second window.
    const int cut = t.windowRecords() + t.windowRecords() / 2;
    ASSERT_TRUE(QFile::resize(path, t.headerLength() + qint64(cut) * t.recordLength() + 10));
    for (int r = 0; r < t.windowRecords(); ++r) // the window read before the cut
        expectRecord(t, r);
    try {
        (void)t.value(t.windowRecords(), 0);
        ADD_FAILURE() << "a record past the end was read";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u("截断"))) << e.what();
    }
    EXPECT_THROW(t.value(rows - 1, 0), EDatabaseError); // and by a lookup
    EXPECT_THROW(t.isDeleted(cut), EDatabaseError);
}
