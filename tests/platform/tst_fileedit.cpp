// The file name field: the browse dialog (Qt's own, driven by the script) fills it in.
#include "Application.h"
#include "FileEdit.h"
#include "Fonts.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <gtest/gtest.h>

// The script is queued before browse() because browse() returns only once the dialog has closed,
// so the queued lambda has to do the choosing. Three cases run: opening a file that exists, naming
// a new one to save, and rejecting after a name was selected.
TEST(FileEdit, BrowseFillsInTheChosenFile)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    QTemporaryDir dir;
    const QString existing = dir.filePath("数据.dbf");
    // The temporary QFile is destroyed at the end of the statement, which closes it and leaves an
    // empty file on disk for the Open case to choose.
    QFile(existing).open(QIODevice::WriteOnly);

    struct Case {
        pay::FileEdit::Mode mode;
        QString chosen;
        bool accept;
        QString expected;
    };
    const Case cases[] = {
        {pay::FileEdit::Open, existing, true, existing},
        {pay::FileEdit::Save, dir.filePath("新表.xls"), true, dir.filePath("新表.xls")},
        {pay::FileEdit::Save, dir.filePath("不要.xls"), false, QStringLiteral("原来.dbf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        pay::FileEdit edit(c.mode);
        edit.setFilter(QStringLiteral("DBF 表 (*.dbf);;Excel 文件 (*.xls)"));
        edit.setFileName(QStringLiteral("原来.dbf"));
        // Starts at the value the check below rejects, so a dialog that never appeared would fail
        // the test just as a native one does.
        bool native = true;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        QStringList filters;
        // The lambda captures locals of this loop round by reference; that holds because browse()
        // runs it before the round ends.
        app.queueModal([&](QDialog* d) {
            auto* fd = qobject_cast<QFileDialog*>(d);
            // A failed ASSERT leaves the lambda, not the test, so the checks after browse() still
            // run.
            ASSERT_NE(fd, nullptr);
            native = !fd->testOption(QFileDialog::DontUseNativeDialog);
            mode = fd->acceptMode();
            filters = fd->nameFilters();
            fd->selectFile(c.chosen);
            if (c.accept)
                d->accept(); // QFileDialog::accept checks the name like a click on OK
            else
                d->reject();
        });
        EXPECT_EQ(edit.browse(), c.accept);
        EXPECT_FALSE(native);
        EXPECT_EQ(mode, c.mode == pay::FileEdit::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        EXPECT_EQ(filters.size(), 2);
        // In the rejected case the field keeps the name it had, although the dialog had another
        // one selected.
        EXPECT_EQ(edit.fileName(), c.expected);
    }
    EXPECT_EQ(app.pendingModals(), 0);
}

TEST(FileEdit, ButtonOpensTheDialogAndTypingWorks)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    pay::FileEdit edit(pay::FileEdit::Save);
    int opened = 0;
    app.queueModal([&](QDialog* d) {
        ++opened;
        d->reject();
    });
    QTest::mouseClick(edit.browseButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    QString changed;
    QObject::connect(&edit, &pay::FileEdit::fileNameChanged, [&](const QString& s) { changed = s; });
    edit.lineEdit()->setText(QStringLiteral("  /tmp/a.dbf "));
    // fileName() trims the typed text, while the signal carries it with its blanks.
    EXPECT_EQ(edit.fileName(), QStringLiteral("/tmp/a.dbf"));
    EXPECT_EQ(changed, QStringLiteral("  /tmp/a.dbf "));
}

// The file dialog is Qt's own: with the system's Qt translations installed its
// labels and buttons are Chinese, not "Look in:" and "Save".
TEST(FileEdit, QtsOwnDialogSpeaksChinese)
{
    // Installed before the dialog is built so that its labels are translated when they are first
    // set.
    QTranslator* t = pay::installQtTranslations();
    ASSERT_NE(t, nullptr) << "qt6-translations-l10n (scripts/setup) is not installed";
    {
        QFileDialog dlg;
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        EXPECT_NE(dlg.labelText(QFileDialog::LookIn), QStringLiteral("Look in:"));
        EXPECT_NE(dlg.labelText(QFileDialog::FileName), QStringLiteral("File &name:"));
        EXPECT_TRUE(dlg.labelText(QFileDialog::Accept).contains(QStringLiteral("保存"))) << dlg.labelText(QFileDialog::Accept).toStdString();
    }
    // The dialog's block has ended by now; the translator is taken out of the application before
    // it is deleted.
    QCoreApplication::removeTranslator(t);
    delete t;
}
