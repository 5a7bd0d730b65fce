/*
 * Draws and edits the first page of a report template. The canvas paints the bands as captioned
 * strips, turns clicks into a selection, writes drags and arrow keys straight into the page and
 * then signals the dialog. Edits from the canvas, the tool bar and the property form meet in
 * changed(), which marks the report as modified and hands the page to the canvas again. While
 * widgets are filled from the page, m_loading is raised so that their signals are not taken for
 * edits. Saving clears the modified mark, and closing asks first when it is set.
 */
#include "ReportDesigner.h"
#include "Texts.h"

#include "Application.h"
#include "ReportPageSetup.h"
#include "ReportRender.h"
#include "ReportTexts.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace payreport {

namespace {

using pay::T;
// Printing order of the bands, used for the menu and by addBand to find a new band's place. A kind
// absent here would rank after the listed ones and have no menu entry.
constexpr BandKind kKindOrder[] = {BandKind::ReportTitle, BandKind::PageHeader, BandKind::MasterData, BandKind::PageFooter,
                                   BandKind::ReportSummary};
// Doubling, rounding and halving takes 3.3 to 7 / 2 = 3.5 and 3.2 to 6 / 2 = 3.
double snap(double mm) { return std::round(mm * 2) / 2; } // half-millimetre grid

int alignFlags(const TextObject& o)
{
    int f = o.hAlign == HAlign::Left ? Qt::AlignLeft : o.hAlign == HAlign::Center ? Qt::AlignHCenter : Qt::AlignRight;
    f |= o.vAlign == VAlign::Top ? Qt::AlignTop : o.vAlign == VAlign::Center ? Qt::AlignVCenter : Qt::AlignBottom;
    if (o.wordWrap)
        f |= Qt::TextWordWrap;
    return f;
}

} // namespace

// ------------------------------------------------------------------ canvas

QSize DesignCanvas::sizeHint() const
{
    if (!m_page)
        return QSize(400, 300);
    // Must add up the bands as bandRect does, with caption, rounded height and a gap of 4 pixels,
    // or the canvas would not end where the last band does.
    int h = kMargin;
    for (const Band& b : m_page->bands)
        h += kCaptionHeight + qRound(b.height * kPxPerMm) + 4;
    return QSize(qRound(m_page->printableWidth() * kPxPerMm) + 2 * kMargin, h + kMargin);
}

// Gives the white area of a band, below its caption. Heights are rounded band by band, as in
// sizeHint, so the two sums do not drift apart. Needs a page and a valid index.
QRect DesignCanvas::bandRect(int band) const
{
    int y = kMargin;
    for (int i = 0; i < band; ++i)
        y += kCaptionHeight + qRound(m_page->bands[i].height * kPxPerMm) + 4;
    return QRect(kMargin, y + kCaptionHeight, qRound(m_page->printableWidth() * kPxPerMm), qRound(m_page->bands[band].height * kPxPerMm));
}

QPoint DesignCanvas::toCanvas(int band, QPointF mm) const
{
    const QRect r = bandRect(band);
    return QPoint(r.left() + qRound(mm.x() * kPxPerMm), r.top() + qRound(mm.y() * kPxPerMm));
}

// Size and corner are rounded separately, so moving an object does not make it a pixel wider or
// narrower.
QRect DesignCanvas::objectRect(int band, int object) const
{
    const QRectF& mm = m_page->bands[band].objects[object].rect;
    const QPoint tl = toCanvas(band, mm.topLeft());
    return QRect(tl, QSize(qRound(mm.width() * kPxPerMm), qRound(mm.height() * kPxPerMm)));
}

void DesignCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(210, 210, 210));
    if (!m_page)
        return;
    for (int b = 0; b < m_page->bands.size(); ++b) {
        const Band& band = m_page->bands[b];
        const QRect r = bandRect(b);
        const QRect caption(r.left(), r.top() - kCaptionHeight, r.width(), kCaptionHeight);
        const bool bandSelected = m_sel.band == b && m_sel.object < 0;
        p.fillRect(caption, bandSelected ? QColor(90, 130, 200) : QColor(160, 175, 200));
        p.setPen(Qt::white);
        QString title = bandKindCaption(band.kind) + QStringLiteral(": ") + band.name;
        if (band.kind == BandKind::MasterData)
            title += QStringLiteral("  [%1]").arg(band.dataSet);
        p.setFont(QFont(QStringLiteral("宋体"), 9));
        p.drawText(caption.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
        p.fillRect(r, Qt::white);
        p.setPen(QPen(QColor(220, 220, 220), 1, Qt::DotLine));
        for (int x = r.left(); x < r.right(); x += qRound(10 * kPxPerMm))
            p.drawLine(x, r.top(), x, r.bottom());
        // Later objects paint over earlier ones, the order hit() relies on when it searches
        // backwards.
        for (int o = 0; o < band.objects.size(); ++o) {
            const TextObject& obj = band.objects[o];
            const QRect orc = objectRect(b, o);
            // A black line stands for the object's own frame; the dashed grey one merely shows the
            // bounds of an object without a frame.
            p.setPen(obj.frame ? QPen(Qt::black) : QPen(QColor(150, 150, 150), 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(orc);
            p.setFont(reportFont(obj.font, kPxPerMm));
            p.setPen(Qt::black);
            p.drawText(orc.adjusted(2, 0, -2, 0), alignFlags(obj), obj.text);
            if (m_sel.band == b && m_sel.object == o) {
                p.setPen(QPen(QColor(0, 90, 220), 2));
                p.drawRect(orc.adjusted(-1, -1, 1, 1));
                // Centred on the corner: from 3 pixels before it to 3 after, 7 in total.
                p.fillRect(QRect(orc.bottomRight() - QPoint(3, 3), QSize(7, 7)), QColor(0, 90, 220));
            }
        }
    }
}

DesignSelection DesignCanvas::hit(QPoint pt, bool* onHandle) const
{
    *onHandle = false;
    if (!m_page)
        return {};
    for (int b = 0; b < m_page->bands.size(); ++b) {
        const QRect r = bandRect(b);
        const QRect whole(r.left(), r.top() - kCaptionHeight, r.width(), r.height() + kCaptionHeight);
        if (!whole.contains(pt))
            continue;
        // The selected object's handle first, then the topmost object.
        if (m_sel.band == b && m_sel.object >= 0 && m_sel.object < m_page->bands[b].objects.size()) {
            // One pixel wider on each side than the drawn handle, 9 against 7. It reaches past the
            // object, so it is tested before neighbours that may lie under it.
            const QRect h(objectRect(b, m_sel.object).bottomRight() - QPoint(4, 4), QSize(9, 9));
            if (h.contains(pt)) {
                *onHandle = true;
                return m_sel;
            }
        }
        for (int o = m_page->bands[b].objects.size() - 1; o >= 0; --o)
            if (objectRect(b, o).contains(pt))
                return {b, o};
        return {b, -1};
    }
    return {};
}

void DesignCanvas::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    bool handle = false;
    const DesignSelection s = hit(e->position().toPoint(), &handle);
    m_sel = s;
    emit selected(s);
    m_drag = Drag::None;
    if (s.object >= 0) {
        m_drag = handle ? Drag::Resize : Drag::Move;
        m_pressAt = e->position().toPoint();
        // The start rectangle stays fixed during the drag; moves are worked out from it and the
        // whole distance, so snapping errors do not add up.
        m_startRect = m_page->bands[s.band].objects[s.object].rect;
    }
    update();
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* e)
{
    if (m_drag == Drag::None || m_sel.object < 0) {
        bool handle = false;
        hit(e->position().toPoint(), &handle);
        setCursor(handle ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
        return;
    }
    const QPointF d = QPointF(e->position().toPoint() - m_pressAt) / kPxPerMm;
    Band& band = m_page->bands[m_sel.band];
    QRectF r = m_startRect;
    if (m_drag == Drag::Move) {
        // Keeps the object inside the band. At a printable width of 190 and an object width of 30,
        // left 150 moved by 25 is held to 160 instead of 175. The inner max gives clamp a valid
        // range when the object is larger than the band.
        r.moveTo(snap(std::clamp(r.left() + d.x(), 0.0, std::max(0.0, m_page->printableWidth() - r.width()))),
                 snap(std::clamp(r.top() + d.y(), 0.0, std::max(0.0, band.height - r.height()))));
    } else {
        // A drag past the opposite corner stops at 1 mm: width 3 with a move of -5 gives -2,
        // raised to 1.
        r.setWidth(std::max(1.0, snap(r.width() + d.x())));
        r.setHeight(std::max(1.0, snap(r.height() + d.y())));
    }
    // Many mouse moves fall within one half-millimetre step; without this test each would count as
    // an edit.
    if (r != band.objects[m_sel.object].rect) {
        band.objects[m_sel.object].rect = r;
        emit objectChanged();
        update();
    }
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent*) { m_drag = Drag::None; }

void DesignCanvas::keyPressEvent(QKeyEvent* e)
{
    // Keys that are not for an object go to QWidget, which leaves them to the parent, so Esc still
    // reaches the dialog.
    if (!m_page || m_sel.band < 0 || m_sel.object < 0 || m_sel.band >= m_page->bands.size()
        || m_sel.object >= m_page->bands[m_sel.band].objects.size()) {
        QWidget::keyPressEvent(e);
        return;
    }
    QPointF d;
    switch (e->key()) {
    case Qt::Key_Left: d = {-0.5, 0}; break;
    case Qt::Key_Right: d = {0.5, 0}; break;
    case Qt::Key_Up: d = {0, -0.5}; break;
    case Qt::Key_Down: d = {0, 0.5}; break;
    default: QWidget::keyPressEvent(e); return;
    }
    QRectF& r = m_page->bands[m_sel.band].objects[m_sel.object].rect;
    // With Shift the arrows change the size instead: Shift+Right adds 0.5 mm to the width, and 1
    // mm is the least.
    if (e->modifiers() & Qt::ShiftModifier) {
        r.setWidth(std::max(1.0, r.width() + d.x()));
        r.setHeight(std::max(1.0, r.height() + d.y()));
    } else {
        r.translate(d);
        // Left and top stop at 0: from 0.2, one step left gives -0.3, set back to 0.
        r.moveTo(std::max(0.0, r.left()), std::max(0.0, r.top()));
    }
    emit objectChanged();
    update();
}

// ------------------------------------------------------------------ designer

ReportDesigner::ReportDesigner(Report& report, pay::Application* app, QWidget* parent)
    : QDialog(parent), m_report(report), m_app(app)
{
    setWindowTitle(T(text::kDesignerCaption) + (report.fileName().isEmpty() ? QString() : QStringLiteral(" - ") + report.fileName()));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1180, 780);
    setWindowState(Qt::WindowMaximized);
    // page() takes the first page and so needs one to exist.
    if (m_report.pages().isEmpty())
        m_report.pages().push_back(Report::defaultPage());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(bar);
    // Builds a tool bar action. The handler runs through guarded(), since an exception such as the
    // ReportError of a failed save must not travel through Qt's event loop. f is captured by value
    // because the parameter ends with this call.
    auto add = [this](const char* caption, QStyle::StandardPixmap icon, std::function<void()> f) {
        QAction* a = bar->addAction(style()->standardIcon(icon), T(caption));
        connect(a, &QAction::triggered, this, [this, f] { guarded(f); });
        return a;
    };
    actSave = add(text::kSave, QStyle::SP_DialogSaveButton, [this] { ActSaveExecute(); });
    actSave->setShortcut(QKeySequence::Save);
    actSaveAs = add(text::kSaveAs, QStyle::SP_DirIcon, [this] { ActSaveAsExecute(); });
    actPageSetup = add(text::kPageSetup, QStyle::SP_FileDialogDetailedView, [this] { ActPageSetupExecute(); });
    bar->addSeparator();
    addBandMenu = new QMenu(this);
    for (BandKind k : kKindOrder) {
        QAction* a = addBandMenu->addAction(bandKindCaption(k));
        // refreshBands reads the kind back from here to grey out kinds the page already has.
        a->setData(int(k));
        connect(a, &QAction::triggered, this, [this, k] { guarded([this, k] { addBand(k); }); });
    }
    actAddBand = bar->addAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder), T(text::kAddBand));
    actAddBand->setMenu(addBandMenu);
    // The action has no handler of its own, so a plain click has to open the menu.
    if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(actAddBand)))
        b->setPopupMode(QToolButton::InstantPopup);
    actRemoveBand = add(text::kRemoveBand, QStyle::SP_TrashIcon, [this] { removeBand(); });
    actAddText = add(text::kAddText, QStyle::SP_FileIcon, [this] { addText(); });
    actRemoveObject = add(text::kRemoveObject, QStyle::SP_DialogDiscardButton, [this] { removeObject(); });
    actRemoveObject->setShortcut(QKeySequence::Delete);
    bar->addSeparator();
    actClose = bar->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), T(text::kClose));
    connect(actClose, &QAction::triggered, this, &ReportDesigner::reject);

    auto* split = new QSplitter(this);
    layout->addWidget(split, 1);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 4, 4);
    leftLayout->addWidget(new QLabel(T(text::kBands)));
    bandList = new QListWidget;
    bandList->setMaximumHeight(130);
    leftLayout->addWidget(bandList);
    leftLayout->addWidget(new QLabel(T(text::kFields)));
    fieldList = new QListWidget;
    leftLayout->addWidget(fieldList, 2);
    leftLayout->addWidget(new QLabel(T(text::kVariables)));
    variableTree = new QTreeWidget;
    variableTree->setHeaderHidden(true);
    leftLayout->addWidget(variableTree, 1);
    split->addWidget(left);

    scroll = new QScrollArea;
    scroll->setBackgroundRole(QPalette::Dark);
    canvas = new DesignCanvas;
    scroll->setWidget(canvas);
    split->addWidget(scroll);

    buildProperties();
    split->addWidget(properties);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    split->setSizes({200, 700, 280});

    // m_loading stops the echo when select() or refreshBands() sets the row itself; otherwise
    // selecting an object would fall back to its band.
    connect(bandList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_loading && row >= 0)
            select({row, -1});
    });
    connect(canvas, &DesignCanvas::selected, this, [this](DesignSelection s) { select(s); });
    // The canvas has already written the new rectangle into the page, so what remains is the mark
    // and the number boxes.
    connect(canvas, &DesignCanvas::objectChanged, this, [this] {
        changed();
        refreshProperties();
    });
    connect(fieldList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { guarded([this, item] { insertField(item->text()); }); });
    connect(variableTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item->parent())
            guarded([this, item] { insertVariable(item->text(0)); });
    });

    // Comes last, since these calls write to widgets and actions created above.
    canvas->setPage(&page());
    refreshBands();
    refreshLists();
    select({page().bands.isEmpty() ? -1 : 0, -1});
}

// The designer edits the first page. The reference points into the report's page list and ends
// when pages are added or removed.
PageSpec& ReportDesigner::page() { return m_report.pages().first(); }

void ReportDesigner::guarded(const std::function<void()>& f)
{
    if (m_app)
        m_app->guard(f);
    else
        pay::Guard(f);
}

// Builds a stack whose order is fixed: 0 the label shown with nothing selected, 1 the object form,
// 2 the band form. refreshProperties switches by these numbers, so a new page belongs at the end.
void ReportDesigner::buildProperties()
{
    properties = new QStackedWidget;
    properties->setMinimumWidth(260);
    auto spin = [](double max) {
        auto* s = new QDoubleSpinBox;
        s->setDecimals(1);
        s->setRange(0, max);
        s->setSingleStep(0.5);
        return s;
    };
    properties->addWidget(new QLabel(T(text::kProperties)));

    auto* objectPage = new QWidget;
    auto* f = new QFormLayout(objectPage);
    propName = new QLineEdit;
    propName->setReadOnly(true);
    propText = new QPlainTextEdit;
    propText->setMaximumHeight(80);
    propLeft = spin(2000);
    propTop = spin(2000);
    propWidth = spin(2000);
    propHeight = spin(2000);
    propFont = new QLineEdit;
    propFontSize = spin(200);
    propFontSize->setMinimum(1);
    propBold = new QCheckBox;
    propItalic = new QCheckBox;
    propHAlign = new QComboBox;
    // Entries stand in the order of HAlign, because the index is cast to the enum and back; the
    // same goes for the vertical box.
    propHAlign->addItems({QStringLiteral("左"), QStringLiteral("居中"), QStringLiteral("右")});
    propVAlign = new QComboBox;
    propVAlign->addItems({QStringLiteral("上"), QStringLiteral("居中"), QStringLiteral("下")});
    propFrame = new QCheckBox;
    propWordWrap = new QCheckBox;
    propFormat = new QComboBox;
    propFormat->setEditable(true);
    propFormat->addItems({QString(), QStringLiteral("#,##0.00"), QStringLiteral("0.00"), QStringLiteral("#,###.##"), QStringLiteral("0")});
    f->addRow(T(text::kPropName), propName);
    f->addRow(T(text::kPropText), propText);
    f->addRow(T(text::kPropLeft), propLeft);
    f->addRow(T(text::kPropTop), propTop);
    f->addRow(T(text::kPropWidth), propWidth);
    f->addRow(T(text::kPropHeight), propHeight);
    f->addRow(T(text::kPropFont), propFont);
    f->addRow(T(text::kPropFontSize), propFontSize);
    f->addRow(T(text::kPropBold), propBold);
    f->addRow(T(text::kPropItalic), propItalic);
    f->addRow(T(text::kPropHAlign), propHAlign);
    f->addRow(T(text::kPropVAlign), propVAlign);
    f->addRow(T(text::kPropFrame), propFrame);
    f->addRow(T(text::kPropWordWrap), propWordWrap);
    f->addRow(T(text::kPropFormat), propFormat);
    properties->addWidget(objectPage);

    auto* bandPage = new QWidget;
    auto* g = new QFormLayout(bandPage);
    propBandName = new QLineEdit;
    propBandHeight = spin(1000);
    propDataSet = new QComboBox;
    propDataSet->setEditable(true);
    g->addRow(T(text::kPropName), propBandName);
    g->addRow(T(text::kPropBandHeight), propBandHeight);
    g->addRow(T(text::kPropDataSet), propDataSet);
    properties->addWidget(bandPage);

    // One slot serves the editors. valueChanged, toggled and currentTextChanged also fire when the
    // code sets a value, which is why refreshProperties raises m_loading.
    auto edited = [this] { propertiesEdited(); };
    connect(propText, &QPlainTextEdit::textChanged, this, edited);
    for (QDoubleSpinBox* s : {propLeft, propTop, propWidth, propHeight, propFontSize, propBandHeight})
        connect(s, &QDoubleSpinBox::valueChanged, this, edited);
    connect(propFont, &QLineEdit::textEdited, this, edited);
    connect(propBandName, &QLineEdit::textEdited, this, edited);
    for (QCheckBox* c : {propBold, propItalic, propFrame, propWordWrap})
        connect(c, &QCheckBox::toggled, this, edited);
    for (QComboBox* c : {propHAlign, propVAlign})
        connect(c, &QComboBox::currentIndexChanged, this, edited);
    connect(propFormat, &QComboBox::currentTextChanged, this, edited);
    connect(propDataSet, &QComboBox::currentTextChanged, this, edited);
}

// Checks both indexes on every call, so a stale selection gives null. The pointer is into the
// band's object list and must not be kept across an insert or removal there.
TextObject* ReportDesigner::currentObject()
{
    if (m_sel.band < 0 || m_sel.band >= page().bands.size())
        return nullptr;
    Band& b = page().bands[m_sel.band];
    return m_sel.object >= 0 && m_sel.object < b.objects.size() ? &b.objects[m_sel.object] : nullptr;
}

Band* ReportDesigner::currentBand()
{
    return m_sel.band >= 0 && m_sel.band < page().bands.size() ? &page().bands[m_sel.band] : nullptr;
}

// Takes over a selection from the list, the canvas or an edit and brings the other views in line.
// An index past the last band becomes no selection.
void ReportDesigner::select(DesignSelection s)
{
    if (s.band >= page().bands.size())
        s = {};
    m_sel = s;
    canvas->setSelection(s);
    // Without the flag, setCurrentRow would call the list's slot, which selects {row, -1} and
    // drops the object. The flag is not counted, so it is lowered before refreshProperties raises
    // it again.
    m_loading = true;
    bandList->setCurrentRow(s.band);
    m_loading = false;
    refreshProperties();
    actRemoveBand->setEnabled(currentBand() != nullptr);
    actRemoveObject->setEnabled(currentObject() != nullptr);
}

void ReportDesigner::refreshProperties()
{
    m_loading = true;
    if (TextObject* o = currentObject()) {
        properties->setCurrentIndex(1);
        propName->setText(o->name);
        // Setting equal text again would move the cursor to the start and clear the undo history.
        if (propText->toPlainText() != o->text)
            propText->setPlainText(o->text);
        propLeft->setValue(o->rect.left());
        propTop->setValue(o->rect.top());
        propWidth->setValue(o->rect.width());
        propHeight->setValue(o->rect.height());
        propFont->setText(o->font.family);
        propFontSize->setValue(o->font.pixelSize);
        propBold->setChecked(o->font.bold);
        propItalic->setChecked(o->font.italic);
        propHAlign->setCurrentIndex(int(o->hAlign));
        propVAlign->setCurrentIndex(int(o->vAlign));
        propFrame->setChecked(o->frame);
        propWordWrap->setChecked(o->wordWrap);
        propFormat->setCurrentText(o->displayFormat);
    } else if (Band* b = currentBand()) {
        properties->setCurrentIndex(2);
        propBandName->setText(b->name);
        propBandHeight->setValue(b->height);
        propDataSet->setEnabled(b->kind == BandKind::MasterData);
        propDataSet->setCurrentText(b->dataSet);
    } else {
        properties->setCurrentIndex(0);
    }
    m_loading = false;
}

void ReportDesigner::propertiesEdited()
{
    if (m_loading)
        return;
    if (TextObject* o = currentObject()) {
        // Rebuilds the object from the form on a copy, keeping what the form cannot edit, such as
        // the name. An equal result ends here, so the report is not marked as modified.
        TextObject n = *o;
        n.text = propText->toPlainText();
        n.rect = QRectF(propLeft->value(), propTop->value(), propWidth->value(), propHeight->value());
        n.font.family = propFont->text();
        n.font.pixelSize = propFontSize->value();
        n.font.bold = propBold->isChecked();
        n.font.italic = propItalic->isChecked();
        n.hAlign = HAlign(propHAlign->currentIndex());
        n.vAlign = VAlign(propVAlign->currentIndex());
        n.frame = propFrame->isChecked();
        n.wordWrap = propWordWrap->isChecked();
        n.displayFormat = propFormat->currentText();
        if (n == *o)
            return;
        *o = n;
    } else if (Band* b = currentBand()) {
        Band n = *b;
        n.name = propBandName->text();
        n.height = propBandHeight->value();
        // For other kinds the box is disabled and the stored name is left alone.
        if (b->kind == BandKind::MasterData)
            n.dataSet = propDataSet->currentText();
        if (n == *b)
            return;
        *b = n;
        // The list shows the name; the form is not reloaded, so the cursor stays put while typing.
        refreshBands();
    } else {
        return;
    }
    changed();
}

// Common end of an edit: marks it and hands the page to the canvas again. Callers refresh the band
// list and the form themselves where these are affected.
void ReportDesigner::changed()
{
    m_modified = true;
    canvas->setPage(&page());
    canvas->setSelection(m_sel);
}

void ReportDesigner::refreshBands()
{
    // clear() and setCurrentRow can both emit currentRowChanged, which must not be taken for a
    // user's choice.
    m_loading = true;
    bandList->clear();
    QSet<int> present;
    for (const Band& b : page().bands) {
        bandList->addItem(bandKindCaption(b.kind) + QStringLiteral(": ") + b.name);
        present.insert(int(b.kind));
    }
    for (QAction* a : addBandMenu->actions())
        a->setEnabled(!present.contains(a->data().toInt()));
    bandList->setCurrentRow(m_sel.band);
    m_loading = false;
}

void ReportDesigner::refreshLists()
{
    fieldList->clear();
    propDataSet->clear();
    for (ReportDataSet* s : m_report.dataSets()) {
        propDataSet->addItem(s->userName());
        // The entry is the reference itself: frxDBDataset1 and Amount give frxDBDataset1."Amount",
        // which insertField puts in brackets.
        for (const QString& f : s->fieldNames())
            fieldList->addItem(s->userName() + QStringLiteral(".\"") + f + QLatin1Char('"'));
    }
    variableTree->clear();
    for (const auto& [category, names] : m_report.variableTree()) {
        auto* c = new QTreeWidgetItem(variableTree, {category});
        for (const QString& n : names)
            new QTreeWidgetItem(c, {n});
        c->setExpanded(true);
    }
}

QString ReportDesigner::uniqueName(const QString& prefix) const
{
    QSet<QString> used;
    for (const PageSpec& p : m_report.pages())
        for (const Band& b : p.bands) {
            used.insert(b.name);
            for (const TextObject& o : b.objects)
                used.insert(o.name);
        }
    // Bands and objects on all pages share the names. With Memo1 and Memo3 taken, the first free
    // one is Memo2.
    for (int i = 1;; ++i)
        if (!used.contains(prefix + QString::number(i)))
            return prefix + QString::number(i);
}

void ReportDesigner::addBand(BandKind kind)
{
    if (page().band(kind))
        return; // one band of each kind on a page
    Band b;
    b.kind = kind;
    b.name = uniqueName(bandKindName(kind));
    b.height = kind == BandKind::ReportTitle ? 20 : kind == BandKind::MasterData ? 6 : 10;
    // The main data set comes first, then the first one registered; with neither, the name stays
    // empty.
    if (kind == BandKind::MasterData)
        b.dataSet = !m_report.mainDataSet().isEmpty() ? m_report.mainDataSet()
                    : m_report.dataSets().isEmpty() ? QString()
                                                    : m_report.dataSets().first()->userName();
    // Bands stay in printing order.
    int at = 0;
    auto rank = [](BandKind k) { return int(std::find(std::begin(kKindOrder), std::end(kKindOrder), k) - std::begin(kKindOrder)); };
    // Stops at the first band of a later kind. With title and footer present, master data (rank 2)
    // passes rank 0, stops at rank 3 and lands at index 1.
    while (at < page().bands.size() && rank(page().bands[at].kind) < rank(kind))
        ++at;
    page().bands.insert(at, b);
    changed();
    refreshBands();
    select({at, -1});
}

void ReportDesigner::removeBand()
{
    if (!currentBand())
        return;
    page().bands.removeAt(m_sel.band);
    changed();
    refreshBands();
    // The next band moves up to the same index; after removing index 2 of three, min(2, 1) selects
    // the new last one.
    select({page().bands.isEmpty() ? -1 : std::min<int>(m_sel.band, page().bands.size() - 1), -1});
}

void ReportDesigner::addText(const QString& text)
{
    if (page().bands.isEmpty())
        addBand(BandKind::MasterData);
    const int band = m_sel.band >= 0 ? m_sel.band : 0;
    Band& b = page().bands[band];
    TextObject o;
    o.name = uniqueName(QStringLiteral("Memo"));
    o.text = text;
    o.frame = true;
    o.font.family = QStringLiteral("Arial"); // the designer's default font, 13 pixels
    o.font.pixelSize = 13;
    // To the right of the band's last object, where there is room.
    double x = 0;
    for (const TextObject& other : b.objects)
        x = std::max(x, other.rect.right());
    // With 190 mm to print on, a last edge at 160 fits exactly (190), while 170 would reach 200,
    // so the object starts at the left again.
    if (x + 30 > page().printableWidth())
        x = 0;
    o.rect = QRectF(x, 0, 30, std::min(b.height, 6.0));
    b.objects.push_back(o);
    changed();
    select({band, int(b.objects.size() - 1)});
    const QRect r = canvas->objectRect(band, int(b.objects.size() - 1));
    scroll->ensureVisible(r.left(), r.center().y());
}

void ReportDesigner::removeObject()
{
    if (!currentObject())
        return;
    page().bands[m_sel.band].objects.removeAt(m_sel.object);
    changed();
    select({m_sel.band, -1});
}

void ReportDesigner::setObjectRect(const QRectF& rect)
{
    // Writes the rectangle as given, without snap or band limits; nothing happens without a
    // selected object.
    if (TextObject* o = currentObject()) {
        o->rect = rect;
        changed();
        refreshProperties();
    }
}

void ReportDesigner::insertField(const QString& field)
{
    const QString ref = QLatin1Char('[') + field + QLatin1Char(']');
    if (TextObject* o = currentObject()) {
        // Appended to the object's text, not placed at the cursor; with no object selected a new
        // one is made.
        o->text += ref;
        changed();
        refreshProperties();
    } else {
        addText(ref);
    }
}

void ReportDesigner::insertVariable(const QString& name) { insertField(name); }

bool ReportDesigner::ActSaveExecute()
{
    if (m_report.fileName().isEmpty())
        return ActSaveAsExecute();
    // Throws when the file cannot be written, so the modified mark survives a failed save. True
    // means written; false comes from a cancelled Save As.
    m_report.saveToFile(m_report.fileName());
    m_modified = false;
    return true;
}

bool ReportDesigner::ActSaveAsExecute()
{
    QFileDialog dialog(this, T(text::kSaveAs));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(T(text::kTemplateFilter));
    dialog.setDefaultSuffix(QStringLiteral("fr3"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!m_report.fileName().isEmpty())
        dialog.selectFile(m_report.fileName());
    const int result = m_app ? m_app->showModal(&dialog) : dialog.exec();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_report.saveToFile(dialog.selectedFiles().first());
    m_modified = false;
    setWindowTitle(T(text::kDesignerCaption) + QStringLiteral(" - ") + m_report.fileName());
    return true;
}

void ReportDesigner::ActPageSetupExecute()
{
    ReportPageSetup dialog(page(), this);
    const int result = m_app ? m_app->showModal(&dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return;
    page() = dialog.apply(page());
    changed();
}

// True means the dialog may close. Without m_app no question is shown, and the answer counts as
// No. No does not undo anything: the edits stay in the report object.
bool ReportDesigner::askToSave()
{
    if (!m_modified)
        return true;
    const pay::Answer a = m_app ? m_app->messageBox(T(text::kSaveChanges), T(text::kHint), pay::Buttons::YesNoCancel) : pay::Answer::No;
    if (a == pay::Answer::Cancel)
        return false;
    if (a == pay::Answer::Yes) {
        // Stays false when the save throws or Save As is cancelled, which keeps the designer open
        // with its edits.
        bool saved = false;
        guarded([this, &saved] { saved = ActSaveExecute(); });
        return saved;
    }
    return true;
}

void ReportDesigner::reject()
{
    // Reached from the Close action and Esc. m_closing keeps the question from coming twice, since
    // QDialog::closeEvent calls reject() again on a visible dialog.
    if (!m_closing && !askToSave())
        return;
    m_closing = true;
    QDialog::reject();
}

void ReportDesigner::closeEvent(QCloseEvent* e)
{
    if (m_closing || askToSave()) {
        m_closing = true;
        QDialog::closeEvent(e);
    } else {
        e->ignore();
    }
}

} // namespace payreport
