/*
 * Draws a strip of small buttons and ties them to one row set. A click passes an enabled check and
 * the application's error guard before it reaches the row set, and the buttons are refreshed
 * afterwards. Signals of the row set lead to the same refresh, so what is enabled is worked out in
 * one place from the set's present state. Attaching another set first cuts the old connections,
 * and a null or destroyed set leaves the whole strip disabled.
 */
#include "DbNavigator.h"

#include "Application.h"
#include "ClientRowSet.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace {

// The classic navigator glyphs, drawn so they never depend on a font.
QIcon glyph(DbNavigator::Button b, const QColor& color)
{
    const int s = 16;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // x is the tip of the triangle and x + 6 its base; right() below mirrors this with x as the
    // base. First therefore has its bar at 3 to 5 and its triangle from 6 to 12.
    auto left = [&](double x) {
        QPainterPath t;
        t.moveTo(x + 6, 3);
        t.lineTo(x, 8);
        t.lineTo(x + 6, 13);
        t.closeSubpath();
        p.drawPath(t);
    };
    auto right = [&](double x) {
        QPainterPath t;
        t.moveTo(x, 3);
        t.lineTo(x + 6, 8);
        t.lineTo(x, 13);
        t.closeSubpath();
        p.drawPath(t);
    };
    switch (b) {
    case DbNavigator::First: p.drawRect(QRectF(3, 3, 2, 10)); left(6); break;
    case DbNavigator::Prior: left(5); break;
    case DbNavigator::Next: right(5); break;
    case DbNavigator::Last: right(4); p.drawRect(QRectF(11, 3, 2, 10)); break;
    case DbNavigator::Insert: p.drawRect(QRectF(3, 7, 10, 2)); p.drawRect(QRectF(7, 3, 2, 10)); break;
    case DbNavigator::Delete: p.drawRect(QRectF(3, 7, 10, 2)); break;
    case DbNavigator::Edit: {
        QPainterPath t;
        t.moveTo(3, 11);
        t.lineTo(8, 4);
        t.lineTo(13, 11);
        t.closeSubpath();
        p.drawPath(t);
        break;
    }
    case DbNavigator::Cancel: {
        // The cross is made of lines, which need a pen; the painter was set to NoPen for the
        // filled shapes.
        QPen pen(color, 2.2);
        p.setPen(pen);
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    case DbNavigator::ButtonCount: break;
    }
    return QIcon(pm);
}

// Indexed by the Button value in the constructor, so the order must follow that enum.
constexpr const char* kNames[] = {"nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete", "nbEdit", "nbCancel"};

} // namespace

DbNavigator::DbNavigator(QWidget* parent) : QWidget(parent)
{
    for (int i = 0; i < ButtonCount; ++i) {
        const auto b = Button(i);
        auto* tb = new QToolButton(this);
        tb->setObjectName(QString::fromLatin1(kNames[i]));
        QColor c = (b == Delete || b == Cancel) ? QColor(160, 0, 0) : (b == Insert || b == Edit) ? QColor(0, 110, 0) : QColor(0, 0, 128);
        QIcon icon = glyph(b, c);
        icon.addPixmap(glyph(b, QColor(160, 160, 160)).pixmap(16, 16), QIcon::Disabled);
        tb->setIcon(icon);
        tb->setFocusPolicy(Qt::NoFocus); // the grid keeps the focus and its open editor
        tb->setAutoRaise(false);
        connect(tb, &QToolButton::clicked, this, [this, b] { click(b); });
        m_buttons[size_t(i)] = tb;
    }
    // Both calls reach into all the buttons, so they must come after the loop that fills
    // m_buttons.
    layoutButtons();
    updateButtons();
}

void DbNavigator::setRowSet(pay::ClientRowSet* rowSet)
{
    for (const auto& c : m_conns)
        disconnect(c);
    m_conns.clear();
    m_set = rowSet;
    if (m_set) {
        auto upd = [this] { updateButtons(); };
        m_conns << connect(m_set, &pay::ClientRowSet::stateChanged, this, upd)
                << connect(m_set, &pay::ClientRowSet::currentChanged, this, upd)
                << connect(m_set, &pay::ClientRowSet::rowsInserted, this, upd)
                << connect(m_set, &pay::ClientRowSet::rowsRemoved, this, upd)
                << connect(m_set, &pay::ClientRowSet::rowsReset, this, upd)
                << connect(m_set, &pay::ClientRowSet::rowMoved, this, upd)
                << connect(m_set, &QObject::destroyed, this, [this] {
                       // destroyed is emitted from QObject's destructor, when the ClientRowSet
                       // part is already gone. The pointer is cleared first so that
                       // updateButtons() does not call into it.
                       m_set = nullptr;
                       m_conns.clear();
                       updateButtons();
                   });
    }
    updateButtons();
}

// Without an active set the count is 0 and the row -1, which turns every button off.
void DbNavigator::updateButtons()
{
    const bool active = m_set && m_set->active();
    const bool editing = active && (m_set->state() == pay::ClientRowSet::State::Edit || m_set->state() == pay::ClientRowSet::State::Insert);
    const int count = active ? m_set->recordCount() : 0;
    const int row = active ? m_set->recNo() : -1;
    // Moving is judged by the cursor's place, not by bof/eof flags that only
    // first()/last() and stepping past an end set.
    const bool up = active && count > 0 && row > 0;
    // Rows count from 0: with 3 rows, row 0 allows only downward moves, row 2 only upward ones,
    // and row 1 both.
    const bool down = active && count > 0 && row < count - 1;
    button(First)->setEnabled(up);
    button(Prior)->setEnabled(up);
    button(Next)->setEnabled(down);
    button(Last)->setEnabled(down);
    button(Insert)->setEnabled(active);
    button(Delete)->setEnabled(active && count > 0);
    button(Edit)->setEnabled(active && count > 0 && !editing);
    button(Cancel)->setEnabled(editing);
}

void DbNavigator::click(Button b)
{
    // Code can call this directly as well as through a button, so the enabled state is checked
    // here too.
    if (!button(b)->isEnabled())
        return;
    pay::Guard(m_app, [&] { run(b); });
    updateButtons();
}

void DbNavigator::run(Button b)
{
    if (!m_set)
        return;
    switch (b) {
    case First: m_set->first(); break;
    case Prior: m_set->prior(); break;
    case Next: m_set->next(); break;
    case Last: m_set->last(); break;
    case Insert: m_set->insert(); break;
    case Delete: m_set->deleteRecord(); break;
    case Edit: m_set->edit(); break;
    case Cancel: m_set->cancel(); break;
    case ButtonCount: break;
    }
}

void DbNavigator::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutButtons();
}

void DbNavigator::layoutButtons()
{
    // Equal buttons side by side over the whole width, like the classic navigator.
    const int w = width();
    const int h = height();
    for (int i = 0; i < ButtonCount; ++i) {
        // Each edge is computed from the full width, so rounding leaves no gap and the last button
        // ends exactly at w. A width of 245 gives edges 0, 30, 61 and so on: buttons of 30 or 31
        // pixels.
        const int x0 = w * i / ButtonCount;
        const int x1 = w * (i + 1) / ButtonCount;
        m_buttons[size_t(i)]->setGeometry(x0, 0, x1 - x0, h);
    }
}
