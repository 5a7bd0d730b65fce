/*
 * Builds the dialog for paper, orientation and margins from one page's settings and writes the
 * entered values into any page given to apply(). The paper list drives the two size fields: a
 * known paper fills and locks them, custom paper unlocks them. Sizes are kept as in portrait, and
 * orientation is a separate choice that does not swap them.
 */
#include "ReportPageSetup.h"
#include "Texts.h"

#include "ReportTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>

namespace payreport {

namespace {
using pay::T;
// The range must be set before the value: a new spin box stops at 99.99, so a width of 210 would
// be cut down.
QDoubleSpinBox* mmEdit(double value, double max)
{
    auto* e = new QDoubleSpinBox;
    e->setDecimals(1);
    e->setRange(0, max);
    e->setValue(value);
    return e;
}
} // namespace

ReportPageSetup::ReportPageSetup(const PageSpec& page, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(T(text::kPageSetup));
    auto* form = new QFormLayout(this);
    paperBox = new QComboBox;
    for (const PaperSize& p : paperSizes())
        paperBox->addItem(QStringLiteral("%1 (%2 × %3 mm)").arg(QLatin1String(p.name)).arg(p.width).arg(p.height), p.id);
    // Custom paper has number 0 and must stay the last item, since the selection below finds it by
    // position.
    paperBox->addItem(T(text::kCustomPaper), 0);
    widthEdit = mmEdit(page.paperWidth, 2000);
    heightEdit = mmEdit(page.paperHeight, 2000);
    widthEdit->setMinimum(10);
    heightEdit->setMinimum(10);
    orientationBox = new QComboBox;
    orientationBox->addItems({T(text::kPortrait), T(text::kLandscape)});
    orientationBox->setCurrentIndex(page.orientation == Orientation::Landscape ? 1 : 0);
    leftEdit = mmEdit(page.leftMargin, 200);
    topEdit = mmEdit(page.topMargin, 200);
    rightEdit = mmEdit(page.rightMargin, 200);
    bottomEdit = mmEdit(page.bottomMargin, 200);
    form->addRow(T(text::kPaper), paperBox);
    form->addRow(T(text::kPaperWidth), widthEdit);
    form->addRow(T(text::kPaperHeight), heightEdit);
    form->addRow(T(text::kOrientation), orientationBox);
    form->addRow(T(text::kMarginLeft), leftEdit);
    form->addRow(T(text::kMarginTop), topEdit);
    form->addRow(T(text::kMarginRight), rightEdit);
    form->addRow(T(text::kMarginBottom), bottomEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(T(text::kOk));
    buttons->button(QDialogButtonBox::Cancel)->setText(T(text::kCancel));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    int index = paperBox->findData(page.paperSize);
    const PaperSize* known = nullptr;
    for (const PaperSize& p : paperSizes())
        if (p.id == page.paperSize)
            known = &p;
    // A known number with a different size is shown as custom. Paper 9 stored as 200 × 297 would
    // otherwise be reset to 210 wide by paperChosen(). The tolerance is half of the fields' 0.1 mm
    // step.
    if (!known || std::abs(known->width - page.paperWidth) > 0.05 || std::abs(known->height - page.paperHeight) > 0.05)
        index = paperBox->count() - 1;
    paperBox->setCurrentIndex(index);
    // Called directly because the signal is not connected yet, and selecting the index already
    // current would not emit it anyway.
    paperChosen(index);
    connect(paperBox, &QComboBox::currentIndexChanged, this, &ReportPageSetup::paperChosen);
}

// Choosing custom paper leaves the numbers as they are, so the user starts from the last size
// shown.
void ReportPageSetup::paperChosen(int index)
{
    const int id = paperBox->itemData(index).toInt();
    const bool custom = id == 0;
    widthEdit->setEnabled(custom);
    heightEdit->setEnabled(custom);
    for (const PaperSize& p : paperSizes())
        if (p.id == id) {
            widthEdit->setValue(p.width);
            heightEdit->setValue(p.height);
        }
}

// Works on its own copy and leaves name and bands alone, so one dialog can be applied to several
// pages in turn.
PageSpec ReportPageSetup::apply(PageSpec page) const
{
    page.paperSize = paperBox->currentData().toInt();
    page.paperWidth = widthEdit->value();
    page.paperHeight = heightEdit->value();
    page.orientation = orientationBox->currentIndex() == 1 ? Orientation::Landscape : Orientation::Portrait;
    page.leftMargin = leftEdit->value();
    page.topMargin = topEdit->value();
    page.rightMargin = rightEdit->value();
    page.bottomMargin = bottomEdit->value();
    return page;
}

} // namespace payreport
