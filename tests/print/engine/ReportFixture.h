/*
 * Supplies the engine tests with rows, a sheet to print them on and a way to read the resulting
 * PDF. A test fills a data set with numbered rows, registers it with a report under the name that
 * the sheet's master band and expressions refer to, and adds the sheet as a page. The sheet also
 * expects the variables Customer and TITLE, so a report using it defines both before it is
 * prepared. Once a report is exported, its text comes back through an external program.
 */
#pragma once
// Rows held in memory for the engine tests, and a small sheet template.
#include "Report.h"
#include "ReportDataSet.h"

#include <QProcess>
#include <QStringList>
#include <QVariant>
#include <QVector>

class MemoryDataSet : public payreport::ReportDataSet {
public:
    MemoryDataSet(QString name, QStringList fields) : m_name(std::move(name)), m_fields(std::move(fields)) {}
    // Give a row one value per field, in field order: value() indexes straight into it and checks
    // neither row nor field.
    void addRow(QVector<QVariant> row) { m_rows.push_back(std::move(row)); }
    QString userName() const override { return m_name; }
    QStringList fieldNames() const override { return m_fields; }
    // Compares without regard to case, so BH finds "bh". The first match wins, and an unknown name
    // gives -1.
    int fieldIndex(const QString& name) const override
    {
        for (int i = 0; i < m_fields.size(); ++i)
            if (m_fields[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    int recordCount() const override { return m_rows.size(); }
    QVariant value(int row, int field) const override { return m_rows[row][field]; }

private:
    QString m_name;
    QStringList m_fields;
    QVector<QVector<QVariant>> m_rows;
};

inline payreport::TextObject textObject(double left, double top, double width, double height, const QString& text,
                                        const QString& format = QString())
{
    payreport::TextObject o;
    o.rect = QRectF(left, top, width, height);
    o.text = text;
    o.displayFormat = format;
    o.frame = true;
    return o;
}

// A4 portrait, 10 mm margins: title 20, header 10, data 5, footer 10, summary 8 mm.
// 277 mm printable: page 1 holds (277-10-20-10)/5 = 47 rows, later pages (277-10-10)/5 = 51;
// the summary fits after the last row while 8 mm are left above the footer.
inline payreport::PageSpec sheetPage()
{
    using namespace payreport;
    PageSpec p;
    Band title{BandKind::ReportTitle, QStringLiteral("ReportTitle1"), 20, {}, {}};
    title.objects << textObject(0, 0, 190, 10, QStringLiteral("[Customer][TITLE]"));
    Band header{BandKind::PageHeader, QStringLiteral("PageHeader1"), 10, {}, {}};
    header.objects << textObject(0, 0, 30, 10, QStringLiteral("编号")) << textObject(30, 0, 40, 10, QStringLiteral("姓名"))
                   << textObject(70, 0, 40, 10, QStringLiteral("基本工资"));
    // The fourth member binds the band to a data set by its userName(), so the set must be called
    // frxDBDataset1 too.
    Band data{BandKind::MasterData, QStringLiteral("MasterData1"), 5, QStringLiteral("frxDBDataset1"), {}};
    data.objects << textObject(0, 0, 30, 5, QStringLiteral("[frxDBDataset1.\"bh\"]"))
                 << textObject(30, 0, 40, 5, QStringLiteral("[frxDBDataset1.\"name\"]"))
                 << textObject(70, 0, 40, 5, QStringLiteral("[<frxDBDataset1.\"f01\">]"), QStringLiteral("#,##0.00"));
    Band footer{BandKind::PageFooter, QStringLiteral("PageFooter1"), 10, {}, {}};
    footer.objects << textObject(0, 0, 90, 10, QStringLiteral("第[Page#]页 共[TotalPages#]页"))
                   << textObject(90, 0, 60, 10, QStringLiteral("本页[SUM(<frxDBDataset1.\"f01\">,MasterData1)]"), QStringLiteral("#,##0.00"));
    Band summary{BandKind::ReportSummary, QStringLiteral("ReportSummary1"), 8, {}, {}};
    summary.objects << textObject(0, 0, 70, 8, QStringLiteral("合计[COUNT(MasterData1)]人"))
                    << textObject(70, 0, 40, 8, QStringLiteral("[SUM(<frxDBDataset1.\"f01\">,MasterData1)]"), QStringLiteral("#,##0.00"));
    p.bands << title << header << data << footer << summary;
    return p;
}

// Rows "001".."n" with f01 = 100 + i / 100.0 (exact in cents).
inline void fillRows(MemoryDataSet& set, int n)
{
    // Row 60, for example, is "060", "职员60", 100.60.
    for (int i = 1; i <= n; ++i)
        set.addRow({QString::asprintf("%03d", i), QStringLiteral("职员%1").arg(i), 100 + i / 100.0});
}

// The extra options go ahead of the file name, and the final "-" sends the text to standard
// output. A failed start, a timeout after 20 seconds or a non-zero exit yields a message in place
// of the text, which a failing check can then print.
inline QString pdfText(const QString& pdf, QStringList extra = {})
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), extra << QStringLiteral("-layout") << pdf << QStringLiteral("-"));
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QStringLiteral("(pdftotext failed: %1)").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}
