// The user's rights checked by the server itself: a connection opened for a
// restricted user refuses, with the window's messages, every change and
// procedure call outside them, whatever the client sends.
#include "ProcedureFixture.h"

#include "Gbk.h"
#include "HandleRegistry.h"
#include "frame/payhost_api.h"

namespace {

const QString kNoDept = QStringLiteral("你没有编辑该部门工资数据管理的权限");
const QString kNoFull = QStringLiteral("你没有工资数据管理的操作权限");

// Seeds three employees and opens further connections to the same database with chosen rights.
class Access : public ProcedureTest {
protected:
    void SetUp() override
    {
        ProcedureTest::SetUp();
        // A skipped run has no open m_db, so the rows below could not be written.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Packets of May list these as rows 0, 1 and 2. Department 0101 lies below 01, so a scope
        // of 0101 covers A2 alone, while a scope of 01 covers A1 and A2.
        row("2024-05-31", "01", "A1", 1, "张三", QStringLiteral("f01|1"));
        row("2024-05-31", "0101", "A2", 2, "李四", QStringLiteral("f01|2"));
        row("2024-05-31", "02", "B1", 4, "赵六", QStringLiteral("f01|3"));
    }
    std::unique_ptr<pay::ServerConnection> as(bool full, const char* scope)
    {
        return payserver::openConnection(m_url, full, QString::fromUtf8(scope));
    }
    // The message of a procedure call, "" when it ran.
    static QString callAs(pay::ServerConnection& c, const QString& text)
    {
        // Only a refusal by the server becomes text; an exception of another type leaves the
        // helper and fails the test.
        try {
            c.execute(QStringLiteral("SQLProvider"), text);
            return QString();
        } catch (const pay::EServerError& e) {
            return e.message();
        }
    }
};

TEST_P(Access, ChangesOutsideTheScopeAreRefusedByTheServer)
{
    auto user = as(false, "0101");
    const pay::DataPacket p = user->open(QStringLiteral("PvWq"), kMay); // reading is not restricted
    ASSERT_EQ(p.rowCount(), 3);
    // A move needs both departments in scope: 0101 to 02 fails on the new one, 02 to 0101 on the
    // old one. For an insert the new department decides: 010102 starts with 0101 and passes, the
    // parent 01 does not.
    const struct {
        const char* what;
        pay::RowChange change;
        bool passes;
    } cases[] = {
        {"edit in scope", updateOf(p, 1, "f01", 20.0), true},
        {"edit outside", updateOf(p, 0, "f01", 10.0), false},
        {"move out of scope", updateOf(p, 1, "deptid", QStringLiteral("02")), false},
        {"move into scope", updateOf(p, 2, "deptid", QStringLiteral("0101")), false},
        {"delete outside", deleteOf(p, 2), false},
        {"insert in scope", insertOf(p, {{"ndate", QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC)}, {"deptid", QStringLiteral("010102")}, {"bh", QStringLiteral("N1")}}), true},
        {"insert outside", insertOf(p, {{"ndate", QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC)}, {"deptid", QStringLiteral("01")}, {"bh", QStringLiteral("N2")}}), false},
    };
    for (const auto& c : cases) {
        // One log per change, so that a refusal cannot hold back another case.
        pay::ChangeLog log = logFor(p);
        log.changes.push_back(c.change);
        // A client that lies about the row's department in its original values is not believed.
        const pay::ApplyResult r = user->applyUpdates(QStringLiteral("PvWq"), log, 0);
        if (c.passes) {
            EXPECT_EQ(r.errorCount, 0) << c.what << ": " << r.results[0].message.toStdString();
            continue;
        }
        ASSERT_EQ(r.errorCount, 1) << c.what;
        // The message ends with the reason after a full-width colon. The move out of scope starts
        // from A2 as read before the first case stored 20, and must still be answered with the
        // department rule.
        EXPECT_TRUE(r.results[0].message.endsWith(u'：' + kNoDept)) << c.what << ": " << r.results[0].message.toStdString();
    }
    EXPECT_EQ(rows(kMay, "f01"), QStringLiteral("A1:张三:01=1.00 A2:李四:0101=20.00 B1:赵六:02=3.00 N1::010102=null"));

    // Original values claiming the department is in scope change nothing.
    pay::RowChange forged = updateOf(p, 0, "f01", 99.0);
    // Both sides now say 0101, so the log by itself reads as an ordinary edit in scope, while the
    // stored row is still in 01.
    forged.original[p.fieldIndex(QStringLiteral("deptid"))] = QStringLiteral("0101");
    forged.values[p.fieldIndex(QStringLiteral("deptid"))] = QStringLiteral("0101");
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(forged);
    EXPECT_EQ(user->applyUpdates(QStringLiteral("PvWq"), log, 0).errorCount, 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT deptid FROM wq WHERE bh = 'A1'")).toString(), QStringLiteral("01"));
}

TEST_P(Access, ProceduresFollowTheWindowsRules)
{
    // Two rules are tried. "dept" compares the department argument with the scope; "full" asks for
    // full access whatever the scope, so wq_sortBH and wq_SumErp are refused even to an empty
    // scope. Full access in turn overrides the scope: 02 may then work on 01. A scope written as
    // code and name has to match the node as a whole, so 01_部门02 does not open 01.
    const struct {
        bool full;
        const char* scope;
        const char* call;
        const char* refusal; // nullptr: runs
    } cases[] = {
        {false, "0101", "execute Wq_InsData '0101','2024-05-31'", nullptr},
        {false, "0101", "execute Wq_InsData '01','2024-05-31'", "dept"},
        {false, "0101", "execute Wq_InsData '','2024-05-31'", "dept"}, // the root
        {false, "0101", "execute Wq_CountTax 'F06','0101','2024-05-31'", nullptr},
        {false, "0101", "execute Wq_CountTax 'F06','02','2024-05-31'", "dept"},
        {false, "0101", "execute Wq_copyData '02','2024-05-31'", "dept"},
        {false, "01", "execute Wq_CountTax 'F06','0101','2024-05-31'", nullptr}, // below the scope
        {false, "01_部门01", "execute Wq_CountTax 'F06','01','2024-05-31'", nullptr}, // the node's whole text
        {false, "01_部门02", "execute Wq_CountTax 'F06','01','2024-05-31'", "dept"},
        {false, "", "execute Wq_CountTax 'F06','','2024-05-31'", nullptr}, // an empty scope passes everywhere
        {false, "0101", "exec wq_sortBH '0101%','2024-05-31'", "full"},
        {false, "", "exec wq_SumErp '%','2024-05-31',2024,4", "full"},
        {true, "02", "exec wq_sortBH '01%','2024-05-31'", nullptr},
        {true, "02", "execute Wq_CountTax 'F06','01','2024-05-31'", nullptr},
        // Recomputing the formula columns: the department rule, as the tax.
        {false, "0101", "execute Wq_CountFormula '0101','2024-05-31'", nullptr},
        {false, "0101", "execute Wq_CountFormula '02','2024-05-31'", "dept"},
        {false, "0101", "execute Wq_CountFormula '','2024-05-31'", "dept"},
    };
    for (const auto& c : cases) {
        // Rights are given when a connection is opened, so each case needs its own.
        auto user = as(c.full, c.scope);
        // Taken anew for each case, because the calls that are allowed change the same rows.
        const QString before = rows(kMay, "f06") + rows(kMay);
        const QString m = callAs(*user, QString::fromUtf8(c.call));
        // A call that should run expects the empty string callAs returns on success.
        const QString expected = !c.refusal ? QString() : QLatin1String(c.refusal) == u"dept" ? kNoDept : kNoFull;
        EXPECT_EQ(m, expected) << c.scope << " " << c.call;
        if (c.refusal) {
            EXPECT_EQ(rows(kMay, "f06") + rows(kMay), before) << c.call;
        }
    }
}

TEST_P(Access, AHostInCOpensTheConnectionWithTheRecordsRights)
{
    payhost_record record{};
    // The flag is the character '0', not the number; record{} has already zeroed the other fields.
    record.FullAccess = '0';
    pay::gbk::writeShortString(record.DeptScope, PAYHOST_DEPT_SCOPE, QStringLiteral("0101"));
    uint32_t handle = 0;
    char error[256] = {};
    // Zero means success; on failure the text in error explains it.
    ASSERT_EQ(payhost_server_open_for_record(m_url.toUtf8().constData(), &record, &handle, error, sizeof error), 0) << error;
    pay::ServerConnection* c = pay::HandleRegistry::connection(handle);
    ASSERT_NE(c, nullptr);
    // One call outside the scope, one inside and one that needs full access show together that
    // both the scope and the missing full access arrived from the record.
    EXPECT_EQ(callAs(*c, QStringLiteral("execute Wq_CountTax 'F06','02','2024-05-31'")), kNoDept);
    EXPECT_EQ(callAs(*c, QStringLiteral("execute Wq_CountTax 'F06','0101','2024-05-31'")), QString());
    EXPECT_EQ(callAs(*c, QStringLiteral("exec wq_sortBH '0101%','2024-05-31'")), kNoFull);
    // The pointer was borrowed from the registry, so the connection is given up through its handle
    // and not deleted here.
    payhost_server_release(handle);
}

} // namespace

PAY_SERVER_BACKENDS(Access);
