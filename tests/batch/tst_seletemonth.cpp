// The select-month dialog through SelectMonth, driven by the scripted application.
#include "seletemonth.h"
#include "batchTexts.h"

#include "Application.h"
#include "Errors.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// A test queues one handler with drive() and then calls SelectMonth, which runs the modal dialog
// and returns; what the handler saw stays in the members below and is checked afterwards. Tests
// that build the form themselves need no handler.
class SelectMonthTest : public ::testing::Test {
protected:
    void SetUp() override { app.setScripted(true); }

    // Drives the next dialog: records what it showed, then runs `act` on it.
    void drive(std::function<void(TselectmonthForm*)> act)
    {
        // `act` is captured by value because the handler runs later, inside SelectMonth, when the
        // parameter of drive() is already gone.
        app.queueModal([this, act](QDialog* d) {
            auto* f = qobject_cast<TselectmonthForm*>(d);
            // ASSERT_NE returns from this lambda only: with another kind of dialog `act` is not
            // run, and the test goes on to its own checks.
            ASSERT_NE(f, nullptr);
            dialog = f;
            caption = f->windowTitle();
            // Read before `act` touches the boxes, so these are the presets as the spin boxes took
            // them, after any move into their range.
            shownYear = f->SpinEdit1->value();
            shownMonth = f->SpinEdit2->value();
            act(f);
        });
    }

    pay::Application app{QStringLiteral("主程序")};
    // Turns null by itself when the dialog is destroyed, which is how the tests see that
    // SelectMonth left no dialog behind.
    QPointer<TselectmonthForm> dialog;
    QString caption;
    int shownYear = 0, shownMonth = 0;
};

TEST_F(SelectMonthTest, OkReturnsTheChosenMonth)
{
    drive([](TselectmonthForm* f) {
        f->SpinEdit1->setValue(2005);
        f->SpinEdit2->setValue(5);
        f->BitBtn1->click();
    });
    // The preset month 12 differs from the chosen 5, so the test tells the value going in
    // (shownMonth 12) from the one coming out (m 5).
    int y = 2005, m = 12;
    EXPECT_TRUE(SelectMonth(U("请选择"), y, m, nullptr, &app));
    EXPECT_EQ(caption, U("请选择"));
    EXPECT_EQ(shownYear, 2005);
    EXPECT_EQ(shownMonth, 12);
    EXPECT_EQ(y, 2005);
    EXPECT_EQ(m, 5);
    EXPECT_TRUE(dialog.isNull()) << "the dialog lives for the call only";
}

TEST_F(SelectMonthTest, CancelAndCloseLeaveTheMonthAlone)
{
    // The first two ways change a box before leaving, to year 2010 and to month 3, so a value
    // written back in spite of the cancel would show against 2006 and 7.
    const std::function<void(TselectmonthForm*)> ways[] = {
        [](TselectmonthForm* f) {
            f->SpinEdit1->setValue(2010);
            f->BitBtn2->click();
        },
        [](TselectmonthForm* f) {
            f->SpinEdit2->setValue(3);
            f->close();
        },
        [](TselectmonthForm*) {}, // the script leaves it open: it ends as a close
    };
    for (const auto& way : ways) {
        drive(way);
        int y = 2006, m = 7;
        EXPECT_FALSE(SelectMonth(U("请选择"), y, m, nullptr, &app));
        EXPECT_EQ(y, 2006);
        EXPECT_EQ(m, 7);
        EXPECT_TRUE(dialog.isNull());
    }
}

TEST_F(SelectMonthTest, PresetsOutsideTheRangesMoveToTheNearerBound)
{
    // One value at a time is out of range and the other must stay: 1999-12 shows as 2000-12, and
    // month 13 of 2006 stops at 12 and does not carry into January 2007.
    struct {
        int y, m, shownY, shownM;
    } cases[] = {{1999, 12, 2000, 12}, {3001, 1, 3000, 1}, {2006, 0, 2006, 1}, {2006, 13, 2006, 12}};
    for (const auto& c : cases) {
        // OK without touching a box: the bounded preset is also what comes back, so a caller's
        // 1999 returns as 2000.
        drive([](TselectmonthForm* f) { f->BitBtn1->click(); });
        int y = c.y, m = c.m;
        EXPECT_TRUE(SelectMonth(U("x"), y, m, nullptr, &app));
        EXPECT_EQ(shownYear, c.shownY) << c.y << "-" << c.m;
        EXPECT_EQ(shownMonth, c.shownM) << c.y << "-" << c.m;
        EXPECT_EQ(y, c.shownY);
        EXPECT_EQ(m, c.shownM);
    }
}

TEST_F(SelectMonthTest, ATextThatIsNoNumberReadsAsTheLowerBound)
{
    drive([](TselectmonthForm* f) {
        // The inner line edit is emptied directly, since setValue() always leaves a number in the
        // box. OK then has to turn the empty text into a value: 2006 becomes 2000 and 7 becomes 1,
        // not the presets again.
        f->SpinEdit1->findChild<QLineEdit*>()->setText(QString());
        f->SpinEdit2->findChild<QLineEdit*>()->setText(QString());
        f->BitBtn1->click();
    });
    int y = 2006, m = 7;
    EXPECT_TRUE(SelectMonth(U("x"), y, m, nullptr, &app));
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 1);
}

TEST_F(SelectMonthTest, LaysItselfOutAndSitsOverItsOwner)
{
    QWidget owner;
    owner.setGeometry(100, 100, 900, 600);
    owner.show();
    // Measurements are copied out inside the handler, because the dialog no longer exists once
    // SelectMonth has returned.
    QRect geometry, frame;
    int panelLeft = 0, panelTop = 0, panelWidth = 0, okTop = 0, okHeight = 0;
    QString labels, buttons;
    int yMin = 0, yMax = 0, mMin = 0, mMax = 0;
    drive([&](TselectmonthForm* f) {
        geometry = f->geometry();
        frame = f->frameGeometry();
        panelLeft = f->Panel1->x();
        panelTop = f->Panel1->y();
        panelWidth = f->Panel1->width();
        okTop = f->BitBtn1->y();
        okHeight = f->BitBtn1->height();
        labels = f->Label1->text() + f->Label2->text();
        buttons = f->BitBtn1->text() + u'|' + f->BitBtn2->text();
        yMin = f->SpinEdit1->minimum();
        yMax = f->SpinEdit1->maximum();
        mMin = f->SpinEdit2->minimum();
        mMax = f->SpinEdit2->maximum();
        f->BitBtn2->click();
    });
    int y = 2006, m = 1;
    SelectMonth(U("x"), y, m, &owner, &app);
    // The question above the boxes, the margin under the buttons as above the panel.
    EXPECT_GE(geometry.width(), 2 * panelLeft + panelWidth);
    EXPECT_EQ(geometry.height(), okTop + okHeight + 8);
    (void)panelTop;
    // manhattanLength() adds the horizontal and the vertical offset, so 4 allows 2 pixels each
    // way, enough for rounding when the centres are halved.
    EXPECT_LE((frame.center() - owner.frameGeometry().center()).manhattanLength(), 4);
    EXPECT_EQ(labels, U("年月"));
    EXPECT_EQ(buttons, U("确定|取消"));
    EXPECT_EQ(yMin, 2000);
    EXPECT_EQ(yMax, 3000);
    EXPECT_EQ(mMin, 1);
    EXPECT_EQ(mMax, 12);
}

TEST_F(SelectMonthTest, TheDialogIsFreedWhenAnErrorPassesThrough)
{
    // Thrown from inside the handler, while SelectMonth is still running and neither button has
    // been pressed; the dialog must go as the exception unwinds, and y must keep 2006.
    drive([](TselectmonthForm*) { throw pay::EServerError(QStringLiteral("boom")); });
    int y = 2006, m = 7;
    EXPECT_THROW(SelectMonth(U("x"), y, m, nullptr, &app), pay::EServerError);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(y, 2006);
}

TEST_F(SelectMonthTest, ATypedTextThatIsNoNumberBecomesTheLowerBoundOnLeavingTheBox)
{
    TselectmonthForm f;
    f.SpinEdit1->setValue(2006);
    f.SpinEdit1->findChild<QLineEdit*>()->setText(QString());
    // Makes the spin box parse its text at once, so the test needs neither a shown window nor a
    // change of focus.
    f.SpinEdit1->interpretText();
    EXPECT_EQ(f.SpinEdit1->value(), 2000);
}

TEST_F(SelectMonthTest, DesignCaption)
{
    // Built without SelectMonth, which would put its prompt into the title, so this is the caption
    // the form gives itself.
    TselectmonthForm f;
    EXPECT_EQ(f.windowTitle(), U(batchtext::kSelectMonthCaption));
}

} // namespace
