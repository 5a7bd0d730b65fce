#pragma once
// The preview window: pages appear as they are laid out (the first one at
// once, the rest between events so the window stays responsive), with a page
// navigator, zoom, find, page setup, print and export to PDF.
#include "ReportLayout.h"

#include <QDialog>
#include <QWidget>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QTimer;
class QToolBar;

namespace pay {
class Application;
}

namespace payreport {

class Report;

// One page drawn at a zoom (1 = 100 %, 96 dpi).
class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr) : QWidget(parent) {}
    void setPage(const PreparedPage* page, double zoom, const QString& highlight, int current = -1);
    double zoom() const { return m_zoom; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const PreparedPage* m_page = nullptr;
    double m_zoom = 1;
    QString m_highlight;
    int m_current = -1;
};

class ReportPreview : public QDialog {
    Q_OBJECT
public:
    ReportPreview(Report& report, pay::Application* app, QWidget* parent = nullptr);
    ~ReportPreview() override;

    // Clears the previous result and prepares the report again: the first page
    // at once, the others between events. Raises ReportError for a template
    // the data cannot fill.
    void prepare();
    // Lays out every page still missing (print and export need them all).
    void finishPreparation();
    bool preparing() const;
    const PreparedReport& prepared() const;

    int pageCount() const;  // laid out so far
    int totalPages() const;
    int currentPage() const { return m_page; } // 1-based
    void setCurrentPage(int page);
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    void fitPageWidth();
    void fitWholePage();

    // Finds the next item containing the text, from the item after the last
    // match on; shows its page with the matches marked. False when none.
    bool find(const QString& text);
    void exportPdf(const QString& fileName);
    void print(QPrinter& printer, int from = 0, int to = 0);

    // Handlers of the bar (dialogs through the application object).
    void ActPrintExecute();
    void ActExportExecute();
    void ActPageSetupExecute();
    void ActFindExecute();

    QToolBar* bar;
    QAction* actPrint;
    QAction* actExport;
    QAction* actPageSetup;
    QAction* actFirst;
    QAction* actPrior;
    QAction* actNext;
    QAction* actLast;
    QAction* actFind;
    QAction* actClose;
    QSpinBox* pageEdit;
    QLabel* pageLabel;
    QComboBox* zoomBox;
    QLineEdit* findEdit;
    QScrollArea* scroll;
    PageView* view;

private:
    void prepareSome();
    void refresh();
    void guarded(void (ReportPreview::*handler)());

    Report& m_report;
    pay::Application* m_app;
    std::unique_ptr<ReportPreparer> m_preparer;
    PreparedReport m_empty;
    QTimer* m_timer;
    int m_page = 1;
    double m_zoom = 1;
    QString m_highlight;
    int m_findPage = 0; // where the next find starts: page index and item index
    int m_findItem = -1;
};

} // namespace payreport
