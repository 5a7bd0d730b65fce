#pragma once
// The workspace window's report components.
#include "Report.h"
#include "ReportDataSet.h"
#include "wqEditFrm.h"
#include "wqPrintTexts.h"

#include <QObject>

// The report component, its data set bound to wq and the designer's settings:
// created with the window's first print or design and freed with the window.
class TfrxComponents : public QObject {
public:
    explicit TfrxComponents(TwqeditForm* form)
        : QObject(form), frxDBDataset1(QString::fromUtf8(wqprint::kDataSetName), form->wq)
    {
        frxReport1.registerDataSet(&frxDBDataset1);
        frxReport1.setMainDataSet(frxDBDataset1.userName());
    }
    payreport::Report frxReport1;
    payreport::RowSetDataSet frxDBDataset1; // leaves wq open after the report
};
