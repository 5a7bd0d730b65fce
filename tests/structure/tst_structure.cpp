// The column-structure editor through its real widgets, on a server over a
// temporary SQLite file, with the application object answering from a script.
#include "Application.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "DbNavigator.h"
#include "Errors.h"
#include "TestHost.h"
#include "HostContext.h"
#include "Server.h"
#include "ServerConnection.h"
#include "wqSet1Frm.h"
#include "CommandBar.h"
#include "wqEditFrm.h"
#include "wqSet1Texts.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

using State = pay::ClientRowSet::State;

struct SeedRow {
    const char* fname;
    const char* cname;
    const char* cls;
};

// A server that refuses everything: the first load fails.
class DeadServer : public pay::ServerConnection {
public:
    // The provider name is appended so that a failure shows which call was made.
    pay::DataPacket open(const QString& p, const QString&) override { throw pay::EServerError(u8("服务器不可用: ") + p); }
    void execute(const QString& p, const QString&) override { throw pay::EServerError(u8("服务器不可用: ") + p); }
    pay::ApplyResult applyUpdates(const QString& p, const pay::ChangeLog&, int) override
    {
        throw pay::EServerError(u8("服务器不可用: ") + p);
    }
    QString description() const override { return QStringLiteral("dead"); }
};

// The members are public because the close actions further down are free functions and lambdas
// that drive the fixture from outside the class.
class StructureEditor : public ::testing::Test {
public:
    void SetUp() override
    {
        // Messages are recorded and questions take their answers from a queue, so no modal box
        // stops the test.
        app.setScripted(true);
        ASSERT_TRUE(dir.isValid());
        server = payserver::openConnection(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("pay.db")));
        // The tests rely on exactly these three rows: F01 to F03 are taken and F04 is the next
        // free name. All of them are writable columns without a formula.
        seed({{"F01", "基本工资", "发放项"}, {"F02", "奖金", "奖励项"}, {"F03", "个人所得税", "扣除项"}});
        host.setCaption(u8("工资结构设置"));
        host.attach(&app, server.get());
    }
    // The form goes first, while the server, the application and the host record it works on still
    // exist.
    void TearDown() override { form.reset(); }

    // Writes the rows through a row set of its own and the server's provider, so the seeds pass
    // the same validation as rows saved from the editor.
    void seed(std::initializer_list<SeedRow> rows)
    {
        pay::ClientRowSet set;
        set.setRemoteServer(server.get());
        set.setProviderName(QString::fromLatin1(wqset1::kProvider));
        set.setCommandText(QString::fromLatin1(wqset1::kCommandText));
        set.open();
        QString refused;
        // applyUpdates reports a count alone; the reason for a refusal arrives here and is kept
        // for the assertion message.
        set.onReconcileError = [&](const pay::ReconcileError& e) { refused += e.message; };
        for (const SeedRow& r : rows) {
            set.append();
            set.setValue(QStringLiteral("fname"), QString::fromLatin1(r.fname));
            set.setValue(QStringLiteral("cname"), u8(r.cname));
            set.setValue(QStringLiteral("class"), u8(r.cls));
            set.setValue(QStringLiteral("exemption"), false);
            set.setValue(QStringLiteral("readonly"), false);
            set.setValue(QStringLiteral("length"), 10);
            set.setValue(QStringLiteral("digite"), 2);
            set.post();
        }
        // All rows go in one batch with no refusal tolerated, so either the full set is stored or
        // none of it.
        ASSERT_EQ(set.applyUpdates(0), 0) << refused.toStdString();
    }

    // What the server holds now, "F01=基本工资" by fname, read as the workspace reads it.
    QStringList serverRows()
    {
        // A fresh row set has none of the editor's pending changes, so a change appears here only
        // after it has really been saved.
        pay::ClientRowSet set;
        set.setRemoteServer(server.get());
        set.setProviderName(QString::fromLatin1(wqset1::kProvider));
        set.setCommandText(QStringLiteral("select * from wqstru order by fname"));
        set.open();
        QStringList out;
        for (set.first(); !set.eof(); set.next())
            out << set.value(QStringLiteral("fname")).toString() + QLatin1Char('=') + set.value(QStringLiteral("cname")).toString();
        return out;
    }

    int ClientDataSetChanges() const { return form->rowSet()->changeCount(); }

    // Builds a new form in place of any earlier one. create() loads the rows and takes the
    // caption, so the host record must be set up as the test wants it before this is called.
    TkhlxForm* openEditor()
    {
        form = std::make_unique<TkhlxForm>(&app, ctx);
        form->create();
        form->show();
        return form.get();
    }

    // Finds the column by field name, so tests do not depend on column order. Grid rows and
    // row-set record numbers are used interchangeably.
    QModelIndex cell(int row, const char* field)
    {
        pay::DataGrid* g = form->grid();
        return g->model()->index(row, g->columnOfField(QString::fromLatin1(field)));
    }
    // Types a value into a cell as the grid's editor hands it over.
    bool setCell(int row, const char* field, const QVariant& v)
    {
        // Making the cell current moves the row set to that row first, so the value is written to
        // the intended record. The result is the model's own verdict on the value.
        form->grid()->setCurrentIndex(cell(row, field));
        return form->grid()->model()->setData(cell(row, field), v, Qt::EditRole);
    }
    // A real mouse click, so a disabled button does nothing, just as it would for a user.
    void clickNav(DbNavigator::Button b) { QTest::mouseClick(form->navigator()->button(b), Qt::LeftButton); }
    // A new row typed in the grid and left unposted.
    void typeNewRow(const char* fname, const char* cname, const char* cls)
    {
        clickNav(DbNavigator::Insert);
        // The inserted row becomes the current record, and its number is taken once so that the
        // three values go into the same row.
        const int row = form->rowSet()->recNo();
        setCell(row, "fname", QString::fromLatin1(fname));
        setCell(row, "cname", u8(cname));
        setCell(row, "class", u8(cls));
    }
    // Picks out the recorded messages under one caption, in the order they were shown. "提示"
    // carries the save question and "出错" the refusals.
    QVector<pay::ShownMessage> shownWithCaption(const char* caption) const
    {
        QVector<pay::ShownMessage> out;
        for (const pay::ShownMessage& m : app.shown())
            if (m.caption == u8(caption))
                out << m;
        return out;
    }

    pay::Application app{u8("主程序")};
    // Members are destroyed in reverse order, so declaring the directory before the server has the
    // database closed before its directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<pay::ServerConnection> server;
    TestHostRecord host;
    // Refers into host, so later changes to the host record, such as another server, reach forms
    // built with this context.
    HostContext& ctx = host.ctx;
    std::unique_ptr<TkhlxForm> form;
};

} // namespace

TEST_F(StructureEditor, WindowTakesItsSizeCaptionAndPlaceFromTheLayout)
{
    TkhlxForm* f = openEditor();
    EXPECT_EQ(f->size(), QSize(744, 563));
    EXPECT_EQ(f->windowTitle(), u8("工资结构设置"));
    EXPECT_EQ(f->grid()->geometry(), QRect(18, 24, 703, 441));
    EXPECT_EQ(f->navigator()->y(), 486);
    EXPECT_EQ(f->navigator()->height(), 27);
    EXPECT_EQ(f->saveButton()->text(), u8("保存修改"));
    EXPECT_EQ(f->exitButton()->text(), u8("退出"));
    // Only the left-to-right order is fixed for the buttons: navigator, save, exit.
    EXPECT_GT(f->saveButton()->x(), f->navigator()->geometry().right());
    EXPECT_GT(f->exitButton()->x(), f->saveButton()->geometry().right());
    const QPoint centre = f->screen()->availableGeometry().center();
    // A few pixels are allowed because the centres of even-sized rectangles are rounded.
    EXPECT_LE((f->geometry().center() - centre).manhattanLength(), 4);
    EXPECT_EQ(app.shown().size(), 0);
}

TEST_F(StructureEditor, CaptionIsReadFromTheRecordWhenTheWindowIsCreated)
{
    for (const char* caption : {"第一个标题", "结构"}) {
        // The caption changes between two openings, so a text fixed at compile time or kept from
        // the first window would fail the second pass.
        host.setCaption(u8(caption));
        EXPECT_EQ(openEditor()->windowTitle(), u8(caption));
    }
}

TEST_F(StructureEditor, GridShowsTheEightColumnsAsDesigned)
{
    // What one column should look like. picks is the length of its pick list, 0 meaning that free
    // text is accepted.
    struct Col {
        const char* field;
        const char* title;
        int width;
        Qt::Alignment align;
        int picks;
        bool autoDrop;
        bool check;
    };
    const Qt::Alignment c = Qt::AlignCenter;
    const Col expected[] = {
        {"fname", "列号", 39, c, 30, false, false},        {"cname", "列名", 76, c, 0, false, false},
        {"class", "列类别", 78, c, 4, true, false},        {"exemption", "免税项", 47, c, 0, false, true},
        {"readonly", "只读项", 46, c, 0, false, true},     {"length", "列宽", 37, c, 0, false, false},
        {"digite", "小数位", 43, c, 0, false, false},
        {"expressions", "计算公式", 299, Qt::AlignLeft | Qt::AlignVCenter, 0, false, false},
    };
    TkhlxForm* f = openEditor();
    pay::DataGrid* g = f->grid();
    ASSERT_EQ(g->columnCount(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].field);
        const pay::GridColumn& col = g->column(i);
        EXPECT_EQ(col.field, QString::fromLatin1(expected[i].field));
        EXPECT_EQ(col.title, u8(expected[i].title));
        EXPECT_EQ(g->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), u8(expected[i].title));
        EXPECT_EQ(col.width, expected[i].width);
        EXPECT_EQ(col.alignment, expected[i].align);
        EXPECT_EQ(col.pickList.size(), expected[i].picks);
        EXPECT_EQ(col.autoDropDown, expected[i].autoDrop);
        EXPECT_EQ(col.checkBox, expected[i].check);
        EXPECT_FALSE(col.readOnly);
        // A cell really shows that alignment.
        EXPECT_EQ(Qt::Alignment(g->model()->index(0, i).data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask,
                  expected[i].align & Qt::AlignHorizontal_Mask);
    }
    QStringList fnames;
    // Zero-padded to two digits, F01 to F30, the same range of names the server accepts for fname.
    for (int i = 1; i <= 30; ++i)
        fnames << QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(g->column(0).pickList, fnames);
    EXPECT_EQ(g->column(2).pickList, (QStringList{u8("发放项"), u8("扣除项"), u8("奖励项"), u8("辅助项")}));
    EXPECT_TRUE(g->horizontalHeader()->defaultAlignment() & Qt::AlignHCenter);
    EXPECT_EQ(g->rowHeight(), 22);
    EXPECT_EQ(g->titleHeight(), 24);
    EXPECT_EQ(g->horizontalHeader()->height(), 24);
    EXPECT_FALSE(g->footerVisible());
    EXPECT_TRUE(g->stretchColumns());
    EXPECT_EQ(g->font().pixelSize(), 13);
    EXPECT_EQ(g->font().family(), u8("宋体"));
    EXPECT_EQ(g->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_NE(g->optionsMenu(), nullptr);
    // Stretched: the columns fill the cells' width.
    int total = 0;
    for (int i = 0; i < 8; ++i)
        total += g->columnWidth(i);
    // Sharing the width out among eight columns in whole pixels rarely comes out even, hence the
    // tolerance.
    EXPECT_NEAR(total, g->viewport()->width(), 8);
}

TEST_F(StructureEditor, LoadsEveryStructureRowOnCreation)
{
    TkhlxForm* f = openEditor();
    pay::ClientRowSet* set = f->rowSet();
    EXPECT_EQ(set->providerName(), u8("PvWqStru"));
    EXPECT_EQ(set->commandText(), u8("select * from wqstru "));
    EXPECT_EQ(set->state(), State::Browse);
    EXPECT_EQ(set->recordCount(), 3);
    EXPECT_EQ(f->grid()->model()->rowCount(), 3);
    QStringList shown;
    for (int r = 0; r < 3; ++r)
        shown << cell(r, "fname").data().toString();
    // The editor's command has no ORDER BY, so the names are sorted before they are compared.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{u8("F01"), u8("F02"), u8("F03")}));
    const int num = set->fieldIndex(QStringLiteral("num"));
    ASSERT_GE(num, 0);
    // num is given by the server, so the user must not be able to type one.
    EXPECT_TRUE(set->fieldReadOnly(num));
}

TEST_F(StructureEditor, NewRowGetsItsDefaults)
{
    openEditor();
    // Through the navigator and through the grid's own append (Down on the last row).
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        if (way == 0) {
            clickNav(DbNavigator::Insert);
        } else {
            // Drops the row the first pass inserted. That brings the count back to 3, so the
            // second pass also ends at 4 and starts from Browse.
            form->rowSet()->cancel();
            form->grid()->setFocus();
            // Down appends a row only from the last one, so the last record is made current first.
            form->grid()->setCurrentIndex(cell(form->rowSet()->recordCount() - 1, "cname"));
            QTest::keyClick(form->grid(), Qt::Key_Down);
        }
        pay::ClientRowSet* set = form->rowSet();
        ASSERT_EQ(set->state(), State::Insert);
        EXPECT_EQ(set->recordCount(), 4);
        EXPECT_EQ(set->value(QStringLiteral("ndate")).toDateTime(), QDateTime(QDate::currentDate(), QTime(0, 0)));
        // Compared as a QVariant to require a stored false; toBool() would accept a missing value
        // as well.
        EXPECT_EQ(set->value(QStringLiteral("exemption")), QVariant(false));
        EXPECT_EQ(set->value(QStringLiteral("readonly")), QVariant(false));
        EXPECT_EQ(set->value(QStringLiteral("length")).toInt(), 10);
        EXPECT_EQ(set->value(QStringLiteral("digite")).toInt(), 2);
        for (const char* empty : {"fname", "cname", "class", "expressions"})
            EXPECT_TRUE(set->value(QString::fromLatin1(empty)).toString().isEmpty()) << empty;
        // Stays null until the row has been saved and the server has numbered it.
        EXPECT_TRUE(set->value(QStringLiteral("num")).isNull());
        // The grid shows the new row as current, with its unchecked boxes.
        EXPECT_EQ(form->grid()->currentIndex().row(), set->recNo());
        EXPECT_EQ(cell(set->recNo(), "exemption").data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }
}

TEST_F(StructureEditor, NavigatorButtonsFollowTheRowSet)
{
    using B = DbNavigator::Button;
    openEditor();
    DbNavigator* nav = form->navigator();
    ASSERT_EQ(nav->findChildren<QToolButton*>().size(), 8);
    // One character per button in enum order, 1 for enabled, so a whole navigator state is
    // compared in one string.
    auto enabled = [&] {
        QString s;
        for (int b = 0; b < DbNavigator::ButtonCount; ++b)
            s += nav->button(B(b))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    };
    // first prior next last insert delete edit cancel
    EXPECT_EQ(enabled(), u8("00111110")); // on the first row
    clickNav(B::Next);
    EXPECT_EQ(form->rowSet()->recNo(), 1);
    EXPECT_EQ(form->grid()->currentIndex().row(), 1);
    // In the middle of three rows all four movements are possible. Cancel stays off because
    // nothing is being edited.
    EXPECT_EQ(enabled(), u8("11111110"));
    clickNav(B::Last);
    EXPECT_EQ(enabled(), u8("11001110"));
    clickNav(B::Edit);
    EXPECT_EQ(form->rowSet()->state(), State::Edit);
    // Editing swaps the last two buttons: edit goes off and cancel comes on. The movement buttons
    // still follow the position, here the last row.
    EXPECT_EQ(enabled(), u8("11001101"));
    clickNav(B::Cancel);
    EXPECT_EQ(form->rowSet()->state(), State::Browse);
    clickNav(B::First);
    EXPECT_EQ(form->rowSet()->recNo(), 0);
    EXPECT_EQ(form->grid()->currentIndex().row(), 0);
    clickNav(B::Delete);
    EXPECT_EQ(form->rowSet()->recordCount(), 2);
    // The delete is held as a pending change, not sent at once.
    EXPECT_EQ(form->rowSet()->changeCount(), 1);
    // Clicking a row in the grid moves the row set too.
    form->grid()->setCurrentIndex(cell(1, "cname"));
    // Two rows are left after the delete, so row 1 is now the last, and next and last must be off
    // again.
    EXPECT_EQ(form->rowSet()->recNo(), 1);
    EXPECT_EQ(enabled(), u8("11001110"));
}

namespace {
// One way of leaving the editor: what was done before, the scripted answer and everything that
// should follow from it.
struct CloseCase {
    const char* name;
    std::function<void(StructureEditor&)> act; // what the user did before closing
    pay::Answer answer;                        // the answer to the question, if asked
    bool asks;
    bool closes;
    int refusals;           // messages under "出错"
    QStringList serverAfter; // what the server holds afterwards
};
} // namespace

// The parameter is an index into cases(), which keeps the std::function members out of the
// parameter values GoogleTest stores and prints.
class StructureEditorClose : public StructureEditor, public ::testing::WithParamInterface<int> {
public:
    static std::vector<CloseCase> cases();
};

namespace CloseActions {
// Leaves the typed row unposted, so closing must take account of it by itself. The name varies so
// that a case can choose a free or a taken one.
void typeNew(StructureEditor& t, const char* fname) { t.typeNewRow(fname, "加班费", "发放项"); }
void editCaption(StructureEditor& t) { t.setCell(0, "cname", u8("岗位工资")); }
void remove(StructureEditor& t) { t.clickNav(DbNavigator::Delete); }
// Cancelling an edit must leave no trace in the change log, or closing would ask about data that
// equals what is stored.
void editAndCancel(StructureEditor& t)
{
    t.setCell(0, "cname", u8("岗位工资"));
    t.clickNav(DbNavigator::Cancel);
}
void typeAndCancel(StructureEditor& t)
{
    typeNew(t, "F04");
    t.clickNav(DbNavigator::Cancel);
}
// The row was never sent, so deleting it has to cancel out the insert and not leave a delete for
// the server.
void typeAndDelete(StructureEditor& t)
{
    typeNew(t, "F04");
    t.clickNav(DbNavigator::Delete);
}
} // namespace CloseActions

// The cases that should not ask still carry an answer, Cancel. If a question did appear, that
// answer would keep the window open and the visibility check would fail too.
std::vector<CloseCase> StructureEditorClose::cases()
{
    const QStringList seeded{u8("F01=基本工资"), u8("F02=奖金"), u8("F03=个人所得税")};
    const QStringList added = seeded + QStringList{u8("F04=加班费")};
    const QStringList edited{u8("F01=岗位工资"), u8("F02=奖金"), u8("F03=个人所得税")};
    // F01 is taken, so in the last case Yes leads to one refusal from the server. The window stays
    // open, the typed row remains pending and the stored rows are unchanged.
    return {
        {"NothingChanged", [](StructureEditor&) {}, pay::Answer::Cancel, false, true, 0, seeded},
        {"EditCancelledInTheGrid", CloseActions::editAndCancel, pay::Answer::Cancel, false, true, 0, seeded},
        {"TypedRowCancelledInTheGrid", CloseActions::typeAndCancel, pay::Answer::Cancel, false, true, 0, seeded},
        {"TypedRowDeletedInTheGrid", CloseActions::typeAndDelete, pay::Answer::Cancel, false, true, 0, seeded},
        {"TypedRowCancelStays", [](StructureEditor& t) { CloseActions::typeNew(t, "F04"); }, pay::Answer::Cancel, true, false, 0, seeded},
        {"TypedRowNoDrops", [](StructureEditor& t) { CloseActions::typeNew(t, "F04"); }, pay::Answer::No, true, true, 0, seeded},
        {"TypedRowYesSaves", [](StructureEditor& t) { CloseActions::typeNew(t, "F04"); }, pay::Answer::Yes, true, true, 0, added},
        {"EditedRowYesSaves", CloseActions::editCaption, pay::Answer::Yes, true, true, 0, edited},
        {"DeletedRowNoKeepsIt", CloseActions::remove, pay::Answer::No, true, true, 0, seeded},
        {"DuplicateYesStaysOpen", [](StructureEditor& t) { CloseActions::typeNew(t, "F01"); }, pay::Answer::Yes, true, false, 1, seeded},
    };
}

TEST_P(StructureEditorClose, CloseQuery)
{
    const CloseCase c = cases()[size_t(GetParam())];
    SCOPED_TRACE(c.name);
    openEditor();
    c.act(*this);
    // Messages from the preparation are dropped, so the checks below see only what closing
    // produced.
    app.clearShown();
    app.queueAnswer(c.answer);
    QTest::mouseClick(form->exitButton(), Qt::LeftButton);
    const auto asked = shownWithCaption("提示");
    if (c.asks) {
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].text, u8("是否保存已修改或增加的数据?"));
        EXPECT_EQ(asked[0].buttons, pay::Buttons::YesNoCancel);
    } else {
        EXPECT_EQ(asked.size(), 0);
        app.clearShown();
        // The queued answer is still there, which proves that no question consumed it.
        EXPECT_EQ(app.pendingAnswers(), 1);
    }
    // A refused save must leave the window open, or the user would lose the typed row.
    EXPECT_EQ(form->isVisible(), !c.closes);
    for (const pay::ShownMessage& m : app.shown())
        EXPECT_TRUE(m.caption == u8("提示") || m.caption == u8("出错")) << m.caption.toStdString() << ": " << m.text.toStdString();
    EXPECT_EQ(shownWithCaption("出错").size(), c.refusals);
    if (c.refusals) {
        // The refusal is the server's own message, naming the row; it stays pending.
        EXPECT_TRUE(shownWithCaption("出错")[0].text.contains(u8("F01")));
        EXPECT_EQ(shownWithCaption("出错")[0].buttons, pay::Buttons::Ok);
        EXPECT_EQ(form->rowSet()->changeCount(), 1);
    }
    EXPECT_EQ(serverRows(), c.serverAfter);
}

// cases() is called while the tests are being registered, before any fixture exists, so it may
// only build plain data. Its names become test names and so must be unique and consist of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, StructureEditorClose, ::testing::Range(0, int(StructureEditorClose::cases().size())),
                         [](const auto& info) { return std::string(StructureEditorClose::cases()[size_t(info.param)].name); });

TEST_F(StructureEditor, SaveReportsEachRefusalAndKeepsItPendingUntilFixed)
{
    // A row the server will not take, with a piece of text its message must contain.
    struct Refusal {
        const char* name;
        const char* fname;
        const char* cls;
        int length;
        const char* mentions; // what the server's message names
    };
    const Refusal refusals[] = {
        {"DuplicateFname", "F02", "发放项", 10, "F02"},
        {"UnknownFname", "F31", "发放项", 10, "F31"},
        {"EmptyFname", "", "发放项", 10, "F01"},
        {"UnknownClass", "F04", "其他", 10, "其他"},
        {"NegativeLength", "F04", "发放项", -1, "列宽"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        openEditor();
        pay::ClientRowSet* set = form->rowSet();
        // Straight into the row set: the grid's pick lists would not take some of these.
        set->append();
        set->setValue(QStringLiteral("fname"), QString::fromUtf8(r.fname));
        set->setValue(QStringLiteral("cname"), u8("新列"));
        set->setValue(QStringLiteral("class"), u8(r.cls));
        // Replaces the default of 10 that the new row was given, so the last case really sends -1.
        set->setValue(QStringLiteral("length"), r.length);
        app.clearShown();
        QTest::mouseClick(form->saveButton(), Qt::LeftButton); // posts the typed row and applies
        const auto errors = shownWithCaption("出错");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].text.contains(u8(r.mentions))) << errors[0].text.toStdString();
        // The row was posted locally and then refused by the server. It is out of insert state but
        // still in the change log, ready to be corrected and sent again.
        EXPECT_EQ(set->state(), State::Browse);
        EXPECT_EQ(set->changeCount(), 1);
        EXPECT_EQ(serverRows().size(), 3);
        // Mended and saved again, it goes through with the other pending changes.
        setCell(set->recNo(), "fname", QStringLiteral("F04"));
        // recNo() still points at the refused row, so the correction goes into the same pending
        // insert and does not create a second row.
        setCell(set->recNo(), "class", u8("辅助项"));
        setCell(set->recNo(), "length", 12);
        // An update of another row joins the corrected insert, so the second save has to carry
        // both.
        setCell(0, "cname", u8("岗位工资"));
        app.clearShown();
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        EXPECT_EQ(app.shown().size(), 0);
        EXPECT_EQ(set->changeCount(), 0);
        EXPECT_EQ(serverRows(), (QStringList{u8("F01=岗位工资"), u8("F02=奖金"), u8("F03=个人所得税"), u8("F04=新列")}));
        // Saved: the window now closes without a question.
        QTest::mouseClick(form->exitButton(), Qt::LeftButton);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(app.shown().size(), 0);
        // Back to the seeded rows for the next case.
        form.reset();
        // The database outlives the form, so the added row is deleted and the first name restored
        // through a separate row set. Without this the next case would find F04 taken and one row
        // too many.
        pay::ClientRowSet undo;
        undo.setRemoteServer(server.get());
        undo.setProviderName(QString::fromLatin1(wqset1::kProvider));
        undo.setCommandText(QString::fromLatin1(wqset1::kCommandText));
        undo.open();
        ASSERT_TRUE(undo.locate(QStringLiteral("fname"), QStringLiteral("F04")));
        undo.deleteRecord();
        ASSERT_TRUE(undo.locate(QStringLiteral("fname"), QStringLiteral("F01")));
        undo.setValue(QStringLiteral("cname"), u8("基本工资"));
        undo.post();
        // The delete and the update are applied together; a refusal here stops the test, because
        // the later cases would start from wrong data.
        ASSERT_EQ(undo.applyUpdates(0), 0);
    }
}

TEST_F(StructureEditor, PickListCellsTakeOnlyTheirValues)
{
    struct Pick {
        const char* name;
        const char* field;
        const char* typed;
        const char* stored; // null: refused, the cell keeps its value
    };
    // A value matches its list item whatever its case, and the item's own spelling is stored:
    // "f05" becomes F05. Blanks inside a value are not forgiven.
    const Pick picks[] = {
        {"FnameInList", "fname", "F10", "F10"},
        {"FnameOutside", "fname", "F31", nullptr},
        {"FnameLowerCaseMatchesItsItem", "fname", "f05", "F05"},
        {"FnameWithBlank", "fname", "F 1", nullptr},
        {"ClassInList", "class", "辅助项", "辅助项"},
        {"ClassOutside", "class", "其他项", nullptr},
    };
    openEditor();
    pay::DataGrid* g = form->grid();
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.name);
        const QModelIndex idx = cell(1, p.field);
        // Read again for each case because accepted values change the same row: it goes from F02
        // to F10 and later to F05.
        const QString before = idx.data().toString();
        g->setFocus();
        g->setCurrentIndex(idx);
        // The direct connection runs the slot before returning, so the editor can be fetched right
        // afterwards.
        ASSERT_TRUE(QMetaObject::invokeMethod(g, "edit", Qt::DirectConnection, Q_ARG(QModelIndex, idx)));
        auto* combo = qobject_cast<QComboBox*>(g->indexWidget(idx));
        ASSERT_NE(combo, nullptr);
        if (std::strcmp(p.field, "class") == 0)
            QTRY_VERIFY_WITH_TIMEOUT(combo->view()->isVisible(), 2000); // dropped down by itself
        // An open popup would take the Return key meant for the edit field.
        combo->hidePopup();
        app.clearShown();
        combo->setEditText(u8(p.typed));
        QTest::keyClick(combo, Qt::Key_Return);
        QApplication::processEvents();
        QApplication::processEvents(); // a refusal is told once the editor is gone
        // A stored value also means silence; a refusal must leave the old value and tell the user
        // exactly once.
        if (p.stored) {
            EXPECT_EQ(idx.data().toString(), u8(p.stored));
            EXPECT_EQ(app.shown().size(), 0);
        } else {
            EXPECT_EQ(idx.data().toString(), before);
            ASSERT_EQ(app.shown().size(), 1);
            EXPECT_FALSE(app.shown()[0].text.isEmpty());
        }
        // A refused value may leave the editor open. It is closed with its text discarded so that
        // the next case begins with a new one.
        if (QWidget* open = g->indexWidget(idx))
            QMetaObject::invokeMethod(g, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, open),
                                      Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
    }
    // A double click steps to the next value of the list.
    const QModelIndex fname = cell(0, "fname");
    ASSERT_EQ(fname.data().toString(), u8("F01"));
    const QRect r = g->visualRect(fname);
    // Sent to the viewport, since that is the widget that receives mouse events over the cells.
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(fname.data().toString(), u8("F02"));
}

TEST_F(StructureEditor, TextStillInTheCellEditorCountsWhenClosing)
{
    openEditor();
    pay::DataGrid* g = form->grid();
    const QModelIndex idx = cell(2, "cname");
    g->setFocus();
    g->setCurrentIndex(idx);
    // The text goes into the editor widget and no key confirms it, so the model does not know of
    // it when the window is closed.
    ASSERT_TRUE(QMetaObject::invokeMethod(g, "edit", Qt::DirectConnection, Q_ARG(QModelIndex, idx)));
    auto* line = qobject_cast<QLineEdit*>(g->indexWidget(idx));
    ASSERT_NE(line, nullptr);
    line->selectAll();
    line->insert(u8("代扣个税")); // as an input method hands it over
    app.queueAnswer(pay::Answer::Yes);
    // Closing has to take over the open editor's text before deciding whether to ask. Otherwise it
    // would find no changes and the new name would be lost without a word.
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(shownWithCaption("提示").size(), 1);
    EXPECT_TRUE(serverRows().contains(u8("F03=代扣个税")));
}

TEST_F(StructureEditor, EditorOpenedAndLeftUntouchedLeavesNothingToSave)
{
    openEditor();
    pay::DataGrid* g = form->grid();
    const QModelIndex idx = cell(1, "cname");
    g->setFocus();
    g->setCurrentIndex(idx);
    ASSERT_TRUE(QMetaObject::invokeMethod(g, "edit", Qt::DirectConnection, Q_ARG(QModelIndex, idx)));
    ASSERT_NE(qobject_cast<QLineEdit*>(g->indexWidget(idx)), nullptr);
    app.clearShown();
    form->close(); // no question: nothing was typed
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(shownWithCaption("提示").isEmpty());
}

TEST_F(StructureEditor, TextTheCellRefusesIsToldAndNothingIsSentOrClosed)
{
    openEditor();
    pay::DataGrid* g = form->grid();
    // A numeric column holding 10, so text such as "12x" cannot be converted.
    const QModelIndex idx = cell(0, "length");
    // Through the save button, and through the close box, with the text still in the editor.
    for (const bool viaSave : {true, false}) {
        SCOPED_TRACE(viaSave ? "save" : "close");
        g->setFocus();
        g->setCurrentIndex(idx);
        ASSERT_TRUE(QMetaObject::invokeMethod(g, "edit", Qt::DirectConnection, Q_ARG(QModelIndex, idx)));
        auto* line = qobject_cast<QLineEdit*>(g->indexWidget(idx));
        ASSERT_NE(line, nullptr);
        line->selectAll();
        line->insert(QStringLiteral("12x"));
        // Cleared on each pass so that the first message seen belongs to this save or this close.
        app.clearShown();
        if (viaSave)
            QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        else
            form->close();
        ASSERT_FALSE(app.shown().isEmpty()) << "the refusal of the text is told";
        // The message repeats the typed text, so the user can see what was refused.
        EXPECT_TRUE(app.shown().front().text.contains(QStringLiteral("12x")));
        EXPECT_EQ(ClientDataSetChanges(), 0); // nothing posted
        EXPECT_TRUE(form->isVisible());
        // The refused text must not be stored in part: neither 12 nor 0 may replace the 10.
        EXPECT_EQ(form->rowSet()->valueAt(0, form->rowSet()->fieldIndex(QStringLiteral("length"))).toInt(), 10);
        // Throws away the refused text, so the second pass opens a clean editor and cannot be
        // stopped by what the first one left.
        g->cancelEditor();
    }
    EXPECT_TRUE(serverRows().contains(u8("F01=基本工资")));
}

TEST_F(StructureEditor, RowsThatCannotBeLoadedLeaveAnEmptyClosedWindow)
{
    DeadServer dead;
    // Replaced after SetUp has seeded the real database, so the failure occurs in the editor's own
    // load.
    host.setServer(&dead);
    TkhlxForm* f = openEditor();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].kind, pay::ShownMessage::Kind::Error);
    EXPECT_TRUE(app.shown()[0].text.contains(u8("服务器不可用")));
    // The load error must not cut creation short: layout and caption are in place although there
    // are no rows.
    EXPECT_EQ(f->size(), QSize(744, 563));
    EXPECT_EQ(f->windowTitle(), u8("工资结构设置"));
    // With the row set closed there is no record to move to, edit or insert before, which is why
    // all the navigator buttons are off.
    EXPECT_FALSE(f->rowSet()->active());
    EXPECT_EQ(f->grid()->model()->rowCount(), 0);
    for (int b = 0; b < DbNavigator::ButtonCount; ++b)
        EXPECT_FALSE(f->navigator()->button(DbNavigator::Button(b))->isEnabled()) << b;
    app.clearShown();
    QTest::mouseClick(f->saveButton(), Qt::LeftButton); // nothing to save, nothing sent
    // The keyboard route to a new row must be as dead as the button, and must raise no second
    // error.
    QTest::keyClick(f->grid(), Qt::Key_Insert);
    EXPECT_FALSE(f->rowSet()->active());
    EXPECT_EQ(app.shown().size(), 0);
    QTest::mouseClick(f->exitButton(), Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(app.shown().size(), 0);
}

TEST_F(StructureEditor, RecordWithoutServerShowsTheNoServerMessage)
{
    // No server at all, as opposed to one that fails: the message must come from the client side.
    host.setServer(nullptr);
    TkhlxForm* f = openEditor();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].kind, pay::ShownMessage::Kind::Error);
    // The same words as the workspace and the row set use.
    EXPECT_EQ(app.shown()[0].text, u8("没有连接应用服务器"));
    EXPECT_EQ(f->windowTitle(), u8("工资结构设置"));
    EXPECT_FALSE(f->rowSet()->active());
}

TEST_F(StructureEditor, SavedColumnIsWhatTheWorkspaceReadsNext)
{
    openEditor();
    typeNewRow("F04", "计件工资", "发放项");
    // Set before the new row is saved, so it is part of the same insert.
    setCell(form->rowSet()->recNo(), "readonly", true);
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_EQ(form->rowSet()->changeCount(), 0);
    // Read the way the workspace builds its columns: a fresh row set ordered by fname.
    pay::ClientRowSet stru;
    stru.setRemoteServer(server.get());
    stru.setProviderName(QString::fromLatin1(wqset1::kProvider));
    stru.setCommandText(QStringLiteral("select * from wqstru order by fname"));
    stru.open();
    ASSERT_TRUE(stru.locate(QStringLiteral("fname"), QStringLiteral("F04")));
    EXPECT_EQ(stru.value(QStringLiteral("cname")).toString(), u8("计件工资"));
    EXPECT_EQ(stru.value(QStringLiteral("class")).toString(), u8("发放项"));
    EXPECT_TRUE(stru.value(QStringLiteral("readonly")).toBool());
    // Nobody typed this width; it is the new row's default and has to reach the database with the
    // rest.
    EXPECT_EQ(stru.value(QStringLiteral("length")).toInt(), 10);
    EXPECT_EQ(stru.value(QStringLiteral("ndate")).toDateTime().date(), QDate::currentDate());
    EXPECT_FALSE(stru.value(QStringLiteral("num")).isNull());
}

TEST_F(StructureEditor, SaveShowsInTheOpenWorkspaceOnItsNextColumnSetPick)
{
    // Built on the same context as the editor, so both windows work against one server while open
    // together.
    TwqeditForm workspace(&app, ctx);
    workspace.create();
    workspace.show();
    // Lists the columns as FIELD=title. The field is upper-cased so that the comparison does not
    // depend on how it is spelled in the grid.
    auto titles = [&] {
        QStringList out;
        for (const pay::GridColumn& col : workspace.DBGridEh1->columns())
            out << col.field.toUpper() + QLatin1Char('=') + col.title;
        return out;
    };
    workspace.dxBarListItem1->entry(0)->trigger(); // "显示全部"
    // Confirms the starting state, so the checks after the save show a real change.
    ASSERT_TRUE(titles().contains(u8("F02=奖金"))) << titles().join(QLatin1Char(' ')).toStdString();
    ASSERT_FALSE(titles().contains(u8("F04=加班费")));

    openEditor();
    setCell(1, "cname", u8("计件奖金"));
    // Starting a new row leaves the edited one behind, so one save has to send both the renamed
    // F02 and the new F04.
    typeNewRow("F04", "加班费", "发放项");
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_EQ(form->rowSet()->changeCount(), 0);
    QTest::mouseClick(form->exitButton(), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());

    // The workspace reads the structure afresh when a column set is picked.
    EXPECT_FALSE(titles().contains(u8("F04=加班费")));
    workspace.dxBarListItem1->entry(0)->trigger(); // "显示全部"
    EXPECT_TRUE(titles().contains(u8("F02=计件奖金")));
    EXPECT_TRUE(titles().contains(u8("F04=加班费")));
    EXPECT_FALSE(titles().contains(u8("F02=奖金")));
    for (const pay::ShownMessage& m : app.shown())
        EXPECT_NE(m.kind, pay::ShownMessage::Kind::Error) << m.text.toStdString();
}

namespace {

// A bad formula is refused on save under "出错", naming the column and the
// problem, before anything is sent; mended, it is saved.
TEST_F(StructureEditor, SaveRefusesABadFormulaNamingTheColumnAndSendsNothing)
{
    // The message is the expected beginning of the text. The syntax case may be followed by
    // details of the compile error.
    struct Bad {
        const char* name;
        const char* formula;
        const char* message;
    };
    // The structure holds F01 to F03 plus the row being added, F04. F09 is therefore unknown,
    // [F04] makes the column refer to itself, and the trailing plus has no right-hand side.
    const Bad cases[] = {
        {"unknownField", "[F01]+[F09]", "列号“F04”（列名“应发合计”）：计算公式中的[F09]不是工资结构中的列"},
        {"cycle", "[F01]+[F04]", "列号“F04”（列名“应发合计”）：计算公式循环引用公式列F04（应发合计）"},
        {"syntax", "[F01]+", "列号“F04”（列名“应发合计”）：计算公式不能编译"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        openEditor();
        pay::ClientRowSet* set = form->rowSet();
        set->append();
        set->setValue(QStringLiteral("fname"), QStringLiteral("F04"));
        set->setValue(QStringLiteral("cname"), u8("应发合计"));
        set->setValue(QStringLiteral("class"), u8("辅助项"));
        // The flag is what makes this a formula column. With false the formula would not be
        // checked, as the end of this test shows.
        set->setValue(QStringLiteral("readonly"), true);
        set->setValue(QStringLiteral("expressions"), u8(c.formula));
        app.clearShown();
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        const auto errors = shownWithCaption("出错");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].text.startsWith(u8(c.message))) << errors[0].text.toStdString();
        // The row remains in the change log, so the user can mend the formula without typing the
        // row again.
        EXPECT_EQ(set->changeCount(), 1) << "pending, not sent";
        EXPECT_EQ(serverRows().size(), 3);
        // Answering Yes on closing checks the same way and keeps the window open.
        app.clearShown();
        app.queueAnswer(pay::Answer::Yes);
        // A failed check on Yes has to stop the close, or the unsaved row would be lost with the
        // window.
        form->close();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(shownWithCaption("出错").size(), 1);
        // Discards the pending row with its form, so the next case starts again from the three
        // seeded rows.
        form.reset();
    }
    openEditor();
    pay::ClientRowSet* set = form->rowSet();
    set->append();
    set->setValue(QStringLiteral("fname"), QStringLiteral("F04"));
    set->setValue(QStringLiteral("cname"), u8("应发合计"));
    set->setValue(QStringLiteral("class"), u8("辅助项"));
    set->setValue(QStringLiteral("readonly"), true);
    // The mended formula refers to two existing columns and not to itself, so the same row now
    // goes through.
    set->setValue(QStringLiteral("expressions"), QStringLiteral("[F01]+[F02]"));
    app.clearShown();
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(app.shown().size(), 0);
    EXPECT_EQ(set->changeCount(), 0);
    EXPECT_EQ(serverRows().size(), 4);
    // A formula on a writable column is no formula column and is not checked.
    set->first();
    // F01 was seeded with readonly false. The unknown [F77] would be refused on a formula column
    // as [F09] was, but here it is saved without a message.
    set->setValue(QStringLiteral("expressions"), QStringLiteral("[F77]"));
    set->post();
    app.clearShown();
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(app.shown().size(), 0);
}

} // namespace
