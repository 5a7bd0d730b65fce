// payhost: the host program. Builds the record, owns the application object and
// the server connection, and opens the plug-ins.
#include "HostOptions.h"
#include "HostContext.h"
#include "LauncherWindow.h"

#include "Application.h"
#include "Errors.h"
#include "Fonts.h"
#include "Form.h"
#include "Server.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

bool haveDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
           || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// Closes each plug-in window a while after it opened (demos, screenshots, smoke runs).
void startAutoClose(const HostOptions& o)
{
    if (o.autoCloseMs <= 0)
        return;
    auto* timer = new QTimer(qApp);
    auto shots = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [o, shots] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (!o.screenshot.isEmpty())
            w->grab().save(QStringLiteral("%1-%2.png").arg(o.screenshot).arg(++*shots));
        w->close();
    });
    timer->start(o.autoCloseMs);
}

} // namespace

int main(int argc, char** argv)
{
    if (!haveDisplay()) {
        std::fputs("payhost: no display found (DISPLAY is not set).\n"
                   "Start it under a virtual display:  xvfb-run -a ./build/bin/payhost\n"
                   "or from a desktop session (local, VNC or remote desktop).\n",
                   stderr);
        return 2;
    }
    QApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("payroll"));
    QCoreApplication::setOrganizationName(QStringLiteral("payroll"));

    HostOptions options;
    QString error;
    if (!options.parse(QCoreApplication::arguments(), &error)) {
        std::fprintf(stderr, "payhost: %s\n%s", qPrintable(error), qPrintable(HostOptions::usage()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(HostOptions::usage()), stdout);
        return 0;
    }
    pay::installFontSubstitutes();

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    if (options.baseDir.isEmpty())
        options.baseDir = QDir::toNativeSeparators(dataDir) + QLatin1Char('/');
    bool defaultDb = false;
    if (options.db.isEmpty()) {
        options.db = QStringLiteral("sqlite:") + QDir(dataDir).filePath(QStringLiteral("payroll.sqlite"));
        defaultDb = true;
    }

    pay::Application app(QStringLiteral("工资管理"));
    pay::Application::setInstance(&app);

    std::unique_ptr<pay::ServerConnection> server;
    try {
        // The server checks the same rights the record carries, read back from
        // the record so that a scope cut at its capacity is cut alike.
        HostContext record;
        options.fill(record);
        server = payserver::openConnection(options.db, hostctx::HasFullAccess(record), hostctx::DeptScope(record));
        // The embedded default is created with the demo company on first run.
        if (defaultDb || options.demo)
            payserver::seedDemo(*server);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "payhost: %s\n", e.what());
        return 3;
    }

    LauncherWindow launcher(&app, server.get(), options);
    startAutoClose(options);
    if (!options.open.isEmpty()) {
        for (const QString& p : options.open)
            if (!launcher.openPlugin(p, &error, false)) {
                std::fprintf(stderr, "payhost: %s\n", qPrintable(error));
                return 3;
            }
        return 0;
    }
    launcher.show();
    if (!options.screenshot.isEmpty())
        QTimer::singleShot(500, &launcher, [&] { launcher.grab().save(options.screenshot + QStringLiteral("-launcher.png")); });
    return qapp.exec();
}
