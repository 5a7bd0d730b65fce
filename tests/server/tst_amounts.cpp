// Every amount the server writes fits N(15,2): a save, a tax or a piece-rate fill
// that would store an infinity or an amount of 10^13 or more is refused, naming
// the row and the column, and nothing of that command is stored.
#include "ProcedureFixture.h"

#include <limits>

namespace {

using Amounts = ProcedureTest;

TEST_P(Amounts, ASaveRefusesAnAmountBeyondTheRangeNamingRowAndColumn)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|10"));
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f01|20"));
    const double inf = std::numeric_limits<double>::infinity();
    // The limit applies to the amount in cents. The double nearest to 9999999999999.997 prints as
    // ….996 and rounds to 10000000000000.00, so it is refused; 9999999999999.99 stays below and is
    // stored. The text "1e14" is judged as the number it spells.
    const struct {
        QVariant value;
        const char* shown; // nullptr: stored
    } cases[] = {
        {1e308, "1e+308"}, {inf, "inf"}, {-inf, "-inf"}, {-1e13, "-1e+13"}, {QStringLiteral("1e14"), "1e+14"},
        {9999999999999.997, "9999999999999.996"}, {9999999999999.99, nullptr}, {-9999999999999.99, nullptr},
    };
    for (const auto& c : cases) {
        // Read again in each round, because the saves before it changed the rows and a change has
        // to carry them as they now stand.
        const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
        pay::ChangeLog log = logFor(p);
        log.changes.push_back(updateOf(p, 0, "f01", c.value));
        log.changes.push_back(updateOf(p, 1, "f01", 21.5)); // the rest of the batch goes on
        // With -1 the refused row does not stop the others; with 0 the second change would not be
        // stored either.
        const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWq"), log, -1);
        const pay::DataPacket after = server().open(QStringLiteral("PvWq"), kMay);
        EXPECT_EQ(cents(after, 1, "f01"), QStringLiteral("21.50"));
        if (!c.shown) {
            EXPECT_EQ(r.errorCount, 0) << c.value.toString().toStdString();
            // Compared as doubles, not as text in cents, so the largest amounts must come back
            // unaltered.
            EXPECT_EQ(after.value(0, after.fieldIndex(QStringLiteral("f01"))).toDouble(), c.value.toDouble());
            sql(QStringLiteral("UPDATE wq SET f01 = 10 WHERE bh = 'A1'"));
            continue;
        }
        ASSERT_EQ(r.errorCount, 1) << c.shown;
        EXPECT_EQ(r.results[0].message,
                  QStringLiteral("编号“A1”（姓名“张三”）：“f01”的金额 %1 超出可保存的范围（绝对值须小于 10000000000000）")
                      .arg(QLatin1String(c.shown)));
        EXPECT_EQ(cents(after, 0, "f01"), QStringLiteral("10.00"));
        // Back to 20, so that finding 21.50 in the next round proves a new save.
        sql(QStringLiteral("UPDATE wq SET f01 = 20 WHERE bh = 'A2'"));
    }
}

TEST_P(Amounts, TaxOnHugeAmountsIsRefusedAndNoRowIsTaxed)
{
    // Rows taxed before the huge one must not keep their tax either.
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01, f06|20000, 7"));
    // f01 and f02 add up to 2e308, above the largest double of about 1.8e308, so the taxable sum
    // is already infinite.
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f01, f02, f06|1e308, 1e308, 8"));
    row("2024-05-31", "01", "A3", 3, "王五", QStringLiteral("f01, f06|30000, 9"));
    const QString m = failure(QStringLiteral("execute Wq_CountTax 'F06','01','2024-05-31'"));
    EXPECT_TRUE(m.startsWith(QStringLiteral("编号“A2”（姓名“李四”）：所得税“F06”的金额 inf 超出可保存的范围"))) << m.toStdString();
    EXPECT_TRUE(m.contains(QStringLiteral("本次操作没有保存任何数据"))) << m.toStdString();
    // The old 7, 8 and 9 show that A1, which comes before the refused row, was not taxed either.
    EXPECT_EQ(rows(kMay, "f06"), QStringLiteral("A1:张三:01=7.00 A2:李四:01=8.00 A3:王五:01=9.00"));
    // One huge amount alone gives a finite tax that still does not fit.
    sql(QStringLiteral("UPDATE wq SET f02 = NULL, f01 = 1e15 WHERE bh = 'A2'"));
    // (1e15 − 5000) × 0.45 − 15160 = 449999999982590, a finite number but above 10^13.
    EXPECT_TRUE(failure(QStringLiteral("execute Wq_CountTax 'F06','01','2024-05-31'"))
                    .startsWith(QStringLiteral("编号“A2”（姓名“李四”）：所得税“F06”的金额 449999999982590 超出")));
    // The largest amount that can be stored gives a tax below the limit, so now all three rows are
    // taxed. A1 gets (20000 − 5000) × 0.20 − 1410 = 1590.
    sql(QStringLiteral("UPDATE wq SET f01 = 9999999999999.99 WHERE bh = 'A2'"));
    call(QStringLiteral("execute Wq_CountTax 'F06','01','2024-05-31'"));
    EXPECT_EQ(rows(kMay, "f06"), QStringLiteral("A1:张三:01=1590.00 A2:李四:01=4499999982590.00 A3:王五:01=3590.00"));
}

TEST_P(Amounts, PieceRateOverflowIsRefusedInWordsOnBothBackends)
{
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f07|1"));
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f07|2"));
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (1, '2024-04-03 00:00:00', 10, 2.5)"));
    // 1e200 × 1e200 would be 1e400, which no double can hold, so the amount becomes inf.
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (2, '2024-04-03 00:00:00', 1e200, 1e200)"));
    // The last two arguments choose the work of April 2024, which fills the rows of 31 May.
    const QString m = failure(QStringLiteral("exec wq_SumErp '01%','2024-05-31',2024,4"));
    EXPECT_TRUE(m.startsWith(QStringLiteral("编号“A2”（姓名“李四”）：计件工资“F07”的金额 inf 超出可保存的范围"))) << m.toStdString();
    EXPECT_EQ(rows(kMay, "f07"), QStringLiteral("A1:张三:01=1.00 A2:李四:01=2.00"));
    // Quantity × price within the range but their sum beyond it.
    sql(QStringLiteral("UPDATE piecework SET quantity = 1e7, price = 1e6 WHERE staid = 2"));
    // Two days of 1e7 × 1e6 make 2e13.
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (2, '2024-04-04 00:00:00', 1e7, 1e6)"));
    EXPECT_TRUE(failure(QStringLiteral("exec wq_SumErp '01%','2024-05-31',2024,4")).contains(QStringLiteral("“F07”的金额 2e+13 超出")));
    // The day left over gives exactly 1e13: the limit itself is refused, as the amount must be
    // below it.
    sql(QStringLiteral("DELETE FROM piecework WHERE staid = 2 AND workdate > '2024-04-03 12:00:00'"));
    EXPECT_TRUE(failure(QStringLiteral("exec wq_SumErp '01%','2024-05-31',2024,4")).contains(QStringLiteral("“F07”的金额 1e+13 超出")));
    // 1e7 × 999999.999999 = 9999999999990, just under the limit.
    sql(QStringLiteral("UPDATE piecework SET price = 999999.999999 WHERE staid = 2"));
    call(QStringLiteral("exec wq_SumErp '01%','2024-05-31',2024,4"));
    EXPECT_EQ(rows(kMay, "f07"), QStringLiteral("A1:张三:01=25.00 A2:李四:01=9999999999990.00"));
}

TEST_P(Amounts, CopyDoesNotCarryAnOldImpossibleAmountOn)
{
    row("2024-04-30", "01", "A1", 1, "张三", QStringLiteral("f01|100"));
    row("2024-04-30", "01", "A2", 2, "李四", QStringLiteral("f03|-1e20"));
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|5"));
    const QString m = failure(QStringLiteral("execute Wq_CopyData '01','2024-05-31'"));
    EXPECT_TRUE(m.startsWith(QStringLiteral("2024年4月编号“A2”（姓名“李四”）：“F03”的金额 -1e+20 超出可保存的范围"))) << m.toStdString();
    // Still 5 and not April's 100: A1 was not copied, although only A2 has the impossible amount.
    EXPECT_EQ(rows(kMay, "f01"), QStringLiteral("A1:张三:01=5.00"));
}

TEST_P(Amounts, AFormulaColumnNeverStoresAnAmountBeyondTheRange)
{
    // A formula result out of range is left empty and the command succeeds, unlike a tax, which is
    // refused: 2 × 3 is stored as 6, 1e10 × 1e10 = 1e20 becomes null.
    sql(QStringLiteral("INSERT INTO wqstru (fname, cname, class, readonly, expressions) VALUES ('F08', '倍数', '辅助项', 1, '[F01]*[F02]')"));
    row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01, f02|2, 3"));
    row("2024-05-31", "01", "A2", 2, "李四", QStringLiteral("f01, f02|1e10, 1e10"));
    call(QStringLiteral("execute Wq_CountFormula '01','2024-05-31'"));
    EXPECT_EQ(rows(kMay, "f08"), QStringLiteral("A1:张三:01=6.00 A2:李四:01=null"));

    const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    pay::ChangeLog log = logFor(p);
    // The save recomputes the formula by itself: 2 × 1e10 = 20000000000.
    log.changes.push_back(updateOf(p, 0, "f02", 1e10));
    server().applyUpdates(QStringLiteral("PvWq"), log, -1);
    EXPECT_EQ(rows(kMay, "f08"), QStringLiteral("A1:张三:01=20000000000.00 A2:李四:01=null"));
}

} // namespace

PAY_SERVER_BACKENDS(Amounts);
