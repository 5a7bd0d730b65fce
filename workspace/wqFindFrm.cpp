#include "wqFindFrm.h"
#include "wqEditTexts.h"

#include "Fonts.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TwqfindForm::TwqfindForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(wqtext::kFindCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(pay::songTi(13));

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setGeometry(8, 8, 240, 50);
    Label1 = new QLabel(QString::fromUtf8(wqtext::kFindLabel), Panel1);
    Label1->setGeometry(12, 16, 40, 20);
    Edit1 = new QLineEdit(Panel1);
    Edit1->setGeometry(56, 13, 170, 24);
    Label1->setBuddy(Edit1);

    BitBtn1 = new QPushButton(QString::fromUtf8(wqtext::kOk), this);
    BitBtn1->setGeometry(88, 66, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QString::fromUtf8(wqtext::kCancel), this);
    BitBtn2->setGeometry(172, 66, 75, 25);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // Sized to its panel and buttons.
    const QRect p = Panel1->geometry();
    // Sized to its panel and buttons, the panel's margin all round (the extra
    // room a frame and caption took is the window manager's, not ours).
    setFixedSize(p.width() + 2 * p.left(), BitBtn1->geometry().bottom() + 1 + p.top());
    Edit1->setFocus();
}
