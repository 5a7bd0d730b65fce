#pragma once
// What every real-window scenario starts from: the demo company seeded into a
// database of its own and the application object answering in scripted mode.
#include "Application.h"
#include "E2eHost.h"
#include "Server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace e2e {

class DemoCompanyTest : public ::testing::Test {
protected:
    // Scenarios call this first and stop when it skipped or failed.
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "no X display with a window manager (scripts/test starts one)";
        ASSERT_TRUE(dir.isValid());
        url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("e2e.sqlite"));
        {
            auto seed = payserver::openConnection(url);
            ASSERT_TRUE(payserver::seedDemo(*seed));
        }
        app.setScripted(true);
    }
    bool stopped() const { return IsSkipped() || HasFatalFailure(); }

    QTemporaryDir dir;
    QString url;
    pay::Application app{QStringLiteral("工资管理")};
};

} // namespace e2e
