// The application object: scripted answers, error display, the silent abort, modal display.
#include "Application.h"
#include "Errors.h"
#include "Form.h"
#include "HandleRegistry.h"
#include "RegionalSettings.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

using pay::Answer;
using pay::Buttons;

// Two answers are queued for four boxes, so the last two show what happens once the queue is
// empty.
TEST(Application, ScriptedAnswersAreTakenInOrderAndRecorded)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    app.queueAnswer(Answer::Yes);
    app.queueAnswer(Answer::Cancel);
    EXPECT_EQ(app.messageBox(QStringLiteral("是否继续?"), QStringLiteral("提示"), Buttons::YesNo), Answer::Yes);
    EXPECT_EQ(app.messageBox(QStringLiteral("保存?"), QStringLiteral("提示"), Buttons::YesNoCancel), Answer::Cancel);
    // Nothing queued: the safe default (No / Cancel), flagged so a test notices.
    EXPECT_EQ(app.messageBox(QStringLiteral("删除?"), QStringLiteral("删除提示"), Buttons::YesNo), Answer::No);
    // A box with just an OK button leaves nothing to decide. It needs no queued answer and is not
    // flagged as unscripted, unlike the question before it.
    EXPECT_EQ(app.messageBox(QStringLiteral("完成")), Answer::Ok);
    // Stops the test if a box is missing, since the lines below index into the list.
    ASSERT_EQ(app.shown().size(), 4);
    EXPECT_EQ(app.shown()[0].caption, QStringLiteral("提示"));
    EXPECT_FALSE(app.shown()[1].unscripted);
    EXPECT_TRUE(app.shown()[2].unscripted);
    EXPECT_EQ(app.shown()[3].caption, QStringLiteral("工资")); // no caption of its own: the title
    EXPECT_FALSE(app.shown()[3].unscripted);
}

// What a scripted answer sees: the real box, up and running its own modal loop.
struct BoxSeen {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The modal depth of the application while the box is open. It stays 0 if the timer never ran.
    int depth = 0;
};


TEST(Application, ScriptedAnswerIsGivenFromInsideTheRealBox)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    // The icon follows from the caption and the buttons: with an OK button alone the caption
    // decides between information, warning and error, while the Yes/No box shows a question.
    struct Row { const char* caption; Buttons buttons; QMessageBox::Icon icon; } rows[] = {
        {"提示", Buttons::Ok, QMessageBox::Information},
        {"警告", Buttons::Ok, QMessageBox::Warning},
        {"表达式错误", Buttons::Ok, QMessageBox::Warning},
        {"出错", Buttons::Ok, QMessageBox::Critical},
        {"删除提示", Buttons::YesNo, QMessageBox::Question},
    };
    for (const Row& r : rows) {
        BoxSeen seen;
        // Started before the box opens, the timer fires once an event loop runs, which here is the
        // box's own. It writes to seen by reference, so seen must live until messageBox() returns.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.text = box->text();
                seen.icon = box->icon();
            }
            seen.depth = app.modalDepth();
        });
        app.queueAnswer(Answer::Yes);
        const Answer a = app.messageBox(QStringLiteral("正文"), QString::fromUtf8(r.caption), r.buttons);
        // Yes is queued for each row, but a box with just an OK button still answers Ok.
        EXPECT_EQ(a, r.buttons == Buttons::Ok ? Answer::Ok : Answer::Yes) << r.caption;
        EXPECT_EQ(seen.text, QStringLiteral("正文")) << r.caption;
        EXPECT_EQ(seen.icon, r.icon) << r.caption;
        EXPECT_EQ(seen.depth, 1) << r.caption;
        // Empties the record, so messages do not pile up from row to row.
        app.clearShown();
    }
    // The depth was 1 inside each box and must be back at 0 once they are closed.
    EXPECT_EQ(app.modalDepth(), 0);
}

TEST(Application, ScriptedDriverRunsInsideTheDialogsLoopAndItsErrorPassesOut)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    QDialog dialog;
    bool visible = false, modal = false;
    // The driver is called with the dialog when it is already on screen and modal. It notes both
    // and then closes the dialog as a user would.
    app.queueModal([&](QDialog* d) {
        visible = d->isVisible();
        modal = QApplication::activeModalWidget() == d;
        d->accept();
    });
    // The result is the one set by accept() inside the driver.
    EXPECT_EQ(app.showModal(&dialog), QDialog::Accepted);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(modal);
    // The same dialog object is used again below, so it must be hidden after each display.
    EXPECT_FALSE(dialog.isVisible());

    // A driver that leaves the dialog open: hidden, the loop ends rejected.
    app.queueModal([](QDialog*) {});
    EXPECT_EQ(app.showModal(&dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());

    // The error is raised inside the dialog's event loop. Qt does not carry exceptions through its
    // loops, so showModal() has to bring it to the caller itself.
    app.queueModal([](QDialog*) { throw pay::EServerError(QStringLiteral("坏了")); });
    EXPECT_THROW(app.showModal(&dialog), pay::EServerError);
    EXPECT_FALSE(dialog.isVisible());
    // An error on the way out must not leave the depth raised, or the application would still
    // count a dialog as open.
    EXPECT_EQ(app.modalDepth(), 0);
}

TEST(Application, ProductionKeepsNoRecordOfShownMessages)
{
    // setScripted() is not called, so the boxes wait for a real click.
    pay::Application app(QStringLiteral("工资"));
    int signalled = 0;
    // The signal is sent in normal operation too. It is how this test knows that the boxes were
    // shown although no record is kept.
    QObject::connect(&app, &pay::Application::messageShown, [&](const pay::ShownMessage&) { ++signalled; });
    for (int i = 0; i < 3; ++i) {
        // The user answers the real box.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->buttons().first()->click();
        });
        app.messageBox(QStringLiteral("完成"));
    }
    EXPECT_EQ(signalled, 3);
    // A program that runs for days must not collect its messages in memory.
    EXPECT_TRUE(app.shown().isEmpty());
}

TEST(Application, GuardShowsErrorsButNotTheSilentAbort)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    // guard() returns true when the function ends normally and false when it throws, whatever is
    // thrown.
    EXPECT_TRUE(app.guard([] {}));
    // Abort() stops an action without telling the user: the result is false but no message is
    // recorded.
    EXPECT_FALSE(app.guard([] { pay::Abort(); }));
    EXPECT_TRUE(app.shown().isEmpty());
    EXPECT_FALSE(app.guard([] { throw pay::EServerError(QStringLiteral("服务器出错")); }));
    EXPECT_FALSE(app.guard([] { throw std::runtime_error("plain"); }));
    // Not derived from std::exception, so there is no text to take from it. It must still be
    // caught and shown.
    EXPECT_FALSE(app.guard([] { throw 42; }));
    // Five calls, three messages: the normal end and the abort add none.
    ASSERT_EQ(app.shown().size(), 3);
    EXPECT_EQ(app.shown()[0].kind, pay::ShownMessage::Kind::Error);
    EXPECT_EQ(app.shown()[0].text, QStringLiteral("服务器出错"));
    EXPECT_EQ(app.shown()[1].text, QStringLiteral("plain"));
}

namespace {
// A form whose hooks a test can steer. The flags make creation or the close query fail or refuse,
// and the other members record what was called.
class ProbeForm : public pay::Form {
public:
    using pay::Form::Form;
    bool allowClose = true;
    int queries = 0;
    bool failCreate = false;
    bool failQuery = false;
    bool created = false;
    QString keys;

protected:
    void FormCreate() override
    {
        // Set before the error is thrown, so a test can tell a failing hook from one that was not
        // called.
        created = true;
        if (failCreate)
            throw pay::EDatabaseError(QStringLiteral("打不开"));
    }
    bool FormCloseQuery() override
    {
        // Counts the failing and refusing queries as well.
        ++queries;
        if (failQuery)
            throw pay::EDatabaseError(QStringLiteral("查询失败"));
        return allowClose;
    }
    // Returning true keeps the key from the focused control. The text is collected first, so a
    // swallowed key is recorded too.
    bool FormKeyPress(QKeyEvent* e) override
    {
        keys += e->text();
        return e->key() == Qt::Key_Return; // swallow Enter
    }
};
} // namespace

// The first close is refused and the window stays. The second is granted, which also ends
// showModal().
TEST(Form, CloseQueryDecidesAndModalDisplayEnds)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    ProbeForm f(&app);
    f.create();
    app.queueModal([&](QDialog* d) {
        f.allowClose = false;
        EXPECT_FALSE(d->close());
        EXPECT_TRUE(d->isVisible());
        f.allowClose = true;
        EXPECT_TRUE(d->close());
    });
    app.showModal(&f);
    // One query for each close(). A count of 3 would mean that ending the modal display asks
    // again.
    EXPECT_EQ(f.queries, 2);
    EXPECT_FALSE(f.isVisible());
}

// An error in the query counts as a refusal, because closing could lose data the form failed to
// check.
TEST(Form, FailingCloseQueryIsShownAndKeepsTheWindowOpen)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    ProbeForm f(&app);
    f.create();
    f.failQuery = true;
    // The query runs for a hidden window too, so this attempt already leaves the first of the two
    // messages counted below.
    EXPECT_FALSE(f.tryClose()); // not shown yet
    f.show();
    EXPECT_FALSE(f.tryClose());
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(app.shown().size(), 2);
    EXPECT_EQ(app.shown()[1].text, QStringLiteral("查询失败"));
    f.failQuery = false;
    // After the cause is gone the same window can be closed, so a failure leaves no lasting block.
    EXPECT_TRUE(f.tryClose());
}

TEST(Form, CreationErrorIsShownAndTheWindowLives)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    ProbeForm f(&app);
    f.failCreate = true;
    // create() shows the error of FormCreate() instead of letting it out. The form object stays
    // usable.
    f.create();
    EXPECT_TRUE(f.created);
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, QStringLiteral("打不开"));
}

TEST(Form, KeyPreviewSeesKeysOnceAndCanSwallow)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    ProbeForm f(&app);
    // The field takes the focus, so keys reach the form only through its preview.
    auto* edit = new QLineEdit(&f);
    auto* layout = new QVBoxLayout(&f);
    layout->addWidget(edit);
    f.create();
    f.show();
    f.activateWindow();
    edit->setFocus();
    // Makes the form active for Qt without waiting for a window manager, so that the field really
    // holds the focus.
    QApplication::setActiveWindow(&f);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
    // Each key appears once, although it passes the form's preview before the field. Return has
    // the text \r and is recorded even though it is swallowed.
    EXPECT_EQ(f.keys, QStringLiteral("ab\r"));
    f.hide();
}

TEST(HandleRegistry, HandlesResolveByKindOnly)
{
    pay::Application app(QStringLiteral("x"));
    // Handles are plain 32-bit numbers that stand for objects. They are looked up by the kind of
    // object expected.
    const std::uint32_t h = pay::HandleRegistry::add(&app);
    // 0 is never a handle, so it can stand for none, and looking it up below gives null.
    EXPECT_NE(h, 0u);
    EXPECT_EQ(pay::HandleRegistry::add(&app), h); // one handle an object
    EXPECT_EQ(pay::HandleRegistry::application(h), &app);
    // A valid handle asked for as the wrong kind gives null, not a pointer of the wrong type.
    EXPECT_EQ(pay::HandleRegistry::connection(h), nullptr);
    EXPECT_EQ(pay::HandleRegistry::application(0), nullptr);
    EXPECT_EQ(pay::HandleRegistry::application(0xDEADBEEF), nullptr);
    // From here on the number is unknown, so a holder of the old handle gets null and no dangling
    // pointer.
    pay::HandleRegistry::remove(h);
    EXPECT_EQ(pay::HandleRegistry::application(h), nullptr);
}

TEST(RegionalSettings, NumbersAndDatesRoundTrip)
{
    pay::RegionalSettings s;
    // 0.1 + 0.2 is 0.30000000000000004 as a double and must read 0.3, so the text is rounded to
    // fewer digits than the double holds. 123456789012345 with its 15 digits still comes out
    // whole, while very large and very small values take an exponent.
    struct Row { double v; const char* text; } rows[] = {
        {0, "0"}, {12, "12"}, {12.5, "12.5"}, {-0.25, "-0.25"}, {1234567.891, "1234567.891"},
        {0.1 + 0.2, "0.3"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"}};
    for (const Row& r : rows) {
        EXPECT_EQ(s.floatToText(r.v), QString::fromLatin1(r.text)) << r.text;
        // Reading back allows a few units in the last place, which the rounded 0.3 needs.
        EXPECT_DOUBLE_EQ(s.textToFloat(QString::fromLatin1(r.text)), r.v) << r.text;
    }
    s.setDecimalSeparator(QLatin1Char(','));
    EXPECT_EQ(s.floatToText(12.5), QStringLiteral("12,5"));
    // The variant for files and commands ignores the separator set above and keeps the point.
    EXPECT_EQ(pay::RegionalSettings::floatToTextC(12.5), QStringLiteral("12.5"));
    EXPECT_DOUBLE_EQ(s.textToFloat(QStringLiteral("12,5")), 12.5);
    // The separator is a comma now, so 12.5 is refused, not read as 125. Hexadecimal numbers and
    // inf, which C parsers accept, are refused as well.
    for (const char* bad : {"", "abc", "1.2.3", "12.5", "1,000,0", "0x10", "inf"})
        EXPECT_THROW(s.textToFloat(QString::fromLatin1(bad)), pay::EConvertError) << bad;

    // A fresh object, so the changes made to s play no part. It starts with the year first.
    pay::RegionalSettings d;
    EXPECT_EQ(d.dateToText(QDate(2008, 2, 29)), QStringLiteral("2008-02-29"));
    EXPECT_EQ(d.textToDate(QStringLiteral("2008-02-29")), QDate(2008, 2, 29));
    // The format rules both directions. 2005-11-30 becomes 30/11/2005 and is read back, but the
    // text with the year first is now an error.
    d.setShortDateFormat(QStringLiteral("dd/MM/yyyy"));
    EXPECT_EQ(d.textToDate(d.dateToText(QDate(2005, 11, 30))), QDate(2005, 11, 30));
    EXPECT_THROW(d.textToDate(QStringLiteral("2005-11-30")), pay::EConvertError);
}

// A box with a short text is still wide enough for its whole caption in the
// title bar (a window manager elides what does not fit: "工…理").
TEST(Application, BoxIsWideEnoughForItsCaption)
{
    pay::Application app(QStringLiteral("工资管理"));
    app.setScripted(true);
    // The empty caption falls back to the title of the application, which must fit as well.
    for (const char* caption : {"", "打开外部数据表错误", "从外部数据表替换数据的结果"}) {
        int width = 0, needed = 0;
        // Measured while the box is open. The connection ends after one signal, because the lambda
        // refers to variables of this pass of the loop. Bold type is the wider case for a title
        // bar.
        QObject::connect(&app, &pay::Application::modalRunning, &app, [&](QWidget* box) {
            QFont bold = box->font();
            bold.setBold(true);
            needed = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
            width = box->width();
        }, Qt::SingleShotConnection);
        app.messageBox(QStringLiteral("完成"), QString::fromUtf8(caption), Buttons::Ok);
        EXPECT_GT(needed, 0) << caption;
        // The 60 pixels on top of the text leave room for the title bar's buttons and margins.
        EXPECT_GE(width, needed + 60) << caption;
    }
}
