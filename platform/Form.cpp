/*
 * Routes every way of closing the window through one close query and previews keys before the
 * focused control gets them. reject(), done() and tryClose() on a visible window call close(), and
 * closeEvent() asks the query and then finishes the dialog. Handlers run inside guarded(), so
 * their exceptions do not reach Qt.
 */
#include "Form.h"
#include "Application.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QKeyEvent>

namespace pay {

Form::Form(Application* owner, QWidget* parent) : QDialog(parent), m_app(owner)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

Form::~Form() = default;

bool Form::guarded(const std::function<void()>& handler) noexcept { return Guard(m_app, handler); }

bool Form::closeQueryPasses()
{
    // A close query that fails keeps the window open.
    bool ok = false;
    guarded([&] { ok = FormCloseQuery(); });
    return ok;
}

void Form::create()
{
    guarded([this] { FormCreate(); });
    // This comes after FormCreate so that nested widgets built there are covered too; childEvent()
    // sees only direct children of the window.
    watchTree(this);
}

bool Form::tryClose()
{
    // A hidden window is finished directly, with the query still asked first.
    if (!isVisible()) {
        const bool ok = closeQueryPasses();
        if (ok)
            QDialog::done(Rejected);
        return ok;
    }
    return close();
}

void Form::closeEvent(QCloseEvent* e)
{
    if (closeQueryPasses()) {
        e->accept();
        // While this is set, a done() call goes straight to QDialog instead of starting another
        // close and a second query.
        m_closing = true;
        QDialog::done(result());
        m_closing = false;
    } else {
        e->ignore();
    }
}

void Form::reject()
{
    // Escape and the close box both go through the close query.
    close();
}

void Form::done(int r)
{
    if (m_closing) {
        QDialog::done(r);
        return;
    }
    // The result is stored before closing because closeEvent() passes result() on to
    // QDialog::done().
    setResult(r);
    close();
}

void Form::watchTree(QObject* o)
{
    if (o->isWidgetType())
        o->installEventFilter(this);
    for (QObject* c : o->children())
        watchTree(c);
}

void Form::childEvent(QChildEvent* e)
{
    QDialog::childEvent(e);
    // Installing the same filter twice is harmless: Qt drops the earlier entry, so a key is not
    // previewed twice.
    if (e->added() && e->child()->isWidgetType())
        e->child()->installEventFilter(this);
}

bool Form::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        // A key that the focused control ignores travels up to its parents: preview it once.
        if (w->window() == this && (w == focus || (!focus && w == this))) {
            bool swallow = false;
            guarded([&] { swallow = FormKeyPress(static_cast<QKeyEvent*>(event)); });
            if (swallow)
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace pay
