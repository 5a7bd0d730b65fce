// The demo company: a department tree, 200 staff, a 30-column structure and
// three months of salary rows ending at the current month.
#include "Connection.h"
#include "Money.h"

#include "Errors.h"
#include "RegionalSettings.h"

#include <array>

namespace payserver {

using pay::roundCents;

namespace {

struct Dept {
    const char* id;
    const char* name;
};
constexpr std::array<Dept, 13> kDepts{{{"01", "行政部"}, {"0101", "办公室"}, {"0102", "财务科"}, {"0103", "人事科"},
                                       {"02", "生产部"}, {"0201", "一车间"}, {"0202", "二车间"}, {"020201", "装配班"},
                                       {"020202", "包装班"}, {"03", "销售部"}, {"0301", "华东片区"}, {"0302", "华南片区"},
                                       {"04", "技术部"}}};
// Where the staff work: production gets most of them.
constexpr std::array<const char*, 10> kStaffDepts{"0101", "0102", "0103", "0201", "020201", "020202", "0202", "0301", "0302", "04"};

struct Stru {
    const char* cname;
    const QString& cls;
    bool exempt;
    bool readOnly;
    const char* expr;
};

const std::array<Stru, 30>& structure()
{
    static const std::array<Stru, 30> s{{
        {"基本工资", kClassPayment, false, false, ""},
        {"岗位工资", kClassPayment, false, false, ""},
        {"工龄工资", kClassPayment, false, false, ""},
        {"计件工资", kClassPayment, false, false, ""},
        {"加班费", kClassPayment, false, false, ""},
        {"交通补贴", kClassPayment, false, false, ""},
        {"通讯补贴", kClassPayment, false, false, ""},
        {"高温补贴", kClassPayment, false, false, ""},
        {"夜班津贴", kClassPayment, false, false, ""},
        {"其他补贴", kClassPayment, false, false, ""},
        {"全勤奖", kClassReward, false, false, ""},
        {"绩效奖金", kClassReward, false, false, ""},
        {"年功奖", kClassReward, false, false, ""},
        {"安全奖", kClassReward, false, false, ""},
        {"独生子女费", kClassReward, true, false, ""},
        {"养老保险", kClassDeduction, true, false, "[F01]*0.08"},
        {"医疗保险", kClassDeduction, true, false, "[F01]*0.02"},
        {"失业保险", kClassDeduction, true, false, "[F01]*0.005"},
        {"住房公积金", kClassDeduction, true, false, "[F01]*0.07"},
        {"工会会费", kClassDeduction, false, false, "[F01]*0.005"},
        {"病事假扣款", kClassDeduction, false, false, ""},
        {"其他扣款", kClassDeduction, false, false, ""},
        {"个人所得税", kClassDeduction, false, false, ""},
        {"应发合计", kClassAuxiliary, false, true,
         "[F01]+[F02]+[F03]+[F04]+[F05]+[F06]+[F07]+[F08]+[F09]+[F10]+[F11]+[F12]+[F13]+[F14]+[F15]"},
        {"扣款合计", kClassAuxiliary, false, true, "[F16]+[F17]+[F18]+[F19]+[F20]+[F21]+[F22]+[F23]"},
        {"实发工资", kClassAuxiliary, false, true, "[F24]-[F25]"},
        {"出勤天数", kClassAuxiliary, false, false, ""},
        {"加班小时", kClassAuxiliary, false, false, ""},
        {"备用一", kClassAuxiliary, false, false, ""},
        {"备用二", kClassAuxiliary, false, false, ""},
    }};
    return s;
}

const QString kSurnames = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹");
const QString kGiven = QStringLiteral("伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰建国志红文斌海燕波宁晨");

QString staffName(int i)
{
    QString n = kSurnames.mid(i % kSurnames.size(), 1) + kGiven.mid((i * 7) % kGiven.size(), 1);
    if (i % 3 != 0)
        n += kGiven.mid((i * 13 + 5) % kGiven.size(), 1);
    return n;
}

} // namespace

bool Connection::seedDemo()
{
    {
        auto cur = m_driver->select(QStringLiteral("SELECT (SELECT COUNT(*) FROM deptusers) + (SELECT COUNT(*) FROM staff)"
                                                   " + (SELECT COUNT(*) FROM wq) + (SELECT COUNT(*) FROM wqstru)"),
                                    {});
        if (!cur->next() || cur->toInt(0) != 0)
            return false;
    }
    Driver& d = *m_driver;
    const QDate today = QDate::currentDate();
    const QDate thisMonth(today.year(), today.month(), 1);
    auto lastDay = [](const QDate& first) { return first.addMonths(1).addDays(-1); };

    // The demo's rows, the procedures' among them, are the demo's doing, not the
    // doing of whoever happens to start the program first.
    const QString demo = QStringLiteral("演示数据");
    d.setHistoryUser(demo, m_access.workstation);
    d.begin();
    try {
        d.setHistorySource(demo);
        auto dept = d.prepare(QStringLiteral("INSERT INTO deptusers (id, name, restype) VALUES (?, ?, ?)"));
        auto addDept = [&](const QString& id, const QString& name, const QString& type) {
            dept->bind(0, id);
            dept->bind(1, name);
            dept->bind(2, type);
            dept->exec();
        };
        for (const Dept& x : kDepts)
            addDept(QString::fromUtf8(x.id), QString::fromUtf8(x.name), QStringLiteral("部门"));
        addDept(QStringLiteral("admin"), QStringLiteral("系统管理员"), QStringLiteral("用户"));

        auto stru = d.prepare(QStringLiteral("INSERT INTO wqstru (ndate, fname, cname, exemption, readonly, class, length, digite,"
                                                  " expressions) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < 30; ++i) {
            const Stru& s = structure()[size_t(i)];
            stru->bind(0, Driver::dateParam(thisMonth.addMonths(-3)));
            stru->bind(1, amountColumn(i).toUpper());
            stru->bind(2, QString::fromUtf8(s.cname));
            stru->bind(3, s.exempt ? 1 : 0);
            stru->bind(4, s.readOnly ? 1 : 0);
            stru->bind(5, s.cls);
            stru->bind(6, i >= 26 ? 8 : 10);
            stru->bind(7, i >= 26 ? 0 : 2);
            stru->bind(8, QString::fromUtf8(s.expr));
            stru->exec();
        }

        auto staff = d.prepare(QStringLiteral("INSERT INTO staff (staid, bh, name, deptid, active) VALUES (?, ?, ?, ?, ?)"));
        auto piece = d.prepare(QStringLiteral("INSERT INTO piecework (staid, workdate, item, quantity, price) VALUES (?, ?, ?, ?, ?)"));
        auto row = d.prepare(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, f01, f02, f03, f05, f06, f07, f08,"
                                                 " f09, f11, f12, f14, f15, f16, f17, f18, f19, f20, f21, f27, f28)"
                                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 1; i <= 200; ++i) {
            const QString deptid = QString::fromLatin1(kStaffDepts[size_t(i * 7 % 10)]);
            const QString bh = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
            const QString name = staffName(i);
            const bool active = i % 40 != 0; // five have left
            staff->bind(0, i);
            staff->bind(1, bh);
            staff->bind(2, name);
            staff->bind(3, deptid);
            staff->bind(4, active ? 1 : 0);
            staff->exec();
            const bool production = deptid.startsWith(QLatin1String("02"));
            // Piece-work of the three months and the one before (the fill reads the month before).
            for (int m = -3; production && m <= 0; ++m) {
                const QDate day = thisMonth.addMonths(m).addDays(i % 20);
                const char* items[] = {"齿轮", "轴套", "包装箱"};
                const double prices[] = {2.5, 3.2, 1.75};
                for (int k = 0; k < 3; ++k) {
                    piece->bind(0, i);
                    piece->bind(1, Driver::dateParam(day));
                    piece->bind(2, QString::fromUtf8(items[k]));
                    piece->bind(3, double((i * (k + 3) + m * 7 + 40) % 90 + 30));
                    piece->bind(4, prices[k]);
                    piece->exec();
                }
            }
            if (!active)
                continue;
            for (int m = -2; m <= 0; ++m) {
                const QDate first = thisMonth.addMonths(m);
                const int mo = first.month();
                const double base = 3000 + (i * 137 % 40) * 100;
                const QVariantList v{Driver::dateParam(lastDay(first)), deptid, bh, i, name,
                                     base, 500.0 + (i % 8) * 250, (i % 15) * 50.0,
                                     ((i + mo) % 5) * 120.0, 300.0, 100.0, (mo >= 6 && mo <= 9) ? 200.0 : 0.0,
                                     production && i % 4 == 0 ? 240.0 : 0.0, (i + mo) % 6 ? 200.0 : 0.0,
                                     ((i * 31 + mo * 17) % 20) * 50.0, production ? 100.0 : 0.0, i % 5 == 0 ? 10.0 : 0.0,
                                     roundCents(base * 0.08), roundCents(base * 0.02), roundCents(base * 0.005),
                                     roundCents(base * 0.07), roundCents(base * 0.005), (i + mo) % 11 == 0 ? 150.0 : 0.0,
                                     (i + mo) % 11 == 0 ? 21.0 : 22.0, ((i + mo) % 5) * 3.0};
                for (int k = 0; k < v.size(); ++k)
                    row->bind(k, v[k]);
                row->exec();
            }
        }

        // The procedures fill piece-work wages (from the month before) and income
        // tax, and leave every row's totals as the structure's formulas give them.
        for (int m = -2; m <= 0; ++m) {
            const QDate first = thisMonth.addMonths(m);
            const QDate prev = first.addMonths(-1);
            const QString period = pay::RegionalSettings::instance().dateToText(lastDay(first));
            sumErp(QStringLiteral("%"), period, prev.year(), prev.month());
            countTax(QStringLiteral("F23"), QString(), period);
        }
        d.commit();
    } catch (...) {
        d.rollback();
        try {
            d.setHistoryUser(m_access.userName, m_access.workstation);
        } catch (...) {
            // The seed's own failure is the one to tell.
        }
        throw;
    }
    d.setHistoryUser(m_access.userName, m_access.workstation);
    return true;
}

} // namespace payserver
