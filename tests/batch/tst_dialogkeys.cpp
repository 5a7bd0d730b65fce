// The batch dialogs from the keyboard and as they are laid out.
#include "Application.h"
#include "Freplace.h"
#include "seletemonth.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Enter on the focused OK button confirms; elsewhere it moves to the next field.
TEST(DialogKeys, EnterOnTheFocusedOkButtonConfirmsTheColumnReplace)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    TFReplaceForm f(&app);
    f.setFieldEntries({U("[F01]应发工资"), U("[F02]养老保险")}, 0);
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.FlatEdit1->setFocus();
    QTest::keyClick(f.FlatEdit1, Qt::Key_Return);
    EXPECT_NE(QApplication::focusWidget(), static_cast<QWidget*>(f.FlatEdit1)); // moved on
    EXPECT_TRUE(f.isVisible());
    f.BitBtn1->setFocus();
    QTest::keyClick(f.BitBtn1, Qt::Key_Return);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
}

// The question of the select-month dialog is shown whole, not only as a
// caption that a window manager cuts.
TEST(DialogKeys, SelectMonthShowsItsWholeQuestion)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    const QString prompt = U("是否确定计算上月计件工资填入〖计件工资〗列中？");
    QString shown;
    bool fits = false;
    app.queueModal([&](QDialog* d) {
        auto* f = qobject_cast<TselectmonthForm*>(d);
        ASSERT_NE(f, nullptr);
        shown = f->LabelPrompt->isVisible() ? f->LabelPrompt->text() : QString();
        fits = f->rect().contains(f->LabelPrompt->geometry()) &&
               f->LabelPrompt->heightForWidth(f->LabelPrompt->width()) <= f->LabelPrompt->height() &&
               f->rect().contains(f->BitBtn2->geometry()) && f->LabelPrompt->geometry().bottom() < f->Panel1->y();
        f->BitBtn2->click();
    });
    int y = 2006, m = 1;
    EXPECT_FALSE(SelectMonth(prompt, y, m, nullptr, &app));
    EXPECT_EQ(shown, prompt);
    EXPECT_TRUE(fits);
}

} // namespace
