// The print and design commands of the workspace window.
#include "wqEditFrm.h"
#include "wqPrint.h"
#include "wqPrintComponents.h"
#include "wqPrintTexts.h"

#include "Application.h"
#include "ReportDesigner.h"
#include "ReportPreview.h"

#include <QDir>

TfrxComponents& TwqeditForm::frxComponents()
{
    if (!m_frx)
        m_frx = new TfrxComponents(this);
    return *m_frx;
}

void TwqeditForm::LoadReportTemplate()
{
    payreport::Report& report = frxComponents().frxReport1;
    const QString file = TemplateFileName(m_context);
    if (!report.loadFromFile(file)) {
        // No template yet: offer the default sheet; declined, the report stays empty.
        const QString text = QString::fromUtf8(wqprint::kCreateTemplate).arg(QDir::toNativeSeparators(file));
        if (app()->messageBox(text, QString::fromUtf8(wqprint::kHint), pay::Buttons::YesNo) == pay::Answer::Yes) {
            CreateDefaultTemplate(file, ReadStructureColumns(*stru));
            report.loadFromFile(file);
        }
    }
    SetReportVariables(report, m_context);
}

void TwqeditForm::ActPrintExecute()
{
    LoadReportTemplate();
    payreport::ReportPreview preview(frxComponents().frxReport1, app(), this);
    preview.prepare();
    app()->showModal(&preview);
}

void TwqeditForm::ActSettleExecute()
{
    LoadReportTemplate();
    payreport::ReportDesigner designer(frxComponents().frxReport1, app(), this);
    app()->showModal(&designer);
}
