// The five server batch commands through the real window on the real server.
#include "BatchFixture.h"
#include "seletemonth.h"

#include <QAction>
#include <cmath>
#include <QSpinBox>
#include <QPushButton>

namespace batchtest {
namespace {

using pay::Answer;

// Drives the five batch commands through the real window's actions and checks what the recording
// server receives, what the scripted application shows and what rows are left. A test adds salary
// rows, opens the window on a department and month, queues the answers a command will ask for,
// then triggers its action. Answers must be queued before the trigger, and rows added before the
// window opens, because its load is what fills the grid. Parameterized suites cover refusals,
// unsaved edits, command texts and failures; single tests cover wording, progress and amounts
// worked out to the cent.
enum class Cmd { AddRows, Copy, Renumber, Tax, PieceRate };

// Maps a command to the window action a user would trigger, so the parameterized tests go through
// the same checks and questions as a click. The switch has no default, which lets a compiler warn
// when a new command is left out.
QAction* actionOf(TwqeditForm& w, Cmd c)
{
    switch (c) {
    case Cmd::AddRows: return w.dxBarButton1;
    case Cmd::Copy: return w.ActInsert;
    case Cmd::Renumber: return w.dxBarButton4;
    case Cmd::Tax: return w.dxBarButton5;
    case Cmd::PieceRate: return w.dxBarButton8;
    }
    return nullptr;
}

// These strings also become the test names of the PendingChanges suite, so each must be unique and
// made of letters and digits that GoogleTest accepts.
const char* nameOf(Cmd c)
{
    switch (c) {
    case Cmd::AddRows: return "AddRows";
    case Cmd::Copy: return "Copy";
    case Cmd::Renumber: return "Renumber";
    case Cmd::Tax: return "Tax";
    case Cmd::PieceRate: return "PieceRate";
    }
    return "?";
}

// Accepts the select-month dialog as it opened, or picks a month first.
void queueMonth(pay::Application& app, int year = 0, int month = 0, int* shownYear = nullptr, int* shownMonth = nullptr,
                QString* caption = nullptr)
{
    // The callback runs later, when the command opens its dialog, so the arguments are captured by
    // value. The pointers are copied as they are, and what they point at must still exist when the
    // action is triggered.
    app.queueModal([=](QDialog* d) {
        auto* f = qobject_cast<TselectmonthForm*>(d);
        ASSERT_NE(f, nullptr);
        // The values the dialog opened with are read before any month is picked; read afterwards
        // they would only echo the caller's own choice.
        if (shownYear)
            *shownYear = f->SpinEdit1->value();
        if (shownMonth)
            *shownMonth = f->SpinEdit2->value();
        if (caption)
            *caption = f->windowTitle();
        // A year of 0 keeps the month the dialog proposes. Otherwise both boxes are set, so a
        // caller that passes a year must pass a month as well.
        if (year) {
            f->SpinEdit1->setValue(year);
            f->SpinEdit2->setValue(month);
        }
        f->BitBtn1->click();
    });
}

// Scripts the answers that let a command through to the server.
void queuePassing(pay::Application& app, Cmd c)
{
    // Piece-rate is confirmed by accepting the month dialog, the other four by a yes/no question.
    // Queuing the wrong kind would leave it pending and the command without its answer.
    if (c == Cmd::PieceRate)
        queueMonth(app);
    else
        app.queueAnswer(Answer::Yes);
}

// Rows of 财务科 (0102) for January and February 2006: enough for every command to succeed.
class BatchCommandTest : public BatchTest {
protected:
    // Writes the rows straight into the database, so call it before the window opens on January
    // 2006. Employee 乙 is given no f02, which lets the copy test check that an empty amount stays
    // null instead of turning into zero.
    void addJanuaryRows()
    {
        addRow("2006-01-31", "0102", "003", 3, "甲", "f01=5234.56, f02=800.1");
        addRow("2006-01-31", "0102", "013", 13, "乙", "f01=4000");
    }
};

// ------------------------------------------------------------------ refusals

struct Refusal {
    // One way for a command to stop before the server is called. The defaults describe a user who
    // leaves the cursor on F01, so a case spells out only what differs; a null message means that
    // the command ends silently after the scripted answers.
    const char* name;
    Cmd cmd;
    const char* fullAccess; // "1", or the DeptScope of a restricted user
    const char* node;
    QList<Answer> answers;  // before the message
    bool cancelMonth = false;
    const char* column = "F01";
    const char* message = nullptr; // the last message shown; null: none after the answers
    const char* caption = nullptr;
};

// Inherits the batch fixture and takes one Refusal per run, so each case gets its own database,
// window and message record.
class Refusals : public BatchCommandTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, SendNothingAndKeepTheRows)
{
    const Refusal& r = GetParam();
    // The scope is written to the host record before the window is created on it, so the window
    // works with the restricted user from the start.
    if (QByteArray(r.fullAccess) != "1")
        restrict(r.fullAccess);
    addJanuaryRows();
    TwqeditForm& win = openOn(U(r.node), 2006, 1);
    selectColumn(U(r.column));
    for (Answer a : r.answers)
        app.queueAnswer(a);
    if (r.cancelMonth)
        app.queueModal([](QDialog* d) { qobject_cast<TselectmonthForm*>(d)->BitBtn2->click(); });
    // The names are taken before the trigger, so the comparison afterwards shows that a refused
    // command left the loaded rows alone.
    const QStringList before = column("name");

    actionOf(win, r.cmd)->trigger();

    // openOn cleared the record after its own loads, so anything found here was sent by the
    // command itself.
    EXPECT_TRUE(server->calls.isEmpty()) << "sent: " << (server->calls.isEmpty() ? "" : server->calls[0].text.toStdString());
    EXPECT_EQ(column("name"), before);
    // Nothing may be left in either queue. A leftover answer would mean that the command stopped
    // before asking the question the case expects.
    EXPECT_EQ(app.pendingAnswers(), 0);
    EXPECT_EQ(app.pendingModals(), 0);
    for (const pay::ShownMessage& m : app.shown())
        EXPECT_NE(m.kind, pay::ShownMessage::Kind::Error) << m.text.toStdString();
    if (r.message) {
        ASSERT_FALSE(app.shown().isEmpty());
        EXPECT_EQ(app.shown().last().text, U(r.message));
        EXPECT_EQ(app.shown().last().caption, U(r.caption));
        EXPECT_EQ(app.shown().last().buttons, pay::Buttons::Ok);
    } else {
        // Each scripted question is itself recorded as one shown message, so the counts must
        // match: one for a plain No, zero for the cancelled month dialog, which is not a message.
        EXPECT_EQ(app.shown().size(), r.answers.size());
    }
    EXPECT_FALSE(progressShown());
}

// Two different rules have two texts. Adding rows, copying and tax need the chosen department to
// lie inside the user's scope, while renumbering and piece-rate need full access even inside it.
const char* kNoScope = "你没有编辑该部门工资数据管理的权限";
const char* kNoFull = "你没有工资数据管理的操作权限";

// The scope cases also try nodes above the scope: a user limited to 0101 is refused at 01, and one
// limited to 01 is refused at the root, since those nodes take in other departments too.
INSTANTIATE_TEST_SUITE_P(
    Batch, Refusals,
    ::testing::Values(
        Refusal{"AddRowsOutsideScope", Cmd::AddRows, "02", "0102", {}, false, "F01", kNoScope, "提示"},
        Refusal{"AddRowsNo", Cmd::AddRows, "1", "0102", {Answer::No}},
        Refusal{"CopyOutsideScope", Cmd::Copy, "0101", "01", {}, false, "F01", kNoScope, "提示"},
        Refusal{"CopyNo", Cmd::Copy, "1", "0102", {Answer::No}},
        Refusal{"RenumberInsideScopeNeedsFullAccess", Cmd::Renumber, "01", "0102", {}, false, "F01", kNoFull, "提示"},
        Refusal{"RenumberNo", Cmd::Renumber, "1", "0102", {Answer::No}},
        Refusal{"TaxOutsideScope", Cmd::Tax, "01", "", {}, false, "F01", kNoScope, "提示"},
        // The demo structure marks the total 应发合计 (F24) read-only.
        Refusal{"TaxReadOnlyColumn", Cmd::Tax, "1", "0102", {}, false, "F24", "  该列为只读状态  ", "警告"},
        Refusal{"TaxNo", Cmd::Tax, "1", "0102", {Answer::No}},
        Refusal{"PieceRateInsideScopeNeedsFullAccess", Cmd::PieceRate, "01", "0102", {}, false, "F01", kNoFull, "提示"},
        Refusal{"PieceRateCancel", Cmd::PieceRate, "1", "0102", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchCommandTest, ConfirmationsAreWordedAndCaptionedAsTheCommandsAsk)
{
    addJanuaryRows();
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    // F04 is titled 计件工资 in the grid, and that title must reappear inside both the tax question
    // and the piece-rate caption checked below.
    selectColumn(QStringLiteral("F04"));
    struct {
        Cmd cmd;
        const char* text;
        const char* caption; // null: the standard confirmation (application title)
    } cases[] = {
        {Cmd::AddRows, "本次操作将从本部门的职员资料中加入新的工资数据,是否继续?", nullptr},
        {Cmd::Copy, "本次操作将删除本月本部门工资数据,是否继续?", nullptr},
        {Cmd::Renumber, "本次操作将重新排列职员的工资表编号,是否继续?", nullptr},
        {Cmd::Tax, "是否确定计算个人所得税填入〖计件工资〗列中？", "操作提示"},
    };
    for (const auto& c : cases) {
        app.clearShown();
        // Answering No sends nothing and changes nothing, so one window can serve all the cases in
        // turn.
        app.queueAnswer(Answer::No);
        actionOf(win, c.cmd)->trigger();
        ASSERT_EQ(app.shown().size(), 1) << nameOf(c.cmd);
        EXPECT_EQ(app.shown()[0].text, U(c.text));
        EXPECT_EQ(app.shown()[0].caption, c.caption ? U(c.caption) : app.title());
        EXPECT_EQ(app.shown()[0].buttons, pay::Buttons::YesNo);
    }
    // Piece-rate asks in the dialog's caption, naming the grid's column.
    QString caption;
    // The dialog is rejected once its caption is read, so the command ends there and the check for
    // an empty call record still holds.
    app.queueModal([&](QDialog* d) {
        caption = d->windowTitle();
        d->reject();
    });
    win.dxBarButton8->trigger();
    EXPECT_EQ(caption, U("是否确定计算上月计件工资填入〖计件工资〗列中？"));
    EXPECT_TRUE(server->calls.isEmpty());
}

// Counterpart of the scope refusals: a user limited to 01 may compute tax for 0102 below it. The
// text carries the column's field name, the department and the last day of the month, in that
// order.
TEST_F(BatchCommandTest, TaxPassesForARestrictedUserInsideTheScope)
{
    restrict("01");
    addJanuaryRows();
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F29"));
    app.queueAnswer(Answer::Yes);
    win.dxBarButton5->trigger();
    ASSERT_EQ(server->procedureCalls().size(), 1);
    EXPECT_EQ(server->procedureCalls()[0].text, U("execute Wq_CountTax 'F29','0102','2006-01-31'"));
}

// ------------------------------------------------------------------ unsaved edits

class PendingChanges : public BatchCommandTest, public ::testing::WithParamInterface<Cmd> {};

// Tries both forms of unsaved work on each command: a row still being edited, and a row posted to
// the set but not yet saved. The command must stop at the save reminder, before its own question,
// and leave the typed value in place.
TEST_P(PendingChanges, RefuseBeforeAskingOrSending)
{
    addJanuaryRows();
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    ASSERT_EQ(win.wq->recordCount(), 2);
    for (bool posted : {false, true}) {
        win.wq->first();
        win.wq->setValue(QStringLiteral("f01"), 1111.0); // a row in editing
        if (posted)
            win.wq->post(); // a pending change
        ASSERT_TRUE(win.hasPendingChanges());
        app.clearShown();
        server->calls.clear();

        actionOf(win, GetParam())->trigger();

        // Nothing else is asked: an unscripted question or dialog would show up here too.
        ASSERT_EQ(app.shown().size(), 1) << shownTexts().join(u'|').toStdString();
        EXPECT_EQ(app.shown()[0].text, U("请先保存数据!"));
        EXPECT_EQ(app.shown()[0].caption, U("提示"));
        EXPECT_TRUE(server->calls.isEmpty());
        EXPECT_TRUE(win.hasPendingChanges()) << "the edit is kept";
        EXPECT_EQ(column("f01")[0], QStringLiteral("1111.00"));
        // Drops the edit so that the second round starts again from clean rows and tests the
        // posted state alone.
        win.ActUndo->trigger();
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, PendingChanges,
                         ::testing::Values(Cmd::AddRows, Cmd::Copy, Cmd::Renumber, Cmd::Tax, Cmd::PieceRate),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// ------------------------------------------------------------------ command texts

struct Sent {
    // One command with the exact text expected on the command channel. AddRows is expected through
    // open, which returns data, and the others through execute, which returns none.
    const char* name;
    Cmd cmd;
    const char* node;
    const char* column;
    const char* text;
    Call::Kind kind;
};

class CommandText : public BatchCommandTest, public ::testing::WithParamInterface<Sent> {};

// Checks the whole successful path: one procedure call with the exact text, then one reload of the
// same month. The order matters, because a reload sent first would show the rows as they were
// before the command.
TEST_P(CommandText, ReachesTheServerAsWrittenAndTheRowsReload)
{
    const Sent& s = GetParam();
    addJanuaryRows();
    addRow("2005-12-31", "0102", "003", 3, "甲"); // a month to copy from, for the root too
    TwqeditForm& win = openOn(U(s.node), 2006, 1);
    selectColumn(U(s.column));
    queuePassing(app, s.cmd);

    actionOf(win, s.cmd)->trigger();

    for (const pay::ShownMessage& m : app.shown())
        ASSERT_NE(m.kind, pay::ShownMessage::Kind::Error) << m.text.toStdString();
    const QVector<Call> calls = server->procedureCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].text, U(s.text));
    EXPECT_EQ(calls[0].kind, s.kind);
    // Then the rows of the same department and month come again.
    ASSERT_EQ(server->calls.size(), 2);
    EXPECT_EQ(server->calls[1].provider, QStringLiteral("PvWq"));
    EXPECT_TRUE(server->calls[1].text.startsWith(QStringLiteral("select * from wq where datepart(yyyy,ndate)=2006 and datepart(mm,ndate)=1")));
    EXPECT_TRUE(win.wq->active());
    EXPECT_FALSE(win.SQLEX->active()) << "the command channel is left closed";
    EXPECT_EQ(win.SQLEX->commandText(), U(s.text));
}

// The department is sent in two forms. AddRows, Copy and Tax pass the plain id, empty for the
// root, while Renumber and PieceRate pass a pattern ending in a percent sign: 01 becomes '01%' and
// the root becomes '%'.
INSTANTIATE_TEST_SUITE_P(
    Batch, CommandText,
    ::testing::Values(
        Sent{"AddRows", Cmd::AddRows, "0102", "F01", "execute Wq_InsData '0102','2006-01-31'", Call::Open},
        Sent{"AddRowsRoot", Cmd::AddRows, "", "F01", "execute Wq_InsData '','2006-01-31'", Call::Open},
        Sent{"Copy", Cmd::Copy, "0102", "F01", "execute Wq_copyData '0102','2006-01-31'", Call::Execute},
        Sent{"CopyRoot", Cmd::Copy, "", "F01", "execute Wq_copyData '','2006-01-31'", Call::Execute},
        Sent{"Renumber", Cmd::Renumber, "01", "F01", "exec wq_sortBH '01%','2006-01-31'", Call::Execute},
        Sent{"RenumberRoot", Cmd::Renumber, "", "F01", "exec wq_sortBH '%','2006-01-31'", Call::Execute},
        Sent{"Tax", Cmd::Tax, "0102", "F29", "execute Wq_CountTax 'F29','0102','2006-01-31'", Call::Execute},
        Sent{"TaxRoot", Cmd::Tax, "", "F29", "execute Wq_CountTax 'F29','','2006-01-31'", Call::Execute},
        Sent{"PieceRate", Cmd::PieceRate, "0102", "F01", "exec wq_SumErp '0102%','2006-01-31',2005,12", Call::Execute},
        // The read-only column does not stop piece-rate wages.
        Sent{"PieceRateReadOnlyColumn", Cmd::PieceRate, "0102", "F24", "exec wq_SumErp '0102%','2006-01-31',2005,12", Call::Execute},
        Sent{"PieceRateRoot", Cmd::PieceRate, "", "F01", "exec wq_SumErp '%','2006-01-31',2005,12", Call::Execute}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchCommandTest, TaxOnTheFixedColumnsSendsTheirFieldNames)
{
    // The server refuses them (no amount column); the window sends what the grid holds.
    addJanuaryRows();
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    // The spelling differs on purpose: the field name must arrive as the grid holds it, BH in
    // capitals and name in small letters.
    for (const char* f : {"BH", "name"}) {
        server->calls.clear();
        selectColumn(U(f));
        app.queueAnswer(Answer::Yes);
        win.dxBarButton5->trigger();
        ASSERT_EQ(server->procedureCalls().size(), 1);
        EXPECT_EQ(server->procedureCalls()[0].text, QStringLiteral("execute Wq_CountTax '%1','0102','2006-01-31'").arg(U(f)));
        EXPECT_EQ(server->salaryLoads(), 0) << "no reload after a failure";
    }
}

struct MonthCase {
    int year, month;       // workspace period
    int shownY, shownM;    // the dialog opens on
    const char* text;      // after picking May 2005
};

// The proposed month is one before the workspace month, so January 2006 opens on December 2005.
// Picking May 2005 changes only the last two arguments; the date stays the end of the workspace
// month, for example '2006-03-31',2005,5.
TEST_F(BatchCommandTest, PieceRateOpensOnTheMonthBeforeAndSendsThePickedMonth)
{
    const MonthCase cases[] = {
        {2006, 1, 2005, 12, "exec wq_SumErp '0102%','2006-01-31',2005,5"},
        {2006, 3, 2006, 2, "exec wq_SumErp '0102%','2006-03-31',2005,5"},
        {2000, 1, 2000, 12, "exec wq_SumErp '0102%','2000-01-31',2005,5"}, // the year box cannot go below 2000
    };
    open();
    ASSERT_TRUE(selectNode(QStringLiteral("0102")));
    for (const MonthCase& c : cases) {
        setPeriod(c.year, c.month);
        // Changing the period loads rows, so the record is cleared after it and holds only what
        // the command sends.
        server->calls.clear();
        int y = 0, m = 0;
        queueMonth(app, 2005, 5, &y, &m);
        w->dxBarButton8->trigger();
        EXPECT_EQ(y, c.shownY) << c.year << "-" << c.month;
        EXPECT_EQ(m, c.shownM) << c.year << "-" << c.month;
        ASSERT_EQ(server->procedureCalls().size(), 1);
        EXPECT_EQ(server->procedureCalls()[0].text, U(c.text));
    }
}

// ------------------------------------------------------------------ progress and failures

TEST_F(BatchCommandTest, AddRowsStepsTheProgressAndReportsTheCount)
{
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    QList<int> steps;
    // Qt emits valueChanged only when the value really changes, so the list holds the distinct
    // steps in order and not each call that sets the bar.
    QObject::connect(win.ProgressBar1->bar(), &QProgressBar::valueChanged, [&](int v) { steps << v; });
    int atMessage = -1;
    bool visibleAtMessage = false;
    // This handler also runs for the opening question. The later count message overwrites what it
    // stored, so the checks below see the bar as it stood during the report.
    QObject::connect(&app, &pay::Application::messageShown, [&](const pay::ShownMessage&) {
        atMessage = win.ProgressBar1->position();
        visibleAtMessage = progressShown();
    });
    app.queueAnswer(Answer::Yes);

    win.dxBarButton1->trigger();

    // 财务科 has 20 active employees in the demo company.
    ASSERT_EQ(app.shown().size(), 2);
    EXPECT_EQ(app.shown()[1].text, U("本次在本部门增加了20个职员的工资数据!"));
    EXPECT_EQ(app.shown()[1].caption, U("提示"));
    EXPECT_EQ(app.shown()[1].buttons, pay::Buttons::Ok);
    // The server is called at 10, the count is reported at 90 and the reload runs at 100, as the
    // recorded positions below confirm one by one.
    EXPECT_EQ(steps, (QList<int>{0, 10, 70, 90, 100}));
    ASSERT_EQ(server->calls.size(), 2);
    EXPECT_TRUE(server->calls[0].progressVisible);
    EXPECT_EQ(server->calls[0].progressPosition, 10);
    EXPECT_TRUE(visibleAtMessage);
    EXPECT_EQ(atMessage, 90);
    EXPECT_TRUE(server->calls[1].progressVisible) << "the reload runs under the progress item";
    EXPECT_EQ(server->calls[1].progressPosition, 100);
    EXPECT_FALSE(progressShown());
    EXPECT_FALSE(win.ProgressBar1->running());

    // The rows are there, by sheet number, from the staff records.
    EXPECT_EQ(win.wq->recordCount(), 20);
    QStringList bh;
    QSqlQuery q(m_db);
    // The expected numbers come from the staff table through the test's own connection, so they do
    // not depend on what the window loaded.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT bh FROM staff WHERE deptid = '0102' AND active = 1 ORDER BY bh")));
    while (q.next())
        bh << q.value(0).toString();
    EXPECT_EQ(column("bh"), bh);
    EXPECT_EQ(column("bh").first(), QStringLiteral("003"));

    // Again: nobody is missing any more.
    app.clearShown();
    app.queueAnswer(Answer::Yes);
    // Running the command twice must not duplicate anyone: the second run reports 0 and the sheet
    // stays at 20 rows.
    win.dxBarButton1->trigger();
    ASSERT_EQ(app.shown().size(), 2);
    EXPECT_EQ(app.shown()[1].text, U("本次在本部门增加了0个职员的工资数据!"));
    EXPECT_EQ(win.wq->recordCount(), 20);
}

TEST_F(BatchCommandTest, CopyStepsTheProgress)
{
    addJanuaryRows();
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 2);
    QList<int> steps;
    QObject::connect(win.ProgressBar1->bar(), &QProgressBar::valueChanged, [&](int v) { steps << v; });
    app.queueAnswer(Answer::Yes);
    win.ActInsert->trigger();
    // Copy reports no count, so the bar goes from 10 straight to 100, the position at which the
    // reload arrives.
    EXPECT_EQ(steps, (QList<int>{0, 10, 100}));
    ASSERT_EQ(server->calls.size(), 2);
    EXPECT_TRUE(server->calls[0].progressVisible);
    EXPECT_EQ(server->calls[0].progressPosition, 10);
    EXPECT_EQ(server->calls[1].progressPosition, 100);
    EXPECT_FALSE(progressShown());
}

// Visibility is sampled by the recorder as the call arrives, because by the time the action
// returns a progress item would be hidden again and prove nothing.
TEST_F(BatchCommandTest, TheOtherCommandsShowNoProgress)
{
    addJanuaryRows();
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F29"));
    for (Cmd c : {Cmd::Renumber, Cmd::Tax, Cmd::PieceRate}) {
        server->calls.clear();
        queuePassing(app, c);
        actionOf(win, c)->trigger();
        ASSERT_EQ(server->procedureCalls().size(), 1) << nameOf(c);
        EXPECT_FALSE(server->procedureCalls()[0].progressVisible) << nameOf(c);
    }
}

// A failing command and the error text it must show. The failure is either injected by matching
// part of the command text or, when failOn is null, raised by the server itself.
struct Failure {
    const char* name;
    Cmd cmd;
    int month;
    const char* failOn;  // injected; null: the server's own refusal
    const char* message; // the error shown
};

class Failures : public BatchCommandTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(Failures, ShowTheErrorHideTheProgressAndKeepTheRows)
{
    const Failure& f = GetParam();
    addJanuaryRows();
    // Gives the AddRows case, which runs in February, a row on screen that must survive the
    // failure.
    addRow("2006-02-28", "0102", "099", 3, "丙", "f01=1");
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, f.month);
    selectColumn(QStringLiteral("F29"));
    const QStringList before = column("name");
    // Set only after the window has loaded, so that the injected failure can hit the command
    // alone.
    if (f.failOn)
        server->failOn = U(f.failOn);
    queuePassing(app, f.cmd);

    actionOf(win, f.cmd)->trigger();

    ASSERT_FALSE(app.shown().isEmpty());
    EXPECT_EQ(app.shown().last().kind, pay::ShownMessage::Kind::Error);
    EXPECT_EQ(app.shown().last().text, U(f.message));
    EXPECT_FALSE(progressShown());
    EXPECT_FALSE(win.ProgressBar1->running());
    // The recorder logs a call before it throws, so even a reload that failed would be counted
    // here.
    EXPECT_EQ(server->salaryLoads(), 0) << "no reload after a failure";
    EXPECT_EQ(column("name"), before);
    EXPECT_FALSE(win.SQLEX->active());
}

INSTANTIATE_TEST_SUITE_P(
    Batch, Failures,
    ::testing::Values(Failure{"AddRows", Cmd::AddRows, 2, "Wq_InsData", "服务器故障"},
                      // December 2005 holds nothing to copy: the server refuses and this month stays.
                      Failure{"CopyFromAnEmptyMonth", Cmd::Copy, 1, nullptr, "2005年12月本部门没有工资数据，未复制，本月数据保持不变"},
                      Failure{"Renumber", Cmd::Renumber, 1, "wq_sortBH", "服务器故障"},
                      Failure{"Tax", Cmd::Tax, 1, "Wq_CountTax", "服务器故障"},
                      Failure{"PieceRate", Cmd::PieceRate, 1, "wq_SumErp", "服务器故障"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ end to end, to the cent

TEST_F(BatchCommandTest, CopyBringsLastMonthsRowsAndDropsThisMonths)
{
    addJanuaryRows();
    addRow("2006-02-28", "0102", "099", 3, "旧", "f01=1");
    addRow("2006-02-28", "0103", "005", 5, "别部门", "f01=2"); // another department is not touched
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 2);
    ASSERT_EQ(column("name"), QStringList{U("旧")});
    app.queueAnswer(Answer::Yes);
    win.ActInsert->trigger();
    EXPECT_EQ(column("name"), (QStringList{U("甲"), U("乙")}));
    EXPECT_EQ(column("bh"), (QStringList{"003", "013"}));
    EXPECT_EQ(column("f01"), (QStringList{"5234.56", "4000.00"}));
    EXPECT_EQ(column("f02"), (QStringList{"800.10", "null"}));
    const int f01 = win.wq->fieldIndex(QStringLiteral("f01"));
    EXPECT_EQ(win.wq->displayTextAt(0, f01), QStringLiteral("5,234.56")) << "as the grid shows it";
    ASSERT_TRUE(selectNode(QStringLiteral("0103")));
    EXPECT_EQ(column("name"), QStringList{U("别部门")});
}

// Sheet numbers compare as text, so 12 comes before 3 and 3 before 7, giving 001, 002 and 003.
// Numeric order would have put 三 first.
TEST_F(BatchCommandTest, RenumberNumbersInSheetNumberTextOrder)
{
    addRow("2006-03-31", "0103", "7", 5, "七");
    addRow("2006-03-31", "0103", "3", 15, "三");
    addRow("2006-03-31", "0103", "12", 25, "十二");
    TwqeditForm& win = openOn(QStringLiteral("0103"), 2006, 3);
    ASSERT_EQ(column("bh"), (QStringList{"12", "3", "7"}));
    app.queueAnswer(Answer::Yes);
    win.dxBarButton4->trigger();
    EXPECT_EQ(column("bh"), (QStringList{"001", "002", "003"}));
    EXPECT_EQ(column("name"), (QStringList{U("十二"), U("三"), U("七")}));
}

TEST_F(BatchCommandTest, TaxFillsTheColumnUnderTheCursor)
{
    // Income: non-exempt payments and rewards, less exempt deductions, less 5000.
    addRow("2006-01-31", "0102", "001", 3, "甲", "f01=12000, f16=960, f17=240, f18=60, f19=840"); // 4900 at 10% - 210
    // 6500.55 less 5000 leaves 1500.55; 3% of that is 45.0165, which rounds to 45.02.
    addRow("2006-01-31", "0102", "002", 13, "乙", "f01=6000, f02=500.55");                         // 1500.55 at 3%
    // The 99 already in f23 must be replaced by 0.00, so an employee who owes nothing does not
    // keep an old amount.
    addRow("2006-01-31", "0102", "003", 23, "丙", "f01=4000, f23=99");                              // below the threshold
    // The 500 in f15 does not count: 31234.56 less 5000 is 26234.56, a quarter of it is 6558.64,
    // and less 2660 that gives 3898.64.
    addRow("2006-01-31", "0102", "004", 33, "丁", "f01=30000, f11=1234.56, f15=500");              // 26234.56 at 25% - 2660
    TwqeditForm& win = openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F23"));
    app.queueAnswer(Answer::Yes);
    win.dxBarButton5->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, U("是否确定计算个人所得税填入〖个人所得税〗列中？"));
    EXPECT_EQ(column("f23"), (QStringList{"280.00", "45.02", "0.00", "3898.64"}));
}

TEST_F(BatchCommandTest, PieceRateFillsLastMonthsPieceWork)
{
    addRow("2006-01-31", "0201", "009", 9, "甲");
    addRow("2006-01-31", "0201", "019", 19, "乙", "f04=77"); // no piece-work: 0, not a stale amount
    // December gives 10 × 2.5 + 4 × 3.2 = 37.80, with the piece from the 31st included. The
    // January piece would add 100 and must stay out.
    sql(QStringLiteral("INSERT INTO piecework (staid, workdate, item, quantity, price) VALUES"
                       " (9, '2005-12-05 00:00:00', 'a', 10, 2.5), (9, '2005-12-31 00:00:00', 'b', 4, 3.2),"
                       " (9, '2006-01-10 00:00:00', 'c', 100, 1)"));
    TwqeditForm& win = openOn(QStringLiteral("0201"), 2006, 1);
    // The cursor stands on F01 although the amounts land in f04, which shows that this command
    // does not fill the column under the cursor.
    selectColumn(QStringLiteral("F01"));
    queueMonth(app);
    win.dxBarButton8->trigger();
    EXPECT_EQ(column("f04"), (QStringList{"37.80", "0.00"}));
}

// Runs four commands in a clerk's order on one window, each building on the rows the last one
// left. Piece-rate has to come before tax because f04 is part of the taxable income.
TEST_F(BatchCommandTest, AClerkWorksThroughNextMonthOnTheDemoData)
{
    TwqeditForm& win = open();
    ASSERT_TRUE(selectNode(QStringLiteral("0201"))); // 一车间: piece-work every month
    const int rowsNow = win.wq->recordCount();
    ASSERT_GT(rowsNow, 0);
    const QStringList f01Now = column("f01");
    // Counting from the first of the month lets addMonths roll December into January of the next
    // year and gives clean bounds for the piece-work query further down.
    const QDate thisMonth(win.year(), win.month(), 1);
    const QDate next = thisMonth.addMonths(1);
    setPeriod(next.year(), next.month());
    // The next month must start empty; otherwise the row count after the copy could not be
    // credited to the copy.
    ASSERT_EQ(win.wq->recordCount(), 0);

    app.queueAnswer(Answer::Yes); // 生成[F2]: this month's rows into the next
    win.ActInsert->trigger();
    EXPECT_EQ(win.wq->recordCount(), rowsNow);
    EXPECT_EQ(column("f01"), f01Now);

    app.queueAnswer(Answer::Yes); // 编号整理
    win.dxBarButton4->trigger();
    QStringList numbers;
    // Numbers are padded to three digits, so row 7 is expected as 007.
    for (int i = 1; i <= rowsNow; ++i)
        numbers << QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(column("bh"), numbers);

    queueMonth(app); // 导入计件工资: the month before next is this month
    win.dxBarButton8->trigger();
    QStringList piece;
    // Employees are taken in grid order after the reload, so the expected list lines up with the
    // column row by row. The date range includes the first of this month and excludes the first of
    // the next, and an employee without piece-work counts as 0.
    for (const QString& staid : column("staid")) {
        QSqlQuery q(m_db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT IFNULL(SUM(quantity * price), 0) FROM piecework WHERE staid = %1"
                                          " AND workdate >= '%2' AND workdate < '%3'")
                               .arg(staid, thisMonth.toString(Qt::ISODate), next.toString(Qt::ISODate))));
        ASSERT_TRUE(q.next());
        piece << QString::number(q.value(0).toDouble(), 'f', 2);
    }
    EXPECT_EQ(column("f04"), piece);
    // Guards against an empty success: if the demo data held no piece-work for the first employee,
    // comparing zeros with zeros would pass.
    EXPECT_NE(piece.first(), QStringLiteral("0.00"));

    selectColumn(QStringLiteral("F23")); // 计算所得税 into 个人所得税
    app.queueAnswer(Answer::Yes);
    win.dxBarButton5->trigger();
    // Messages have been collected since the window opened, so this covers all four commands and
    // not just the tax run.
    for (const pay::ShownMessage& m : app.shown())
        ASSERT_NE(m.kind, pay::ShownMessage::Kind::Error) << m.text.toStdString();
    // The first employee by hand: payments and rewards less the exempt ones, less 5000.
    const int row = 0;
    // A null amount converts to 0 here, so empty columns drop out of the sum.
    auto at = [&](const char* f) { return win.wq->valueAt(row, win.wq->fieldIndex(QString::fromLatin1(f))).toDouble(); };
    double taxable = -5000;
    for (const char* f : {"f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10", "f11", "f12", "f13", "f14"})
        taxable += at(f);
    for (const char* f : {"f16", "f17", "f18", "f19"})
        taxable -= at(f);
    // Rounding to cents first keeps floating-point residue from pushing an amount that sits
    // exactly on a limit into the next bracket.
    taxable = std::round(taxable * 100) / 100;
    // Each upper limit belongs to its own bracket, and the huge last one catches everything above
    // 80000. For 4900 the second bracket applies: 490 less 210 gives 280.
    const struct { double upper, rate, quick; } brackets[] = {
        {3000, 0.03, 0}, {12000, 0.10, 210}, {25000, 0.20, 1410}, {35000, 0.25, 2660},
        {55000, 0.30, 4410}, {80000, 0.35, 7160}, {1e300, 0.45, 15160}};
    double tax = 0;
    for (const auto& b : brackets)
        if (taxable > 0 && taxable <= b.upper) {
            tax = std::round((taxable * b.rate - b.quick) * 100) / 100;
            break;
        }
    EXPECT_EQ(column("f23")[row], QString::number(tax, 'f', 2)) << "taxable " << taxable;

    // A look at the result (PAY_SCREENSHOT_DIR=/tmp/x to keep it).
    const QByteArray dir = qgetenv("PAY_SCREENSHOT_DIR");
    // Runs only when the variable is set, so normal runs write no picture. The directory must
    // already exist, because saving an image does not create it.
    if (!dir.isEmpty()) {
        selectColumn(QStringLiteral("F04"));
        QApplication::processEvents();
        EXPECT_TRUE(win.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/batch-next-month.png")));
    }
}

} // namespace
} // namespace batchtest
