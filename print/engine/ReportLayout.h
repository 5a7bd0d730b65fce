#pragma once
// Preparing a report: the template filled with the rows of its data sets and
// laid out into pages. Page breaks are computed first (band heights are fixed),
// so the page count is known before the first page is laid out, and pages can
// be laid out one at a time while a preview already shows the first ones.
#include "Report.h"
#include "ReportExpr.h"

#include <QRectF>
#include <QString>
#include <QVector>
#include <memory>

namespace payreport {

struct PreparedItem {
    QRectF rect;             // mm on the page
    QString text;
    const TextObject* style; // in the prepared report's template copy
};

struct PreparedPage {
    double width = 210, height = 297; // mm, as printed
    QVector<PreparedItem> items;
};

struct PreparedReport {
    std::shared_ptr<const QVector<PageSpec>> templ; // keeps the styles alive
    QVector<PreparedPage> pages;
    int totalPages = 0;
    bool complete() const { return pages.size() == totalPages; }
};

class ReportPreparer {
public:
    // Compiles every expression and computes the page breaks and the report's
    // aggregates; raises ReportError for a template the data cannot fill.
    explicit ReportPreparer(const Report& report);
    ~ReportPreparer();

    int totalPages() const;
    bool done() const;
    // Lays out up to `count` further pages; returns how many it added.
    int step(int count = 1);
    const PreparedReport& result() const;
    PreparedReport take();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Prepares every page at once.
PreparedReport prepareReport(const Report& report);

} // namespace payreport
