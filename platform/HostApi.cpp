// The C face of the platform for hosts written in C: see frame/payhost_api.h.
#include "frame/payhost_api.h"

#include "Application.h"
#include "Fonts.h"
#include "CText.h"
#include "Form.h"
#include "Gbk.h"
#include "HandleRegistry.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QSet>
#include <QTableView>
#include <algorithm>

namespace {

// QApplication keeps a reference to argc and the argv array for its lifetime.
int g_argc = 1;
char g_arg0[] = "payhost";
char* g_argv[] = {g_arg0, nullptr};
// Set only when this code built the QApplication itself; one that the host already had is used but
// never deleted here.
QApplication* g_ownQApp = nullptr;
// The applications made through this interface, which are the only ones
// payhost_application_release deletes.
QSet<pay::Application*> g_created;

pay::Application* app(uint32_t h) { return pay::HandleRegistry::application(h); }
// The C side sees a window as an opaque pointer to the QDialog itself, cast the other way in
// payhost_application_queue_modal.
QDialog* dialog(payhost_window* w) { return reinterpret_cast<QDialog*>(w); }

} // namespace

// Returns 0 on success, 1 without a place for the handle, 2 when the running Qt application has no
// widgets, 3 after an exception and 4 without a display. Past the first check, *handle is 0 on
// each of these failures.
int payhost_application_create(const char* title, uint32_t* handle, char* error, size_t errorSize)
{
    if (!handle) {
        pay::copyCText("payhost_application_create: no place for the handle", error, errorSize);
        return 1;
    }
    *handle = 0;
    // An exception must not cross into the C caller, so it becomes error text and code 3.
    try {
        if (!QCoreApplication::instance()) {
            // Without a display QApplication ends the process; say so instead.
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY")
                && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
                pay::copyCText("no display found (DISPLAY is not set); start the host under a virtual display "
                               "(xvfb-run) or set QT_QPA_PLATFORM",
                               error, errorSize);
                return 4;
            }
            g_ownQApp = new QApplication(g_argc, g_argv);
            pay::installFontSubstitutes();
        } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            pay::copyCText("the process has a Qt core application without widgets", error, errorSize);
            return 2;
        }
        auto* a = new pay::Application(title ? QString::fromUtf8(title) : QString());
        g_created.insert(a);
        *handle = pay::HandleRegistry::add(a);
        return 0;
    } catch (const std::exception& e) {
        pay::copyCText(e.what(), error, errorSize);
    } catch (...) {
        pay::copyCText("unknown error", error, errorSize);
    }
    return 3;
}

void payhost_application_release(uint32_t handle)
{
    pay::Application* a = app(handle);
    // A handle already released resolves to null, so releasing twice does nothing; an application
    // registered elsewhere is left alone.
    if (!a || !g_created.contains(a))
        return;
    // The handle goes before the object, so that it cannot resolve to a deleted application.
    pay::HandleRegistry::remove(handle);
    g_created.remove(a);
    delete a;
    // The QApplication goes last, after every application that was using it. A later create then
    // finds no instance and builds a new one.
    if (g_created.isEmpty() && g_ownQApp) {
        delete g_ownQApp;
        g_ownQApp = nullptr;
    }
}

void payhost_record_set_handles(payhost_record* record, uint32_t application, uint32_t connection)
{
    if (!record)
        return;
    record->HostApplication = application;
    record->ServerConnection = connection;
}

void payhost_record_set_text(unsigned char* field, int capacity, const char* utf8)
{
    // The length has to fit the field's one leading byte, hence 255 at most; the caller provides
    // capacity + 1 bytes, so 256 for a capacity of 255.
    if (!field || capacity < 0 || capacity > 255)
        return;
    pay::gbk::writeShortString(field, capacity, utf8 ? QString::fromUtf8(utf8) : QString());
}

void payhost_application_set_scripted(uint32_t application, int on)
{
    if (pay::Application* a = app(application))
        a->setScripted(on != 0);
}

void payhost_application_queue_modal(uint32_t application, payhost_modal_callback callback, void* user)
{
    pay::Application* a = app(application);
    if (!a || !callback)
        return;
    // Only the raw user pointer is captured, so whatever it points to must stay alive until the
    // callback has run.
    a->queueModal([callback, user](QDialog* d) { callback(reinterpret_cast<payhost_window*>(d), user); });
}

int payhost_application_shown_count(uint32_t application)
{
    pay::Application* a = app(application);
    return a ? int(a->shown().size()) : 0;
}

int payhost_application_shown_text(uint32_t application, int index, int* isError, char* text, size_t textSize)
{
    pay::Application* a = app(application);
    // An unknown handle and an index out of range both give 1, with isError and text left
    // untouched.
    if (!a || index < 0 || index >= a->shown().size())
        return 1;
    const pay::ShownMessage& m = a->shown().at(index);
    if (isError)
        *isError = m.kind == pay::ShownMessage::Kind::Error;
    pay::copyCText(m.text.toUtf8(), text, textSize);
    return 0;
}

void payhost_window_title(payhost_window* window, char* text, size_t textSize)
{
    pay::copyCText(window ? dialog(window)->windowTitle().toUtf8() : QByteArray(), text, textSize);
}

// Row counts are ranked from largest to smallest, so index is a rank and not a position in the
// window. With models of 3, 40 and 12 rows, index 0 gives 40, index 2 gives 3 and index 3 gives
// -1.
int payhost_window_grid_rows(payhost_window* window, int index)
{
    if (!window || index < 0)
        return -1;
    // A grid with frozen columns is two views on one model: count each model once.
    QSet<QAbstractItemModel*> models;
    for (QTableView* v : dialog(window)->findChildren<QTableView*>())
        if (v->model())
            models.insert(v->model());
    QList<int> rows;
    for (QAbstractItemModel* m : models)
        rows << m->rowCount();
    // The set yields its models in no fixed order; sorting makes the answer repeatable.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    return index < rows.size() ? rows[index] : -1;
}

int payhost_window_close(payhost_window* window)
{
    if (!window)
        return 0;
    // A pay::Form closes through its own tryClose, any other dialog through QWidget::close, which
    // can be refused as well; 0 means the window was not closed.
    if (auto* f = qobject_cast<pay::Form*>(dialog(window)))
        return f->tryClose() ? 1 : 0;
    return dialog(window)->close() ? 1 : 0;
}
