// The five procedures on small fixtures, amounts checked to the cent.
#include "ProcedureFixture.h"

#include "RegionalSettings.h"

namespace {

using Procedures = ProcedureTest;

TEST_P(Procedures, InsDataAddsActiveStaffWithoutARow)
{
    row("2024-05-31", "0101", "A2", 2, "李四");
    row("2024-04-30", "01", "A1", 1, "张三"); // another month does not count
    const pay::DataPacket r = server().open(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_InsData '01','2024-05-31'"));
    ASSERT_EQ(r.rowCount(), 1);
    EXPECT_EQ(r.value(0, 0).toInt(), 1);
    EXPECT_EQ(rows(kMay), QStringLiteral("A1:张三:01 A2:李四:0101"));
    EXPECT_EQ(server().open(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_InsData '01','2024-05-31'")).value(0, 0).toInt(), 0);
    EXPECT_EQ(server().open(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_InsData '','2024-05-31'")).value(0, 0).toInt(), 1);
    EXPECT_EQ(rows(kMay), QStringLiteral("A1:张三:01 A2:李四:0101 B1:赵六:02"));
    const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    EXPECT_EQ(p.value(0, p.fieldIndex(QStringLiteral("ndate"))).toDateTime().date(), QDate(2024, 5, 31));
}

TEST_P(Procedures, CopyDataReplacesTheMonthFromTheMonthBefore)
{
    row("2024-04-30", "01", "A1", 1, "张三", QStringLiteral("f01|1234.56"));
    row("2024-04-30", "0101", "A2", 2, "李四", QStringLiteral("f01|99.9"));
    row("2024-04-30", "02", "B1", 4, "赵六", QStringLiteral("f01|5"));
    row("2024-05-31", "01", "X9", 1, "旧行", QStringLiteral("f01|1"));
    row("2024-05-31", "02", "B1", 4, "赵六", QStringLiteral("f01|7"));
    call(QStringLiteral("execute Wq_copyData '01','2024-05-31'"));
    EXPECT_EQ(rows(kMay, "f01"), QStringLiteral("A1:张三:01=1234.56 A2:李四:0101=99.90 B1:赵六:02=7.00"));
    EXPECT_EQ(rows(kApril, "f01"), QStringLiteral("A1:张三:01=1234.56 A2:李四:0101=99.90 B1:赵六:02=5.00"));
    // An empty month before would only delete: refused, nothing changed.
    EXPECT_TRUE(failure(QStringLiteral("execute Wq_copyData '01','2024-04-30'")).contains(QStringLiteral("没有工资数据")));
    EXPECT_EQ(rows(kApril, "f01"), QStringLiteral("A1:张三:01=1234.56 A2:李四:0101=99.90 B1:赵六:02=5.00"));
}

TEST_P(Procedures, SortBHRenumbersByDepartmentThenNumber)
{
    row("2024-05-31", "01", "7", 1, "甲");
    row("2024-05-31", "01", "10", 2, "乙");
    row("2024-05-31", "01", "2", 3, "丙");
    row("2024-05-31", "0101", "1", 4, "丁");
    row("2024-05-31", "02", "5", 5, "戊");
    row("2024-04-30", "01", "9", 6, "己");
    call(QStringLiteral("exec wq_sortBH '01%','2024-05-31'"));
    EXPECT_EQ(rows(kMay), QStringLiteral("001:乙:01 002:丙:01 003:甲:01 004:丁:0101 5:戊:02"));
    EXPECT_EQ(rows(kApril), QStringLiteral("9:己:01"));
    // A pattern without the wildcard is the department alone.
    call(QStringLiteral("exec wq_sortBH '0101','2024-05-31'"));
    EXPECT_EQ(rows(kMay), QStringLiteral("001:乙:01 001:丁:0101 002:丙:01 003:甲:01 5:戊:02"));
}

struct TaxCase {
    const char* taxable;
    const char* tax;
};

// One row per bracket edge (upper bounds inclusive), and half cents that binary
// doubles hold just below the half.
const TaxCase kTaxCases[] = {
    {"-100", "0.00"},        {"0", "0.00"},           {"1000.50", "30.02"},    {"2000.50", "60.02"},
    {"3000", "90.00"},       {"3000.01", "90.00"},    {"3000.10", "90.01"},    {"12000", "990.00"},
    {"12000.01", "990.00"},  {"25000", "3590.00"},    {"25000.01", "3590.00"}, {"35000", "6090.00"},
    {"35000.01", "6090.00"}, {"55000", "12090.00"},   {"55000.01", "12090.00"}, {"80000", "20840.00"},
    {"80000.01", "20840.00"}, {"100000", "29840.00"},
};

TEST_P(Procedures, CountTaxPerBracket)
{
    // taxable = F01 + F02 − F04 − 5000; F03 (exempt payment) and F05 (plain
    // deduction) do not count, nor does the old value of the target F06.
    int n = 0;
    for (const TaxCase& c : kTaxCases) {
        const QString bh = QStringLiteral("%1").arg(++n, 2, 10, QLatin1Char('0'));
        const double taxable = QString::fromLatin1(c.taxable).toDouble();
        row("2024-05-31", n % 2 ? "01" : "0101", qPrintable(bh), n, "某",
            QStringLiteral("f01, f02, f03, f04, f05, f06|%1, 100.10, 999, 600.10, 77, 12345")
                .arg(QString::number(taxable + 5000 + 500, 'f', 2)));
    }
    row("2024-05-31", "02", "99", 99, "外", QStringLiteral("f01, f06|90000, 1"));
    call(QStringLiteral("execute Wq_CountTax 'F06','01','2024-05-31'"));
    const pay::DataPacket p = server().open(QStringLiteral("PvWq"), kMay);
    ASSERT_EQ(p.rowCount(), int(std::size(kTaxCases)) + 1);
    for (int r = 0; r < int(std::size(kTaxCases)); ++r)
        EXPECT_EQ(cents(p, r, "f06"), QString::fromLatin1(kTaxCases[r].tax)) << "taxable " << kTaxCases[r].taxable;
    EXPECT_EQ(cents(p, p.rowCount() - 1, "f06"), QStringLiteral("1.00")); // another department
}

TEST_P(Procedures, SumErpFillsThePieceWorkColumn)
{
    row("2024-05-31", "01", "A1", 1, "张三");
    row("2024-05-31", "0101", "A2", 2, "李四", QStringLiteral("f07|55"));
    row("2024-05-31", "02", "B1", 4, "赵六");
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (1, '2024-04-03 00:00:00', 10, 2.5)"));
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (1, '2024-04-30 00:00:00', 3, 1.15)"));
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (1, '2024-05-01 00:00:00', 1000, 1)"));
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, quantity, price) VALUES (4, '2024-04-10 00:00:00', 100, 1)"));
    call(QStringLiteral("exec wq_SumErp '01%','2024-05-31',2024,4"));
    EXPECT_EQ(rows(kMay, "f07"), QStringLiteral("A1:张三:01=28.45 A2:李四:0101=0.00 B1:赵六:02=null"));
    call(QStringLiteral("exec wq_SumErp '%','2024-05-31',2024,5"));
    EXPECT_EQ(rows(kMay, "f07"), QStringLiteral("A1:张三:01=1000.00 A2:李四:0101=0.00 B1:赵六:02=0.00"));

    sql(QStringLiteral("UPDATE wqstru SET cname = '计件' WHERE fname = 'F07'"));
    EXPECT_TRUE(failure(QStringLiteral("exec wq_SumErp '%','2024-05-31',2024,4")).contains(QStringLiteral("计件工资")));
}

TEST_P(Procedures, BadArgumentsChangeNothing)
{
    row("2024-05-31", "01", "7", 1, "甲", QStringLiteral("f01, f06|9000, 3"));
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"execute Wq_CountTax 'BH','01','2024-05-31'", "不是金额列"},
        {"execute Wq_CountTax 'F31','01','2024-05-31'", "不是金额列"},
        {"execute Wq_CountTax 'F06','01','2024-13-45'", "不是有效的日期"},
        {"execute Wq_CountTax 'F06','09','2024-05-31'", "部门“09”不存在"},
        {"execute Wq_InsData '0','2024-05-31'", "不存在"},
        {"exec wq_sortBH '01%','31/05/2024'", "不是有效的日期"},
        {"exec wq_SumErp '01%','2024-05-31',2024,13", "月份"},
        {"exec wq_SumErp '01%','2024-05-31',0,4", "月份"},
        {"exec wq_SumErp '0_%','2024-05-31',2024,4", "不存在"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(failure(QString::fromUtf8(c.text)).contains(QString::fromUtf8(c.message))) << c.text;
    EXPECT_EQ(rows(kMay, "f06"), QStringLiteral("7:甲:01=3.00"));
}

TEST_P(Procedures, PeriodFollowsTheRegionalShortDate)
{
    row("2024-05-31", "01", "7", 1, "甲");
    auto& rs = pay::RegionalSettings::instance();
    const QString saved = rs.shortDateFormat();
    rs.setShortDateFormat(QStringLiteral("dd.MM.yyyy"));
    QString error;
    try {
        call(QStringLiteral("exec wq_sortBH '%','31.05.2024'"));
    } catch (const pay::EServerError& e) {
        error = e.message();
    }
    rs.setShortDateFormat(saved);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(rows(kMay), QStringLiteral("001:甲:01"));
}

} // namespace

PAY_SERVER_BACKENDS(Procedures);
