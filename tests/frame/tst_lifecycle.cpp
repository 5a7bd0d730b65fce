// The plug-in frame through the real libraries, loaded as the host loads them.
#include "Application.h"
#include "Errors.h"
#include "TestHost.h"
#include "HostContext.h"
#include "ServerConnection.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

using MainProc = bool (*)(HostContext, const unsigned char*);
using Release = void (*)();
using CanUnload = bool (*)();

// A server that refuses everything: the windows' first loads fail and are shown.
class DeadServer : public pay::ServerConnection {
public:
    // The fixed start of this text is what ErrorInCreationIsShownAndTheWindowStillOpens looks for
    // among the shown messages.
    pay::DataPacket open(const QString& p, const QString&) override { throw pay::EServerError(QStringLiteral("服务器不可用: ") + p); }
    void execute(const QString& p, const QString&) override { throw pay::EServerError(QStringLiteral("服务器不可用: ") + p); }
    pay::ApplyResult applyUpdates(const QString& p, const pay::ChangeLog&, int) override
    {
        throw pay::EServerError(QStringLiteral("服务器不可用: ") + p);
    }
    QString description() const override { return QStringLiteral("dead"); }
};

// Owns one dlopen reference and gives it back in the destructor. The pointers stay null when the
// library or an export is missing, so a test must assert ok() before it calls through them.
struct Plugin {
    void* handle = nullptr;
    MainProc main = nullptr;
    Release release = nullptr;
    CanUnload canUnload = nullptr;

    // `keepMapped`: as payhost loads them (RTLD_NODELETE); otherwise dlclose really unloads.
    explicit Plugin(const char* name, bool keepMapped = true)
    {
        // The full path makes dlopen take the library beside the test program instead of searching
        // the system's library folders.
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(name));
        handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
        if (!handle)
            return;
        main = reinterpret_cast<MainProc>(dlsym(handle, "DLLMainProc"));
        release = reinterpret_cast<Release>(dlsym(handle, "ReleaseResource"));
        canUnload = reinterpret_cast<CanUnload>(dlsym(handle, "DLLCanUnloadNow"));
    }
    ~Plugin()
    {
        if (handle)
            dlclose(handle);
    }
    // All three exports are required; a library with only some of them counts as not loaded.
    bool ok() const { return handle && main && release && canUnload; }
};

struct Loading {
    const char* library;
    bool keepMapped;
};
// Found by GoogleTest through the argument's namespace, so that failure messages name the library
// and the loading mode instead of dumping raw bytes.
void PrintTo(const Loading& l, std::ostream* os) { *os << l.library << (l.keepMapped ? " kept mapped" : " unloaded"); }

// The order of the members matters: ctx refers into host and must follow it, and app and server
// are declared first so that they outlive the record they are attached to. A Plugin is local to a
// test body and is therefore closed while all of these still exist.
class FrameLifecycle : public ::testing::TestWithParam<Loading> {
protected:
    void SetUp() override
    {
        app.setScripted(true);
        host.setCaption(QStringLiteral("工资结构设置"));
        host.attach(&app, &server);
    }
    QString expectedCaption() const
    {
        // libwq.so has a title of its own; the other library shows the caption SetUp puts into the
        // record.
        return QString::fromUtf8(std::strcmp(GetParam().library, "libwq.so") == 0 ? "编辑工资" : "工资结构设置");
    }

    pay::Application app{QStringLiteral("主程序")};
    DeadServer server;
    TestHostRecord host{QStringLiteral("演示公司")};
    HostContext& ctx = host.ctx;
};

} // namespace

TEST_P(FrameLifecycle, EachCallOpensAndDestroysItsOwnWindow)
{
    Plugin p(GetParam().library, GetParam().keepMapped);
    ASSERT_TRUE(p.ok()) << dlerror();
    EXPECT_TRUE(p.canUnload());
    // A QPointer becomes null when its object is destroyed, which tells a deleted window from one
    // that is merely hidden.
    QVector<QPointer<QDialog>> seen;
    for (int call = 0; call < 2; ++call) {
        // The lambda runs inside p.main, so its references to locals of this test are still valid.
        app.queueModal([&](QDialog* d) {
            seen << d;
            EXPECT_EQ(d->windowTitle(), expectedCaption());
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(p.canUnload()); // the window is held during the call
            d->close();
        });
        EXPECT_TRUE(p.main(ctx, nullptr));
        // An empty queue proves that the script ran. Otherwise the expectations inside the lambda
        // would be skipped without a failure.
        EXPECT_EQ(app.pendingModals(), 0);
        EXPECT_TRUE(p.canUnload());
    }
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].isNull()); // destroyed when its call ended
    EXPECT_TRUE(seen[1].isNull());
    p.release();
    EXPECT_TRUE(p.canUnload());
}

TEST_P(FrameLifecycle, ReleaseThenCallAndReleaseWithoutCall)
{
    Plugin p(GetParam().library, GetParam().keepMapped);
    ASSERT_TRUE(p.ok());
    p.release(); // nothing held: changes nothing
    EXPECT_TRUE(p.canUnload());
    bool shown = false;
    app.queueModal([&](QDialog* d) {
        shown = true;
        d->close();
    });
    EXPECT_TRUE(p.main(ctx, nullptr));
    EXPECT_TRUE(shown); // the host's application object was installed again and drove the window
    p.release();
    app.queueModal([&](QDialog* d) { d->close(); });
    // A call after a release must work like the first one. The test then ends with no further
    // release, so the library is closed straight after a call.
    EXPECT_TRUE(p.main(ctx, nullptr));
    EXPECT_EQ(app.pendingModals(), 0);
}

TEST_P(FrameLifecycle, ShortStringArgumentIsIgnored)
{
    Plugin p(GetParam().library, GetParam().keepMapped);
    ASSERT_TRUE(p.ok());
    unsigned char empty[1] = {0};
    unsigned char full[256];
    // 255 is the largest length one byte can state, and with the length byte it fills the 256-byte
    // array exactly.
    full[0] = 255;
    std::memset(full + 1, 'z', 255);
    const unsigned char* args[] = {nullptr, empty, full};
    for (const unsigned char* a : args) {
        // Declared inside the loop so that a title left from the previous argument cannot satisfy
        // the check.
        QString caption;
        app.queueModal([&](QDialog* d) {
            caption = d->windowTitle();
            d->close();
        });
        EXPECT_TRUE(p.main(ctx, a));
        EXPECT_EQ(caption, expectedCaption());
    }
}

// The outer script calls the plug-in again while its window is open. The nested call must return
// true, show nothing and leave the open window's title and visibility alone.
TEST_P(FrameLifecycle, NestedCallIsRefusedWithoutTouchingTheShownWindow)
{
    Plugin p(GetParam().library, GetParam().keepMapped);
    ASSERT_TRUE(p.ok());
    int windows = 0;
    app.queueModal([&](QDialog* d) {
        ++windows;
        // The copy carries a different caption, so a nested call that applied its record to the
        // open window would change the title checked below.
        HostContext other = ctx;
        hostctx::SetField(other.ModuleCaption, hostctx::kModuleCaptionCapacity, QStringLiteral("别的标题"));
        // Serves as a trap: a window opened by the nested call would use up this script and raise
        // the counter to 2.
        app.queueModal([&](QDialog* inner) { ++windows; inner->close(); });
        EXPECT_TRUE(p.main(other, nullptr));
        EXPECT_EQ(d->windowTitle(), expectedCaption());
        EXPECT_TRUE(d->isVisible());
        d->close();
    });
    EXPECT_TRUE(p.main(ctx, nullptr));
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(app.pendingModals(), 1); // the nested call never showed a window
    app.clearShown();
}

TEST_P(FrameLifecycle, ErrorInCreationIsShownAndTheWindowStillOpens)
{
    Plugin p(GetParam().library, GetParam().keepMapped);
    ASSERT_TRUE(p.ok());
    // Leaves only messages of the coming call for the search below.
    app.clearShown();
    bool opened = false;
    app.queueModal([&](QDialog* d) {
        opened = true;
        EXPECT_EQ(d->windowTitle(), expectedCaption());
        d->close();
    });
    EXPECT_TRUE(p.main(ctx, nullptr));
    EXPECT_TRUE(opened);
    bool sawServerError = false;
    // The text is searched, not compared, because DeadServer appends the argument of the failing
    // request.
    for (const pay::ShownMessage& m : app.shown())
        if (m.kind == pay::ShownMessage::Kind::Error && m.text.contains(QStringLiteral("服务器不可用")))
            sawServerError = true;
    EXPECT_TRUE(sawServerError) << "the window's first load should fail on the dead server and be shown";
}

TEST_P(FrameLifecycle, NewRecordShowsInTheNextWindow)
{
    Plugin p(GetParam().library, GetParam().keepMapped);
    ASSERT_TRUE(p.ok());
    if (std::strcmp(GetParam().library, "libVarnel.so") != 0)
        GTEST_SKIP() << "only the editor shows a value of the record in its caption";
    for (const char* caption : {"第一个标题", "第二个标题"}) {
        // ctx is the fixture's own record, and the entry point takes it by value, so a change made
        // here reaches the plug-in only with the next call.
        hostctx::SetField(ctx.ModuleCaption, hostctx::kModuleCaptionCapacity, QString::fromUtf8(caption));
        QString seen;
        app.queueModal([&](QDialog* d) {
            seen = d->windowTitle();
            d->close();
        });
        p.main(ctx, nullptr);
        EXPECT_EQ(seen, QString::fromUtf8(caption));
    }
}

// GoogleTest allows only letters, digits and underscores in such names, which rules out the file
// name with its dot. Both instantiations may use the same two names because their prefixes differ.
std::string pluginName(const ::testing::TestParamInfo<Loading>& info)
{
    return std::strcmp(info.param.library, "libwq.so") == 0 ? "wq" : "Varnel";
}

INSTANTIATE_TEST_SUITE_P(Plugins, FrameLifecycle, ::testing::Values(Loading{"libwq.so", true}, Loading{"libVarnel.so", true}),
                         pluginName);
// Once more without RTLD_NODELETE: each test's dlclose really unloads the library.
INSTANTIATE_TEST_SUITE_P(Unloaded, FrameLifecycle, ::testing::Values(Loading{"libwq.so", false}, Loading{"libVarnel.so", false}),
                         pluginName);

// Also runs for the instantiations written above it, since GoogleTest combines tests and
// parameters at start-up.
TEST_P(FrameLifecycle, UnloadedLibraryLoadsAndRunsAgain)
{
    if (GetParam().keepMapped)
        GTEST_SKIP() << "a library loaded with RTLD_NODELETE stays mapped";
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(GetParam().library));
    // RTLD_NOLOAD returns a handle only if the library is already mapped. That handle counts as
    // another reference, hence the dlclose before skipping.
    if (void* mapped = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(mapped);
        GTEST_SKIP() << "an earlier test of this process keeps the library mapped (ctest runs each test alone)";
    }
    // The second round loads the library after a real unload, so state left behind by the first
    // would show up here.
    for (int round = 0; round < 2; ++round) {
        {
            // Lives in an inner block so that its destructor has called dlclose before the probe
            // below looks for the library.
            Plugin p(GetParam().library, false);
            ASSERT_TRUE(p.ok()) << dlerror();
            EXPECT_TRUE(p.canUnload()) << "a freshly mapped library starts with an empty window table";
            QString caption;
            app.queueModal([&](QDialog* d) {
                caption = d->windowTitle();
                d->close();
            });
            EXPECT_TRUE(p.main(ctx, nullptr));
            EXPECT_EQ(caption, expectedCaption());
            p.release();
            EXPECT_TRUE(p.canUnload());
        }
        EXPECT_EQ(dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "round " << round << ": the library stayed mapped after dlclose";
    }
    app.clearShown();
}

TEST(FrameExports, OnlyTheThreeEntryPointsAreExported)
{
    for (const char* lib : {"libwq.so", "libVarnel.so"}) {
        // Uses the default keepMapped, so both libraries stay mapped until the process ends.
        Plugin p(lib);
        ASSERT_TRUE(p.ok()) << lib;
        // dlsym sees only exported symbols, so null means hidden. It looks for the exact mangled
        // name: if the function is renamed or its parameters change, this string has to follow, or
        // the check passes without testing anything.
        EXPECT_EQ(dlsym(p.handle, "_ZN7uclient8MainProcERK11HostContextPKh"), nullptr) << "frame internals must stay hidden";
    }
}
