#include "ReportRender.h"

#include <QFile>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QHash>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

namespace payreport {

namespace {

int alignFlags(const TextObject& o)
{
    int f = 0;
    switch (o.hAlign) {
    case HAlign::Left: f |= Qt::AlignLeft; break;
    case HAlign::Center: f |= Qt::AlignHCenter; break;
    case HAlign::Right: f |= Qt::AlignRight; break;
    }
    switch (o.vAlign) {
    case VAlign::Top: f |= Qt::AlignTop; break;
    case VAlign::Center: f |= Qt::AlignVCenter; break;
    case VAlign::Bottom: f |= Qt::AlignBottom; break;
    }
    if (o.wordWrap)
        f |= Qt::TextWordWrap;
    return f;
}

QPageLayout layoutOf(const PreparedPage& page)
{
    const bool landscape = page.width > page.height;
    const QSizeF portrait = landscape ? QSizeF(page.height, page.width) : QSizeF(page.width, page.height);
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace

QFont reportFont(const FontSpec& spec, double unitsPerMm)
{
    QFont f(spec.family);
    f.setPixelSize(std::max(1, qRound(spec.pixelSize * unitsPerMm * 25.4 / 96.0)));
    f.setBold(spec.bold);
    f.setItalic(spec.italic);
    return f;
}

void renderPage(QPainter& p, const PreparedPage& page, double k, const QString& highlight, int current)
{
    p.save();
    QHash<const TextObject*, QFont> fonts;
    QPen framePen(Qt::black);
    framePen.setWidthF(std::max(1.0, 0.2 * k));
    // A small inner gap so text never touches its frame.
    const double pad = 0.5 * k;
    for (int index = 0; index < page.items.size(); ++index) {
        const PreparedItem& item = page.items[index];
        const QRectF r(item.rect.left() * k, item.rect.top() * k, item.rect.width() * k, item.rect.height() * k);
        if (!highlight.isEmpty() && item.text.contains(highlight, Qt::CaseInsensitive))
            p.fillRect(r, index == current ? QColor(255, 160, 60) : QColor(255, 230, 120));
        if (item.style->frame) {
            p.setPen(framePen);
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
        }
        if (item.text.isEmpty())
            continue;
        auto it = fonts.find(item.style);
        if (it == fonts.end())
            it = fonts.insert(item.style, reportFont(item.style->font, k));
        const QRectF inner = r.adjusted(pad, 0, -pad, 0);
        p.setFont(*it);
        if (!item.style->wordWrap) {
            // A single line wider than its box is drawn smaller rather than cut:
            // a cut amount would print a wrong figure.
            const double w = QFontMetricsF(*it, p.device()).horizontalAdvance(item.text);
            if (w > inner.width() && inner.width() > 0) {
                QFont smaller = *it;
                smaller.setPixelSize(std::max(1, int(it->pixelSize() * inner.width() / w)));
                p.setFont(smaller);
            }
        }
        p.setPen(Qt::black);
        p.drawText(inner, alignFlags(*item.style), item.text);
    }
    p.restore();
}

void exportPdf(const PreparedReport& report, const QString& fileName, const QString& title)
{
    {
        QFile probe(fileName);
        if (!probe.open(QIODevice::WriteOnly))
            throw ReportError(QString::fromUtf8("无法写入文件 %1: %2").arg(fileName, probe.errorString()));
    }
    QPdfWriter writer(fileName);
    writer.setCreator(QStringLiteral("payroll"));
    writer.setTitle(title);
    writer.setResolution(600);
    if (!report.pages.isEmpty())
        writer.setPageLayout(layoutOf(report.pages.first()));
    QPainter p;
    if (!p.begin(&writer))
        throw ReportError(QString::fromUtf8("无法写入文件 %1").arg(fileName));
    const double k = writer.resolution() / 25.4;
    for (int i = 0; i < report.pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(layoutOf(report.pages[i]));
            writer.newPage();
        }
        renderPage(p, report.pages[i], k);
    }
    if (!p.end() || QFileInfo(fileName).size() == 0)
        throw ReportError(QString::fromUtf8("无法写入文件 %1").arg(fileName));
}

void printReport(const PreparedReport& report, QPrinter& printer, int from, int to)
{
    if (report.pages.isEmpty())
        return;
    if (from <= 0)
        from = 1;
    if (to <= 0 || to > report.pages.size())
        to = report.pages.size();
    printer.setFullPage(true);
    printer.setPageLayout(layoutOf(report.pages[from - 1]));
    QPainter p;
    if (!p.begin(&printer))
        throw ReportError(QString::fromUtf8("无法打印: 打印机没有准备好"));
    const double k = printer.resolution() / 25.4;
    for (int i = from - 1; i < to; ++i) {
        if (i > from - 1) {
            printer.setPageLayout(layoutOf(report.pages[i]));
            printer.newPage();
        }
        renderPage(p, report.pages[i], k);
    }
    p.end();
}

} // namespace payreport
