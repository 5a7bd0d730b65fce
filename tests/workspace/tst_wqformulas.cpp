// Formula columns in the workspace, on the demo company: every way a row is
// posted (typing, append, column replace) and the command "重新计算公式列"
// leaves 实发工资 = 应发合计 − 扣款合计, in the grid, the footers and, once
// saved, in the database; the client and the server give the same cents.
#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Freplace.h"
#include "HostContext.h"
#include "Server.h"
#include "TestHost.h"
#include "wqEditFrm.h"
#include "wqFormulas.h"
#include "wqColumns.h"
#include "NumberFormat.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUuid>
#include <gtest/gtest.h>
#include <map>
#include <random>

// Each test gets its own demo SQLite file in a temporary directory, opened twice: by the server
// connection that the form works through, and by a plain Qt connection with which the test plants
// values and counts wrong rows behind the form's back. A test opens the real form, drives it by
// cells, keys or toolbar actions, and then compares the loaded rows, the grid texts and the stored
// rows. Answers and dialog callbacks have to be queued before the command that uses them is
// triggered. Values planted after the form is open reach the grid only by a reload.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using pay::Answer;

QString U(const char* s) { return QString::fromUtf8(s); }

// Builds the SQL sum of the columns from..to, both ends included, with a NULL amount counted as 0.
// The number is padded to two digits to match the column names: sumOf(1, 2) gives "COALESCE(f01,
// 0) + COALESCE(f02, 0)".
QString sumOf(int from, int to)
{
    QStringList l;
    for (int i = from; i <= to; ++i)
        l << QStringLiteral("COALESCE(f%1, 0)").arg(i, 2, 10, QLatin1Char('0'));
    return l.join(QStringLiteral(" + "));
}

// field(), cents(), save() and wrongLoadedTotals() dereference w unchecked, so a test must call
// open() before it uses them. sql() and scalar() need only SetUp() and may run earlier.
class WorkspaceFormulasTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but GoogleTest still runs TearDown(), which
    // therefore has to cope with a half-built fixture.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("pay.sqlite"));
        server = payserver::openConnection(QStringLiteral("sqlite:") + path);
        ASSERT_TRUE(payserver::seedDemo(*server));
        // Qt keeps connections in a registry by name. A fresh UUID keeps this one apart from other
        // connections, and TearDown() needs the same name to remove it.
        m_name = QUuid::createUuid().toString();
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        app.setScripted(true);
        host.attach(&app, server.get());
    }
    void TearDown() override
    {
        // The form is null when SetUp() or the test failed before open().
        if (w)
            w->setModal(false);
        w.reset();
        db.close();
        // The member must let go of the connection before removeDatabase(), because Qt complains
        // about a connection that is still in use when a QSqlDatabase copy remains.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Builds and shows the form, then loads it with the full column set. The checks are EXPECT and
    // not ASSERT because a fatal assertion needs a function returning void, and this one returns
    // the form.
    TwqeditForm& open()
    {
        w = std::make_unique<TwqeditForm>(&app, ctx);
        w->create();
        w->show();
        QApplication::processEvents();
        w->dxBarListItem1->setCurrentIndex(0); // every column in the grid
        // The handler is called directly, so the column set is applied whether or not setting the
        // index above fires it.
        w->dxBarListItem1Click();
        EXPECT_TRUE(w->wq->active());
        EXPECT_GT(w->wq->recordCount(), 5);
        return *w;
    }

    // Runs a statement on the test's own connection, past the form and its change log. A failed
    // statement fails the test but returns only from this helper, so the caller carries on.
    void sql(const QString& text)
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(text)) << text.toStdString();
    }
    // Gives the first column of the first row, or an invalid QVariant when the query fails or
    // finds nothing; toInt() turns that into 0.
    QVariant scalar(const QString& text)
    {
        QSqlQuery q(db);
        if (!q.exec(text) || !q.next())
            return QVariant();
        return q.value(0);
    }
    // A half-open range from the first of this month to the first of the next, so the last day is
    // included whatever the month's length. In December 2026 it runs from '2026-12-01 00:00:00' up
    // to but not including '2027-01-01 00:00:00'.
    QString thisMonth() const
    {
        const QDate t = QDate::currentDate();
        const QDate first(t.year(), t.month(), 1);
        return QStringLiteral("ndate >= '%1 00:00:00' AND ndate < '%2 00:00:00'")
            .arg(first.toString(Qt::ISODate), first.addMonths(1).toString(Qt::ISODate));
    }
    // Rows of the demo month whose totals are not what the formulas give.
    int wrongTotals()
    {
        // NULL totals are tested by name, because a comparison with NULL is not true and such a
        // row would go uncounted. The limit of half a cent lets binary rounding noise pass and
        // still catches a difference of one cent. The query covers the whole month in every
        // department, not just the rows in the grid.
        return scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE %1 AND (f24 IS NULL OR f25 IS NULL OR f26 IS NULL"
                                     " OR ABS(f24 - (%2)) > 0.005 OR ABS(f25 - (%3)) > 0.005 OR ABS(f26 - (f24 - f25)) > 0.005)")
                          .arg(thisMonth(), sumOf(1, 15), sumOf(16, 23)))
            .toInt();
    }
    // The same in the loaded rows.
    int wrongLoadedTotals() const
    {
        // f26 is checked against the loaded f24 and f25, not against the fresh sums, as in the SQL
        // version. A row counts once however many of its totals are off.
        int wrong = 0;
        const pay::ClientRowSet& s = *w->wq;
        auto f = [&](int r, int i) { return s.floatAt(r, s.fieldIndex(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')))); };
        for (int r = 0; r < s.recordCount(); ++r) {
            double gross = 0, ded = 0;
            for (int i = 1; i <= 15; ++i)
                gross += f(r, i);
            for (int i = 16; i <= 23; ++i)
                ded += f(r, i);
            if (std::fabs(f(r, 24) - gross) > 0.005 || std::fabs(f(r, 25) - ded) > 0.005
                || std::fabs(f(r, 26) - (f(r, 24) - f(r, 25))) > 0.005)
                ++wrong;
        }
        return wrong;
    }
    int field(const char* name) const { return w->wq->fieldIndex(QString::fromLatin1(name)); }
    // Rounds to two decimals as text, so that two doubles that differ only far below a cent
    // compare equal; 4000.0 becomes "4000.00".
    QString cents(int row, const char* name) const
    {
        return QString::number(w->wq->floatAt(row, field(name)), 'f', 2);
    }
    // Any message shown while saving is recorded as a test failure, with its text. The result
    // itself says only whether pending changes are left. Messages from before the call are lost.
    bool save()
    {
        app.clearShown();
        w->ActSaveExecute();
        for (const pay::ShownMessage& m : app.shown())
            ADD_FAILURE() << m.text.toStdString();
        return w->wq->changeCount() == 0;
    }

    // Members are destroyed in reverse order, so the directory goes last, after the connections
    // that have the database file open. The form is declared last and so goes before the host, the
    // application and the server connection it works with.
    QTemporaryDir dir;
    std::unique_ptr<pay::ServerConnection> server;
    QSqlDatabase db;
    QString m_name;
    pay::Application app{QStringLiteral("主程序")};
    TestHostRecord host;
    // A reference into host, which must therefore stay declared above it.
    HostContext& ctx = host.ctx;
    std::unique_ptr<TwqeditForm> w;
};

TEST_F(WorkspaceFormulasTest, TypingAnAmountShowsTheNewTotalsAtOnceAndSavesThem)
{
    TwqeditForm& f = open();
    // The totals must be right before the edit. Otherwise a rise of 200 would prove only that
    // something was added, not that the formulas hold.
    ASSERT_EQ(wrongLoadedTotals(), 0);
    const double gross = f.wq->floatAt(0, field("f24"));
    const double net = f.wq->floatAt(0, field("f26"));
    const double footerBefore = f.wq->fieldSum(field("f26"));

    // As the cell editor commits a typed value, then the row is posted.
    const int c = f.DBGridEh1->columnOfField(QStringLiteral("f01"));
    ASSERT_GE(c, 0);
    const QModelIndex idx = f.DBGridEh1->columnsModel()->index(0, c);
    const double base = f.wq->floatAt(0, field("f01"));
    ASSERT_TRUE(f.DBGridEh1->columnsModel()->setData(idx, base + 200, Qt::EditRole));
    f.wq->post();
    // f01 is one of the fifteen gross items and no deduction changes, so gross and net both rise
    // by the typed difference: 5000 and 4500 would become 5200 and 4700.
    EXPECT_EQ(cents(0, "f24"), QString::number(gross + 200, 'f', 2));
    EXPECT_EQ(cents(0, "f26"), QString::number(net + 200, 'f', 2));
    EXPECT_EQ(QString::number(f.wq->fieldSum(field("f26")), 'f', 2), QString::number(footerBefore + 200, 'f', 2))
        << "the footer follows at once";
    // The totals are part of the row's pending change.
    const pay::ChangeLog log = f.wq->changeLog();
    // One entry: the recomputed totals join the change that holds the typed f01 and do not make a
    // second one.
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(QString::number(log.changes[0].values[field("f26")].toDouble(), 'f', 2), QString::number(net + 200, 'f', 2));
    ASSERT_TRUE(save());
    EXPECT_EQ(wrongTotals(), 0);
    // The stored net is looked up by value, so the count of 1 also depends on no other row of the
    // month having the same net pay.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE ABS(f26 - %1) < 0.005 AND ").arg(net + 200, 0, 'f', 2) + thisMonth())
                  .toInt(),
              1);

    // Then the tax run, with the cursor in 个人所得税: the tax of the raised pay,
    // and the totals that depend on it, in the database and the reloaded grid.
    const double taxBefore = f.wq->floatAt(0, field("f23"));
    const int taxColumn = f.DBGridEh1->columnOfField(QStringLiteral("f23"));
    ASSERT_GE(taxColumn, 0);
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(0, taxColumn));
    app.clearShown();
    // Queued before the trigger, because the command asks its question while trigger() is running.
    app.queueAnswer(Answer::Yes);
    f.dxBarButton5->trigger();
    ASSERT_EQ(app.shown().size(), 1) << "only the confirmation";
    EXPECT_EQ(wrongTotals(), 0);
    EXPECT_EQ(wrongLoadedTotals(), 0);
    // A raise of 200 need not move the tax, so the check only rules out a fall.
    EXPECT_GE(f.wq->floatAt(0, field("f23")), taxBefore);
}

// The clerk types 5200 into 基本工资 and presses Enter: the row is posted and
// the cells and footers of the totals show the new amounts straight away.
TEST_F(WorkspaceFormulasTest, KeyboardEntryUpdatesTotalsAndFootersAtOnce)
{
    TwqeditForm& f = open();
    const int col = f.DBGridEh1->columnOfField(QStringLiteral("F01"));
    const int netCol = f.DBGridEh1->columnOfField(QStringLiteral("F26"));
    ASSERT_GE(col, 0);
    ASSERT_GE(netCol, 0);
    const double before = f.wq->floatAt(0, field("f01"));
    const double net = f.wq->floatAt(0, field("f26"));
    f.DBGridEh1->setFocus();
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(0, col));
    QTest::keyClick(f.DBGridEh1, Qt::Key_5); // opens the cell editor with the first digit
    // If no editor had opened, the remaining digits would go to the grid itself. The first digit
    // is already in the editor, so "200" completes 5200.
    ASSERT_NE(QApplication::focusWidget(), f.DBGridEh1);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("200"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_EQ(f.wq->floatAt(0, field("f01")), 5200.0);
    EXPECT_EQ(f.wq->state(), pay::ClientRowSet::State::Browse) << "posted on the move";
    // The net moves by the difference between the typed and the former amount; from 3000 to 5200
    // it would rise by 2200.
    EXPECT_EQ(cents(0, "f26"), QString::number(net + 5200 - before, 'f', 2));
    // The footer of 实发工资: a fresh sum of the loaded rows, as the grid shows it.
    const QString fmt = AmountFormat(f.ZeroVisible);
    // Added in whole cents as integers, so that rounding errors of the single doubles do not build
    // up over the rows. 1234.56 is added as 123456, and the sum is divided by 100 once at the end.
    long long sum = 0;
    for (int r = 0; r < f.wq->recordCount(); ++r)
        sum += std::llround(f.wq->floatAt(r, field("f26")) * 100);
    EXPECT_EQ(f.DBGridEh1->footerText(netCol), pay::formatFloat(double(sum) / 100, fmt));
    // The cell shows it too.
    const QModelIndex cell = f.DBGridEh1->columnsModel()->index(0, netCol);
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), pay::formatFloat(net + 5200 - before, fmt));
}

TEST_F(WorkspaceFormulasTest, AnAppendedRowCarriesItsTotals)
{
    TwqeditForm& f = open();
    f.wq->append();
    // Today's date puts the row in the month that wrongTotals() scans, so the check after the save
    // covers it.
    f.wq->setValue(QStringLiteral("ndate"), QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC));
    f.wq->setValue(QStringLiteral("deptid"), f.SelectedDeptId());
    f.wq->setValue(QStringLiteral("bh"), QStringLiteral("999"));
    // Only one gross item and one deduction are set. The amounts left empty count as zero, so
    // gross is 4000 and net is 4000 - 320 = 3680.
    f.wq->setValue(QStringLiteral("f01"), 4000.0);
    f.wq->setValue(QStringLiteral("f16"), 320.0);
    f.wq->post();
    // The cursor is on the new row after the post, so its position is read here and not assumed to
    // be the last.
    const int row = f.wq->recNo();
    EXPECT_EQ(cents(row, "f24"), QStringLiteral("4000.00"));
    EXPECT_EQ(cents(row, "f26"), QStringLiteral("3680.00"));
    ASSERT_TRUE(save());
    EXPECT_EQ(wrongTotals(), 0);
}

TEST_F(WorkspaceFormulasTest, ColumnReplaceRecomputesEveryChangedRowsTotals)
{
    TwqeditForm& f = open();
    // The callback runs while the dialog is open, inside the trigger() below, and has to press the
    // button itself so that the dialog ends and trigger() returns.
    app.queueModal([](QDialog* d) {
        auto* r = qobject_cast<TFReplaceForm*>(d);
        ASSERT_NE(r, nullptr);
        // The field is found by its bracketed name, so the test does not depend on the order of
        // the list.
        for (int i = 0; i < r->FlatComboBox1->count(); ++i)
            if (r->FlatComboBox1->itemText(i).startsWith(QStringLiteral("[F02]")))
                r->FlatComboBox1->setCurrentIndex(i);
        // The formula reads two fields of the same row: with F02 = 1000 and F01 = 5000 the new F02
        // is 1100 + 250 = 1350.
        r->FlatEdit1->setText(QStringLiteral("[F02]*1.1+[F01]*0.05"));
        r->BitBtn1->click();
    });
    f.dxBarButton2->trigger();
    // One pending change for each loaded row; the new totals add no further entries.
    EXPECT_EQ(f.wq->changeCount(), f.wq->recordCount());
    EXPECT_EQ(wrongLoadedTotals(), 0) << "the grid shows the new totals";
    ASSERT_TRUE(save());
    EXPECT_EQ(wrongTotals(), 0);
}

TEST_F(WorkspaceFormulasTest, RecomputeCommandRepairsTheMonthOnTheServerAndReloads)
{
    TwqeditForm& f = open();
    // Spoils the totals of the whole month, all departments included, so that later checks can
    // tell which rows the command repaired.
    sql(QStringLiteral("UPDATE wq SET f24 = 1, f26 = 2 WHERE ") + thisMonth());
    f.LoadSalaryRows();
    EXPECT_EQ(wrongLoadedTotals(), f.wq->recordCount());

    // Declined: nothing sent.
    app.queueAnswer(Answer::No);
    f.dxBarButton9->trigger();
    // Still every row of the month is wrong, so the declined command wrote nothing.
    EXPECT_EQ(wrongTotals(), scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE ") + thisMonth()).toInt());

    app.clearShown();
    app.queueAnswer(Answer::Yes);
    f.dxBarButton9->trigger();
    // Fatal, because the next line reads the first message.
    ASSERT_FALSE(app.shown().isEmpty());
    EXPECT_TRUE(app.shown()[0].text.contains(U("重新计算"))) << app.shown()[0].text.toStdString();
    EXPECT_EQ(app.shown().size(), 1) << "no failure report when every formula worked";
    EXPECT_EQ(wrongLoadedTotals(), 0) << "reloaded";
    EXPECT_FALSE(f.ProgressBar1->running());
    // Only the selected department's tree is recomputed.
    const QString dept = f.SelectedDeptId();
    // The department id is matched as a prefix: with "01" selected, rows of "0101" must be
    // repaired too.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE f24 = 1 AND deptid LIKE '%1%' AND ").arg(dept) + thisMonth()).toInt(), 0);
    // The rows of the other departments keep their planted totals, which shows that the command
    // stayed within the selected tree.
    EXPECT_GT(wrongTotals(), 0);

    // Pending edits would be dropped by the reload: refused first.
    f.wq->edit();
    f.wq->setValue(QStringLiteral("f01"), 1.0);
    f.wq->post();
    app.clearShown();
    // No answer is queued here: the command stops with a single message before it asks anything,
    // and the posted edit is still pending afterwards.
    f.dxBarButton9->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(f.wq->changeCount(), 1);
}

TEST_F(WorkspaceFormulasTest, AFailingFormulaKeepsTheValueAndIsReportedOncePerCommand)
{
    // 日薪 = 基本工资 / 出勤天数 as a formula column of its own.
    sql(QStringLiteral("UPDATE wqstru SET readonly = 1, expressions = '[F01]/[F27]' WHERE fname = 'F30'"));
    TwqeditForm& f = open();
    // Formula columns are counted from zero, so 29 is F30.
    ASSERT_TRUE(f.wqFormulas->rules().isFormulaColumn(29));
    const QString bh0 = f.wq->valueAt(0, field("bh")).toString();
    const QString bh1 = f.wq->valueAt(1, field("bh")).toString();

    // The value before, stored by another way.
    sql(QStringLiteral("UPDATE wq SET f30 = 12.5 WHERE bh IN ('%1', '%2') AND ").arg(bh0, bh1) + thisMonth());
    f.LoadSalaryRows();
    // The rest of the test addresses these rows as 0 and 1, so the reload must not have changed
    // their order.
    ASSERT_EQ(f.wq->valueAt(0, field("bh")).toString(), bh0);

    // Typing: one report for the row, which keeps its old value.
    f.wq->setRecNo(0);
    app.clearShown();
    f.wq->edit();
    // F27 is the divisor of the planted formula, so zero makes it fail and f30 has to stay at the
    // planted 12.5.
    f.wq->setValue(QStringLiteral("f27"), 0.0);
    f.wq->post();
    // post() only notes the failure; the message comes from the event loop, which is why a count
    // of 0 is followed by 1 after processEvents().
    EXPECT_EQ(app.shown().size(), 0) << "told once the handler returns";
    QApplication::processEvents();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, FormulaFailureReport({bh0}));
    EXPECT_EQ(cents(0, "f30"), QStringLiteral("12.50")) << "never a silent 0, never an infinity";

    // A column replace that zeroes F27 on the first two rows: one report listing both.
    app.clearShown();
    app.queueModal([bh1](QDialog* d) {
        auto* r = qobject_cast<TFReplaceForm*>(d);
        ASSERT_NE(r, nullptr);
        for (int i = 0; i < r->FlatComboBox1->count(); ++i)
            if (r->FlatComboBox1->itemText(i).startsWith(QStringLiteral("[F27]")))
                r->FlatComboBox1->setCurrentIndex(i);
        r->FlatEdit1->setText(QStringLiteral("0"));
        for (int i = 0; i < r->FlatComboBox3->count(); ++i)
            if (r->FlatComboBox3->itemText(i).startsWith(QStringLiteral("[BH]")))
                r->FlatComboBox3->setCurrentIndex(i);
        // Together with the number below, this limits the replace to rows whose BH is not above
        // bh1, which are the first two.
        r->FlatComboBox4->setCurrentIndex(2); // <=
        r->FlatEdit3->setText(bh1);
        r->BitBtn1->click();
    });
    f.dxBarButton2->trigger();
    // Row 0 already had a pending change from the typing above and is not counted twice.
    EXPECT_EQ(f.wq->changeCount(), 2);
    // No processEvents() comes before this check: the replace command has shown its report by the
    // time trigger() returns.
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, FormulaFailureReport({bh0, bh1}));
    EXPECT_EQ(cents(0, "f30"), QStringLiteral("12.50"));
    EXPECT_TRUE(std::isfinite(f.wq->floatAt(1, field("f30"))));
    EXPECT_NE(f.wq->floatAt(1, field("f30")), 0.0);
    // The other formula columns of those rows are still computed.
    EXPECT_EQ(wrongLoadedTotals(), 0);

    // Many rows posted by one handler without a report scope of its own (as
    // the import does): one report when it returns.
    app.clearShown();
    QStringList bhs;
    // Rows 2 to 4 exist because open() expects more than five. The event loop does not run between
    // the posts, so the three failures collect into one report, in the order posted.
    for (int r = 2; r < 5; ++r) {
        f.wq->setRecNo(r);
        bhs << f.wq->valueAt(r, field("bh")).toString();
        f.wq->edit();
        f.wq->setValue(QStringLiteral("f27"), 0.0);
        f.wq->post();
    }
    QApplication::processEvents();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, FormulaFailureReport(bhs));
}

TEST_F(WorkspaceFormulasTest, ServerCommandsTellTheRowsWhoseFormulaFailed)
{
    sql(QStringLiteral("UPDATE wqstru SET readonly = 1, expressions = '[F01]/[F27]' WHERE fname = 'F30'"));
    TwqeditForm& f = open();
    const QString bh0 = f.wq->valueAt(0, field("bh")).toString();
    const QString bh2 = f.wq->valueAt(2, field("bh")).toString();
    // 7 is a marker: if the failed formula wrote anything into f30, the count of sevens at the end
    // would fall short of 2.
    sql(QStringLiteral("UPDATE wq SET f27 = 0, f30 = 7 WHERE bh IN ('%1', '%2') AND ").arg(bh0, bh2) + thisMonth());
    f.LoadSalaryRows();
    const int taxColumn = f.DBGridEh1->columnOfField(QStringLiteral("f23"));
    f.DBGridEh1->setCurrentIndex(f.DBGridEh1->columnsModel()->index(0, taxColumn));
    app.clearShown();
    app.queueAnswer(Answer::Yes);
    f.dxBarButton5->trigger();
    // The first message is the confirmation, the second the failure report.
    ASSERT_EQ(app.shown().size(), 2);
    EXPECT_EQ(app.shown()[1].text, FormulaFailureReport({bh0, bh2}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM wq WHERE f30 = 7 AND ") + thisMonth()).toInt(), 2);
    EXPECT_EQ(wrongTotals(), 0);
}

// The same rows recomputed in the workspace and on the server give the same
// cents: a few thousand random rows of the demo month.
TEST_F(WorkspaceFormulasTest, ClientAndServerGiveIdenticalCents)
{
    // A fixed seed, so a failing row comes back on the next run with the same standard library.
    std::mt19937 rng(2026);
    // Amounts in cents, from -200.00 to 15000.00, so negative items are covered as well.
    std::uniform_int_distribution<int> amount(-20000, 1500000);
    // Of eight equally likely kinds, 0 stores NULL and 1 stores zero; the other six store a random
    // amount.
    std::uniform_int_distribution<int> kind(0, 7);
    const QDate t = QDate::currentDate();
    // The last day of the month: first of the month, plus one month, minus one day.
    const QString date = QDate(t.year(), t.month(), 1).addMonths(1).addDays(-1).toString(Qt::ISODate) + QStringLiteral(" 00:00:00");
    // One transaction for all the inserts, which spares SQLite a commit for each row. It is
    // committed before the form opens, so that the server's connection sees the rows.
    ASSERT_TRUE(db.transaction());
    for (int n = 0; n < 3000; ++n) {
        QStringList values;
        for (int i = 1; i <= 30; ++i) {
            const int k = kind(rng);
            values << (k == 0 ? QStringLiteral("NULL") : k == 1 ? QStringLiteral("0") : QString::number(amount(rng) / 100.0, 'f', 2));
        }
        // The first arg() fills %1 and %2 together, and each later one fills the lowest number
        // left. For n = 7 the row gets bh R00007 and staid 10007. f24 to f26 are random too, so
        // correct totals can only come from a recomputation.
        sql(QStringLiteral("INSERT INTO wq (ndate, deptid, bh, staid, name, %1) VALUES ('%2', '04', 'R%3', %4, 'r', %5)")
                .arg(QStringList{[] {
                         QStringList l;
                         for (int i = 1; i <= 30; ++i)
                             l << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
                         return l.join(u',');
                     }()}
                         .join(u','),
                     date)
                .arg(n, 5, 10, QLatin1Char('0'))
                .arg(10000 + n)
                .arg(values.join(u',')));
    }
    ASSERT_TRUE(db.commit());

    TwqeditForm& f = open();
    // Department 04 alone.
    QTreeWidgetItemIterator it(f.TreeView1);
    // The underscore ends the id, so "04_" finds department 04 itself and not a sub-department
    // such as 0401.
    for (; *it; ++it)
        if ((*it)->text(0).startsWith(QStringLiteral("04_")))
            f.TreeView1->setCurrentItem(*it);
    QApplication::processEvents();
    ASSERT_GE(f.wq->recordCount(), 3000);
    // The client: every row posted once.
    f.wq->disableControls();
    // edit() and post() without a changed value still run the row's formulas; the check for wrong
    // totals after the loop depends on that.
    for (int r = 0; r < f.wq->recordCount(); ++r) {
        f.wq->setRecNo(r);
        f.wq->edit();
        f.wq->post();
    }
    f.wq->enableControls();
    // Keyed by bh and not by row number, so the comparison does not depend on the order of rows
    // after the reload.
    std::map<QString, std::array<QString, 3>> client;
    for (int r = 0; r < f.wq->recordCount(); ++r)
        client[f.wq->valueAt(r, field("bh")).toString()] = {cents(r, "f24"), cents(r, "f25"), cents(r, "f26")};
    EXPECT_EQ(wrongLoadedTotals(), 0);
    // Drops the client's results. The recompute command refuses to run while changes are pending,
    // and the server must start from the stored values.
    f.ActUndoExecute();

    // The server.
    app.queueAnswer(Answer::Yes);
    f.dxBarButton9->trigger();
    int compared = 0;
    for (int r = 0; r < f.wq->recordCount(); ++r) {
        const auto c = client.find(f.wq->valueAt(r, field("bh")).toString());
        ASSERT_NE(c, client.end());
        const std::array<QString, 3> server{cents(r, "f24"), cents(r, "f25"), cents(r, "f26")};
        ASSERT_EQ(server, c->second) << "row " << c->first.toStdString();
        ++compared;
    }
    // Guards against a pass on an empty or partly loaded grid, where the loop would have compared
    // little or nothing.
    EXPECT_GE(compared, 3000);
    EXPECT_EQ(wrongTotals(), 0);
}

} // namespace
