// Formula columns on the server: every procedure and every applied change
// leaves the totals and the net pay of the demo company as their formulas give
// them, checked in the database; bad formulas are refused when the structure is saved.
#include "ServerFixture.h"

#include "RegionalSettings.h"

namespace {

// The demo structure's totals: 应发合计 F24 = F01…F15, 扣款合计 F25 = F16…F23,
// 实发工资 F26 = F24 − F25.
QString sumOf(int from, int to)
{
    // Each column is wrapped in COALESCE because one NULL amount would make the whole sum NULL.
    // The column number is padded to two digits to match the names: sumOf(1, 2) gives
    // "COALESCE(f01, 0) + COALESCE(f02, 0)".
    QStringList l;
    for (int i = from; i <= to; ++i)
        l << QStringLiteral("COALESCE(f%1, 0)").arg(i, 2, 10, QLatin1Char('0'));
    return l.join(QStringLiteral(" + "));
}

// The fixture seeds the demo company, and its helpers take a month offset from the current month:
// 0 is this month, -1 the previous one. wrongTotals() is the measure the tests share. It
// recomputes the sums in SQL from the stored amounts, so it does not depend on the server's own
// formula code.
class Formulas : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns only from that function, so it has
        // to be checked here before the server is used for seeding.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(payserver::seedDemo(server()));
        const QDate today = QDate::currentDate();
        m_first = QDate(today.year(), today.month(), 1);
    }

    QString period(int monthsFromNow = 0) const
    {
        // Stepping from the first of the month avoids the clamping of short months; the last day
        // is then the next month's first minus one. With m_first 2024-05-01 and offset 0 that is
        // 2024-06-01 less a day, 2024-05-31.
        const QDate first = m_first.addMonths(monthsFromNow);
        return pay::RegionalSettings::instance().dateToText(first.addMonths(1).addDays(-1));
    }
    QString monthCondition(int monthsFromNow = 0) const
    {
        const QDate first = m_first.addMonths(monthsFromNow);
        // The range is half-open, so the month's last day is covered whatever its time, and the
        // next month's first midnight is not.
        return QStringLiteral("ndate >= '%1 00:00:00' AND ndate < '%2 00:00:00'")
            .arg(first.toString(Qt::ISODate), first.addMonths(1).toString(Qt::ISODate));
    }
    QString select(int monthsFromNow = 0) const
    {
        const QDate first = m_first.addMonths(monthsFromNow);
        return QStringLiteral("select * from wq where datepart(yyyy,ndate)=%1 and datepart(mm,ndate)=%2")
            .arg(first.year())
            .arg(first.month());
    }
    int rowsOfMonth(int monthsFromNow = 0)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE ") + monthCondition(monthsFromNow)).toInt();
    }
    // Rows of the month whose totals are not what the formulas give, to the cent.
    int wrongTotals(int monthsFromNow = 0)
    {
        // The NULL tests are needed because a comparison with NULL is not true, so a row with a
        // missing total would otherwise pass as right. F26 is checked against the stored F24 and
        // F25, which the same condition checks against their own sums.
        return scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE %1 AND (f24 IS NULL OR f25 IS NULL OR f26 IS NULL"
                                     " OR ABS(f24 - (%2)) > 0.005 OR ABS(f25 - (%3)) > 0.005 OR ABS(f26 - (f24 - f25)) > 0.005)")
                          .arg(monthCondition(monthsFromNow), sumOf(1, 15), sumOf(16, 23)))
            .toInt();
    }
    // Totals made wrong behind the server's back.
    void spoilTotals(int monthsFromNow = 0)
    {
        // Raising F01 as well means that the totals held before the call are out of date too, so
        // restoring them would not pass. F25 stays right, but one wrong total is enough for
        // wrongTotals() to count the row. Each further call adds another 200.
        sql(QStringLiteral("UPDATE wq SET f01 = f01 + 200, f24 = 1, f26 = 2 WHERE ") + monthCondition(monthsFromNow));
        ASSERT_EQ(wrongTotals(monthsFromNow), rowsOfMonth(monthsFromNow));
    }
    void call(const QString& text) { server().execute(QStringLiteral("SQLProvider"), text); }
    QString failure(const std::function<void()>& f)
    {
        // Only EServerError is turned into text; another exception type escapes and fails the
        // test. The fallback text makes a call that wrongly succeeds fail the callers' checks on
        // the message.
        try {
            f();
        } catch (const pay::EServerError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    QDate m_first;
};

TEST_P(Formulas, DemoSeedAndEveryProcedureLeaveTrueTotals)
{
    for (int m = -2; m <= 0; ++m) {
        // Without this guard an empty month would pass the next check, as it has no wrong rows
        // either.
        ASSERT_GT(rowsOfMonth(m), 100);
        EXPECT_EQ(wrongTotals(m), 0) << "seeded month " << m;
    }

    // Income tax from the row as it stands: gross pay changed behind the back.
    spoilTotals();
    call(QStringLiteral("execute Wq_CountTax 'F23','','%1'").arg(period()));
    EXPECT_EQ(wrongTotals(), 0) << "tax";
    // The tax saw the raised pay.
    EXPECT_GT(scalar(QStringLiteral("SELECT SUM(f23) FROM wq WHERE ") + monthCondition()).toDouble(),
              scalar(QStringLiteral("SELECT SUM(f23) FROM wq WHERE ") + monthCondition(-1)).toDouble());

    // The tax run has just put the totals right, so they are spoiled again to give the piece-rate
    // fill something to repair.
    spoilTotals();
    const QDate prev = m_first.addMonths(-1);
    call(QStringLiteral("exec wq_SumErp '02%','%1',%2,%3").arg(period()).arg(prev.year()).arg(prev.month()));
    EXPECT_GT(wrongTotals(), 0) << "rows outside 02 are not touched";
    // spoilTotals() left F24 at 1 on each row of the month, so a row still holding 1 is one the
    // fill did not recompute.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE deptid LIKE '02%' AND f24 = 1 AND ") + monthCondition()).toInt(), 0);
    call(QStringLiteral("exec wq_SumErp '%','%1',%2,%3").arg(period()).arg(prev.year()).arg(prev.month()));
    EXPECT_EQ(wrongTotals(), 0) << "piece-rate fill";

    // A new month: generated rows, then the copy of this month.
    const pay::DataPacket added =
        server().open(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_InsData '','%1'").arg(period(1)));
    // The procedure's first value is the number of rows it added. It equals the month's row count
    // only if the month was empty before.
    EXPECT_EQ(added.value(0, 0).toInt(), rowsOfMonth(1));
    EXPECT_EQ(wrongTotals(1), 0) << "generated rows";
    // This spoils the current month, the source of the copy, not the new month. Totals carried
    // over unchanged would be 1 and 2, so the copied rows pass only if they are recomputed.
    spoilTotals();
    call(QStringLiteral("execute Wq_copyData '','%1'").arg(period(1)));
    // Equal counts also show that the copy replaces the generated rows instead of adding to them.
    EXPECT_EQ(rowsOfMonth(1), rowsOfMonth());
    EXPECT_EQ(wrongTotals(1), 0) << "copied rows";
}

TEST_P(Formulas, RecomputeCommandCoversTheDepartmentTreeOfTheMonth)
{
    // Two months are spoiled so that the checks below can tell a run limited to its month and
    // department from one that reaches further.
    spoilTotals();
    spoilTotals(-1);
    const pay::DataPacket r = server().open(QStringLiteral("SQLProvider"),
                                            QStringLiteral("execute Wq_CountFormula '02','%1'").arg(period()));
    ASSERT_EQ(r.rowCount(), 1);
    const int in02 = scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE deptid LIKE '02%' AND ") + monthCondition()).toInt();
    EXPECT_EQ(r.value(0, 0).toInt(), in02);
    EXPECT_EQ(r.value(0, 1).toString(), QString()) << "no failures";
    // The rows outside 02 must still be wrong: the month's rows less those of 02 is exactly what
    // remains.
    EXPECT_EQ(wrongTotals(), rowsOfMonth() - in02);
    server().open(QStringLiteral("SQLProvider"), QStringLiteral("execute Wq_CountFormula '','%1'").arg(period()));
    EXPECT_EQ(wrongTotals(), 0);
    EXPECT_EQ(wrongTotals(-1), rowsOfMonth(-1)) << "another month is not touched";
    // Nothing left to change: nothing written, versions kept.
    const int versions = scalar(QStringLiteral("SELECT SUM(row_version) FROM wq")).toInt();
    EXPECT_EQ(server().open(QStringLiteral("SQLProvider"), QStringLiteral("exec Wq_CountFormula '','%1'").arg(period())).value(0, 0).toInt(), 0);
    // The sum runs over the whole table, so a version raised on a single row, in whatever month,
    // would show.
    EXPECT_EQ(scalar(QStringLiteral("SELECT SUM(row_version) FROM wq")).toInt(), versions);

    EXPECT_TRUE(failure([&] { call(QStringLiteral("execute Wq_CountFormula '09','%1'").arg(period())); }).contains(QStringLiteral("不存在")));
    EXPECT_TRUE(failure([&] { call(QStringLiteral("execute Wq_CountFormula '','2024-13-45'")); }).contains(QStringLiteral("不是有效的日期")));
}

TEST_P(Formulas, FailingFormulaKeepsTheValueAndListsTheRows)
{
    // 日薪 = 基本工资 / 出勤天数, a formula column of its own; F27 is 0 on two rows.
    sql(QStringLiteral("UPDATE wqstru SET readonly = 1, expressions = '[F01]/[F27]' WHERE fname = 'F30'"));
    // 12.5 is a marker: finding it afterwards on exactly two rows shows that the failed division
    // left the old value alone.
    sql(QStringLiteral("UPDATE wq SET f27 = 0, f30 = 12.5 WHERE bh IN ('001', '002') AND ") + monthCondition());
    spoilTotals();
    const pay::DataPacket r = server().open(QStringLiteral("SQLProvider"),
                                            QStringLiteral("execute Wq_CountFormula '','%1'").arg(period()));
    EXPECT_EQ(r.value(0, 1).toString(), QStringLiteral("001, 002"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE f30 = 12.5 AND ") + monthCondition()).toInt(), 2)
        << "never a silent 0, never an infinity";
    EXPECT_EQ(wrongTotals(), 0) << "the other formula columns of those rows are still computed";
    // The rows with a divisor must hold the quotient of the F01 that spoilTotals() raised, so one
    // failing row does not stop the others.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE ABS(f30 - f01 / f27) > 0.000001 AND f27 <> 0 AND ")
                     + monthCondition())
                  .toInt(),
              0);
}

TEST_P(Formulas, AppliedChangesStoreTrueTotalsWhateverTheClientSent)
{
    pay::DataPacket p = server().open(QStringLiteral("PvWq"), select());
    pay::ChangeLog log = logFor(p);
    // An amount without its totals, and totals the client made up.
    pay::RowChange raise = updateOf(p, 0, "f01", p.value(0, p.fieldIndex(QStringLiteral("f01"))).toDouble() + 200);
    // Only the total is changed here, so the server has to put back the old net pay although no
    // amount moved.
    pay::RowChange madeUp = updateOf(p, 1, "f26", 999999.0);
    log.changes.push_back(raise);
    log.changes.push_back(madeUp);
    log.changes.push_back(insertOf(p, {{"ndate", QDateTime(m_first.addMonths(1).addDays(-1), QTime(0, 0), Qt::UTC)},
                                       {"deptid", QStringLiteral("04")},
                                       {"bh", QStringLiteral("999")},
                                       {"f01", 4321.5},
                                       {"f16", 100.25}}));
    const pay::ApplyResult res = server().applyUpdates(QStringLiteral("PvWq"), log, 0);
    ASSERT_EQ(res.errorCount, 0) << res.results[0].message.toStdString();
    EXPECT_EQ(wrongTotals(), 0);
    // The client gets the stored totals back: what the server recomputed comes
    // refreshed, what it kept is what the client sent.
    const int f26 = p.fieldIndex(QStringLiteral("f26"));
    const int f24 = p.fieldIndex(QStringLiteral("f24"));
    // A refreshed list may be shorter than the fields or hold invalid entries; both mean the
    // server kept the value sent, which is then read from the log. Two decimals make the results
    // comparable as text.
    auto stored = [&](int change, int field) {
        const pay::ChangeResult& r = res.results[size_t(change)];
        const QVariant v = field < r.refreshed.size() && r.refreshed[field].isValid() ? r.refreshed[field]
                                                                                       : log.changes[size_t(change)].values[field];
        return QString::number(v.toDouble(), 'f', 2);
    };
    // The inserted row was sent without totals: F24 = 4321.50 and F25 = 100.25, so F26 = 4221.25.
    EXPECT_EQ(stored(2, f26), QStringLiteral("4221.25"));
    EXPECT_EQ(stored(0, f24), QString::number(p.value(0, f24).toDouble() + 200, 'f', 2));
    EXPECT_EQ(stored(1, f26), QString::number(p.value(1, f26).toDouble(), 'f', 2));

    // A log with only some amounts: the stored row is recomputed, and its version follows.
    pay::DataPacket q = server().open(QStringLiteral("PvWq"), select());
    pay::ChangeLog partial;
    // The order of this list matters: below, index 1 is the amount and index 2 the key. The second
    // loop must use the same order so that values line up with fields.
    for (const char* f : {"bh", "f01", pay::kKeyField, pay::kVersionField})
        partial.fields << q.fields[q.fieldIndex(QString::fromLatin1(f))];
    pay::RowChange c;
    c.kind = pay::ChangeKind::Update;
    for (const char* f : {"bh", "f01", pay::kKeyField, pay::kVersionField})
        c.original << q.value(0, q.fieldIndex(QString::fromLatin1(f)));
    c.values = c.original;
    c.values[1] = c.values[1].toDouble() + 1000;
    partial.changes.push_back(c);
    const pay::ApplyResult res2 = server().applyUpdates(QStringLiteral("PvWq"), partial, 0);
    ASSERT_EQ(res2.errorCount, 0) << res2.results[0].message.toStdString();
    EXPECT_EQ(wrongTotals(), 0);
    EXPECT_EQ(res2.results[0].version,
              scalar(QStringLiteral("SELECT row_version FROM wq WHERE key = %1").arg(c.original[2].toLongLong())).toLongLong());
}

// One refused edit of the structure: the row to change, its new formula, and the start of the
// message expected.
struct StructureCase {
    const char* name;
    const char* fname;
    const char* expressions; // nullptr: delete the row
    bool readOnly;
    const char* message;
};

TEST_P(Formulas, StructureSaveRefusesBadFormulasNamingTheColumn)
{
    // "forward" and "cycle" differ in whether the later column leads back. F25 does not use F24,
    // so F24 naming it is only out of order; F26 uses F25, so F25 naming it closes a loop. In
    // "deleted" the message names F24, whose formula loses a column, not the deleted F01.
    const StructureCase cases[] = {
        {"syntax", "F24", "[F01]+*[F02]", true, "列号“F24”（列名“应发合计”）：计算公式不能编译"},
        {"unknown", "F24", "[F01]+[F31]", true, "列号“F24”（列名“应发合计”）：计算公式中的[F31]不是工资结构中的列"},
        {"forward", "F24", "[F01]+[F25]", true, "列号“F24”（列名“应发合计”）：计算公式引用了其后的公式列F25（扣款合计）"},
        {"cycle", "F25", "[F16]+[F26]", true, "列号“F25”（列名“扣款合计”）：计算公式循环引用公式列F26（实发工资）"},
        {"deleted", "F01", nullptr, false, "列号“F24”（列名“应发合计”）：计算公式中的[F01]不是工资结构中的列"},
        // A deduction made a formula column over the net pay, which counts it: F20 → F26 → F25 → F20.
        {"cycleThroughTotals", "F20", "[F26]*0.01", true, "列号“F20”（列名“工会会费”）：计算公式循环引用公式列F26（实发工资）"},
    };
    for (const StructureCase& c : cases) {
        // The structure is read afresh for each case. As each save is refused whole, every case
        // starts from the same demo formulas.
        pay::DataPacket p = server().open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru "));
        int row = -1;
        for (int r = 0; r < p.rowCount(); ++r)
            if (text(p, r, "fname") == QLatin1String(c.fname))
                row = r;
        ASSERT_GE(row, 0);
        pay::ChangeLog log = logFor(p);
        if (c.expressions) {
            pay::RowChange ch = updateOf(p, row, "expressions", QString::fromUtf8(c.expressions));
            // F20 is a plain amount in the demo structure, so its case needs the flag as well as
            // the expression to become a formula column.
            ch.values[p.fieldIndex(QStringLiteral("readonly"))] = c.readOnly;
            log.changes.push_back(ch);
        } else {
            log.changes.push_back(deleteOf(p, row));
        }
        const pay::ApplyResult res = server().applyUpdates(QStringLiteral("PvWqStru"), log, 0);
        ASSERT_EQ(res.errorCount, 1) << c.name;
        // Only the start is compared, since the message may go on with details after the part
        // given in the case.
        EXPECT_TRUE(res.results[0].message.startsWith(QString::fromUtf8(c.message))) << c.name << ": "
                                                                                        << res.results[0].message.toStdString();
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT expressions FROM wqstru WHERE fname = 'F24'")).toString(),
              QStringLiteral("[F01]+[F02]+[F03]+[F04]+[F05]+[F06]+[F07]+[F08]+[F09]+[F10]+[F11]+[F12]+[F13]+[F14]+[F15]"));

    // A good change passes, and a structure already holding a bad formula does
    // not block saving other rows.
    sql(QStringLiteral("UPDATE wqstru SET expressions = '[F01]+*' WHERE fname = 'F26'"));
    pay::DataPacket p = server().open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru "));
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(updateOf(p, 0, "cname", QStringLiteral("基本薪金")));
    const pay::ApplyResult ok = server().applyUpdates(QStringLiteral("PvWqStru"), log, 0);
    EXPECT_EQ(ok.errorCount, 0) << ok.results[0].message.toStdString();
}

} // namespace

// TEST_P only defines the tests; they run once the suite is instantiated with its parameters.
PAY_SERVER_BACKENDS(Formulas);
