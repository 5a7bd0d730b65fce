// EnterToNextControl of myproc: Enter moves on as Tab does in the dialogs.
#include "myproc.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

bool EnterToNextControl(QWidget* window, QKeyEvent* key)
{
    if (!window || !key || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter))
        return false;
    QWidget* from = QApplication::focusWidget();
    if (!from || from->window() != window->window())
        from = window;
    // The next control in tab order that can take the focus.
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        if (w->window() == window->window() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(window->window()) && !w->focusProxy()) {
            w->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    return true;
}
