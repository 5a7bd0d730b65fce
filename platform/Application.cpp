#include "Application.h"
#include "Errors.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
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

Answer Application::ask(ShownMessage m)
{
    if (m.caption.isEmpty())
        m.caption = m_title;
    if (m_scripted) {
        if (m.kind == ShownMessage::Kind::Error || m.buttons == Buttons::Ok) {
            // An OK box has one answer; take a queued Ok if the test queued one.
            if (!m_answers.empty() && m_answers.front() == Answer::Ok)
                m_answers.pop_front();
            m.answer = Answer::Ok;
        } else if (!m_answers.empty()) {
            m.answer = m_answers.front();
            m_answers.pop_front();
        } else {
            m.answer = defaultAnswer(m.buttons);
            m.unscripted = true;
        }
        m_shown.push_back(m);
        emit messageShown(m);
        return m.answer;
    }

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(m.caption);
    box.setText(m.text);
    box.setIcon(m.kind == ShownMessage::Kind::Error ? QMessageBox::Critical
                : m.buttons == Buttons::Ok          ? QMessageBox::Information
                                                    : QMessageBox::Question);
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
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == yes) m.answer = Answer::Yes;
    else if (clicked && clicked == no) m.answer = Answer::No;
    else if (clicked && clicked == ok) m.answer = Answer::Ok;
    else m.answer = defaultAnswer(m.buttons);
    m_shown.push_back(m);
    emit messageShown(m);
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
    if (!m_scripted)
        return dialog->exec();

    // Scripted: show the window, let the queued driver work it, and make sure it ends closed.
    dialog->setResult(QDialog::Rejected);
    if (dialog->windowState() & Qt::WindowMaximized)
        dialog->showMaximized();
    else
        dialog->show();
    if (!m_drivers.empty()) {
        ModalDriver driver = std::move(m_drivers.front());
        m_drivers.pop_front();
        driver(dialog);
    } else {
        ShownMessage m;
        m.caption = dialog->windowTitle();
        m.text = QStringLiteral("(modal window without a script)");
        m.unscripted = true;
        m_shown.push_back(m);
    }
    if (dialog->isVisible())
        dialog->hide();
    return dialog->result();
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
