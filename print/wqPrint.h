#pragma once
// The payroll sheet's report: template name, variables, the default layout,
// and printing a month to PDF without a window. The window's commands
// (ActPrintExecute, ActSettleExecute in wqPrint.cpp) call these.
#include "HostContext.h"
#include "Report.h"
#include "wqColumns.h"

#include <QString>
#include <QVector>

namespace pay {
class ServerConnection;
}

// BaseDir + SubDir + "工资表.fr3", joined without separators of its own.
QString TemplateFileName(const HostContext& c);

// A host text as a report string: in single quotes, every inner quote doubled,
// never cut (a cut could leave the string unterminated).
QString ReportStringOf(const QString& text);

// Steps 2-5 of every print and design: the category " vType" and the
// variables "Customer", "TITLE" and "username" in it.
void SetReportVariables(payreport::Report& report, const HostContext& c);

// The default payroll sheet for a structure: title with the company and
// "工资表", page header with the captions, one row per employee, page numbers
// in the page footer, sums in the summary. The paper grows with the columns.
payreport::PageSpec DefaultSheetPage(const QVector<StructureColumn>& columns);
// Writes a report of that page to the file (the folder is created when missing).
void CreateDefaultTemplate(const QString& fileName, const QVector<StructureColumn>& columns);

// What the headless print needs to know.
struct SheetRequest {
    QString deptId;     // empty: every department (the tree's root)
    int year = 0;
    int month = 0;
    QString pdfFile;
};
struct SheetResult {
    int rows = 0;
    int pages = 0;
    bool defaultLayout = false; // no template file: the default layout was used (and not saved)
};
// Loads that month's rows and the structure over the connection, fills the
// template with the same variables the window sets and writes the PDF.
// Raises on any failure (server, template, file).
SheetResult PrintSheetToPdf(pay::ServerConnection* server, const HostContext& c, const SheetRequest& request);
