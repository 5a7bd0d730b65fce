// Main of the real-window scenarios: Qt on the X display that scripts/test
// started (PAY_E2E_DISPLAY), with its window manager. Without one the scenarios
// skip, unless PAY_E2E_REQUIRED asks for them (CI), where they fail.
#include "E2eHost.h"
#include "Fonts.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// Set once by main before the tests run and only read afterwards, through haveDisplay().
bool g_display = false;

// Looks for the socket file and does not connect: ":1.0" gives "1" and so X1, while a display with
// a host name in front counts as not reachable.
bool displayReachable(const QString& display)
{
    // ":N" or ":N.S": the server's socket.
    if (!display.startsWith(QLatin1Char(':')))
        return false;
    const QString n = display.mid(1).section(QLatin1Char('.'), 0, 0);
    return QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + n);
}
} // namespace

namespace e2e {

bool haveDisplay()
{
    // The failure is recorded here although the caller then skips; googletest counts a test with
    // both as failed.
    if (!g_display && qEnvironmentVariableIsSet("PAY_E2E_REQUIRED"))
        ADD_FAILURE() << "PAY_E2E_REQUIRED is set but there is no X display (PAY_E2E_DISPLAY) for the scenarios";
    return g_display;
}

bool xdo(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // Blocks without running Qt events, so the input just sent is handled only in the settle()
    // that follows. A failure is recorded but does not end the scenario.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "xdotool " << args.join(QLatin1Char(' ')).toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

void settle(int ms) { QTest::qWait(ms); }

void click(QWidget* widget, const QPoint& local)
{
    // xdotool moves the pointer in screen coordinates, not in those of the widget.
    const QPoint g = widget->mapToGlobal(local);
    xdo({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
    // Lets the widget see the pointer arrive before the button goes down.
    settle(30);
    xdo({QStringLiteral("click"), QStringLiteral("1")});
    settle();
}

void clickDetached(QWidget* widget, const QPoint& local)
{
    const QPoint g = widget->mapToGlobal(local);
    // Move and click go in one xdotool command, as nothing here waits between them. Only a failed
    // start is noticed, not a failed click.
    if (!QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(g.x()),
                                                           QString::number(g.y()), QStringLiteral("click"), QStringLiteral("1")}))
        ADD_FAILURE() << "xdotool could not be started";
}

void type(const QString& text)
{
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    settle();
}

void key(const QString& name)
{
    xdo({QStringLiteral("key"), name});
    settle();
}

} // namespace e2e

int main(int argc, char** argv)
{
    const QString display = qEnvironmentVariable("PAY_E2E_DISPLAY");
    g_display = !display.isEmpty() && displayReachable(display);
    if (g_display) {
        // Both variables must be set before QApplication is built, which picks its platform plugin
        // and opens the display then.
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        // Lets QApplication start without an X server, so the scenarios can report their skip or
        // failure.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    pay::installFontSubstitutes();
    return RUN_ALL_TESTS();
}
