/*
 * Builds a fixed-size dialog for a column replacement and turns its list positions into enum
 * values for the caller. The constructor creates and places the widgets, then connects them, so
 * that FormCreate can derive the window size from the finished layout. Field names come later
 * through setFieldEntries, which fills the target and the condition list from the same entries.
 * range() and conditionOperator() read the current index, not the text, so the order in which the
 * items are added is part of their contract.
 */
#include "Freplace.h"
#include "Texts.h"
#include "wqReplace.h"

#include "Fonts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {
using pay::T;
} // namespace

TFReplaceForm::TFReplaceForm(pay::Application* owner, QWidget* parent) : pay::Form(owner, parent)
{
    using namespace freplacetext;
    setWindowTitle(T(kCaption));
    setFont(pay::songTi(13));

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setGeometry(8, 8, 392, 150);

    // y is the top of the row's input, not of the label: for y = 12 the label spans 15 to 35,
    // centred beside a field spanning 12 to 36.
    auto label = [this](const char* text, int y) {
        auto* l = new QLabel(T(text), Panel1);
        l->setGeometry(14, y + 3, 52, 20);
        return l;
    };
    Label1 = label(kFieldLabel, 12);
    FlatComboBox1 = new QComboBox(Panel1);
    FlatComboBox1->setEditable(false);
    FlatComboBox1->setGeometry(70, 12, 306, 24);

    Label2 = label(kFormulaLabel, 44);
    FlatEdit1 = new QLineEdit(Panel1);
    FlatEdit1->setGeometry(70, 44, 306, 24);

    Label3 = label(kRangeLabel, 76);
    FlatComboBox2 = new QComboBox(Panel1);
    // range() and FlatComboBox2Change() rely on this order: 0 is the whole table, 1 the bounded
    // walk.
    FlatComboBox2->addItems({T(kRangeAll), T(kRangeDown)});
    FlatComboBox2->setCurrentIndex(0);
    FlatComboBox2->setGeometry(70, 76, 110, 24);
    Label4 = new QLabel(T(kStaffLabel), Panel1);
    Label4->setGeometry(190, 79, 56, 20);
    FlatEdit2 = new QLineEdit(Panel1);
    FlatEdit2->setGeometry(250, 76, 126, 24);

    Label5 = label(kConditionLabel, 108);
    FlatComboBox3 = new QComboBox(Panel1);
    FlatComboBox3->setGeometry(70, 108, 160, 24);
    FlatComboBox4 = new QComboBox(Panel1);
    // conditionOperator() maps positions 0, 1 and 2 of kOperators, so reordering that array
    // changes the meaning of a choice.
    for (const char* op : kOperators)
        FlatComboBox4->addItem(T(op));
    FlatComboBox4->setCurrentIndex(0);
    FlatComboBox4->setGeometry(236, 108, 50, 24);
    FlatEdit3 = new QLineEdit(Panel1);
    FlatEdit3->setGeometry(292, 108, 84, 24);

    Label1->setBuddy(FlatComboBox1);
    Label2->setBuddy(FlatEdit1);
    Label3->setBuddy(FlatComboBox2);
    Label4->setBuddy(FlatEdit2);
    Label5->setBuddy(FlatComboBox3);

    BitBtn1 = new QPushButton(T(kOk), this);
    BitBtn1->setGeometry(232, 166, 80, 26);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(T(kCancel), this);
    BitBtn2->setGeometry(320, 166, 80, 26);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(FlatComboBox2, &QComboBox::currentIndexChanged, this, [this] { FlatComboBox2Change(); });

    // Each call puts its second widget right after its first, so the calls must run in chain
    // order; a new field has to split an existing pair.
    setTabOrder(FlatComboBox1, FlatEdit1);
    setTabOrder(FlatEdit1, FlatComboBox2);
    setTabOrder(FlatComboBox2, FlatEdit2);
    setTabOrder(FlatEdit2, FlatComboBox3);
    setTabOrder(FlatComboBox3, FlatComboBox4);
    setTabOrder(FlatComboBox4, FlatEdit3);
    setTabOrder(FlatEdit3, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    // Index 0 was set before the signal was connected, so the stop field and its label must be
    // hidden by hand here.
    FlatComboBox2Change();
    create();
}

void TFReplaceForm::FormCreate()
{
    // Sized to its content: the panel with its margins, the buttons below it.
    const QRect p = Panel1->geometry();
    const QRect ok = BitBtn1->geometry();
    // With the present layout this gives 2 * 8 + 392 = 408 wide and 166 + 26 + 8 = 200 high.
    setFixedSize(2 * p.left() + p.width(), ok.top() + ok.height() + p.top());
}

void TFReplaceForm::showEvent(QShowEvent* e)
{
    // Centred on the desktop, not over the window that opened it.
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        // move() positions the window including its frame, hence frameGeometry(). This runs on
        // every show, so a position the user dragged to is not kept.
        QRect r = frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    pay::Form::showEvent(e);
}

void TFReplaceForm::setFieldEntries(const QStringList& entries, int preselected)
{
    FlatComboBox1->clear();
    FlatComboBox1->addItems(entries);
    // preselected is an index into entries; with an empty list nothing can be selected.
    FlatComboBox1->setCurrentIndex(entries.isEmpty() ? -1 : preselected);
    FlatComboBox3->clear();
    FlatComboBox3->addItems(entries);
    // Adding items to an empty combo box selects the first one, so the selection is cleared to
    // keep a condition field from appearing chosen.
    FlatComboBox3->setCurrentIndex(-1);
}

ReplaceRange TFReplaceForm::range() const
{
    return FlatComboBox2->currentIndex() == 1 ? ReplaceRange::DownTo : ReplaceRange::All;
}

ReplaceOperator TFReplaceForm::conditionOperator() const
{
    // Position 0 and an absent selection (-1) both end in Equal.
    switch (FlatComboBox4->currentIndex()) {
    case 1: return ReplaceOperator::AtLeast;
    case 2: return ReplaceOperator::AtMost;
    default: return ReplaceOperator::Equal;
    }
}

void TFReplaceForm::FlatComboBox2Change()
{
    const bool down = FlatComboBox2->currentIndex() != 0;
    // Hiding leaves the typed text in place, so a reader must check range() before using
    // FlatEdit2.
    FlatEdit2->setVisible(down);
    Label4->setVisible(down);
}

bool TFReplaceForm::FormKeyPress(QKeyEvent* e)
{
    // Enter on a focused button presses it (OK confirms); elsewhere it moves on.
    if (qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
        return false;
    return EnterToNextControl(this, e);
}
