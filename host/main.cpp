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
#include "wqPrint.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The payroll sheet of one department and month to a PDF file, from the same
// template and variables the workspace's print uses; no window opens.
int printSheet(const HostOptions& o, pay::ServerConnection* server)
{
    HostContext c;
    o.fill(c);
    SheetRequest request;
    request.deptId = o.printDept;
    const QDate today = QDate::currentDate();
    request.year = o.printYear ? o.printYear : today.year();
    request.month = o.printMonth ? o.printMonth : today.month();
    request.pdfFile = o.printPdf;
    try {
        const SheetResult r = PrintSheetToPdf(server, c, request);
        if (r.defaultLayout)
            std::fprintf(stderr, "payhost: no template %s: printed with the default layout\n", qPrintable(TemplateFileName(c)));
        std::fprintf(stdout, "payhost: %s: %d rows, %d pages\n", qPrintable(o.printPdf), r.rows, r.pages);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "payhost: printing failed: %s\n", e.what());
        return 4;
    }
}

bool wantsHeadlessPrint(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--print-pdf") == 0 || std::strcmp(argv[i], "--purge-history-before") == 0)
            return true;
    return false;
}

// The administrator's purge of old change history; the server refuses it too
// for a user without full access.
int purgeHistory(const HostOptions& o, pay::ServerConnection* server)
{
    try {
        const int n = payserver::purgeHistory(*server, o.purgeHistoryBefore, o.historyRetentionYears);
        std::fprintf(stdout, "payhost: %d history rows before %s deleted\n", n,
                     qPrintable(o.purgeHistoryBefore.toString(QStringLiteral("yyyy-MM-dd"))));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "payhost: history not purged: %s\n", e.what());
        return 4;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Printing to a file needs no display: draw off screen.
    if (wantsHeadlessPrint(argc, argv) && !haveDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The usage needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(qPrintable(HostOptions::usage()), stdout);
            return 0;
        }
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
    pay::installQtTranslations(); // without them Qt's dialogs stay in English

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
        // The change history names the record's user and this machine.
        server = payserver::openConnection(options.db, payserver::ConnectionUser{hostctx::HasFullAccess(record), hostctx::DeptScope(record),
                                                                                hostctx::UserName(record), QSysInfo::machineHostName()});
        // The embedded default is created with the demo company on first run.
        if ((defaultDb || options.demo) && !options.purgeHistoryBefore.isValid())
            payserver::seedDemo(*server);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "payhost: %s\n", e.what());
        return 3;
    }

    if (options.purgeHistoryBefore.isValid())
        return purgeHistory(options, server.get());
    if (!options.printPdf.isEmpty())
        return printSheet(options, server.get());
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
