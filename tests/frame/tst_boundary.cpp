// The exports as the host's C boundary: nothing crosses it, whatever fails
// inside, and the call that failed leaves the frame ready for the next one.
#include "uClient.h"

#include "Application.h"
#include "Form.h"
#include "TestHost.h"

#include <QDialog>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

extern "C" bool DLLMainProc(HostContext, const unsigned char*) noexcept;
extern "C" void ReleaseResource() noexcept;
extern "C" bool DLLCanUnloadNow() noexcept;

static_assert(noexcept(DLLMainProc(HostContext{}, nullptr)));
static_assert(noexcept(ReleaseResource()));
static_assert(noexcept(DLLCanUnloadNow()));

namespace {
// What this test's deliverable does when the frame asks for its window.
std::function<pay::Form*(pay::Application*)> g_factory;
} // namespace

pay::Form* uclient::CreateDeliverableForm(pay::Application* owner) { return g_factory(owner); }

namespace {

class Boundary : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.setScripted(true);
        host.attach(&app, nullptr);
    }
    void TearDown() override
    {
        ReleaseResource();
        g_factory = nullptr;
    }
    // A plain window the next call opens and the script closes.
    bool nextCallOpensAWindow()
    {
        g_factory = [](pay::Application* owner) { return new pay::Form(owner); };
        bool shown = false;
        app.queueModal([&](QDialog* d) {
            shown = true;
            d->close();
        });
        EXPECT_TRUE(DLLMainProc(host.ctx, nullptr));
        return shown;
    }

    pay::Application app{QStringLiteral("主程序")};
    TestHostRecord host;
};

struct Failure {
    const char* name;
    std::function<void()> raise;
};

} // namespace

TEST_F(Boundary, ErrorWhileShowingACreationErrorStaysInside)
{
    const Failure failures[] = {
        {"std_exception", [] { throw std::runtime_error("窗口构造失败"); }},
        {"foreign_exception", [] { throw 42; }},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        g_factory = [&](pay::Application*) -> pay::Form* {
            f.raise();
            return nullptr;
        };
        // The error display itself fails: the exception reaches DLLMainProc's own level.
        auto c = QObject::connect(&app, &pay::Application::messageShown, &app,
                                  [](const pay::ShownMessage&) { throw std::runtime_error("显示失败"); });
        EXPECT_TRUE(DLLMainProc(host.ctx, nullptr)); // returns true as documented, never throws
        QObject::disconnect(c);
        EXPECT_TRUE(DLLCanUnloadNow());
        // The running flag came down: the next call is not taken for a nested one.
        EXPECT_TRUE(nextCallOpensAWindow());
        EXPECT_TRUE(DLLCanUnloadNow());
    }
}

TEST_F(Boundary, CreationErrorIsShownByTheHostsApplication)
{
    g_factory = [](pay::Application*) -> pay::Form* { throw std::runtime_error("窗口构造失败"); };
    app.clearShown();
    EXPECT_TRUE(DLLMainProc(host.ctx, nullptr));
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown().front().kind, pay::ShownMessage::Kind::Error);
    EXPECT_EQ(app.shown().front().text, QStringLiteral("窗口构造失败"));
    EXPECT_TRUE(DLLCanUnloadNow());
}
