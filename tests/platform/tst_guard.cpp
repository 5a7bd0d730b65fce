// The one guarded path: Guard, the guarded slot and connect, and a window's
// handlers, with and without an application object to show the error.
#include "Application.h"
#include "Errors.h"
#include "Form.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Restores the process-wide application object when the test ends.
struct InstanceScope {
    // Taken when the scope is constructed, so whatever a test sets later is undone with this
    // value.
    pay::Application* saved = pay::Application::instance();
    ~InstanceScope() { pay::Application::setInstance(saved); }
};

// Signals need moc output for a class defined in a .cpp file, which is why the .moc file is
// included at the end.
class Sender : public QObject {
    Q_OBJECT
signals:
    // One signal with arguments and one without, so that handlers can be tried both ways.
    void valueChanged(int value, const QString& text);
    void triggered();
};

// The using declarations make these members callable from the tests, outside the class.
class ThrowingForm : public pay::Form {
public:
    using pay::Form::Form;
    using pay::Form::connectGuarded;
    using pay::Form::guarded;

protected:
    // create() reaches this handler, so its exception shows whether the window guards its own
    // handlers.
    void FormCreate() override { throw std::runtime_error("创建失败"); }
};

class Guarded : public ::testing::Test {
protected:
    void SetUp() override { app.setScripted(true); }
    pay::Application app{QStringLiteral("主程序")};
    // Declared after app and therefore destroyed before it: the old pointer is back in place while
    // app still exists.
    InstanceScope scope;
};

} // namespace

TEST_F(Guarded, ErrorGoesToTheGivenApplicationElseTheProcessWideOneElseNobody)
{
    pay::Application other(QStringLiteral("另一个"));
    other.setScripted(true);
    pay::Application::setInstance(&other);
    struct Case {
        const char* name;
        pay::Application* given;
        pay::Application* instance;
        pay::Application* shownBy;
    } cases[] = {
        {"given", &app, &other, &app},
        {"process_wide", nullptr, &other, &other},
        {"none", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists start empty in each case, since the checks below want exactly one message in
        // one of them and the throws of the previous case may have left more.
        app.clearShown();
        other.clearShown();
        pay::Application::setInstance(c.instance);
        EXPECT_FALSE(pay::Guard(c.given, [] { throw pay::EServerError(QStringLiteral("服务器错误")); }));
        // Both applications are looked at, so a message shown by the wrong one, or by both, fails
        // the case.
        for (pay::Application* a : {&app, &other}) {
            if (a == c.shownBy) {
                ASSERT_EQ(a->shown().size(), 1);
                EXPECT_EQ(a->shown().front().text, QStringLiteral("服务器错误"));
            } else {
                EXPECT_TRUE(a->shown().isEmpty());
            }
        }
        EXPECT_TRUE(pay::Guard(c.given, [] {}));
        EXPECT_FALSE(pay::Guard(c.given, [] { throw 7; })); // not even a std::exception crosses
    }
}

TEST_F(Guarded, SilentAbortShowsNothing)
{
    // Guard still returns false, so a caller can tell that the action did not finish even though
    // the user sees no message.
    EXPECT_FALSE(pay::Guard(&app, [] { pay::Abort(); }));
    EXPECT_TRUE(app.shown().isEmpty());
}

TEST_F(Guarded, ConnectPassesTheSignalsArgumentsOrNone)
{
    Sender s;
    QObject context;
    int gotValue = 0;
    QString gotText;
    int bare = 0;
    pay::guardedConnect(&s, &Sender::valueChanged, &context, &app, [&](int v, const QString& t) {
        gotValue = v;
        gotText = t;
    });
    // The same signal drives a handler that takes no arguments; a single emit runs this one and
    // the one above.
    pay::guardedConnect(&s, &Sender::valueChanged, &context, &app, [&] { ++bare; });
    pay::guardedConnect(&s, &Sender::triggered, &context, &app, [] { throw std::runtime_error("处理失败"); });
    emit s.valueChanged(5, QStringLiteral("五"));
    EXPECT_EQ(gotValue, 5);
    EXPECT_EQ(gotText, QStringLiteral("五"));
    EXPECT_EQ(bare, 1);
    emit s.triggered(); // the exception stops at the slot
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown().front().text, QStringLiteral("处理失败"));
}

TEST_F(Guarded, WindowWithoutOwnerStillGuardsItsHandlers)
{
    pay::Application::setInstance(&app);
    ThrowingForm orphan(nullptr);
    // The form has no owner to give it an application, so the error must find the process-wide one
    // set above.
    orphan.create();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown().front().text, QStringLiteral("创建失败"));

    // With no application object at all the handler used to run unguarded.
    pay::Application::setInstance(nullptr);
    EXPECT_FALSE(orphan.guarded([] { throw std::runtime_error("无人显示"); }));
    Sender s;
    orphan.connectGuarded(&s, &Sender::triggered, [] { throw std::runtime_error("无人显示"); });
    emit s.triggered();
    // Still the one message from FormCreate: the two later errors were swallowed without reaching
    // app, which was no longer the process-wide object.
    EXPECT_EQ(app.shown().size(), 1);
}

#include "tst_guard.moc"
