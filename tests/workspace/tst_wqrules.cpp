// The workspace's rules without a window: tree nesting, access, command text,
// column lists and the date functions.
#include "myprocDates.h"
#include "wqAccess.h"
#include "wqColumns.h"
#include "wqDeptTree.h"
#include "wqEditTexts.h"

#include "NumberFormat.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

// Plain functions are called here with fixed inputs and compared with exact results; no form,
// database or application object is created. The tree and the access rules are tables of cases,
// where each entry runs as a test of its own under its name. The other tests list their inputs
// directly in the body.
QString U(const char* s) { return QString::fromUtf8(s); }

// Each node as "text<parent text" so a case reads as the tree it expects.
QStringList describe(const QVector<DeptNode>& nodes)
{
    // A negative parent marks the root; otherwise parent is an index into the same list.
    QStringList out;
    for (const DeptNode& n : nodes)
        out << (n.parent < 0 ? n.text : n.text + U("<") + nodes[n.parent].text);
    return out;
}

// The name becomes part of the GoogleTest name, so it must be unique within the table and use only
// letters, digits and underscores.
struct TreeCase {
    const char* name;
    QVector<DeptRow> rows;
    QStringList expected;
};

class DeptTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DeptTree, NestsByIdPrefixInOnePass)
{
    EXPECT_EQ(describe(BuildDeptNodes(GetParam().rows)), GetParam().expected);
}

// The rows come in id order, with a department ahead of its sub-departments. After 010101 the next
// id, 02, shares no prefix with the open branch and goes back up to the root. The root node is
// there even when the table is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeptTree,
    ::testing::Values(
        TreeCase{"two_levels",
                 {{"01", U("行政部")}, {"0101", U("办公室")}, {"0102", U("财务科")}, {"02", U("生产部")}},
                 {U("所有部门"), U("01_行政部<所有部门"), U("0101_办公室<01_行政部"), U("0102_财务科<01_行政部"),
                  U("02_生产部<所有部门")}},
        // 10 is not a sub-department of 1, yet its id begins with 1: it nests there.
        TreeCase{"prefix_not_parent",
                 {{"1", U("一")}, {"10", U("十")}, {"2", U("二")}},
                 {U("所有部门"), U("1_一<所有部门"), U("10_十<1_一"), U("2_二<所有部门")}},
        TreeCase{"climbs_several_levels",
                 {{"01", U("甲")}, {"0101", U("乙")}, {"010101", U("丙")}, {"02", U("丁")}},
                 {U("所有部门"), U("01_甲<所有部门"), U("0101_乙<01_甲"), U("010101_丙<0101_乙"), U("02_丁<所有部门")}},
        TreeCase{"empty_table", {}, {U("所有部门")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeptTreeNodes, IdIsTheTextBeforeTheFirstUnderscore)
{
    EXPECT_EQ(DeptIdOfNodeText(U("0102_财务科")), U("0102"));
    EXPECT_EQ(DeptIdOfNodeText(U("01_一_二")), U("01"));
    // The root's text has no underscore and so gives an empty id.
    EXPECT_EQ(DeptIdOfNodeText(U("所有部门")), QString());
}

TEST(SalaryCommand, RootHasNoDepartmentConditionAndQuotesAreDoubled)
{
    EXPECT_EQ(SalaryRowsCommand(2026, 12, false, U("01")),
              U("select * from wq where datepart(yyyy,ndate)=2026 and datepart(mm,ndate)=12 and deptid like '01%'"));
    // With the root flag set the condition is left out entirely and is not written as like '%'.
    EXPECT_EQ(SalaryRowsCommand(2005, 3, true, QString()),
              U("select * from wq where datepart(yyyy,ndate)=2005 and datepart(mm,ndate)=3"));
    EXPECT_EQ(SalaryRowsCommand(2005, 3, false, U("a'b")),
              U("select * from wq where datepart(yyyy,ndate)=2005 and datepart(mm,ndate)=3 and deptid like 'a''b%'"));
}

// fullAccess is a single character and not a bool: only '1' grants full access, and a zero byte
// counts as restricted.
struct AccessCase {
    const char* name;
    char fullAccess;
    const char* scope;
    const char* node;
    bool passes;
};

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, DeptScopeComparesTheNodeTextsFirstCharacters)
{
    HostContext c;
    std::memset(&c, 0x5A, sizeof c); // reserved bytes hold anything
    // Only these two fields get a meaningful value after the fill, so a rule that read another one
    // would work on the filler bytes.
    c.FullAccess = GetParam().fullAccess;
    hostctx::SetField(c.DeptScope, hostctx::kDeptScopeCapacity, U(GetParam().scope));
    EXPECT_EQ(DeptScopePasses(c, U(GetParam().node)), GetParam().passes);
    EXPECT_EQ(FullAccessPasses(c), GetParam().fullAccess == '1');
}

// As many characters of the node text are compared as the scope has. Scope "01" passes "0105_车间",
// while scope "0101" refuses "01_行政部", whose first four characters are "01_行". An empty scope
// compares nothing and passes even the root.
INSTANTIATE_TEST_SUITE_P(
    Cases, Access,
    ::testing::Values(AccessCase{"full_any_scope", '1', "09", "02_生产部", true},
                      AccessCase{"full_root", '1', "01", "所有部门", true},
                      AccessCase{"scope_own_node", '0', "01", "01_行政部", true},
                      AccessCase{"scope_sub_node", '0', "01", "0105_车间", true},
                      AccessCase{"scope_other_node", '0', "01", "02_生产部", false},
                      AccessCase{"scope_root", '0', "01", "所有部门", false},
                      AccessCase{"narrow_scope_parent", '0', "0101", "01_行政部", false},
                      AccessCase{"empty_scope_root", '0', "", "所有部门", true},
                      AccessCase{"zero_byte_is_restricted", '\0', "01", "02_生产部", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DateCase {
    QDate in;
    QDate last;
};

// The February cases cover the century rule: 1900 is divisible by 100 but not by 400 and has 28
// days, while 2000 has 29. A date that is already the last day stays as it is.
TEST(Dates, LastDayOfMonthFollowsTheGregorianRule)
{
    const DateCase cases[] = {{QDate(2004, 2, 1), QDate(2004, 2, 29)}, {QDate(1900, 2, 1), QDate(1900, 2, 28)},
                              {QDate(2000, 2, 1), QDate(2000, 2, 29)}, {QDate(2005, 11, 15), QDate(2005, 11, 30)},
                              {QDate(2026, 12, 31), QDate(2026, 12, 31)}, {QDate(2026, 4, 1), QDate(2026, 4, 30)}};
    for (const DateCase& c : cases)
        EXPECT_EQ(LastDayOfMonth(c.in), c.last) << c.in.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(DayOfDate(QDate(2005, 11, 15)), 15);
    EXPECT_EQ(MonthOfDate(QDate(2005, 11, 15)), 11);
    EXPECT_EQ(YearOfDate(QDate(2005, 11, 15)), 2005);
}

// With false, a zero is blank and thousands are separated; with true, a zero is written out with
// two decimals and no separator.
TEST(Columns, FormatsOfZeroAndAnAmountInBothStates)
{
    EXPECT_EQ(pay::formatFloat(0, AmountFormat(false)), QString());
    EXPECT_EQ(pay::formatFloat(1234.5, AmountFormat(false)), U("1,234.5"));
    EXPECT_EQ(pay::formatFloat(0, AmountFormat(true)), U("0.00"));
    EXPECT_EQ(pay::formatFloat(1234.5, AmountFormat(true)), U("1234.50"));
}

// Entry 0 keeps any class, even an unknown one, while the other entries tried here keep only the
// class that belongs to them. A class without a title colour of its own gives an invalid QColor.
TEST(Columns, EntryTextsAndClassesAreWordedDifferently)
{
    EXPECT_TRUE(ColumnSetKeeps(1, U("发放项")));
    EXPECT_FALSE(ColumnSetKeeps(1, U("应发项")));
    EXPECT_TRUE(ColumnSetKeeps(3, U("奖励项")));
    EXPECT_FALSE(ColumnSetKeeps(3, U("奖勤项")));
    EXPECT_TRUE(ColumnSetKeeps(0, U("别的")));
    EXPECT_FALSE(ColumnSetKeeps(4, U("别的")));
    EXPECT_EQ(TitleColorOfClass(U("发放项")), QColor(0, 0, 128));
    EXPECT_EQ(TitleColorOfClass(U("扣除项")), QColor(128, 0, 0));
    EXPECT_FALSE(TitleColorOfClass(U("奖励项")).isValid());
}

} // namespace
