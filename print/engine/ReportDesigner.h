#pragma once
// The report designer: the template's bands stacked on a canvas, text objects
// moved and resized with the mouse, properties edited beside it, fields and
// variables inserted from their lists, saved back to the file it was loaded from.
#include "Report.h"

#include <QDialog>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolBar;
class QTreeWidget;

namespace pay {
class Application;
}

namespace payreport {

// Where the designer's selection is: a band, and an object of it (-1: the band itself).
struct DesignSelection {
    int band = -1;
    int object = -1;
    bool operator==(const DesignSelection&) const = default;
};

class DesignCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DesignCanvas(QWidget* parent = nullptr) : QWidget(parent)
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setPage(PageSpec* page) { m_page = page; updateGeometry(); resize(sizeHint()); update(); }
    void setSelection(DesignSelection s) { m_sel = s; update(); }
    DesignSelection selection() const { return m_sel; }
    QSize sizeHint() const override;

    // Geometry in canvas pixels, for the tests' mouse and the painting.
    static constexpr double kPxPerMm = 96.0 / 25.4;
    static constexpr int kMargin = 20;
    static constexpr int kCaptionHeight = 18;
    QRect bandRect(int band) const;          // the band's area below its caption
    QRect objectRect(int band, int object) const;
    QPoint toCanvas(int band, QPointF mm) const;

signals:
    void selected(payreport::DesignSelection selection);
    void objectChanged(); // moved or resized by the mouse

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Arrows move the selected object by half a millimetre, with Shift they resize it.
    void keyPressEvent(QKeyEvent* e) override;

private:
    enum class Drag { None, Move, Resize };
    DesignSelection hit(QPoint p, bool* onHandle) const;

    PageSpec* m_page = nullptr;
    DesignSelection m_sel;
    Drag m_drag = Drag::None;
    QPoint m_pressAt;
    QRectF m_startRect;
};

class ReportDesigner : public QDialog {
    Q_OBJECT
public:
    ReportDesigner(Report& report, pay::Application* app, QWidget* parent = nullptr);

    Report& report() { return m_report; }
    PageSpec& page();
    bool modified() const { return m_modified; }
    DesignSelection selection() const { return m_sel; }
    void select(DesignSelection s);

    // Editing operations (the bar and the tests call them).
    void addBand(BandKind kind);
    void removeBand();
    // A new text object in the selected band (the first band when none is), selected.
    void addText(const QString& text = QString());
    void removeObject();
    // Moves or resizes the selected object (mm), as a drag on the canvas does.
    void setObjectRect(const QRectF& rect);
    // The field or variable reference inserted into the selected object's text,
    // or a new object with it when a band is selected.
    void insertField(const QString& field);
    void insertVariable(const QString& name);

    // Saves to the file the report was loaded from; asks for a name when it has none.
    // False when the user declined to choose one.
    bool ActSaveExecute();
    bool ActSaveAsExecute();
    void ActPageSetupExecute();

    QToolBar* bar;
    QAction* actSave;
    QAction* actSaveAs;
    QAction* actPageSetup;
    QAction* actAddBand;
    QMenu* addBandMenu;
    QAction* actRemoveBand;
    QAction* actAddText;
    QAction* actRemoveObject;
    QAction* actClose;
    QListWidget* bandList;
    QListWidget* fieldList;
    QTreeWidget* variableTree;
    QScrollArea* scroll;
    DesignCanvas* canvas;
    QStackedWidget* properties;
    // Object properties.
    QLineEdit* propName;
    QPlainTextEdit* propText;
    QDoubleSpinBox* propLeft;
    QDoubleSpinBox* propTop;
    QDoubleSpinBox* propWidth;
    QDoubleSpinBox* propHeight;
    QLineEdit* propFont;
    QDoubleSpinBox* propFontSize;
    QCheckBox* propBold;
    QCheckBox* propItalic;
    QComboBox* propHAlign;
    QComboBox* propVAlign;
    QCheckBox* propFrame;
    QCheckBox* propWordWrap;
    QComboBox* propFormat;
    // Band properties.
    QLineEdit* propBandName;
    QDoubleSpinBox* propBandHeight;
    QComboBox* propDataSet;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void buildProperties();
    void refreshBands();
    void refreshLists();
    void refreshProperties();
    void propertiesEdited();
    void changed();
    bool askToSave();
    TextObject* currentObject();
    Band* currentBand();
    QString uniqueName(const QString& prefix) const;
    void guarded(const std::function<void()>& f);

    Report& m_report;
    pay::Application* m_app;
    DesignSelection m_sel;
    bool m_modified = false;
    bool m_loading = false; // properties being filled from the selection
    bool m_closing = false;
};

} // namespace payreport
