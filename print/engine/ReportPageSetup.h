#pragma once
// Paper, orientation and margins of a template page; used by the preview and the designer.
#include "ReportModel.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;

namespace payreport {

class ReportPageSetup : public QDialog {
    Q_OBJECT
public:
    explicit ReportPageSetup(const PageSpec& page, QWidget* parent = nullptr);
    // The page with the dialog's values (bands untouched).
    PageSpec apply(PageSpec page) const;

    QComboBox* paperBox;
    QDoubleSpinBox* widthEdit;
    QDoubleSpinBox* heightEdit;
    QComboBox* orientationBox;
    QDoubleSpinBox* leftEdit;
    QDoubleSpinBox* topEdit;
    QDoubleSpinBox* rightEdit;
    QDoubleSpinBox* bottomEdit;

private:
    void paperChosen(int index);
};

} // namespace payreport
