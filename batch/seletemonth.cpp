#include "seletemonth.h"
#include "Texts.h"
#include "batchTexts.h"

#include "Application.h"
#include "Errors.h"
#include "Fonts.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace {

using pay::T;

int spinValue(const QSpinBox* box)
{
    bool ok = false;
    const int v = box->cleanText().trimmed().toInt(&ok);
    return ok ? qBound(box->minimum(), v, box->maximum()) : box->minimum();
}

// A spin box whose text, when it is no whole number, reads as the lower bound
// (Qt would bring back the last value when the box loses the focus).
class SpinEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    void fixup(QString& input) const override
    {
        bool ok = false;
        const int v = input.trimmed().toInt(&ok);
        input = QString::number(ok ? qBound(minimum(), v, maximum()) : minimum());
    }
};

} // namespace

TselectmonthForm::TselectmonthForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(T(batchtext::kSelectMonthCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(pay::songTi(13));

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setGeometry(8, 8, 200, 50);
    SpinEdit1 = new SpinEdit(Panel1);
    SpinEdit1->setRange(2000, 3000);
    SpinEdit1->setGeometry(12, 13, 70, 24);
    Label1 = new QLabel(T(batchtext::kYearLabel), Panel1);
    Label1->setGeometry(86, 16, 16, 20);
    SpinEdit2 = new SpinEdit(Panel1);
    SpinEdit2->setRange(1, 12);
    SpinEdit2->setGeometry(110, 13, 56, 24);
    Label2 = new QLabel(T(batchtext::kMonthLabel), Panel1);
    Label2->setGeometry(170, 16, 16, 20);

    BitBtn1 = new QPushButton(T(batchtext::kOk), this);
    BitBtn1->setGeometry(40, 66, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(T(batchtext::kCancel), this);
    BitBtn2->setGeometry(124, 66, 75, 25);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    LabelPrompt = new QLabel(this);
    LabelPrompt->setWordWrap(true);
    LabelPrompt->hide();
    layOut();
    SpinEdit1->setFocus();
}

void TselectmonthForm::setPrompt(const QString& prompt)
{
    setWindowTitle(prompt);
    LabelPrompt->setText(prompt);
    LabelPrompt->setVisible(!prompt.isEmpty());
    layOut();
}

void TselectmonthForm::layOut()
{
    // The question above the boxes, as wide as it needs up to a limit (then it
    // wraps); the panel and the buttons below; no empty band under the buttons.
    const int margin = 8;
    int width = 2 * margin + 200;
    int top = margin;
    if (!LabelPrompt->text().isEmpty()) {
        const int text = LabelPrompt->fontMetrics().horizontalAdvance(LabelPrompt->text()) + 4;
        width = qBound(width, text + 2 * margin, 480);
        const int inner = width - 2 * margin;
        const int h = LabelPrompt->heightForWidth(inner);
        LabelPrompt->setGeometry(margin, top, inner, h);
        top += h + 6;
    }
    Panel1->setGeometry((width - 200) / 2, top, 200, 50);
    const int buttons = Panel1->y() + Panel1->height() + 8;
    BitBtn1->setGeometry(width / 2 - 80, buttons, 75, 25);
    BitBtn2->setGeometry(width / 2 + 4, buttons, 75, 25);
    setFixedSize(width, buttons + 25 + margin);
}

void TselectmonthForm::accept()
{
    // Read before the dialog hides: the boxes' focus-out would reinterpret their text.
    m_year = spinValue(SpinEdit1);
    m_month = spinValue(SpinEdit2);
    QDialog::accept();
}

bool SelectMonth(const QString& prompt, int& year, int& month, QWidget* owner, pay::Application* app)
{
    if (!app)
        app = pay::Application::instance();
    if (!app)
        throw pay::Exception(QStringLiteral("没有应用程序对象，无法显示选择月份窗口"));
    // One dialog per call, freed on every way out (also when an error passes).
    TselectmonthForm dialog(owner ? owner->window() : nullptr);
    dialog.setPrompt(prompt);
    // The boxes keep their ranges: a preset outside moves to the nearer bound.
    dialog.SpinEdit1->setValue(year);
    dialog.SpinEdit2->setValue(month);
    if (owner) {
        const QRect o = owner->window()->frameGeometry();
        dialog.move(o.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    if (app->showModal(&dialog) != QDialog::Accepted)
        return false;
    year = dialog.chosenYear();
    month = dialog.chosenMonth();
    return true;
}
