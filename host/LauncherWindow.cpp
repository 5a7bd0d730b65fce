/*
 * Shows a window with one button for each of the two plug-ins and, on a click, builds a fresh host
 * record and runs the plug-in's library with it. The constructor keeps the application and server
 * pointers; openPlugin registers them on each run, because the record carries 32-bit handles, not
 * pointers. A failed run can be shown to the user, copied to the caller, or both.
 */
#include "LauncherWindow.h"
#include "PluginLoader.h"

#include "Application.h"
#include "HandleRegistry.h"
#include "ServerConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// `app` and `server` are used again on each click, so they must live as long as plug-ins can be
// opened from here. A null server gives an empty database label.
LauncherWindow::LauncherWindow(pay::Application* app, pay::ServerConnection* server, const HostOptions& options)
    : m_app(app), m_server(server), m_options(options)
{
    setWindowTitle(QStringLiteral("工资管理"));
    auto* layout = new QVBoxLayout(this);
    auto* wq = new QPushButton(QStringLiteral("工资编辑"), this);
    auto* varnel = new QPushButton(QStringLiteral("工资结构"), this);
    wq->setObjectName(QStringLiteral("openWq"));
    varnel->setObjectName(QStringLiteral("openVarnel"));
    wq->setMinimumHeight(40);
    varnel->setMinimumHeight(40);
    layout->addWidget(new QLabel(QStringLiteral("%1 · %2").arg(options.company, options.user), this));
    layout->addWidget(wq);
    layout->addWidget(varnel);
    // The whole database URL (its password masked by the server): the window
    // grows to it, and it can be selected and copied.
    auto* where = new QLabel(server ? server->description() : QString(), this);
    where->setObjectName(QStringLiteral("databaseUrl"));
    where->setStyleSheet(QStringLiteral("color: gray"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setToolTip(where->text());
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(where);
    connect(wq, &QPushButton::clicked, this, [this] { openPlugin(QStringLiteral("wq")); });
    connect(varnel, &QPushButton::clicked, this, [this] { openPlugin(QStringLiteral("Varnel")); });
    resize(320, 180);
}

bool LauncherWindow::openPlugin(const QString& name, QString* error, bool showError)
{
    // With no plug-in folder set, "wq" resolves to libwq.so in the program's own folder.
    QString dir = m_options.pluginDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.pluginDir;
    const QString path = QDir(dir).filePath(QStringLiteral("lib%1.so").arg(name));
    HostContext ctx;
    m_options.fill(ctx);
    // The handles go in after fill, which zeroes the whole record and would wipe them.
    ctx.HostApplication = pay::HandleRegistry::add(m_app);
    ctx.ServerConnection = pay::HandleRegistry::add(m_server);
    const PluginLoader::Result r = PluginLoader::run(path, ctx);
    if (!r.ok) {
        if (error)
            *error = r.error;
        if (showError)
            m_app->showError(r.error);
    }
    return r.ok;
}
