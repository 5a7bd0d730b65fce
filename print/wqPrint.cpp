/*
 * Produces the salary sheet of a month as a PDF. PrintSheetToPdf fetches the rows from the server,
 * loads the saved template or builds a layout with DefaultSheetPage, sets the report variables,
 * then prepares and exports the pages. CreateDefaultTemplate saves that same built layout as a
 * file, so both ways start from one design. Columns come from the structure rows: the two fixed
 * ones first, then the amount fields.
 */
#include "wqPrint.h"
#include "Texts.h"
#include "frame/ServerContract.h"

#include "ClientRowSet.h"
#include "Errors.h"
#include "ReportDataSet.h"
#include "ReportExpr.h"
#include "ReportLayout.h"
#include "ReportRender.h"
#include "wqDeptTree.h"
#include "wqPrintTexts.h"

#include <QDir>
#include <QFileInfo>

using namespace payreport;

namespace {

using pay::T;

// Takes f or F plus a number from 1 to 30 in a name of exactly three characters: F07 and f30 pass,
// f7 fails by its length and f31 by its range.
bool isAmountField(const QString& fname)
{
    if (fname.size() != 3 || fname[0].toLower() != u'f')
        return false;
    bool ok = false;
    const int n = fname.mid(1).toInt(&ok);
    return ok && n >= 1 && n <= 30;
}

// Makes a framed, vertically centred object at the top of its band. Callers that want no frame or
// another top change the result afterwards.
TextObject cell(double left, double width, double height, const QString& text, HAlign align, int pixelSize, bool bold,
                const QString& format = QString())
{
    TextObject o;
    o.rect = QRectF(left, 0, width, height);
    o.text = text;
    o.font.pixelSize = pixelSize;
    o.font.bold = bold;
    o.hAlign = align;
    o.vAlign = VAlign::Center;
    o.frame = true;
    o.displayFormat = format;
    return o;
}

} // namespace

QString TemplateFileName(const HostContext& c) { return hostctx::TemplateFolder(c) + T(wqprint::kTemplateFile); }

QString ReportStringOf(const QString& text) { return quotedString(text); }

void SetReportVariables(Report& report, const HostContext& c)
{
    const QString category = T(wqprint::kCategory);
    report.setVariable(QLatin1Char(' ') + category, QString());
    // Variable values are expressions, so names taken from the context are quoted first; the title
    // constant already carries its quotes.
    report.addVariable(category, T(wqprint::kVarCustomer), ReportStringOf(hostctx::CompanyName(c)));
    report.addVariable(category, T(wqprint::kVarTitle), T(wqprint::kTitleValue));
    report.addVariable(category, T(wqprint::kVarUser), ReportStringOf(hostctx::UserName(c)));
}

PageSpec DefaultSheetPage(const QVector<StructureColumn>& structure)
{
    struct Col {
        QString caption, field;
        double width;
        bool amount;
    };
    // Column widths start as pixels at 96 dpi: 48 px are 12.7 mm. An amount column gets 7 px per
    // character but at least 16 mm, so length 10 gives about 18.5 mm and length 8 is raised to 16.
    constexpr double kMmPerPx = 25.4 / 96.0;
    QVector<Col> cols{{T(wqprint::kCaptionBh), QStringLiteral("bh"), 48 * kMmPerPx, false},
                      {T(wqprint::kCaptionName), QStringLiteral("name"), 72 * kMmPerPx, false}};
    for (const StructureColumn& s : structure)
        if (isAmountField(s.fname))
            cols.push_back({s.cname, s.fname, std::max(16.0, s.length * 7 * kMmPerPx), true});
    double total = 0;
    for (const Col& c : cols)
        total += c.width;

    PageSpec page = Report::defaultPage(); // A4 portrait, 10 mm margins
    // Tries the smallest change first: A4 portrait, A4 landscape, then A3, which stays landscape
    // while its size is entered upright. The width is asked again after the turn because the
    // printable width depends on it.
    if (total > page.printableWidth()) {
        page.orientation = Orientation::Landscape;
        if (total > page.printableWidth()) {
            page.paperSize = 8; // A3
            page.paperWidth = 297;
            page.paperHeight = 420;
        }
    }
    // Narrow every column alike when even that paper is too small.
    const double scale = total > page.printableWidth() ? page.printableWidth() / total : 1.0;
    // Strongly narrowed columns get smaller type: a total of 520 mm on 400 printable gives a scale
    // of 0.77 and so 10 px, while exactly 0.8 keeps 12.
    const int font = scale < 0.8 ? 10 : 12;
    const QString ds = T(wqprint::kDataSetName);
    const double width = page.printableWidth();

    Band title{BandKind::ReportTitle, QStringLiteral("ReportTitle1"), 20, {}, {}};
    TextObject heading = cell(0, width, 11, QStringLiteral("[Customer][TITLE]"), HAlign::Center, 22, true);
    heading.frame = false;
    TextObject madeBy = cell(0, 60, 6, T(wqprint::kMadeBy), HAlign::Left, 12, false);
    madeBy.frame = false;
    // Below the 11 mm heading: from 13 to 19 mm, inside the band's 20.
    madeBy.rect.moveTop(13);
    title.objects << heading << madeBy;

    Band header{BandKind::PageHeader, QStringLiteral("PageHeader1"), 9, {}, {}};
    // The sums below name this band as MasterData1, so a new name has to be changed there too.
    Band data{BandKind::MasterData, QStringLiteral("MasterData1"), 6, ds, {}};
    Band summary{BandKind::ReportSummary, QStringLiteral("ReportSummary1"), 7, {}, {}};
    double x = 0;
    // Every column puts one cell into header, data and summary at the same x and width, which
    // keeps the three bands aligned and their object lists equally long.
    for (int i = 0; i < cols.size(); ++i) {
        const Col& c = cols[i];
        const double w = c.width * scale;
        TextObject caption = cell(x, w, header.height, c.caption, HAlign::Center, font, true);
        caption.wordWrap = true;
        header.objects << caption;
        const QString ref = QStringLiteral("[%1.\"%2\"]").arg(ds, c.field);
        data.objects << cell(x, w, data.height, ref, c.amount ? HAlign::Right : HAlign::Left, font, false,
                             c.amount ? T(wqprint::kAmountFormat) : QString());
        QString sum;
        // Relies on the order of cols: the first two are the fixed text columns and take the label
        // and the persons text, while amounts start at index 2 and are summed.
        if (i == 0)
            sum = T(wqprint::kTotal);
        else if (i == 1)
            sum = T(wqprint::kPersons);
        else
            sum = QStringLiteral("[SUM(<%1.\"%2\">,MasterData1)]").arg(ds, c.field);
        summary.objects << cell(x, w, summary.height, sum, c.amount ? HAlign::Right : HAlign::Center, font, true,
                                c.amount ? T(wqprint::kAmountFormat) : QString());
        x += w;
    }
    // One index serves all three lists because the loop above filled them in step.
    for (int i = 0; i < data.objects.size(); ++i) {
        header.objects[i].name = QStringLiteral("Header%1").arg(i + 1);
        data.objects[i].name = QStringLiteral("Data%1").arg(i + 1);
        summary.objects[i].name = QStringLiteral("Sum%1").arg(i + 1);
    }
    title.objects[0].name = QStringLiteral("Title1");
    title.objects[1].name = QStringLiteral("Title2");

    Band footer{BandKind::PageFooter, QStringLiteral("PageFooter1"), 8, {}, {}};
    TextObject pageNo = cell(0, width, 6, T(wqprint::kPageNumber), HAlign::Center, 12, false);
    pageNo.frame = false;
    pageNo.rect.moveTop(2);
    pageNo.name = QStringLiteral("PageNo1");
    footer.objects << pageNo;

    page.bands << title << header << data << footer << summary;
    return page;
}

void CreateDefaultTemplate(const QString& fileName, const QVector<StructureColumn>& columns)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    if (!QDir().mkpath(folder))
        throw ReportError(T("无法创建文件夹 %1").arg(folder));
    Report r;
    r.pages() << DefaultSheetPage(columns);
    r.saveToFile(fileName);
}

SheetResult PrintSheetToPdf(pay::ServerConnection* server, const HostContext& c, const SheetRequest& request)
{
    if (!server)
        throw pay::EServerError(T(pay::kNoServer));
    pay::ClientRowSet wq;
    wq.setRemoteServer(server);
    wq.setProviderName(T(contract::kProviderSalary));
    wq.setIndexFieldName(QStringLiteral("bh"));
    // An empty deptId also switches on the flag before it, so one call covers requests with and
    // without a department.
    wq.setCommandText(SalaryRowsCommand(request.year, request.month, request.deptId.isEmpty(), request.deptId));
    wq.open();

    SheetResult result;
    Report report;
    // The data set and the report are given addresses, so wq and dataSet must stay alive until
    // prepareReport has read the rows.
    RowSetDataSet dataSet(T(wqprint::kDataSetName), &wq);
    report.registerDataSet(&dataSet);
    report.setMainDataSet(dataSet.userName());
    // Without a loadable template the layout is built from the current structure rows, and
    // defaultLayout tells the caller so.
    if (!report.loadFromFile(TemplateFileName(c))) {
        pay::ClientRowSet stru;
        stru.setRemoteServer(server);
        stru.setProviderName(T(contract::kProviderStructure));
        stru.setCommandText(QStringLiteral("select * from wqstru order by fname"));
        stru.open();
        report.pages() << DefaultSheetPage(ReadStructureColumns(stru));
        result.defaultLayout = true;
    }
    // Placed after both branches so a loaded template and the built layout get the same variables,
    // and before prepareReport, which fills them in.
    SetReportVariables(report, c);
    const PreparedReport prepared = prepareReport(report);
    exportPdf(prepared, request.pdfFile, T(wqprint::kTitleValue).mid(1, 3)); // the title without its quotes
    result.rows = wq.recordCount();
    result.pages = prepared.pages.size();
    return result;
}
