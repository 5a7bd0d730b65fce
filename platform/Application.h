#pragma once
#include "PayGlobal.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <deque>
#include <exception>
#include <functional>
#include <type_traits>

class QDialog;
class QWidget;

namespace pay {

enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Answer { Ok, Yes, No, Cancel };

// One message box (or error display) as it was shown, for tests to check.
struct ShownMessage {
    enum class Kind { Message, Error };
    Kind kind = Kind::Message;
    QString caption;
    QString text;
    Buttons buttons = Buttons::Ok;
    Answer answer = Answer::Ok;
    bool unscripted = false; // scripted mode had no answer queued for it
};

// The owner of windows: every modal display, message box and error display goes
// through it. In scripted mode (tests) the real box or dialog is shown and runs
// its own modal loop; from inside that loop a zero-delay timer clicks the queued
// answer or runs the queued driver, so posted events, focus changes and editor
// teardown happen as they do for a user. Only scripted mode records what was shown.
class PAY_PLATFORM_EXPORT Application : public QObject {
    Q_OBJECT
public:
    using ModalDriver = std::function<void(QDialog*)>;

    explicit Application(QString title, QObject* parent = nullptr);
    ~Application() override;

    // The process-wide application object: the first one created, or the one set.
    static Application* instance();
    static void setInstance(Application* app);

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // A message box; an empty caption shows the application's title.
    Answer messageBox(const QString& text, const QString& caption = QString(), Buttons buttons = Buttons::Ok);
    // The platform's standard confirmation (Yes/No, application title as caption).
    Answer confirm(const QString& text);

    // Shows the dialog modally and returns its result code (QDialog::Accepted/Rejected).
    // Scripted: the driver runs inside the dialog's modal loop; a dialog it
    // leaves open is hidden afterwards, which ends the loop with the result set.
    int showModal(QDialog* dialog);

    // Error display for an exception that escaped a handler; the silent abort shows nothing.
    void showError(const std::exception& e);
    void showError(const QString& message);

    // Runs a handler so that no exception crosses the caller (a Qt slot).
    // Returns false when the handler ended with an exception (shown unless silent).
    bool guard(const std::function<void()>& handler) noexcept;

    // Scripted mode.
    void setScripted(bool on);
    bool scripted() const { return m_scripted; }
    void queueAnswer(Answer a) { m_answers.push_back(a); }
    void queueModal(ModalDriver driver) { m_drivers.push_back(std::move(driver)); }
    const QVector<ShownMessage>& shown() const { return m_shown; }
    void clearShown() { m_shown.clear(); }
    int pendingAnswers() const { return int(m_answers.size()); }
    int pendingModals() const { return int(m_drivers.size()); }
    // How many modal loops (boxes and dialogs) are running right now.
    int modalDepth() const { return m_modalDepth; }

signals:
    void messageShown(const pay::ShownMessage& message);
    // Scripted mode: a box or dialog is up and running its loop, just before
    // its scripted answer (tests look at the window behind it here).
    void modalRunning(QWidget* window);

private:
    Answer ask(ShownMessage m);
    void record(const ShownMessage& m);
    int runModal(const std::function<int()>& exec);

    QString m_title;
    bool m_scripted = false;
    std::deque<Answer> m_answers;
    std::deque<ModalDriver> m_drivers;
    QVector<ShownMessage> m_shown;
    int m_modalDepth = 0;
};

// The one way a handler runs: guard() on `app`, else on the process-wide
// application object; with neither, the error goes to stderr (the silent abort
// to nobody). Never lets an exception out.
PAY_PLATFORM_EXPORT bool Guard(Application* app, const std::function<void()>& handler) noexcept;
inline bool Guard(const std::function<void()>& handler) noexcept { return Guard(nullptr, handler); }

// A slot that runs `handler` through Guard(app, …), so no exception crosses Qt.
// The handler takes the signal's arguments, or none.
template <typename Handler>
auto guardedSlot(Application* app, Handler handler)
{
    return [app, handler = std::move(handler)](const auto&... args) {
        Guard(app, [&] {
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                std::invoke(handler, args...);
            else
                std::invoke(handler);
        });
    };
}

// connect() with the handler run through guardedSlot.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection guardedConnect(const Sender* sender, Signal signal, const QObject* context, Application* app,
                                       Handler handler)
{
    return QObject::connect(sender, signal, context, guardedSlot(app, std::move(handler)));
}

} // namespace pay
