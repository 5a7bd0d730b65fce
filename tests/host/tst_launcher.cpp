// The host's launcher window as the user sees it.
#include "Application.h"
#include "LauncherWindow.h"
#include "Server.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Opens a SQLite database under a deliberately long temporary path and checks that the launcher's
// label holds the connection's description in full and has room to display it.
TEST(Launcher, ShowsTheWholeDatabaseUrl)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("a_rather_long_folder_of_the_company/payroll_databases_of_2026"));
    ASSERT_TRUE(QDir().mkpath(folder));
    auto server = payserver::openConnection(QStringLiteral("sqlite:") + folder + QStringLiteral("/payroll.sqlite"));
    pay::Application app(QStringLiteral("工资管理"));
    HostOptions options;
    LauncherWindow launcher(&app, server.get(), options);
    launcher.show();
    // Lets pending layout and show events run, so that the sizes measured below are real.
    QApplication::processEvents();
    auto* url = launcher.findChild<QLabel*>(QStringLiteral("databaseUrl"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->text(), server->description());
    EXPECT_TRUE(url->text().endsWith(QStringLiteral("/payroll.sqlite"))) << url->text().toStdString();
    // A label narrower than its size hint would cut the text off.
    EXPECT_GE(url->width(), url->sizeHint().width());
    EXPECT_TRUE(launcher.rect().contains(url->geometry()));
}
