// The one cent-rounding rule, the storable range and the exact footer sum.
#include "FooterModel.h"
#include "Money.h"
#include "NumberFormat.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <string>

using pay::AmountSum;
using pay::roundCents;

TEST(Money, RoundsCentsHalfAwayFromZeroOnTheDecimalAPersonReads)
{
    const struct {
        double v, cents;
    } cases[] = {
        {90.005, 90.01},          // stored as 90.00499999…
        {-90.005, -90.01},
        {1.005, 1.01},
        {0.125, 0.13},
        {0.1 + 0.2, 0.3},
        {2.675, 2.68},            // stored as 2.67499999…
        {0.004999, 0.0},
        {0.005, 0.01},
        {-0.004, 0.0},
        {1234.5049999999999, 1234.51}, // a sum's noise on 1234.505
        {9999999999999.99, 9999999999999.99},
        {9999999999999.997, 1e13},
        {12345678901234.567, 12345678901234.57}, // beyond 15 digits: the double's own decimal
        {0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundCents(c.v), c.cents) << c.v;
    EXPECT_FALSE(std::signbit(roundCents(-0.001)));
    EXPECT_TRUE(std::isinf(roundCents(INFINITY)));
    EXPECT_TRUE(std::isnan(roundCents(NAN)));
}

// The rule worked out long-hand on the printed 15 digits, to hold the quick
// path for whole cents to it on every magnitude and on the noise around cents.
double centsLongHand(double v)
{
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.14e", std::fabs(v));
    std::string digits = std::string(1, sci[0]) + std::string(sci + 2, 14);
    const int exp10 = std::atoi(std::strchr(sci, 'e') + 1);
    // digits with the point after exp10 + 1 of them; pad on either side.
    int point = exp10 + 1;
    if (point <= 0) {
        digits.insert(0, size_t(1 - point), '0');
        point = 1;
    }
    if (int(digits.size()) < point + 3)
        digits.append(size_t(point + 3) - digits.size(), '0');
    std::string kept = digits.substr(0, size_t(point + 2));
    if (digits[size_t(point + 2)] >= '5') {
        int i = int(kept.size()) - 1;
        for (; i >= 0 && kept[size_t(i)] == '9'; --i)
            kept[size_t(i)] = '0';
        if (i < 0)
            kept.insert(0, "1"), ++point;
        else
            ++kept[size_t(i)];
    }
    const std::string text = kept.substr(0, size_t(point)) + '.' + kept.substr(size_t(point));
    const double r = std::strtod(text.c_str(), nullptr);
    return r == 0 ? 0.0 : (v < 0 ? -r : r);
}

TEST(Money, WholeCentsRoundAsTheLongHandRuleOnEveryMagnitude)
{
    std::mt19937_64 rng(7);
    int checked = 0;
    for (int digits = 1; digits <= 15; ++digits) {
        const double top = std::pow(10.0, digits);
        std::uniform_real_distribution<double> pick(0, top);
        for (int i = 0; i < 1000; ++i) {
            const double cents = std::floor(pick(rng));
            const double base = (i % 2 ? -cents : cents) / 100;
            // The cents themselves, their neighbours in binary, a sum's noise, the halves.
            const double vs[] = {base, std::nextafter(base, 1e300), std::nextafter(base, -1e300),
                                 base + 3e-9, base - 3e-9, base + 0.005, base - 0.005, base * 3 / 3 + 0.1 - 0.1};
            for (double v : vs) {
                ASSERT_EQ(roundCents(v), centsLongHand(v)) << std::setprecision(17) << v;
                ASSERT_EQ(std::signbit(roundCents(v)), std::signbit(centsLongHand(v))) << v;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 15 * 1000 * 8);
}

TEST(Money, StorableAmountsFitFifteenDigitsWithCents)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        bool ok;
    } cases[] = {
        {0, true}, {9999999999999.99, true}, {-9999999999999.99, true}, {9999999999999.994, true},
        {9999999999999.997, false}, {1e13, false}, {-1e13, false}, {1e308, false}, {inf, false},
        {-inf, false}, {std::nan(""), false}, {std::numeric_limits<double>::denorm_min(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pay::isStorableAmount(c.v), c.ok) << c.v;
    EXPECT_EQ(pay::amountText(1e308), u"1e+308");
    EXPECT_EQ(pay::amountText(-inf), u"-inf");
}

TEST(Money, SumIsExactForStorableAmountsAndDefinedBeyond)
{
    AmountSum s;
    // Large storable amounts: their doubles are off by up to a thousandth each,
    // which a micro-unit sum of the binary values would carry into the cents.
    for (int i = 0; i < 10000; ++i)
        s.add(9999999999999.99);
    EXPECT_EQ(s.centsText(), u"99999999999999900.00");
    for (int i = 0; i < 10000; ++i)
        s.remove(9999999999999.99);
    EXPECT_EQ(s.centsText(), u"0.00");

    // Edits that come and go leave no drift.
    for (int i = 0; i < 1000; ++i)
        s.add(0.1);
    s.add(-0.35);
    EXPECT_EQ(s.cents(), 99.65);
    EXPECT_EQ(s.centsText(), u"99.65");

    // Beyond the storable range: summed apart, gone exactly when removed.
    AmountSum big;
    big.add(1e33);
    big.add(100);
    EXPECT_EQ(big.cents(), 1e33 + 100);
    big.add(1e308);
    big.add(1e308); // overflows to infinity in double, not in the wider sum
    big.remove(1e308);
    big.remove(1e308);
    big.remove(1e33);
    EXPECT_EQ(big.cents(), 100.0);
    big.add(INFINITY);
    big.add(NAN);
    EXPECT_EQ(big.cents(), 100.0);
    AmountSum neg;
    neg.add(-0.005);
    EXPECT_EQ(neg.centsText(), u"-0.01");
}

// Each amount counts as its micro-units rounded half away from zero, as roundl
// rounds the product, binary halves of a micro-unit included.
TEST(Money, SumCountsMicroUnitsAsRoundlRoundsThem)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> any(-1e9, 1e9);
    std::uniform_int_distribution<long long> halves(-(1LL << 40), 1LL << 40);
    for (int i = 0; i < 200000; ++i) {
        double v = any(rng);
        if (i % 4 == 1)
            v = double(halves(rng)) / 128.0; // k/128: often exactly half a micro-unit away
        else if (i % 4 == 2)
            v = std::nearbyint(v) / 100.0;
        else if (i % 4 == 3)
            v = std::ldexp(double(halves(rng) % 4096), -int(i % 30));
        if (std::fabs(v) >= 1e9)
            continue;
        AmountSum s;
        s.add(v);
        ASSERT_EQ(s.exact(), std::roundl(static_cast<long double>(v) * 1e6L) / 1e6L) << std::setprecision(17) << v;
    }
}

TEST(Money, FooterAndNumberFormatRoundAlike)
{
    const double values[] = {90.005, -90.005, 2.675, 1234.5049999999999, 1e13 - 0.005, 0.004};
    for (double v : values) {
        const QString footer = pay::FooterModel::defaultSumText(v);
        const QString fmt = pay::formatFloat(v, QStringLiteral("#,###.##"));
        EXPECT_EQ(footer, fmt) << v;
        const double r = roundCents(v);
        EXPECT_EQ(pay::FooterModel::defaultSumText(r), footer) << v;
    }
    EXPECT_EQ(pay::FooterModel::defaultSumText(1234567.5), u"1,234,567.5");
    EXPECT_EQ(pay::FooterModel::defaultSumText(-0.001), QString());
}

// The row set: its footer sum over loaded amounts, and no amount it could not
// save entering the change log.
#include "ClientRowSet.h"
#include "Errors.h"
#include "platform/FakeServerConnection.h"

namespace {

pay::DataPacket amountPacket(const std::vector<double>& amounts)
{
    pay::DataPacket p;
    p.addField(paytest::fieldDef(QStringLiteral("bh"), pay::FieldType::String, 20));
    p.addField(paytest::fieldDef(QStringLiteral("F01"), pay::FieldType::Float));
    qint64 n = 0;
    for (double a : amounts) {
        p.columns[0].appendString(QString::number(++n));
        p.columns[1].appendDouble(a);
    }
    return p;
}

struct MoneyRowSet : ::testing::Test {
    void load(const std::vector<double>& amounts)
    {
        server.packet = amountPacket(amounts);
        set.setRemoteServer(&server);
        set.setProviderName(QStringLiteral("PvWq"));
        set.setCommandText(QStringLiteral("select * from wq"));
        set.open();
    }
    paytest::FakeServerConnection server;
    pay::ClientRowSet set;
};

} // namespace

TEST_F(MoneyRowSet, FooterSumOfAHugeOldAmountAndASmallOne)
{
    // The micro-unit sum overflowed here and gave 100.
    load({1e33, 100});
    EXPECT_EQ(set.fieldSum(1), 1e33 + 100);
    set.first();
    set.setValue(1, 0.25); // an edit takes the huge amount out exactly
    set.post();
    EXPECT_EQ(set.fieldSum(1), 100.25);
}

TEST_F(MoneyRowSet, AnAmountBeyondTheStorableRangeIsRefusedAndTheRowKeepsItsValue)
{
    load({10, 20});
    set.last();
    const double inf = std::numeric_limits<double>::infinity();
    for (const QVariant& v : {QVariant(1e308), QVariant(-1e13), QVariant(inf), QVariant(QStringLiteral("1e14"))}) {
        try {
            set.setValue(1, v);
            ADD_FAILURE() << v.toString().toStdString();
        } catch (const pay::EDatabaseError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("第 2 行“F01”的金额 "))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("超出可保存的范围"))) << e.message().toStdString();
        }
    }
    set.cancel();
    EXPECT_EQ(set.changeCount(), 0);
    EXPECT_EQ(set.valueAt(1, 1).toDouble(), 20.0);
    set.setValue(1, 9999999999999.99);
    set.post();
    EXPECT_EQ(set.fieldSum(1), 10 + 9999999999999.99);
}
