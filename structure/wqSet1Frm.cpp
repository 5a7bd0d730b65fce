/*
 * Shows the salary structure as an editable grid with a navigator, a save button and an exit
 * button. Construction only builds and wires the controls; FormCreate then sizes the window, finds
 * the server connection and loads the rows. Grid and navigator work on the same row set, where
 * changes stay pending until saving or closing sends them. Both of those paths commit the cell
 * editor, post the open row, check the formulas and then apply the updates, in that order. The
 * structure as last loaded or fully saved is kept in m_stored, so that only newly introduced
 * formula errors block a save.
 */
#include "wqSet1Frm.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "DbNavigator.h"
#include "Errors.h"
#include "Fonts.h"
#include "HandleRegistry.h"
#include "RowSetBinding.h"
#include "ServerConnection.h"
#include "wqSet1Texts.h"

#include <QDate>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

namespace {

// The designed layout; the window's size is derived from it when it is created.
const QRect kGridRect(18, 24, 703, 441);
constexpr int kNavTop = 486;
constexpr int kNavHeight = 27;
constexpr int kNavWidth = 240;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 29;
constexpr int kButtonGap = 25;
// What the creation handler computes from that layout: 744 by 563.
constexpr int kDesignWidth = 703 + 2 * 18 + 5;
// The 24 repeats the grid's top margin, and 26 is the extra that FormCreate adds too. The two
// calculations must agree, because placeControls() measures its margins against these design
// sizes.
constexpr int kDesignHeight = kNavTop + kNavHeight + 24 + 26;

using pay::T;

} // namespace

TkhlxForm::TkhlxForm(pay::Application* owner, const HostContext& context, QWidget* parent)
    : pay::Form(owner, parent), m_context(context)
{
    setObjectName(QStringLiteral("khlxForm"));

    ClientDataSet1 = new pay::ClientRowSet(this);
    ClientDataSet1->setObjectName(QStringLiteral("ClientDataSet1"));
    ClientDataSet1->onNewRecord = [this](pay::ClientRowSet& set) { ClientDataSet1NewRecord(set); };


    DBGridEh1 = new pay::DataGrid(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setGeometry(kGridRect);
    DBGridEh1->setFont(pay::songTi(13));
    DBGridEh1->setColumns(StructureColumns());
    // The one edit path between grid and row set, as in the workspace: cursor
    // sync both ways, the grid's append and delete keys, the save's refusals.
    DataSource1 = new pay::RowSetBinding(ClientDataSet1, DBGridEh1, this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->setApplication(owner);
    DataSource1->appendRow = [this] {
        // Appending needs an open row set, and the window can exist without one when loading
        // failed in FormCreate.
        if (ClientDataSet1->active())
            ClientDataSet1->append();
    };
    DataSource1->deleteRow = [this] {
        if (ClientDataSet1->active() && !ClientDataSet1->isEmpty())
            ClientDataSet1->deleteRecord();
    };
    DataSource1->reconcileError = [this](const pay::ReconcileError& e) { ClientDataSet1ReconcileError(e); };
    DBGridEh1->setStretchColumns(true);
    DBGridEh1->setRowHeight(22);
    DBGridEh1->setTitleHeight(24);
    DBGridEh1->setFooterVisible(false);
    DBGridEh1->setFrozenCount(0);
    DBGridEh1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DBGridEh1->setWordWrap(false);
    DBGridEh1->setFrameShape(QFrame::Box); // flat: a plain one-pixel border
    DBGridEh1->setGridStyle(Qt::SolidLine);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);

    DBNavigator1 = new DbNavigator(this);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    DBNavigator1->setApplication(owner);
    DBNavigator1->setGeometry(kGridRect.left(), kNavTop, kNavWidth, kNavHeight);
    DBNavigator1->setRowSet(ClientDataSet1);

    BitBtn1 = new QPushButton(T(wqset1::kSaveCaption), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    connectGuarded(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
    BitBtn2 = new QPushButton(T(wqset1::kExitCaption), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);
    connectGuarded(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });
    // At the design size this yields kGridRect again, 703 by 441 at (18, 24), from which
    // FormCreate derives the window size.
    placeControls(kDesignWidth, kDesignHeight);
}

TkhlxForm::~TkhlxForm()
{
    // The grid goes before its model and row set.
    DBGridEh1->setModel(nullptr);
    // Detached before the child objects are deleted, so the row set's teardown does not trigger
    // button updates.
    DBNavigator1->setRowSet(nullptr);
}

QVector<pay::GridColumn> TkhlxForm::StructureColumns()
{
    QStringList fnames;
    // Two digits padded with zero, F01 to F30, the spelling offered in the pick list.
    for (int i = 1; i <= 30; ++i)
        fnames << QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0'));
    QStringList classes;
    for (const char* c : wqset1::kColumnClasses)
        classes << T(c);

    const Qt::Alignment centre = Qt::AlignCenter;
    auto col = [&](const char* field, const char* title, int width, Qt::Alignment align) {
        pay::GridColumn c;
        c.field = QString::fromLatin1(field);
        c.title = T(title);
        c.width = width;
        c.alignment = align;
        return c;
    };
    QVector<pay::GridColumn> cols;
    pay::GridColumn fname = col("fname", wqset1::kTitleFname, 39, centre);
    fname.pickList = fnames;
    cols << fname;
    cols << col("cname", wqset1::kTitleCname, 76, centre);
    pay::GridColumn cls = col("class", wqset1::kTitleClass, 78, centre);
    cls.pickList = classes;
    cls.autoDropDown = true;
    cols << cls;
    pay::GridColumn exemption = col("exemption", wqset1::kTitleExemption, 47, centre);
    exemption.checkBox = true;
    cols << exemption;
    pay::GridColumn readonly = col("readonly", wqset1::kTitleReadonly, 46, centre);
    readonly.checkBox = true;
    cols << readonly;
    cols << col("length", wqset1::kTitleLength, 37, centre);
    cols << col("digite", wqset1::kTitleDigite, 43, centre);
    cols << col("expressions", wqset1::kTitleExpressions, 299, Qt::AlignLeft | Qt::AlignVCenter);
    return cols;
}

void TkhlxForm::FormCreate()
{
    // Size and caption come first: they stay even when the rows cannot be loaded.
    const int w = DBGridEh1->width() + 2 * DBGridEh1->x() + 5;
    const int h = DBNavigator1->y() + DBNavigator1->height() + DBGridEh1->y() + 26;
    resize(w, h);
    setWindowTitle(hostctx::ModuleCaption(m_context));
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(w / 2, h / 2));

    // The context carries only a handle, which is resolved here. If it leads to no connection, the
    // throw leaves a sized and titled window with an unopened row set, a case the save handler
    // checks for.
    pay::ServerConnection* server = pay::HandleRegistry::connection(m_context.ServerConnection);
    if (!server)
        throw pay::EServerError(T(pay::kNoServer));
    // Connection, provider and command text have to be in place before open() uses them to load
    // the rows.
    ClientDataSet1->setRemoteServer(server);
    ClientDataSet1->setProviderName(QString::fromLatin1(wqset1::kProvider));
    ClientDataSet1->setCommandText(QString::fromLatin1(wqset1::kCommandText));
    ClientDataSet1->open();
    const int num = ClientDataSet1->fieldIndex(QStringLiteral("num"));
    if (num >= 0)
        ClientDataSet1->setFieldReadOnly(num, true);
    // The baseline for FormulasAccepted(): formula errors already in the loaded rows will not
    // block a later save.
    m_stored = currentStructure();
}

// Turns the row set into the plain rows that CheckFormulaColumns() takes. The result is empty when
// the set is not active or lacks fname, readonly or expressions; a missing cname only leaves that
// text empty.
std::vector<FormulaStructureRow> TkhlxForm::currentStructure() const
{
    std::vector<FormulaStructureRow> rows;
    const pay::ClientRowSet& s = *ClientDataSet1;
    if (!s.active())
        return rows;
    const int fname = s.fieldIndex(QStringLiteral("fname"));
    const int cname = s.fieldIndex(QStringLiteral("cname"));
    const int readOnly = s.fieldIndex(QStringLiteral("readonly"));
    const int expressions = s.fieldIndex(QStringLiteral("expressions"));
    if (fname < 0 || readOnly < 0 || expressions < 0)
        return rows;
    for (int r = 0; r < s.recordCount(); ++r)
        rows.push_back({s.valueAt(r, fname).toString(), cname < 0 ? QString() : s.valueAt(r, cname).toString(),
                        s.valueAt(r, readOnly).toBool(), s.valueAt(r, expressions).toString()});
    return rows;
}

// Checks the stored and the current structure and refuses only errors that the stored one did not
// have. An error counts as old when column, problem and detail all match: one already stored for
// F05 passes, but the same problem on F05 with another detail is refused. The new errors are shown
// together in one message.
bool TkhlxForm::FormulasAccepted()
{
    const std::vector<FormulaColumnError> before = CheckFormulaColumns(m_stored);
    QStringList refused;
    for (const FormulaColumnError& e : CheckFormulaColumns(currentStructure())) {
        const bool old = std::any_of(before.begin(), before.end(), [&e](const FormulaColumnError& b) {
            return b.fname == e.fname && b.problem == e.problem && b.detail == e.detail;
        });
        if (!old)
            refused << e.message();
    }
    if (refused.isEmpty())
        return true;
    app()->messageBox(refused.join(QLatin1Char('\n')), T(wqset1::kReconcileCaption), pay::Buttons::Ok);
    return false;
}

bool TkhlxForm::editing() const
{
    const auto s = ClientDataSet1->state();
    return s == pay::ClientRowSet::State::Edit || s == pay::ClientRowSet::State::Insert;
}

bool TkhlxForm::FormCloseQuery()
{
    // A text the cell refuses has been told; the window stays open with it.
    if (!DataSource1->commitEditor())
        return false;
    // Must run before the test below, because editing() alone is enough to raise the question.
    DataSource1->dropUntouchedEdit();
    if (ClientDataSet1->changeCount() == 0 && !editing())
        return true;
    switch (app()->messageBox(T(wqset1::kAskSave), T(wqset1::kAskSaveCaption), pay::Buttons::YesNoCancel)) {
    case pay::Answer::Yes:
        // Posting comes first so that the row still being edited is among those checked and sent.
        if (editing())
            ClientDataSet1->post();
        // A refusal keeps the window open with the changes posted but not sent, so the user can
        // correct them.
        if (!FormulasAccepted())
            return false;
        // Anything other than 0 means some rows were not stored. The window then stays open, and
        // m_stored keeps its earlier baseline.
        if (ClientDataSet1->applyUpdates(0) != 0)
            return false;
        m_stored = currentStructure();
        return true;
    case pay::Answer::No:
        // The window is freed with its row set when the call ends; drop the
        // changes now so nothing of them outlives the answer.
        if (editing())
            ClientDataSet1->cancel();
        // cancel() above deals with the row under edit, this call with the changes already posted;
        // both are needed to discard everything.
        ClientDataSet1->cancelUpdates();
        return true;
    // Cancel, like any answer other than yes or no, keeps the window and its changes.
    default:
        return false;
    }
}

// Takes the same steps as the yes answer in FormCloseQuery(), but leaves the window open whatever
// the outcome.
void TkhlxForm::BitBtn1Click()
{
    if (!DataSource1->commitEditor())
        return;
    if (!ClientDataSet1->active())
        return;
    if (editing())
        ClientDataSet1->post();
    if (!FormulasAccepted())
        return; // nothing sent; the changes stay pending
    // Each failure has been reported and stays pending.
    if (ClientDataSet1->applyUpdates(0) == 0)
        m_stored = currentStructure();
}

void TkhlxForm::BitBtn2Click() { close(); }

// Reached through DataSource1's reconcileError hook, which the constructor sets.
void TkhlxForm::ClientDataSet1ReconcileError(const pay::ReconcileError& e)
{
    app()->messageBox(e.message, T(wqset1::kReconcileCaption), pay::Buttons::Ok);
}

void TkhlxForm::ClientDataSet1NewRecord(pay::ClientRowSet& set)
{
    // Midnight is set explicitly, so the value carries the day without a time of day.
    set.setValue(QStringLiteral("ndate"), QDateTime(QDate::currentDate(), QTime(0, 0)));
    set.setValue(QStringLiteral("exemption"), false);
    set.setValue(QStringLiteral("readonly"), false);
    set.setValue(QStringLiteral("length"), 10);
    set.setValue(QStringLiteral("digite"), 2);
}

// Relies on the grid, navigator and both buttons existing, which holds once the constructor has
// finished.
void TkhlxForm::resizeEvent(QResizeEvent* e)
{
    pay::Form::resizeEvent(e);
    placeControls(e->size().width(), e->size().height());
}

void TkhlxForm::placeControls(int w, int h)
{
    // The grid keeps its margins and grows with the window; the bottom row stays at the bottom.
    const int gridRight = w - (kDesignWidth - kGridRect.right() - 1);
    // QRect::bottom() and right() give the last pixel inside, hence the extra 1. At 844 by 663,
    // 100 more each way than the design, the grid becomes 803 by 541 and the navigator's top moves
    // from 486 to 586.
    const int gridBottom = h - (kDesignHeight - kGridRect.bottom() - 1);
    const int navTop = h - (kDesignHeight - kNavTop);
    // The minimum of 100 by 60 keeps the size from turning negative in a very small window.
    DBGridEh1->setGeometry(kGridRect.left(), kGridRect.top(), qMax(100, gridRight - kGridRect.left()),
                           qMax(60, gridBottom - kGridRect.top()));
    DBNavigator1->move(kGridRect.left(), navTop);
    // Read back from the grid instead of using gridRight, so the buttons line up with its real
    // edge even when the minimum width applied.
    const int right = DBGridEh1->geometry().right() + 1;
    // The buttons are 2 pixels taller than the navigator; starting 1 pixel higher centres them on
    // it.
    BitBtn2->setGeometry(right - kButtonWidth, navTop - 1, kButtonWidth, kButtonHeight);
    BitBtn1->setGeometry(right - 2 * kButtonWidth - kButtonGap, navTop - 1, kButtonWidth, kButtonHeight);
}
