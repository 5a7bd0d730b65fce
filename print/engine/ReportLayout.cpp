/*
 * Turns a report template and its rows into positioned text, in two stages. The constructor
 * compiles the bands' text, works out the report-wide aggregates and plans which rows go on which
 * page; step() then lays out the planned pages strictly in order, appending each to the result.
 * Bands are evaluated through one shared context whose page, row and line are set before a band is
 * placed, so the order of statements in the layout matters. The report and its data sets are read
 * throughout and must outlive the preparer.
 */
#include "ReportLayout.h"

#include <QHash>
#include <QSet>
#include <cmath>

namespace payreport {

namespace {

// Slack in mm for rounding. Rows that exactly fill the space may divide to 9.9999999 instead of
// 10, and floor would then push one row to the next page.
constexpr double kEps = 1e-6;

// obj points into the template copy in Impl::templ, not into the caller's report; placeBand hands
// the same pointer on as the item's style.
struct CompiledObject {
    const TextObject* obj;
    QVector<TextPart> parts;
};

struct CompiledBand {
    const Band* band = nullptr;
    QVector<CompiledObject> objects;
    double height() const { return band ? band->height : 0; }
};

// A sum whose argument is not a bare field is evaluated through arg, so arg may be null only for a
// count.
struct Aggregate {
    AggregateKind kind;
    ExprPtr arg;
    bool pageScope;       // in a page footer: over the page's rows
    ReportDataSet* set = nullptr; // bare field argument: read without evaluating
    int field = -1;
    double reportValue = 0;
};

// One physical page as the page breaks planned it.
struct PlannedPage {
    int templ;      // template page
    int firstRow;
    int rowCount;
    bool title;
    bool summary;
};

struct CompiledTemplate {
    CompiledBand title, header, data, footer, summary;
    ReportDataSet* master = nullptr;
};

} // namespace

struct ReportPreparer::Impl {
    const Report& report;
    // A copy of the report's pages, shared with the prepared result. It must not change once bands
    // are compiled, since they hold pointers into it.
    std::shared_ptr<QVector<PageSpec>> templ;
    QVector<CompiledTemplate> compiled;
    // An expression knows its aggregate by its index here, so entries must not be removed or
    // reordered; pageValues uses the same indexes.
    QVector<Aggregate> aggregates;
    QVector<PlannedPage> plan;
    PreparedReport out;
    // Variables compiled on first use; the guard catches a variable that refers to itself.
    QHash<QString, ExprPtr> variableExprs;
    QSet<QString> evaluating;
    bool compilingPageFooter = false;
    // Page-scope aggregate values of the page being laid out.
    QVector<double> pageValues;
    ExprContext ctx;

    explicit Impl(const Report& r) : report(r), templ(std::make_shared<QVector<PageSpec>>(r.pages())) {}

    ExprScope scope()
    {
        ExprScope s;
        s.dataSet = [this](const QString& n) { return report.dataSet(n); };
        s.hasVariable = [this](const QString& n) { return report.hasVariable(n); };
        s.addAggregate = [this](AggregateKind k, ExprPtr arg) {
            // The flag is read when the compiler meets the aggregate, so the band being compiled
            // at that moment decides the scope.
            Aggregate a{k, arg, compilingPageFooter};
            if (arg)
                exprIsField(*arg, &a.set, &a.field);
            aggregates.push_back(a);
            return int(aggregates.size() - 1);
        };
        return s;
    }

    // A missing band gives an empty CompiledBand of height 0, so planPages can add up heights
    // without testing for it.
    CompiledBand compileBand(const Band* band)
    {
        CompiledBand cb;
        cb.band = band;
        if (!band)
            return cb;
        compilingPageFooter = band->kind == BandKind::PageFooter;
        const ExprScope s = scope();
        for (const TextObject& o : band->objects)
            cb.objects.push_back({&o, compileText(o.text, s)});
        compilingPageFooter = false;
        return cb;
    }

    // Finds the variable without regard to case and compiles its text on first use; an empty text
    // gives a null value. With A defined as B + 1 and B as A, evaluating A marks a, then b, and
    // the second request for a throws instead of recursing without end.
    QVariant variable(const QString& name)
    {
        const QString key = name.toLower();
        auto it = variableExprs.find(key);
        if (it == variableExprs.end()) {
            const QString text = report.variableExpression(name);
            ExprPtr e = text.trimmed().isEmpty() ? ExprPtr() : compileExpr(text, scope());
            it = variableExprs.insert(key, e);
        }
        if (!*it)
            return QVariant();
        if (evaluating.contains(key))
            throw ReportError(QString::fromUtf8("报表变量 %1 引用了自身").arg(name));
        // Only variables still being evaluated are in the set, so its size is the nesting depth.
        if (evaluating.size() >= 100)
            throw ReportError(QString::fromUtf8("报表变量 %1 的引用层次过深").arg(name));
        evaluating.insert(key);
        // evalExpr may come back here and insert another variable, which can rehash the table and
        // invalidate the iterator; the copied pointer stays good.
        const ExprPtr e = *it;
        try {
            const QVariant v = evalExpr(*e, ctx);
            evaluating.remove(key);
            return v;
        } catch (...) {
            // Without this, a variable that failed once would later be reported as referring to
            // itself.
            evaluating.remove(key);
            throw;
        }
    }

    // Covers the rows from `from` up to but not including `to`, so an empty range gives 0.
    double aggregateOver(const Aggregate& a, int from, int to)
    {
        if (a.kind == AggregateKind::Count)
            return to - from;
        // Rounding errors build up less over many rows where long double is wider than double.
        long double sum = 0;
        if (a.set) {
            for (int r = from; r < to; ++r)
                sum += a.set->number(r, a.field);
        } else {
            // The loop moves the row of a copy, leaving the shared context on the row being laid
            // out.
            ExprContext c = ctx;
            for (int r = from; r < to; ++r) {
                c.row = r;
                const QVariant v = evalExpr(*a.arg, c);
                sum += v.toDouble();
            }
        }
        return double(sum);
    }

    // Splits each template page's rows over physical pages. On A4 with 10 mm margins and an 8 mm
    // footer, 277 - 8 = 269 mm remain; a 20 mm title and 8 mm header leave 241, so 30 rows of 8 mm
    // fit on the first page and 32 on the next, which has no title.
    void planPages()
    {
        for (int t = 0; t < templ->size(); ++t) {
            const PageSpec& p = (*templ)[t];
            const CompiledTemplate& c = compiled[t];
            const int rows = c.master ? c.master->recordCount() : 0;
            const double avail = p.printableHeight() - c.footer.height();
            const double dataH = c.data.band ? c.data.height() : 0;
            int row = 0;
            bool first = true;
            for (;;) {
                double y = (first ? c.title.height() : 0) + c.header.height();
                int fit = rows - row;
                // At least one row is taken even if the band is taller than the page, otherwise
                // the loop would never end. A band without height puts all remaining rows on one
                // page.
                if (dataH > kEps)
                    fit = std::max(1, int(std::floor((avail - y + kEps) / dataH)));
                const int take = std::min(fit, rows - row);
                y += take * dataH;
                PlannedPage pp{t, row, take, first, false};
                row += take;
                first = false;
                if (row >= rows) {
                    // The summary follows the last rows if it fits, otherwise it gets a page
                    // without rows. With 62 rows in the example above, the second page is filled
                    // to 8 + 256 = 264 mm, and an 8 mm summary would end at 272, past 269. A
                    // template page with no rows at all takes it regardless, which avoids an extra
                    // page.
                    if (!c.summary.band || y + c.summary.height() <= avail + kEps || take == 0) {
                        pp.summary = c.summary.band != nullptr;
                        plan.push_back(pp);
                    } else {
                        plan.push_back(pp);
                        plan.push_back({t, rows, 0, false, true});
                    }
                    break;
                }
                plan.push_back(pp);
            }
        }
        if (plan.isEmpty())
            plan.push_back({-1, 0, 0, false, false}); // an empty report still shows one blank page
    }

    // Evaluates against ctx as it stands, so the caller sets row and line first. The display
    // format applies to the expression parts; literal parts are copied unchanged.
    void placeBand(PreparedPage& page, const CompiledBand& band, double left, double top)
    {
        for (const CompiledObject& co : band.objects) {
            QString text;
            for (const TextPart& part : co.parts)
                text += part.expr ? valueText(evalExpr(*part.expr, ctx), co.obj->displayFormat) : part.literal;
            page.items.push_back({co.obj->rect.translated(left, top), text, co.obj});
        }
    }

    // The page is appended as the last action, so if an expression throws, nothing is added and
    // the next step() tries the same page again.
    void layoutPage(int index)
    {
        const PlannedPage& pp = plan[index];
        PreparedPage page;
        ctx.page = index + 1;
        if (pp.templ < 0) {
            out.pages.push_back(page);
            return;
        }
        const PageSpec& pageSpec = (*templ)[pp.templ];
        const CompiledTemplate& c = compiled[pp.templ];
        page.width = pageSpec.width();
        page.height = pageSpec.height();
        const int lastRow = pp.firstRow + pp.rowCount - 1;
        const int rows = c.master ? c.master->recordCount() : 0;
        const double left = pageSpec.leftMargin;
        double y = pageSpec.topMargin;
        // A page without rows still needs a current row for field references: the last one of the
        // data set, or -1 if there is none.
        ctx.row = pp.rowCount > 0 ? pp.firstRow : (rows > 0 ? rows - 1 : -1);
        ctx.line = 0;
        if (pp.title && c.title.band) {
            placeBand(page, c.title, left, y);
            y += c.title.height();
        }
        if (c.header.band) {
            placeBand(page, c.header, left, y);
            y += c.header.height();
        }
        if (c.data.band)
            for (int r = pp.firstRow; r <= lastRow; ++r) {
                ctx.row = r;
                // Numbering runs on across pages: a page starting at row index 30 prints 31 first.
                ctx.line = r + 1;
                placeBand(page, c.data, left, y);
                y += c.data.height();
            }
        if (pp.summary && c.summary.band) {
            placeBand(page, c.summary, left, y);
            y += c.summary.height();
        }
        if (c.footer.band) {
            // Must come before the footer is placed, because its expressions read pageValues
            // through ctx.aggregate.
            for (int i = 0; i < aggregates.size(); ++i)
                if (aggregates[i].pageScope)
                    pageValues[i] = aggregateOver(aggregates[i], pp.firstRow, pp.firstRow + pp.rowCount);
            if (pp.rowCount > 0)
                ctx.row = lastRow;
            // The footer sits at the bottom margin however few rows the page has: 10 + 277 - 8 =
            // 279 mm in the A4 example.
            placeBand(page, c.footer, left, pageSpec.topMargin + pageSpec.printableHeight() - c.footer.height());
        }
        out.pages.push_back(std::move(page));
    }
};

ReportPreparer::ReportPreparer(const Report& report) : d(std::make_unique<Impl>(report))
{
    d->ctx.variable = [this](const QString& n) { return d->variable(n); };
    d->ctx.aggregate = [this](int slot) {
        const Aggregate& a = d->aggregates[slot];
        return a.pageScope ? d->pageValues[slot] : a.reportValue;
    };
    for (const PageSpec& p : *d->templ) {
        CompiledTemplate c;
        c.title = d->compileBand(p.band(BandKind::ReportTitle));
        c.header = d->compileBand(p.band(BandKind::PageHeader));
        c.data = d->compileBand(p.band(BandKind::MasterData));
        c.footer = d->compileBand(p.band(BandKind::PageFooter));
        c.summary = d->compileBand(p.band(BandKind::ReportSummary));
        if (c.data.band) {
            // A band that names no data set uses the report's main one. A name that is not found
            // is an error, while having no name at all is accepted.
            const QString name = c.data.band->dataSet.isEmpty() ? report.mainDataSet() : c.data.band->dataSet;
            c.master = report.dataSet(name);
            if (!c.master && !name.isEmpty())
                throw ReportError(QString::fromUtf8("报表的数据集 %1 不存在").arg(name));
        }
        d->compiled.push_back(std::move(c));
    }
    // Report-wide aggregates over the master rows of the page they sit on.
    for (Aggregate& a : d->aggregates) {
        if (a.pageScope)
            continue;
        ReportDataSet* master = nullptr;
        for (const CompiledTemplate& c : d->compiled)
            if (c.master) {
                master = c.master;
                break;
            }
        a.reportValue = d->aggregateOver(a, 0, master ? master->recordCount() : 0);
    }
    d->pageValues.resize(d->aggregates.size());
    d->planPages();
    d->out.templ = d->templ;
    d->out.totalPages = d->plan.size();
    d->ctx.totalPages = d->out.totalPages;
    // Room for the whole plan up front keeps pointers to finished pages valid while later ones are
    // added, provided the vector is not shared with a copy.
    d->out.pages.reserve(d->plan.size());
}

ReportPreparer::~ReportPreparer() = default;

int ReportPreparer::totalPages() const { return d->out.totalPages; }
bool ReportPreparer::done() const { return d->out.pages.size() >= d->plan.size(); }

int ReportPreparer::step(int count)
{
    int added = 0;
    while (added < count && !done()) {
        d->layoutPage(d->out.pages.size());
        ++added;
    }
    return added;
}

const PreparedReport& ReportPreparer::result() const { return d->out; }
// Moves the pages out, so call it once and last: done() and step() go by the pages still held
// here.
PreparedReport ReportPreparer::take() { return std::move(d->out); }

PreparedReport prepareReport(const Report& report)
{
    ReportPreparer p(report);
    p.step(p.totalPages());
    return p.take();
}

} // namespace payreport
