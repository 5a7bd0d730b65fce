#pragma once
#include "PayGlobal.h"

#include "Application.h"

#include <QDialog>
#include <functional>

namespace pay {

// A window of the plug-ins: owned by an application object, shown modally,
// with a creation handler, a close query and key preview.
class PAY_PLATFORM_EXPORT Form : public QDialog {
    Q_OBJECT
public:
    explicit Form(Application* owner, QWidget* parent = nullptr);
    ~Form() override;

    Application* app() const { return m_app; }

    // Runs FormCreate under the application's error display: an error there is
    // shown and the window opens all the same with what was set up before it.
    void create();

    // Closes the window through the close query; true when it closed.
    bool tryClose();

protected:
    virtual void FormCreate() {}
    // Return false to keep the window open.
    virtual bool FormCloseQuery() { return true; }
    // Connects a signal to a handler run under this window's error display.
    template <typename Sender, typename Signal, typename Handler>
    QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, Handler handler)
    {
        return guardedConnect(sender, signal, this, m_app, std::move(handler));
    }
    // Runs a handler under this window's error display (the process-wide one
    // when the window has no owner); false when it ended with an exception.
    bool guarded(const std::function<void()>& handler) noexcept;

    // Sees every key typed in the window before the focused control does;
    // return true to swallow it.
    virtual bool FormKeyPress(QKeyEvent*) { return false; }

    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* e) override;

private:
    void watchTree(QObject* o);
    bool closeQueryPasses();

    Application* m_app;
    bool m_closing = false;
};

} // namespace pay
