// The column data replace through the real workspace window on a seeded
// SQLite application server, with the dialog driven by scripted answers.
#include "Freplace.h"
#include "wqReplace.h"
#include "wqEditFrm.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "Errors.h"
#include "TestHost.h"
#include "HostContext.h"
#include "NumberFormat.h"
#include "Parser10.h"
#include "RegionalSettings.h"
#include "Server.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

// googletest finds this overload by argument-dependent lookup, so it has to sit in the global
// namespace beside QString. Inside the unnamed namespace below it would not be found, and failed
// comparisons would not print as readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Decodes the Chinese captions, which the tests keep as UTF-8 bytes. The case tables hold plain
// char pointers, and QStringLiteral cannot take those because it needs a literal.
QString U(const char* s) { return QString::fromUtf8(s); }

// What the clerk chooses in the dialog.
struct Choice {
    QString target = QStringLiteral("[F29]"); // prefix of the target entry
    // The range and condition tests recognise a changed row by F29 being equal to this amount.
    // 1234.5 has an exact binary form, so comparing with == is sound.
    QString formula = QStringLiteral("1234.5");
    bool downTo = false;
    // Typed into the dialog even when downTo is false. The "all" case of the Ranges test relies on
    // that to show that the id then has no effect.
    QString stopId;
    QString conditionField; // prefix of the condition entry; empty: none chosen
    int op = 0;             // 0 "=", 1 ">=", 2 "<="
    QString conditionValue;
    bool accept = true;
};

// Case-sensitive, and the first match wins. A prefix that matches nothing gives -1, which leaves
// the combo box without a selection instead of failing here.
int entryIndex(QComboBox* box, const QString& prefix)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(prefix))
            return i;
    return -1;
}

// Each test gets its own temporary database file, connection and window, so edits and saves cannot
// leak from one test into the next.
class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("pay.sqlite"));
        server = payserver::openConnection(url);
        ASSERT_TRUE(payserver::seedDemo(*server));
        app.setScripted(true);
        host.attach(&app, server.get());
        w = std::make_unique<TwqeditForm>(&app, ctx);
        w->create();
        w->show();
        QApplication::processEvents();
        ASSERT_TRUE(w->wq->active());
        // At least six rows are needed because the Ranges test uses row indexes up to 5.
        ASSERT_GT(w->wq->recordCount(), 5);
        // Every column in the grid, so that any field can hold the cursor.
        w->dxBarListItem1->setCurrentIndex(0);
        // The handler is called directly, so showing all columns does not depend on the index
        // change above triggering it.
        w->dxBarListItem1Click();
    }
    void TearDown() override
    {
        // The window is released first, while the application, the host context and the connection
        // it was built on still exist.
        w->setModal(false);
        w.reset();
    }

    // Picks the first node in tree order whose text starts with the prefix and an underscore. The
    // underscore keeps "03" from matching a node such as "0301_...", which lies deeper under the
    // same digits.
    void selectNode(const QString& prefix) // "" = the root
    {
        QTreeWidgetItemIterator it(w->TreeView1);
        for (; *it; ++it) {
            const bool root = *it == w->TreeView1->topLevelItem(0);
            if (prefix.isEmpty() ? root : (*it)->text(0).startsWith(prefix + QLatin1Char('_'))) {
                w->TreeView1->setCurrentItem(*it);
                // Lets work queued by the selection change run before the caller reads the rows.
                QApplication::processEvents();
                return;
            }
        }
        // FAIL returns from this helper alone; the calling test continues with the old selection
        // and is marked as failed.
        FAIL() << "no node " << prefix.toStdString();
    }

    // Runs the command with the dialog filled as chosen; true when it ended without an error.
    bool replace(const Choice& c, std::function<void(TFReplaceForm*)> inspect = {})
    {
        // The answer must be queued before the command is triggered, because the command runs the
        // dialog modally and does not return until the dialog has closed. The choice is captured
        // by value, so the script owns its copy.
        app.queueModal([c, inspect](QDialog* d) {
            auto* f = qobject_cast<TFReplaceForm*>(d);
            ASSERT_NE(f, nullptr);
            // Runs before the fields are filled, so an inspector sees the dialog as the command
            // opened it. Whatever the inspector sets in the filled controls is overwritten by the
            // lines that follow.
            if (inspect)
                inspect(f);
            f->FlatComboBox1->setCurrentIndex(entryIndex(f->FlatComboBox1, c.target));
            f->FlatEdit1->setText(c.formula);
            f->FlatComboBox2->setCurrentIndex(c.downTo ? 1 : 0);
            f->FlatEdit2->setText(c.stopId);
            // Index -1 clears the box, which stands for no condition at all.
            f->FlatComboBox3->setCurrentIndex(c.conditionField.isEmpty() ? -1 : entryIndex(f->FlatComboBox3, c.conditionField));
            f->FlatComboBox4->setCurrentIndex(c.op);
            f->FlatEdit3->setText(c.conditionValue);
            if (c.accept)
                f->BitBtn1->click();
            else
                f->BitBtn2->click();
        });
        // Drops messages of earlier commands, so that the loop below and the caller's checks see
        // just those of this run.
        app.clearShown();
        w->dxBarButton2->trigger();
        // An answer still queued means the command ended before opening its dialog, so the
        // inspector and the choices were not used.
        EXPECT_EQ(app.pendingModals(), 0);
        // Only messages of kind Error count as failure. Warnings and refusals still return true,
        // so tests of those must look at the message itself.
        for (const pay::ShownMessage& m : app.shown())
            if (m.kind == pay::ShownMessage::Kind::Error)
                return false;
        return true;
    }

    int field(const char* name) const { return w->wq->fieldIndex(QString::fromLatin1(name)); }
    // Addresses a row by its present position. After a change to the employee number the same
    // record can sit at another position; use column() to compare across such a move.
    QVariant at(int row, const char* name) const { return w->wq->valueAt(row, field(name)); }
    // Every visible row's value of a field, keyed by the row's physical id.
    std::map<int, QVariant> column(const char* name) const
    {
        std::map<int, QVariant> out;
        for (int r = 0; r < w->wq->recordCount(); ++r)
            out[w->wq->recordIdAt(r)] = at(r, name);
        return out;
    }
    // Moves to the row first and lets the grid follow before the column is set. The column must be
    // visible in the grid, which SetUp arranges by showing all of them.
    void putCursor(int row, const char* fieldName)
    {
        w->wq->setRecNo(row);
        QApplication::processEvents();
        w->DBGridEh1->setCurrentColumn(w->DBGridEh1->columnOfField(QString::fromLatin1(fieldName)));
    }
    // Both strings must match exactly, including the blanks that some messages carry at either
    // end.
    bool shown(const QString& text, const QString& caption) const
    {
        for (const pay::ShownMessage& m : app.shown())
            if (m.text == text && m.caption == caption)
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so being declared first keeps the directory until
    // the connection to the database file inside it is closed.
    QTemporaryDir dir;
    QString url;
    std::unique_ptr<pay::ServerConnection> server;
    pay::Application app{QStringLiteral("主程序")};
    TestHostRecord host;
    // A reference into host, so host must stay declared above it; members are initialised in
    // declaration order.
    HostContext& ctx = host.ctx;
    std::unique_ptr<TwqeditForm> w;
};

// ---------------------------------------------------------------- the dialog

TEST_F(ReplaceTest, DialogListsEveryStructureRowThenTheEmployeeNumber)
{
    QStringList seen, conditions;
    // Starts at 0 so that the -1 expected below can come only from the dialog.
    int conditionIndex = 0;
    Choice c;
    c.accept = false;
    ASSERT_TRUE(replace(c, [&](TFReplaceForm* f) {
        for (int i = 0; i < f->FlatComboBox1->count(); ++i)
            seen << f->FlatComboBox1->itemText(i);
        for (int i = 0; i < f->FlatComboBox3->count(); ++i)
            conditions << f->FlatComboBox3->itemText(i);
        // Read here because the script sets this box itself after the inspector returns.
        conditionIndex = f->FlatComboBox3->currentIndex();
        EXPECT_EQ(f->windowTitle(), U("数据替换"));
        EXPECT_EQ(f->Label1->text(), U("字段名:"));
        EXPECT_EQ(f->Label2->text(), U("表达式:"));
        EXPECT_EQ(f->Label3->text(), U("范  围:"));
        EXPECT_EQ(f->Label5->text(), U("条  件:"));
        EXPECT_TRUE(f->BitBtn1->isDefault());
        EXPECT_FALSE(f->FlatComboBox1->isEditable());
        EXPECT_EQ(f->FlatComboBox2->currentText(), U("全部"));
        EXPECT_EQ(f->FlatComboBox4->currentText(), QStringLiteral("="));
        const QRect p = f->Panel1->geometry();
        const QRect ok = f->BitBtn1->geometry();
        // The panel's margin all round, no empty band under the buttons.
        EXPECT_EQ(f->width(), 2 * p.left() + p.width());
        EXPECT_EQ(f->height(), ok.top() + ok.height() + p.top());
    }));
    // Thirty structure rows, F01 to F30, plus the employee number at the end. Index 23 is
    // therefore F24.
    ASSERT_EQ(seen.size(), 31);
    EXPECT_EQ(seen.first(), U("[F01]基本工资"));
    EXPECT_EQ(seen[23], U("[F24]应发合计")); // read-only columns are listed too
    EXPECT_EQ(seen.last(), U("[BH]职员编号"));
    EXPECT_EQ(conditions, seen);
    EXPECT_EQ(conditionIndex, -1);
    EXPECT_EQ(w->wq->changeCount(), 0); // Cancel changes nothing
}

TEST_F(ReplaceTest, TargetFollowsTheGridColumn)
{
    // The cursor column is matched without regard to case, as "f30" shows. "name" has no entry in
    // the list, so the choice falls back to the first one.
    const struct {
        const char* column;
        const char* entry;
    } cases[] = {{"F05", "[F05]加班费"}, {"f30", "[F30]备用二"}, {"name", "[F01]基本工资"}, {"BH", "[BH]职员编号"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.column);
        putCursor(0, k.column);
        QString chosen;
        Choice c;
        c.accept = false;
        // The text has to be taken inside the inspector, since the script then selects its own
        // target.
        replace(c, [&](TFReplaceForm* f) { chosen = f->FlatComboBox1->currentText(); });
        EXPECT_EQ(chosen, U(k.entry));
    }
    // Two entries that differ in case both match "F01"; the later one, index 1, is chosen.
    EXPECT_EQ(PreselectedEntry({QStringLiteral("[F01]a"), QStringLiteral("[f01]b")}, QStringLiteral("F01")), 1);
}

TEST_F(ReplaceTest, RangeShowsTheEmployeeFieldOnlyWhenGoingDown)
{
    Choice c;
    c.accept = false;
    replace(c, [](TFReplaceForm* f) {
        // isVisibleTo asks whether the control would show if the dialog were shown, so the result
        // depends on the control's own state and not on the dialog being on screen.
        EXPECT_FALSE(f->FlatEdit2->isVisibleTo(f));
        EXPECT_FALSE(f->Label4->isVisibleTo(f));
        f->FlatComboBox2->setCurrentIndex(1);
        EXPECT_TRUE(f->FlatEdit2->isVisibleTo(f));
        EXPECT_EQ(f->Label4->text(), U("职员编号"));
        EXPECT_TRUE(f->Label4->isVisibleTo(f));
        f->FlatComboBox2->setCurrentIndex(0);
        EXPECT_FALSE(f->FlatEdit2->isVisibleTo(f));
    });
}

TEST_F(ReplaceTest, EnterMovesToTheNextControl)
{
    Choice c;
    c.accept = false;
    replace(c, [](TFReplaceForm* f) {
        f->activateWindow();
        // focusWidget() reports a widget only while its window is active, and a test run cannot
        // count on the window system to activate the dialog.
        QApplication::setActiveWindow(f);
        f->FlatEdit1->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), f->FlatEdit1);
        QTest::keyClick(f->FlatEdit1, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), f->FlatComboBox2);
        // OK is the default button, so an Enter that was not intercepted would click it and close
        // the dialog.
        EXPECT_TRUE(f->isVisible()); // the Enter did not press OK
        QTest::keyClick(f->FlatComboBox2, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), f->FlatComboBox3); // the hidden employee field is passed over
    });
}

TEST_F(ReplaceTest, Screenshot)
{
    // The picture goes to the directory named by the environment variable, or to the temporary
    // directory when it is not set.
    const QString path = QDir(qEnvironmentVariable("PAY_SCREENSHOT_DIR", QDir::tempPath())).filePath(QStringLiteral("replace_dialog.png"));
    Choice c;
    c.accept = false;
    replace(c, [&](TFReplaceForm* f) {
        // Index 4 is F05, since the list starts with F01 at 0. Together with the settings below
        // the picture shows F05 set to a fifth of F03, going down to employee 120, where F01 is at
        // least 3000.
        f->FlatComboBox1->setCurrentIndex(4);
        f->FlatEdit1->setText(QStringLiteral("[F03]*0.2"));
        f->FlatComboBox2->setCurrentIndex(1);
        f->FlatEdit2->setText(QStringLiteral("120"));
        f->FlatComboBox3->setCurrentIndex(0);
        f->FlatComboBox4->setCurrentIndex(1);
        f->FlatEdit3->setText(QStringLiteral("3000"));
        QApplication::processEvents();
        EXPECT_TRUE(f->grab().save(path));
    });
    std::cout << "screenshot: " << path.toStdString() << '\n';
}

// ---------------------------------------------------------------- refusals

TEST_F(ReplaceTest, ReadOnlyTargetIsRefusedAfterOk)
{
    Choice c;
    c.target = QStringLiteral("[F24]");
    // True although nothing was replaced: the refusal is a warning, not an error. The next lines
    // tell it apart from a successful run.
    EXPECT_TRUE(replace(c));
    EXPECT_TRUE(shown(U("  该列为只读状态  "), U("警告")));
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_FALSE(w->ActSave->isEnabled());
}

TEST_F(ReplaceTest, FormulaThatCannotWorkIsRefusedBeforeAnyRowChanges)
{
    // One case for each kind of refusal: no formula, a blank inside it, an unknown field, a
    // missing operand and an unclosed bracket.
    const struct {
        const char* formula;
        const char* message; // empty: the evaluator's own message, not checked word for word
    } cases[] = {{"", "表达式为空"},
                 {"[F01] *2", "Expression has blanks"},
                 {"[XYZ]*2", "[XYZ] 不是工资数据的字段"},
                 {"[F01]*", ""},
                 {"(1+[F02]", "Missing brackets in expression"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.formula);
        Choice c;
        c.formula = U(k.formula);
        EXPECT_TRUE(replace(c));
        // Exactly one message for the whole command, not one for each row. The count starts afresh
        // in each round because replace() clears the list.
        ASSERT_EQ(app.shown().size(), 1);
        EXPECT_EQ(app.shown()[0].caption, U("表达式错误"));
        if (*k.message)
            EXPECT_EQ(app.shown()[0].text, U(k.message));
        else
            EXPECT_TRUE(app.shown()[0].text.startsWith(QStringLiteral("Error parsing expression:")));
        EXPECT_EQ(w->wq->changeCount(), 0);
        EXPECT_FALSE(w->ActSave->isEnabled());
    }
}

TEST_F(ReplaceTest, ConditionValueThatIsNoNumberEndsBeforeAnyRowChanges)
{
    Choice c;
    c.conditionField = QStringLiteral("[F01]");
    c.conditionValue = QStringLiteral("abc");
    // Unlike a bad formula, a condition value that cannot be read as a number ends the command
    // with a message of kind Error.
    EXPECT_FALSE(replace(c));
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].kind, pay::ShownMessage::Kind::Error);
    EXPECT_EQ(w->wq->changeCount(), 0);
    // The error must not leave the progress bar running or the row set detached from its controls.
    EXPECT_FALSE(w->ProgressBar1->running());
    EXPECT_FALSE(w->wq->controlsDisabled());
}

// ---------------------------------------------------------------- which rows change

TEST_F(ReplaceTest, Ranges)
{
    const int n = w->wq->recordCount();
    auto staidOf = [&](int row) { return at(row, "staid").toString(); };
    // Both ends of a range are included. Starting on row 2 with the id of row 5 changes rows 2, 3,
    // 4 and 5, so four changes are counted and the cursor ends on row 5.
    const struct {
        const char* name;
        int start;
        bool downTo;
        int stopRow; // -1: an id no row has
        int first, last; // rows expected to change
    } cases[] = {{"all", 3, false, 0, 0, n - 1},
                 {"down to an id below", 2, true, 5, 2, 5},
                 {"down to an unknown id", 2, true, -1, 2, n - 1},
                 {"from the last row", n - 1, true, -1, n - 1, n - 1},
                 {"stop on the start row", 4, true, 4, 4, 4}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Takes back the previous round; otherwise its rows would still hold 1234.5 and count as
        // changed in this one.
        w->ActUndoExecute();
        putCursor(k.start, "F05");
        Choice c;
        c.downTo = k.downTo;
        // An id that no row has lets the walk run to the last row.
        c.stopId = k.stopRow < 0 ? QStringLiteral("99999") : staidOf(k.stopRow);
        ASSERT_TRUE(replace(c));
        for (int r = 0; r < n; ++r) {
            const bool changed = at(r, "F29").toDouble() == 1234.5;
            EXPECT_EQ(changed, r >= k.first && r <= k.last) << "row " << r;
        }
        EXPECT_EQ(w->wq->changeCount(), k.last - k.first + 1);
        // The cursor stays where the walk ended: on the stop row when one was met, otherwise on
        // the last row. The "all" case has a stop row of 0 but is not going down, so it ends on n
        // - 1.
        EXPECT_EQ(w->wq->recNo(), k.downTo && k.stopRow >= 0 ? k.stopRow : n - 1);
        EXPECT_TRUE(w->ActSave->isEnabled());
        EXPECT_TRUE(app.shown().isEmpty());
    }
}

TEST_F(ReplaceTest, Conditions)
{
    const int n = w->wq->recordCount();
    const double someF01 = at(3, "F01").toDouble();
    // F10 is empty in the demo rows: give a few rows amounts, saved.
    for (int r = 0; r < n; r += 3) {
        // Every third row gets 250 times its index: 0 in row 0, 750 in row 3, 1500 in row 6. The
        // others stay empty, so a stored zero and an empty amount can be told apart.
        w->wq->setRecNo(r);
        w->wq->setValue(field("F10"), double(r * 250));
        w->wq->post();
    }
    // Once saved, these amounts survive the undo at the start of each round, and the change count
    // begins at zero.
    w->ActSave->trigger();
    ASSERT_EQ(w->wq->changeCount(), 0);
    const struct {
        const char* field;
        int op;
        double value;
    } cases[] = {{"F01", 1, 5000}, {"F01", 2, 5000}, {"F01", 0, someF01}, {"F10", 2, 3000}, {"F10", 1, 0}, {"F10", 0, 0},
                 {"F10", 0, 750}};
    int emptyRows = 0;
    for (int r = 0; r < n; ++r)
        emptyRows += at(r, "F10").isNull();
    // Without both empty and filled rows the F10 cases would not prove how empty amounts are
    // treated.
    ASSERT_GT(emptyRows, 0);
    ASSERT_LT(emptyRows, n);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " op " + std::to_string(k.op) + " " + std::to_string(k.value));
        w->ActUndoExecute();
        const std::map<int, QVariant> before = column(k.field);
        Choice c;
        c.conditionField = QLatin1Char('[') + QString::fromLatin1(k.field) + QLatin1Char(']');
        c.op = k.op;
        // The dialog gets the value as a clerk would type it, with the regional decimal separator.
        c.conditionValue = pay::RegionalSettings::instance().floatToText(k.value);
        ASSERT_TRUE(replace(c));
        int expected = 0;
        for (int r = 0; r < n; ++r) {
            const QVariant v = before.at(w->wq->recordIdAt(r));
            // An empty amount passes "<=" whatever the value is, and fails "=" and ">=". For F10 =
            // 0, row 0 with its stored zero passes while the empty rows do not; for F10 <= 3000
            // the empty rows pass as well.
            const bool pass = v.isNull() ? k.op == 2
                                         : (k.op == 0 ? v.toDouble() == k.value
                                                      : k.op == 1 ? v.toDouble() >= k.value : v.toDouble() <= k.value);
            expected += pass;
            EXPECT_EQ(at(r, "F29").toDouble() == 1234.5, pass) << "row " << r;
        }
        // Keeps a case from succeeding merely because no row met its condition.
        EXPECT_GT(expected, 0);
        EXPECT_EQ(w->wq->changeCount(), expected);
    }
}

TEST_F(ReplaceTest, NoRowPassingLeavesTheButtons)
{
    Choice c;
    c.conditionField = QStringLiteral("[F01]");
    // No seeded F01 is expected to equal -1, so the walk visits the rows without writing to them.
    c.conditionValue = QStringLiteral("-1");
    ASSERT_TRUE(replace(c));
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_FALSE(w->ActSave->isEnabled());
    EXPECT_TRUE(w->ActFind->isEnabled());
}

// ---------------------------------------------------------------- what is written

TEST_F(ReplaceTest, EmployeeNumberTakesTheTextAndRowsKeepTheirOrder)
{
    const int n = w->wq->recordCount();
    // Keyed by physical id because changing bh changes the very field the rows are sorted by.
    const std::map<int, QVariant> before = column("bh");
    Choice c;
    c.target = QStringLiteral("[BH]");
    c.formula = QStringLiteral("[BH]+1000.5");
    ASSERT_TRUE(replace(c));
    EXPECT_EQ(w->wq->changeCount(), n); // each row once, though every row moved
    for (int r = 0; r < n; ++r) {
        const double old = before.at(w->wq->recordIdAt(r)).toString().toDouble();
        // The result is stored as text in the regional number format: an old number of 120 becomes
        // 1120.5 when the separator is a point.
        EXPECT_EQ(at(r, "bh").toString(), pay::RegionalSettings::instance().floatToText(old + 1000.5));
        if (r > 0) {
            // The comparison is between texts, so this checks text order, not numeric order.
            EXPECT_LT(at(r - 1, "bh").toString(), at(r, "bh").toString());
        }
    }

    // One row: its new number puts it last.
    w->ActUndoExecute();
    putCursor(0, "BH");
    // The physical id is kept because the row's position will change.
    const int rec = w->wq->currentRecordId();
    c.formula = QStringLiteral("[BH]+900");
    c.downTo = true;
    // The stop id is the start row's own, which limits the walk to that single row.
    c.stopId = at(0, "staid").toString();
    ASSERT_TRUE(replace(c));
    EXPECT_EQ(w->wq->changeCount(), 1);
    EXPECT_EQ(w->wq->rowOfRecord(rec), n - 1);
    // The cursor follows the record to its new place and does not stay at position 0.
    EXPECT_EQ(w->wq->currentRecordId(), rec);
    EXPECT_EQ(at(n - 1, "bh").toString(), QString::number(before.at(rec).toString().toInt() + 900));
}

TEST_F(ReplaceTest, UndoBringsEveryRowBack)
{
    // The employee numbers are kept too, to show that the undo leaves columns other than the
    // target as they were.
    const std::map<int, QVariant> f05 = column("F05"), bh = column("bh");
    Choice c;
    c.target = QStringLiteral("[F05]");
    c.formula = QStringLiteral("[F01]*0.1-[F02]");
    ASSERT_TRUE(replace(c));
    ASSERT_GT(w->wq->changeCount(), 0);
    // Shows that the replace altered stored values, so that the equality after the undo means
    // something.
    EXPECT_NE(column("F05"), f05);
    w->ActUndo->trigger();
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_EQ(column("F05"), f05);
    EXPECT_EQ(column("bh"), bh);
    EXPECT_FALSE(w->ActSave->isEnabled());
}

TEST_F(ReplaceTest, RowsWhereTheFormulaFailsAreSkippedWithOneMessage)
{
    // The root covers all employees, which gives the rows with an empty or zero F04 that the test
    // needs.
    selectNode(QString());
    const int n = w->wq->recordCount();
    const std::map<int, QVariant> f04 = column("F04"), f29 = column("F29");
    Choice c;
    c.formula = QStringLiteral("[F01]/[F04]");
    ASSERT_TRUE(replace(c));
    QStringList skipped;
    for (int r = 0; r < n; ++r) {
        const QVariant divisor = f04.at(w->wq->recordIdAt(r));
        // An empty divisor fails like a zero one: with nothing after the slash the formula has no
        // second operand. Such rows keep their old F29.
        if (divisor.isNull() || divisor.toDouble() == 0) {
            skipped << at(r, "bh").toString();
            EXPECT_EQ(at(r, "F29"), f29.at(w->wq->recordIdAt(r))) << "row " << r;
        } else {
            EXPECT_EQ(at(r, "F29").toDouble(), at(r, "F01").toDouble() / divisor.toDouble()) << "row " << r;
        }
    }
    ASSERT_FALSE(skipped.isEmpty());
    // Skipped rows are not counted as changes, while the remaining rows are written in the same
    // run.
    EXPECT_EQ(w->wq->changeCount(), n - skipped.size());
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].caption, U("提示"));
    const QString text = app.shown()[0].text;
    EXPECT_TRUE(text.startsWith(U("有 %1 行的表达式无法计算").arg(skipped.size()))) << text.toStdString();
    // At most the first thirty skipped employee numbers are looked for in the message, although
    // its opening line gives the full count.
    for (int i = 0; i < std::min<qsizetype>(30, skipped.size()); ++i)
        EXPECT_TRUE(text.contains(skipped[i])) << skipped[i].toStdString();
}

// An amount the server could not store refuses the whole replace, naming the row
// and the column; no row keeps a change of it. Formula failures stay per row.
TEST_F(ReplaceTest, AnUnstorableResultRefusesTheWholeReplace)
{
    selectNode(QString());
    const int n = w->wq->recordCount();
    int big = -1; // the row of the largest F01
    for (int r = 0; r < n; ++r)
        if (big < 0 || at(r, "F01").toDouble() > at(big, "F01").toDouble())
            big = r;
    ASSERT_GT(at(big, "F01").toDouble(), 0);
    const std::map<int, QVariant> f29 = column("F29");
    // Scales the largest F01 to 2e13, twice the limit of 1e13 used below. With a largest amount of
    // 8000 the factor is 2.5e9.
    const double k = 2e13 / at(big, "F01").toDouble();
    int first = -1; // the first row of the walk whose result cannot be stored
    // The row named in the message is the first one met, not the largest. With a factor of 2.5e9
    // an earlier row holding 4000 already reaches 1e13 and is refused.
    for (int r = 0; r < n && first < 0; ++r)
        if (std::abs(at(r, "F01").toDouble() * k) >= 1e13)
            first = r;
    Choice c;
    // Seventeen significant digits bring a double back unchanged, so the formula multiplies by the
    // same factor that was used to predict the failing row.
    c.formula = QStringLiteral("[F01]*%1").arg(k, 0, 'g', 17);
    replace(c);
    ASSERT_EQ(app.shown().size(), 1);
    const QString text = app.shown()[0].text;
    EXPECT_TRUE(text.contains(U("超出可保存的范围"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("F29"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(text.contains(at(first, "bh").toString().trimmed())) << text.toStdString();
    EXPECT_TRUE(text.contains(at(first, "name").toString().trimmed())) << text.toStdString();
    // Rows before the failing one must not keep their new values either, unlike when an edit is
    // refused by the row guard.
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_EQ(column("F29"), f29);
    EXPECT_FALSE(w->ActSave->isEnabled());
    EXPECT_FALSE(w->ProgressBar1->running());
    EXPECT_FALSE(w->wq->controlsDisabled());
}

TEST_F(ReplaceTest, GuardAndProgressDuringTheWalk)
{
    int edits = 0;
    bool progressShown = true, suspended = true;
    // The window's own guard is kept and called from the replacement, so its normal checks still
    // run for the first two rows.
    const auto guard = w->wq->beforeEdit;
    w->wq->beforeEdit = [&](pay::ClientRowSet& s) {
        // The flags are and-ed over the calls, so one wrong state during the walk stays visible at
        // the end.
        progressShown = progressShown && w->ProgressBar1->running() && w->ProgressBar1->position() == 0 &&
                        w->ProgressBar1->toolBarAction()->isVisible();
        suspended = suspended && s.controlsDisabled();
        // Thrown before the guard is called, so the third row is refused before anything is
        // written to it.
        if (++edits == 3)
            throw pay::EDatabaseError(QStringLiteral("refused"));
        guard(s);
    };
    Choice c;
    EXPECT_FALSE(replace(c)); // the third row's refusal ends the command
    EXPECT_EQ(edits, 3);
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(suspended);
    // An exception from the guard stops the walk but takes nothing back: two rows were written
    // before the third was refused.
    EXPECT_EQ(w->wq->changeCount(), 2); // the rows before keep their new values
    EXPECT_FALSE(w->ProgressBar1->running());
    ASSERT_NE(w->ProgressBar1->toolBarAction(), nullptr);
    EXPECT_FALSE(w->ProgressBar1->toolBarAction()->isVisible());
    EXPECT_FALSE(w->wq->controlsDisabled());
}

TEST_F(ReplaceTest, ScopeRefusalShowsNoDialog)
{
    host.restrictTo(QStringLiteral("03"));
    app.clearShown();
    // Triggered directly because replace() expects its queued answer to be used, and here the
    // refusal comes before the dialog. The single message is that refusal.
    w->dxBarButton2->trigger();
    EXPECT_EQ(app.shown().size(), 1);
    EXPECT_EQ(w->wq->changeCount(), 0);
}

// ---------------------------------------------------------------- the row formula

TEST_F(ReplaceTest, EvaluateRowExpressionOnTheCurrentRow)
{
    w->wq->setRecNo(0);
    w->wq->setValue(field("F29"), -5.0);
    w->wq->setValue(field("F30"), 3.0);
    w->wq->post();
    // With F29 = -5 and F30 = 3, "[F29]*-2" must give 10, so negative values and signs after an
    // operator have to work. The empty F10 adds nothing, leaving 3. The second row of cases cannot
    // be evaluated and yields 0 without an exception; "[F30] +1" gives 0 and not 4 because of its
    // blank.
    const struct {
        const char* formula;
        double value;
    } cases[] = {{"[F29]-[F30]", -8}, {"[F29]*[F30]", -15}, {"[F10]+[F30]", 3}, {"[F27]*0+[F29]*-2", 10},
                 {"", 0}, {"[F30]/0", 0}, {"[XYZ]+1", 0}, {"F01]*2", 0}, {"[F30] +1", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.formula);
        EXPECT_EQ(w->EvaluateRowExpression(U(k.formula)), k.value);
    }
    ASSERT_NE(w->Parser1, nullptr);
}

// A date field is substituted as the regional short-date text, as the data
// layer shows it (not an ISO date-time).
TEST(RowFieldLookupTest, DateIsTheRegionalShortDateText)
{
    pay::DataPacket p;
    pay::FieldDef nd;
    nd.name = QStringLiteral("ndate");
    nd.type = pay::FieldType::DateTime;
    p.addField(nd);
    // Milliseconds since the epoch in UTC, so the date does not shift with the time zone of the
    // machine.
    p.columns[0].appendInt(QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    p.columns[0].appendNull();
    pay::ClientRowSet rows;
    rows.loadPacket(std::move(p));

    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    // The settings are one shared instance for the whole process, so the format is put back at the
    // end for the tests that run later.
    const QString saved = rs.shortDateFormat();
    bool ok = false;
    EXPECT_EQ(SubstituteFields(QStringLiteral("[ndate]"), RowFieldLookup(rows, 0), &ok), QStringLiteral("2024-03-31"));
    EXPECT_TRUE(ok);
    TParser parser;
    // The substituted text is then read as arithmetic: 2024-03-31 becomes 2024 - 3 - 31 = 1990.
    // The upper-case name also shows that fields are found regardless of case.
    EXPECT_EQ(EvaluateFormula(parser, QStringLiteral("[NDATE]"), RowFieldLookup(rows, 0)), 2024.0 - 3 - 31);
    rs.setShortDateFormat(QStringLiteral("yy/M/d"));
    EXPECT_EQ(SubstituteFields(QStringLiteral("[ndate]*1"), RowFieldLookup(rows, 0), &ok), QStringLiteral("24/3/31*1"));
    // An empty date gives the empty text.
    EXPECT_EQ(SubstituteFields(QStringLiteral("[ndate]+5"), RowFieldLookup(rows, 1), &ok), QStringLiteral("+5"));
    rs.setShortDateFormat(saved);
}

// A formula compiled once gives, bit for bit, what substituting and compiling
// on each row gives.
TEST(ColumnFormulaTest, CompiledOnceEqualsSubstitutedPerRow)
{
    // A fixed seed makes the random data and formulas repeatable, so a failure can be run again.
    std::mt19937 rnd(20240611);
    pay::DataPacket p;
    for (int i = 1; i <= 6; ++i) {
        pay::FieldDef f;
        f.name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        f.type = pay::FieldType::Float;
        p.addField(f);
    }
    pay::FieldDef bh;
    bh.name = QStringLiteral("bh");
    bh.size = 20;
    p.addField(bh);
    pay::FieldDef staid;
    staid.name = QStringLiteral("staid");
    staid.type = pay::FieldType::Integer;
    p.addField(staid);
    // Mixes the amounts most likely to separate the two paths: empty, both zeros, negatives,
    // endless fractions, and sizes whose text may need an exponent. Four of the twelve draws give
    // ordinary amounts with two decimals.
    auto value = [&rnd]() -> QVariant {
        switch (rnd() % 12) {
        case 0: return QVariant();
        case 1: return 0.0;
        case 2: return -double(rnd() % 100000) / 100;
        case 3: return double(rnd() % 1000) / 3;
        case 4: return -double(rnd() % 1000) / 7;
        case 5: return double(rnd() % 1000) * 1e13;
        case 6: return double(rnd() % 1000 + 1) * 1e-7;
        case 7: return -0.0;
        default: return double(rnd() % 1000000) / 100;
        }
    };
    // Employee numbers as texts: mostly digits, some that are no plain number.
    const char* const odd[] = {"", "abc", "-5", "12 ", "1e3", "2.5", ".", "E5", "0x1", "+7", "1E-2", "9E999"};
    for (int r = 0; r < 400; ++r) {
        for (int f = 0; f < 6; ++f)
            p.columns[size_t(f)].append(value());
        // Three rows in four get their index padded to four digits, as in "0007" for row 7; the
        // rest take one of the odd texts.
        p.columns[6].append(rnd() % 4 ? QString::number(r).rightJustified(4, QLatin1Char('0'))
                                      : QString::fromLatin1(odd[rnd() % 12]));
        if (rnd() % 8)
            p.columns[7].appendInt(qint64(rnd() % 5000) - 100);
        else
            p.columns[7].appendNull();
    }
    pay::ClientRowSet rows;
    rows.loadPacket(std::move(p));

    auto ref = [&rnd] {
        switch (rnd() % 9) {
        case 0: return QStringLiteral("[BH]");
        case 1: return QStringLiteral("[staid]");
        default: return QStringLiteral("[F0%1]").arg(rnd() % 6 + 1);
        }
    };
    // Builds a formula by recursion, and is a std::function because a lambda cannot name itself.
    // Beyond depth 3 only fields and numbers are drawn, so the recursion ends. Parts are joined
    // without added brackets, so "[F01]+[F02]" followed by "^2" squares F02 alone and exercises
    // precedence.
    std::function<QString(int)> term = [&](int depth) -> QString {
        const unsigned k = depth > 3 ? rnd() % 3 : rnd() % 12;
        switch (k) {
        case 0:
        case 1: return ref();
        case 2: return QString::number(double(rnd() % 1000) / 10);
        case 3: return QLatin1Char('(') + term(depth + 1) + QLatin1Char(')');
        case 4: return QStringLiteral("MAX(") + term(depth + 1) + QLatin1Char(',') + term(depth + 1) + QLatin1Char(')');
        case 5: return QLatin1Char('-') + term(depth + 1);
        case 6: return term(depth + 1) + QStringLiteral("^2");
        case 7: return ref() + QStringLiteral("^") + (rnd() % 2 ? ref() : QString::number(rnd() % 6));
        case 8: return QString::number(rnd() % 5 + 1) + QStringLiteral("^") + ref();
        default: {
            // The word operators are joined without blanks because a formula containing blanks is
            // refused.
            static const char* ops[] = {"+", "-", "*", "/", "DIV", "MOD", "mod"};
            return term(depth + 1) + QString::fromLatin1(ops[rnd() % 7]) + term(depth + 1);
        }
        }
    };
    TParser textual;
    int once = 0, values = 0;
    const QStringList fixed{QStringLiteral("[F01]+[F02]-[F03]*0.2"), QStringLiteral("MAX([F01],[F02])/[F03]"),
                            QStringLiteral("[f01]-[F01]*[F04]"), QStringLiteral("[F01]^2+[F02]DIV100+[F03]MOD7"),
                            QStringLiteral("[BH]+100"), QStringLiteral("[F01]*[staid]-[bh]"),
                            QStringLiteral("2^[F05]+[F06]^3")};
    for (int i = 0; i < 400; ++i) {
        const QString formula = i < fixed.size() ? fixed[i] : term(0);
        ColumnFormula plan(rows, formula, textual);
        // The fixed formulas must take the compiled path. Random ones may fall back to
        // substitution and are just counted.
        if (i < fixed.size()) {
            EXPECT_TRUE(plan.compiledOnce()) << formula.toStdString();
        }
        once += plan.compiledOnce();
        for (int k = 0; k < 40; ++k) {
            const int r = int(rnd() % unsigned(rows.recordCount()));
            const std::optional<double> fast = plan.evaluate(r);
            const std::optional<double> slow = plan.evaluateTextual(r);
            // Both paths must also agree on which rows fail, not merely on the values of those
            // that succeed.
            ASSERT_EQ(fast.has_value(), slow.has_value()) << formula.toStdString() << " row " << r;
            if (fast) {
                ++values;
                // Compares the bits because == would treat 0.0 and -0.0 as equal and would reject
                // two identical NaNs.
                ASSERT_EQ(std::memcmp(&*fast, &*slow, sizeof(double)), 0)
                    << formula.toStdString() << " row " << r << ": " << *fast << " vs " << *slow;
            }
        }
    }
    // Guards against an empty success: of 400 formulas more than 150 must compile once, and of up
    // to 16000 evaluations more than 2000 must give a value to compare.
    EXPECT_GT(once, 150);
    EXPECT_GT(values, 2000);
}

// ---------------------------------------------------------------- end to end

TEST_F(ReplaceTest, ClerkSetsAColumnSavesAndTheServerHoldsItToTheCent)
{
    const int n = w->wq->recordCount();
    const int col = w->DBGridEh1->columnOfField(QStringLiteral("F05"));
    ASSERT_GE(col, 0);
    // Keyed by employee number, so the check on the data read back does not depend on row order.
    std::map<QString, QString> expected; // bh -> F05 as saved
    for (int r = 0; r < n; ++r) {
        // An empty F01 does not pass ">=", so such a row is expected to keep its F05.
        const bool pass = !at(r, "F01").isNull() && at(r, "F01").toDouble() >= 3000;
        // Works in whole cents to avoid binary fractions, and the integer division drops what is
        // left below a cent. For F03 = 123.47 that is 12347 * 2 / 10 = 2469, so 24.69.
        const qint64 cents = std::llround(at(r, "F03").toDouble() * 100) * 2 / 10;
        expected[at(r, "bh").toString()] = pass ? QString::number(double(cents) / 100, 'f', 2)
                                                : QString::number(at(r, "F05").toDouble(), 'f', 2);
    }
    const QString footerBefore = w->DBGridEh1->footerText(col);
    Choice c;
    c.target = QStringLiteral("[F05]");
    c.formula = QStringLiteral("[F03]*0.2");
    c.conditionField = QStringLiteral("[F01]");
    c.op = 1;
    c.conditionValue = QStringLiteral("3000");
    ASSERT_TRUE(replace(c));
    ASSERT_GT(w->wq->changeCount(), 0);

    // The footer follows the new values.
    QApplication::processEvents();
    double sum = 0;
    for (int r = 0; r < n; ++r)
        sum += at(r, "F05").toDouble();
    EXPECT_NE(w->DBGridEh1->footerText(col), footerBefore);
    EXPECT_EQ(w->DBGridEh1->footerText(col), pay::formatFloat(std::round(sum * 100) / 100, QStringLiteral("#,###.##")));
    // Half a cent of tolerance, since the row set's total and this sum may add up binary fractions
    // differently.
    EXPECT_NEAR(w->wq->fieldSum(QStringLiteral("F05")), sum, 0.005);

    w->ActSave->trigger();
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_TRUE(app.shown().isEmpty());

    // Read back on a connection of its own.
    std::unique_ptr<pay::ServerConnection> other = payserver::openConnection(url);
    const pay::DataPacket back = other->open(QStringLiteral("PvWq"), w->wq->commandText());
    const int fBh = back.fieldIndex(QStringLiteral("bh")), fF05 = back.fieldIndex(QStringLiteral("f05"));
    ASSERT_EQ(back.columns[0].size(), n);
    for (int r = 0; r < n; ++r) {
        const QString key = back.columns[size_t(fBh)].stringAt(r);
        const pay::Column& f05 = back.columns[size_t(fF05)];
        // An empty amount counts as 0.00 here, which matches the expected text because an empty
        // F05 was also turned into 0 above.
        EXPECT_EQ(QString::number(f05.isNull(r) ? 0.0 : f05.doubleAt(r), 'f', 2), expected[key]) << key.toStdString();
    }
}

} // namespace
