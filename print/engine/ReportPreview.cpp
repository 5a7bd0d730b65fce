/*
 * Shows a report on screen while it is still being laid out, and offers search, zoom, printing and
 * PDF export. prepare() lays out the first page and starts a timer that adds the others in short
 * slices; going to a later page or searching lays out what is missing at once. Printing and export
 * finish the layout first. Methods that change the page, zoom or search state end in refresh(),
 * which brings the page view and the toolbar in line with it.
 */
#include "ReportPreview.h"
#include "Texts.h"

#include "Application.h"
#include "Report.h"
#include "ReportPageSetup.h"
#include "ReportRender.h"
#include "ReportTexts.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace payreport {

namespace {
using pay::T;
// At zoom 1 a millimetre is about 3.78 pixels, so an A4 width of 210 mm takes 794.
constexpr double kScreenPxPerMm = 96.0 / 25.4;
} // namespace

// The page is not owned: it must stay alive until the next call. Null draws just the background.
void PageView::setPage(const PreparedPage* page, double zoom, const QString& highlight, int current)
{
    m_page = page;
    m_zoom = zoom;
    m_highlight = highlight;
    m_current = current;
    resize(sizeHint());
    update();
}

// The 20 extra pixels are the 10 pixel border that paintEvent leaves on each side; find() adds the
// same 10 when it scrolls to a match. A4 at zoom 1 gives 814 × 1143.
QSize PageView::sizeHint() const
{
    const double k = kScreenPxPerMm * m_zoom;
    const double w = m_page ? m_page->width : 210, h = m_page ? m_page->height : 297;
    return QSize(qRound(w * k) + 20, qRound(h * k) + 20);
}

void PageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Dark));
    if (!m_page)
        return;
    const double k = kScreenPxPerMm * m_zoom;
    const QRectF paper(10, 10, m_page->width * k, m_page->height * k);
    p.fillRect(paper.translated(3, 3), QColor(80, 80, 80));
    p.fillRect(paper, Qt::white);
    // renderPage then draws from the paper's corner rather than the widget's.
    p.translate(paper.topLeft());
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    renderPage(p, *m_page, k, m_highlight, m_current);
}

ReportPreview::ReportPreview(Report& report, pay::Application* app, QWidget* parent)
    : QDialog(parent), m_report(report), m_app(app)
{
    setWindowTitle(T(text::kPreviewCaption));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(980, 760);
    setWindowState(Qt::WindowMaximized);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(bar);
    // Actions made here run their handler through guarded(), so an exception does not escape into
    // Qt's event loop from the handler directly.
    auto add = [this](const char* caption, QStyle::StandardPixmap icon, void (ReportPreview::*handler)()) {
        QAction* a = bar->addAction(style()->standardIcon(icon), T(caption));
        connect(a, &QAction::triggered, this, [this, handler] { guarded(handler); });
        return a;
    };
    actPrint = add(text::kPrint, QStyle::SP_DialogSaveButton, &ReportPreview::ActPrintExecute);
    actExport = add(text::kExportPdf, QStyle::SP_DriveFDIcon, &ReportPreview::ActExportExecute);
    actPageSetup = add(text::kPageSetup, QStyle::SP_FileDialogDetailedView, &ReportPreview::ActPageSetupExecute);
    bar->addSeparator();
    zoomBox = new QComboBox(bar);
    for (int z : {50, 75, 100, 125, 150, 200})
        zoomBox->addItem(QStringLiteral("%1%").arg(z), z / 100.0);
    // Negative item data marks the two fitting modes; the other items carry the zoom factor
    // itself.
    zoomBox->addItem(T(text::kPageWidth), -1.0);
    zoomBox->addItem(T(text::kWholePage), -2.0);
    zoomBox->setCurrentIndex(2);
    zoomBox->setToolTip(T(text::kZoom));
    bar->addWidget(zoomBox);
    // activated fires only when the user picks an item, so setZoom() can select the matching item
    // without ending up here again.
    connect(zoomBox, &QComboBox::activated, this, [this](int i) {
        const double z = zoomBox->itemData(i).toDouble();
        if (z == -1.0) fitPageWidth();
        else if (z == -2.0) fitWholePage();
        else setZoom(z);
    });
    bar->addSeparator();
    findEdit = new QLineEdit(bar);
    findEdit->setPlaceholderText(T(text::kFind));
    findEdit->setMaximumWidth(160);
    bar->addWidget(findEdit);
    actFind = add(text::kFindNext, QStyle::SP_FileDialogContentsView, &ReportPreview::ActFindExecute);
    connect(findEdit, &QLineEdit::returnPressed, actFind, &QAction::trigger);
    bar->addSeparator();
    actFirst = bar->addAction(style()->standardIcon(QStyle::SP_MediaSkipBackward), T(text::kFirstPage));
    actPrior = bar->addAction(style()->standardIcon(QStyle::SP_MediaSeekBackward), T(text::kPriorPage));
    pageEdit = new QSpinBox(bar);
    pageEdit->setRange(1, 1);
    bar->addWidget(pageEdit);
    actNext = bar->addAction(style()->standardIcon(QStyle::SP_MediaSeekForward), T(text::kNextPage));
    actLast = bar->addAction(style()->standardIcon(QStyle::SP_MediaSkipForward), T(text::kLastPage));
    // The bar shows text beside icons; these four buttons are switched to icons alone on their own
    // widgets.
    for (QAction* a : {actFirst, actPrior, actNext, actLast})
        if (auto* w = bar->widgetForAction(a))
            w->setProperty("toolButtonStyle", int(Qt::ToolButtonIconOnly));
    actFirst->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Home));
    actPrior->setShortcut(QKeySequence(Qt::Key_PageUp));
    actNext->setShortcut(QKeySequence(Qt::Key_PageDown));
    actLast->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_End));
    // Has no button; adding it to the dialog is what makes the shortcut work.
    auto* focusFind = new QAction(this);
    focusFind->setShortcut(QKeySequence::Find);
    addAction(focusFind);
    connect(focusFind, &QAction::triggered, this, [this] {
        findEdit->setFocus();
        findEdit->selectAll();
    });
    connect(actFirst, &QAction::triggered, this, [this] { setCurrentPage(1); });
    connect(actPrior, &QAction::triggered, this, [this] { setCurrentPage(m_page - 1); });
    connect(actNext, &QAction::triggered, this, [this] { setCurrentPage(m_page + 1); });
    connect(actLast, &QAction::triggered, this, [this] { setCurrentPage(totalPages()); });
    connect(pageEdit, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v); });
    pageLabel = new QLabel(bar);
    pageLabel->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(pageLabel);
    bar->addSeparator();
    actClose = bar->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), T(text::kClose));
    connect(actClose, &QAction::triggered, this, &QDialog::reject);

    scroll = new QScrollArea(this);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setBackgroundRole(QPalette::Dark);
    view = new PageView;
    scroll->setWidget(view);
    layout->addWidget(scroll, 1);

    m_timer = new QTimer(this);
    // An interval of 0 fires whenever the event loop has handled its pending events, so input and
    // painting get their turn between slices.
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, [this] { guarded(&ReportPreview::prepareSome); });
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::guarded(void (ReportPreview::*handler)())
{
    auto run = [this, handler] { (this->*handler)(); };
    if (m_app)
        m_app->guard(run);
    else
        pay::Guard(run);
}

// Starts again from the report's present state. The search position is cleared because its page
// and item numbers refer to the old layout. The first page is laid out here, so there is something
// to show before the timer takes over.
void ReportPreview::prepare()
{
    m_timer->stop();
    m_preparer.reset();
    m_highlight.clear();
    m_findPage = 0;
    m_findItem = -1;
    m_preparer = std::make_unique<ReportPreparer>(m_report);
    m_preparer->step(1);
    m_page = 1;
    refresh();
    if (!m_preparer->done())
        m_timer->start();
}

void ReportPreview::prepareSome()
{
    if (!m_preparer || m_preparer->done()) {
        m_timer->stop();
        return;
    }
    // About 30 ms of layout per turn of the event loop keeps the window responsive.
    QElapsedTimer t;
    t.start();
    try {
        // The time is checked between pages, so one slow page can exceed the 30 ms.
        while (!m_preparer->done() && t.elapsed() < 30)
            m_preparer->step(1);
    } catch (...) {
        // A timer left running would raise the same error again on every tick.
        m_timer->stop();
        throw;
    }
    if (m_preparer->done())
        m_timer->stop();
    refresh();
}

// Asking for the full page count is enough wherever the layout stands, since step() stops once the
// plan is complete; calling this twice does no harm.
void ReportPreview::finishPreparation()
{
    m_timer->stop();
    if (m_preparer)
        m_preparer->step(m_preparer->totalPages());
    refresh();
}

bool ReportPreview::preparing() const { return m_preparer && !m_preparer->done(); }
const PreparedReport& ReportPreview::prepared() const { return m_preparer ? m_preparer->result() : m_empty; }
// Counts the pages laid out so far, whereas totalPages() is the planned number and is known from
// the start.
int ReportPreview::pageCount() const { return prepared().pages.size(); }
int ReportPreview::totalPages() const { return m_preparer ? m_preparer->totalPages() : 0; }

// Pages outside the range are clamped, so the prior and next actions need no check of their own.
// With 3 pages ready, going to page 10 lays out 7 more first.
void ReportPreview::setCurrentPage(int page)
{
    page = std::clamp(page, 1, std::max(1, totalPages()));
    if (page > pageCount() && m_preparer) {
        // A page not laid out yet: lay out up to it now.
        m_preparer->step(page - pageCount());
    }
    // Nothing to do if page, zoom and page box already agree; this also keeps the scroll position.
    if (page == m_page && view->zoom() == m_zoom && pageCount() > 0 && pageEdit->value() == page)
        return;
    m_page = page;
    refresh();
    scroll->verticalScrollBar()->setValue(0);
}

// A zoom that is not in the list leaves the box's selection as it was.
void ReportPreview::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    const int i = zoomBox->findData(m_zoom);
    if (i >= 0)
        zoomBox->setCurrentIndex(i);
    refresh();
}

void ReportPreview::fitPageWidth()
{
    const double w = pageCount() ? prepared().pages[m_page - 1].width : 210;
    // The 30 pixels are the view's 20 pixel border and 10 to spare. A viewport 824 wide shows A4
    // at about zoom 1.
    m_zoom = std::max(0.1, (scroll->viewport()->width() - 30) / (w * kScreenPxPerMm));
    refresh();
}

void ReportPreview::fitWholePage()
{
    const double h = pageCount() ? prepared().pages[m_page - 1].height : 297;
    const double w = pageCount() ? prepared().pages[m_page - 1].width : 210;
    // The tighter direction decides. For A4 in a viewport of 1000 × 780 the width would allow 1.22
    // but the height only 0.67, so 0.67 is used.
    m_zoom = std::max(0.1, std::min((scroll->viewport()->height() - 30) / (h * kScreenPxPerMm),
                                    (scroll->viewport()->width() - 30) / (w * kScreenPxPerMm)));
    refresh();
}

void ReportPreview::refresh()
{
    const int total = totalPages();
    {
        // Without the blocker, setting the page box would call setCurrentPage() from inside the
        // refresh. The range goes first because the value is clamped to it.
        const QSignalBlocker b(pageEdit);
        pageEdit->setRange(1, std::max(1, total));
        pageEdit->setValue(m_page);
    }
    pageLabel->setText(preparing() ? T(text::kPreparing).arg(pageCount()).arg(total) : T(text::kPageOf).arg(m_page).arg(total));
    actFirst->setEnabled(m_page > 1);
    actPrior->setEnabled(m_page > 1);
    actNext->setEnabled(m_page < total);
    actLast->setEnabled(m_page < total);
    // A page not laid out yet is passed as null. The current match is marked only while its own
    // page is shown; -1 marks none.
    view->setPage(m_page <= pageCount() ? &prepared().pages[m_page - 1] : nullptr, m_zoom, m_highlight,
                  m_findPage == m_page - 1 ? m_findItem : -1);
}

// Needs prepare() to have run. m_findPage and m_findItem remember the last match, so repeating the
// same text moves on from there, while a new text starts at the top of the shown page.
bool ReportPreview::find(const QString& needle)
{
    if (needle.isEmpty())
        return false;
    if (needle != m_highlight) {
        m_highlight = needle;
        m_findPage = m_page - 1;
        m_findItem = -1;
    }
    // Search every page once, from the item after the last match, wrapping around.
    const int total = totalPages();
    // One turn more than there are pages, so the starting page is visited again from its first
    // item. With 3 pages and the last match at page index 1, item 4, the order is page 1 from item
    // 5, page 2, page 0, then page 1 from item 0. A sole match is thus found again.
    for (int n = 0; n <= total; ++n) {
        const int pageIndex = (m_findPage + n) % std::max(1, total);
        // Lays out just as far as the search gets; a text that occurs nowhere completes the whole
        // report.
        if (pageIndex >= pageCount())
            m_preparer->step(pageIndex + 1 - pageCount());
        const PreparedPage& page = prepared().pages[pageIndex];
        const int start = n == 0 ? m_findItem + 1 : 0;
        for (int i = start; i < page.items.size(); ++i)
            if (page.items[i].text.contains(needle, Qt::CaseInsensitive)) {
                m_findPage = pageIndex;
                m_findItem = i;
                m_page = pageIndex + 1;
                refresh();
                const double k = kScreenPxPerMm * m_zoom;
                // Comes after refresh(), which has given the view the size of the matching page.
                // The item's centre is converted from mm to view pixels, with 50 and 80 pixels
                // kept visible around it.
                scroll->ensureVisible(10 + int(page.items[i].rect.center().x() * k), 10 + int(page.items[i].rect.center().y() * k), 50, 80);
                return true;
            }
    }
    // The new highlight text and any pages laid out by the search still have to reach the view and
    // the label.
    refresh();
    return false;
}

void ReportPreview::exportPdf(const QString& fileName)
{
    finishPreparation();
    // The namespace is needed: the plain name would find this member function and hide the free
    // one.
    payreport::exportPdf(prepared(), fileName, windowTitle());
}

void ReportPreview::print(QPrinter& printer, int from, int to)
{
    finishPreparation();
    printReport(prepared(), printer, from, to);
}

void ReportPreview::ActPrintExecute()
{
    finishPreparation();
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, std::max(1, totalPages()));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    const int result = m_app ? m_app->showModal(&dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return;
    // Both stay 0 unless the user chose a page range in the dialog.
    int from = 0, to = 0;
    if (printer.printRange() == QPrinter::PageRange) {
        from = printer.fromPage();
        to = printer.toPage();
    }
    print(printer, from, to);
}

void ReportPreview::ActExportExecute()
{
    QFileDialog dialog(this, T(text::kExportPdf));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(T(text::kPdfFilter));
    // Added by the file dialog when the name is typed without a suffix.
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    const int result = m_app ? m_app->showModal(&dialog) : dialog.exec();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    exportPdf(dialog.selectedFiles().first());
}

void ReportPreview::ActPageSetupExecute()
{
    // The dialog is filled from the first page, so there must be one.
    if (m_report.pages().isEmpty())
        m_report.pages().push_back(Report::defaultPage());
    ReportPageSetup dialog(m_report.pages().first(), this);
    const int result = m_app ? m_app->showModal(&dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return;
    // The same paper and margins go to every template page, while each keeps its own bands. Page
    // breaks depend on the printable height, so the report is prepared anew and the preview
    // returns to page 1.
    for (PageSpec& p : m_report.pages())
        p = dialog.apply(p);
    prepare();
}

void ReportPreview::ActFindExecute()
{
    const QString needle = findEdit->text();
    if (needle.isEmpty())
        return;
    // The message needs the application object; without one, a failed search changes nothing but
    // the highlight.
    if (!find(needle) && m_app)
        m_app->messageBox(T(text::kNotFound).arg(needle), T(text::kHint));
}

} // namespace payreport
