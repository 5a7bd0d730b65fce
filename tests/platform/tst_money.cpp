// The one cent-rounding rule, the storable range and the exact footer sum.
#include "FooterModel.h"
#include "Money.h"
#include "NumberFormat.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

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
