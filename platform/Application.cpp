#include "Application.h"
#include "Errors.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QScreen>
#include <cstdio>

namespace pay {

namespace {
Application* g_instance = nullptr;

Answer defaultAnswer(Buttons b)
{
    switch (b) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::YesNo: return Answer::No;
    case Buttons::YesNoCancel: return Answer::Cancel;
    }
    return Answer::Ok;
}


// The width a window needs for its caption in a title bar: the caption (in
// bold, as title bars commonly draw it), plus the frame's icon and its three buttons.
int captionWidth(const QWidget& w, const QString& caption)
{
    QFont title = w.font();
    title.setBold(true);
    return QFontMetrics(title).horizontalAdvance(caption) + w.fontMetrics().height() * 6;
}

QMessageBox::Icon iconFor(const ShownMessage& m)
{
    if (m.kind == ShownMessage::Kind::Error)
        return QMessageBox::Critical;
    // Warnings and failures say so by their caption.
    static const QStringList warnings{QStringLiteral("警告"), QStringLiteral("表达式错误")};
    static const QStringList errors{QStringLiteral("出错"), QStringLiteral("错误"), QStringLiteral("打开外部数据表错误")};
    if (warnings.contains(m.caption))
        return QMessageBox::Warning;
    if (errors.contains(m.caption))
        return QMessageBox::Critical;
    return m.buttons == Buttons::Ok ? QMessageBox::Information : QMessageBox::Question;
}

} // namespace

Application::Application(QString title, QObject* parent) : QObject(parent), m_title(std::move(title))
{
    if (!g_instance)
        g_instance = this;
}

Application::~Application()
{
    if (g_instance == this)
        g_instance = nullptr;
}

Application* Application::instance() { return g_instance; }
void Application::setInstance(Application* app) { g_instance = app; }

int Application::runModal(const std::function<int()>& exec)
{
    QPointer<QWidget> before = QApplication::activeWindow();
    ++m_modalDepth;
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } depth{m_modalDepth};
    const int result = exec();
    // A window manager hands the activation back to the window that had it;
    // without one (the offscreen platform) nobody does, so do it here.
    if (before && before->isVisible() && QApplication::activeWindow() != before) {
        before->activateWindow();
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QApplication::setActiveWindow(before);
    }
    return result;
}

void Application::setScripted(bool on)
{
    m_scripted = on;
    if (!on) {
        m_shown.clear();
        m_shown.squeeze();
    }
}

void Application::record(const ShownMessage& m)
{
    // Production keeps no record: a window open all day would grow it forever.
    if (m_scripted)
        m_shown.push_back(m);
    emit messageShown(m);
}

Answer Application::ask(ShownMessage m)
{
    if (m.caption.isEmpty())
        m.caption = m_title;
    // The scripted answer is taken in the order the boxes appear.
    Answer scripted = defaultAnswer(m.buttons);
    if (m_scripted) {
        if (m.kind == ShownMessage::Kind::Error || m.buttons == Buttons::Ok) {
            // An OK box has one answer; take a queued Ok if the test queued one.
            if (!m_answers.empty() && m_answers.front() == Answer::Ok)
                m_answers.pop_front();
            scripted = Answer::Ok;
        } else if (!m_answers.empty()) {
            scripted = m_answers.front();
            m_answers.pop_front();
        } else {
            m.unscripted = true;
        }
    }

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(m.caption);
    box.setText(m.text);
    box.setIcon(iconFor(m));
    // A short text makes a box narrower than its caption, and the title bar
    // then cuts the caption ("工…理"): keep room for it beside the frame's own
    // icon and buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(captionWidth(box, m.caption), 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    switch (m.buttons) {
    case Buttons::Ok: ok = box.addButton(QMessageBox::Ok); break;
    case Buttons::YesNo:
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        break;
    case Buttons::YesNoCancel:
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        cancel = box.addButton(QMessageBox::Cancel);
        break;
    }
    if (yes) yes->setText(QStringLiteral("是(&Y)"));
    if (no) no->setText(QStringLiteral("否(&N)"));
    if (cancel) cancel->setText(QStringLiteral("取消"));
    if (ok) ok->setText(QStringLiteral("确定"));
    if (m_scripted) {
        QPushButton* target = scripted == Answer::Yes ? yes
                              : scripted == Answer::No ? no
                              : scripted == Answer::Cancel ? cancel
                                                           : ok;
        if (!target)
            target = m.buttons == Buttons::Ok ? ok : m.buttons == Buttons::YesNo ? no : cancel;
        // Clicked from inside the box's own modal loop.
        QTimer::singleShot(0, &box, [this, &box, target] {
            emit modalRunning(&box);
            target->click();
        });
    }
    runModal([&box] { return box.exec(); });
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == yes) m.answer = Answer::Yes;
    else if (clicked && clicked == no) m.answer = Answer::No;
    else if (clicked && clicked == ok) m.answer = Answer::Ok;
    else if (clicked && clicked == cancel) m.answer = Answer::Cancel;
    else m.answer = defaultAnswer(m.buttons);
    record(m);
    return m.answer;
}

Answer Application::messageBox(const QString& text, const QString& caption, Buttons buttons)
{
    ShownMessage m;
    m.caption = caption;
    m.text = text;
    m.buttons = buttons;
    return ask(m);
}

Answer Application::confirm(const QString& text) { return messageBox(text, QString(), Buttons::YesNo); }

int Application::showModal(QDialog* dialog)
{
    if (!dialog)
        throw Exception(QStringLiteral("没有可显示的窗口"));
    if (dialog->windowState() & Qt::WindowMaximized) {
        // Without a window manager (a virtual display) nobody honours the state:
        // give the window the screen's room ourselves.
        if (QScreen* screen = dialog->screen())
            dialog->setGeometry(screen->availableGeometry());
    }
    std::exception_ptr failure;
    if (m_scripted) {
        dialog->setResult(QDialog::Rejected);
        ModalDriver driver;
        if (!m_drivers.empty()) {
            driver = std::move(m_drivers.front());
            m_drivers.pop_front();
        }
        // The driver works the dialog from inside its own modal loop; whatever it
        // leaves open is hidden, which ends the loop with the result it has.
        // An exception of the driver passes out of showModal, as an error inside
        // a dialog's handler would.
        QPointer<QDialog> d(dialog);
        QTimer::singleShot(0, dialog, [this, d, driver = std::move(driver), &failure] {
            emit modalRunning(d.data());
            if (driver) {
                try {
                    driver(d.data());
                } catch (...) {
                    failure = std::current_exception();
                }
            } else {
                ShownMessage m;
                m.caption = d ? d->windowTitle() : QString();
                m.text = QStringLiteral("(modal window without a script)");
                m.unscripted = true;
                record(m);
            }
            if (d && d->isVisible())
                d->hide();
        });
    }
    const int result = runModal([dialog] { return dialog->exec(); });
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void Application::showError(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    showError(QString::fromUtf8(e.what()));
}

void Application::showError(const QString& message)
{
    ShownMessage m;
    m.kind = ShownMessage::Kind::Error;
    m.text = message;
    ask(m);
}

bool Application::guard(const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        try {
            showError(e);
        } catch (...) {
            std::fputs("payroll: error while showing an error\n", stderr);
        }
    } catch (...) {
        try {
            showError(QStringLiteral("未知错误"));
        } catch (...) {
        }
    }
    return false;
}

bool Guard(Application* app, const std::function<void()>& handler) noexcept
{
    if (!app)
        app = Application::instance();
    if (app)
        return app->guard(handler);
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        if (!dynamic_cast<const EAbort*>(&e))
            std::fprintf(stderr, "payroll: %s\n", e.what());
    } catch (...) {
    }
    return false;
}

} // namespace pay
