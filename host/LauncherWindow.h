#pragma once
#include "HostOptions.h"

#include <QWidget>

namespace pay {
class Application;
class ServerConnection;
} // namespace pay

// The host's small window: one button per plug-in.
class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    LauncherWindow(pay::Application* app, pay::ServerConnection* server, const HostOptions& options);

    // Opens a plug-in ("wq" or "Varnel"); false (with the error shown) when it could not be run.
    bool openPlugin(const QString& name, QString* error = nullptr, bool showError = true);

private:
    pay::Application* m_app;
    pay::ServerConnection* m_server;
    HostOptions m_options;
};
