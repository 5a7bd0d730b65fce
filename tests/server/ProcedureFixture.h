/*
 * Gives each test a database filled with the same company, then ways to add salary rows, run a
 * procedure and read the result. The database itself is the state the helpers share: rows go in
 * through SQL, a procedure call works on them, and a month is read back through the server as one
 * string to compare. SetUp has to finish first, since the later steps build on its departments,
 * staff and column structure.
 */
#pragma once
// A small company for the procedures: three departments, four staff and a
// seven-column structure, with helpers to add salary rows and call procedures.
#include "ServerFixture.h"

inline const QString kMay = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=5");
inline const QString kApril = QStringLiteral("select * from wq where datepart(yyyy,ndate)=2024 and datepart(mm,ndate)=4");

class ProcedureTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip or fatal failure in the base set-up returns from that function alone, so without
        // this check the inserts would run anyway.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* d : {"01", "0101", "02"})
            sql(QStringLiteral("INSERT INTO deptusers (id, name, restype) VALUES ('%1', '部门%1', '部门')").arg(QLatin1String(d)));
        sql(QStringLiteral("INSERT INTO staff (staid, bh, name, deptid, active) VALUES (1, 'A1', '张三', '01', 1)"));
        sql(QStringLiteral("INSERT INTO staff (staid, bh, name, deptid, active) VALUES (2, 'A2', '李四', '0101', 1)"));
        sql(QStringLiteral("INSERT INTO staff (staid, bh, name, deptid, active) VALUES (3, 'A3', '王五', '0101', 0)"));
        sql(QStringLiteral("INSERT INTO staff (staid, bh, name, deptid, active) VALUES (4, 'B1', '赵六', '02', 1)"));
        const char* structure[][4] = {{"F01", "基本工资", "发放项", "0"}, {"F02", "奖金", "奖励项", "0"},
                                      {"F03", "免税补贴", "发放项", "1"}, {"F04", "养老保险", "扣除项", "1"},
                                      {"F05", "工会会费", "扣除项", "0"}, {"F06", "个人所得税", "扣除项", "0"},
                                      {"F07", "计件工资", "发放项", "0"}};
        for (const auto& s : structure)
            sql(QStringLiteral("INSERT INTO wqstru (fname, cname, class, exemption) VALUES ('%1', '%2', '%3', %4)")
                    .arg(QString::fromUtf8(s[0]), QString::fromUtf8(s[1]), QString::fromUtf8(s[2]), QString::fromUtf8(s[3])));
    }
    void row(const char* date, const char* dept, const char* bh, int staid, const char* name, const QString& amounts = {})
    {
        // amounts holds column names, a bar and their values: F01,F02|5000,300 adds ", F01,F02" to
        // the columns and ", 5000,300" to the values. Left empty, it adds nothing.
        sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name%1) VALUES ('%2 00:00:00', '%3', '%4', %5, '%6'%7)")
                .arg(amounts.isEmpty() ? QString() : QStringLiteral(", ") + amounts.section(u'|', 0, 0),
                     QLatin1String(date), QLatin1String(dept), QLatin1String(bh))
                .arg(staid)
                .arg(QString::fromUtf8(name), amounts.isEmpty() ? QString() : QStringLiteral(", ") + amounts.section(u'|', 1, 1)));
    }
    void call(const QString& text) { server().execute(QStringLiteral("SQLProvider"), text); }
    // "bh:name:deptid" of the month's rows in bh order.
    QString rows(const QString& select, const char* amount = nullptr)
    {
        const pay::DataPacket p = server().open(QStringLiteral("PvWq"), select);
        QStringList l;
        // One entry a row, parted by spaces; with amount it ends in = and that column's value, and
        // an empty month gives an empty string.
        for (int r = 0; r < p.rowCount(); ++r)
            l << text(p, r, "bh") + u':' + text(p, r, "name") + u':' + text(p, r, "deptid")
                     + (amount ? u'=' + cents(p, r, amount) : QString());
        return l.join(u' ');
    }
    QString failure(const QString& text)
    {
        try {
            call(text);
        } catch (const pay::EServerError& e) {
            return e.message();
        }
        // A marker rather than an empty string, so a missing error shows up plainly in the
        // comparison.
        return QStringLiteral("<no error>");
    }
};

