// The host program as a user starts it: missing plug-ins, missing exports, no display, a smoke run.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The exit code of the program, or a negative marker that a normal Unix exit status (0 to 255)
// cannot produce: -2 when the wait failed, -3 when the process crashed. The initial -1 means that
// nothing has run yet.
struct HostRun {
    int code = -1;
    QString out;
};

// Looks next to the test executable, so the QCoreApplication must already exist when this is
// called.
QString bin(const QString& name) { return QDir(QCoreApplication::applicationDirPath()).filePath(name); }

// Runs the host to its end and blocks meanwhile. With display the offscreen platform stands in for
// a screen. Without it the three variables that could lead Qt to one are gone, so the result is
// the same on a desktop and on a build machine.
HostRun payhost(const QStringList& args, bool display = true, int timeoutMs = 60000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bin(QStringLiteral("payhost")), args);
    // Also false when the program could not be started at all, so a missing binary gives -2 with
    // empty output.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed child, so that its remaining output can be read and no running
        // process is left to the destructor.
        p.waitForFinished();
        return {-2, QString::fromUtf8(p.readAll())};
    }
    // exitCode() has a meaning only after a normal exit, hence the marker for a crash.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, QString::fromUtf8(p.readAll())};
}

} // namespace

TEST(PayHost, WithoutADisplayItSaysHowToStart)
{
    const HostRun r = payhost({}, false);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("xvfb-run"))) << r.out.toStdString();
}

TEST(PayHost, HelpNeedsNoDisplay)
{
    // Same environment as the test above, which ends with 2, so the help must be answered before
    // the display is looked for.
    const HostRun r = payhost({QStringLiteral("--help")}, false);
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("usage:"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("no display")));
}

TEST(PayHost, BadOptionIsRefusedWithUsage)
{
    // Runs with a display: a missing one also gives 2 and would hide the reason for the refusal.
    const HostRun r = payhost({QStringLiteral("--nonsense")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("usage:")));
}

TEST(PayHost, MissingPluginOrExportIsAClearErrorNotACrash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("t.sqlite"));

    // The temporary folder is still empty, so no library for wq can be found in it.
    HostRun r = payhost({QStringLiteral("--db"), db, QStringLiteral("--plugins"), dir.path(), QStringLiteral("--open"), QStringLiteral("wq")});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.out.contains(QStringLiteral("无法加载模块"))) << r.out.toStdString();

    // A real shared library without the entry points.
    ASSERT_TRUE(QFile::copy(bin(QStringLiteral("libpay_test_noexports.so")), dir.filePath(QStringLiteral("libVarnel.so"))));
    // Now the file exists and loads, and the failure moves one step on to the lookup of the entry
    // point. Both failures exit with 3, so the message tells them apart.
    r = payhost({QStringLiteral("--db"), db, QStringLiteral("--plugins"), dir.path(), QStringLiteral("--open"), QStringLiteral("Varnel")});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.out.contains(QStringLiteral("缺少导出函数 DLLMainProc"))) << r.out.toStdString();
}

TEST(PayHost, OpensEachPluginTwiceAndExitsCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Naming each plug-in twice makes the host open it again in the same process. Without
    // --autoclose nobody would close the windows and the run would end as -2 after the timeout.
    const HostRun r = payhost({QStringLiteral("--db"), QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("t.sqlite")),
                           QStringLiteral("--open"), QStringLiteral("wq,Varnel,wq,Varnel"), QStringLiteral("--autoclose"),
                           QStringLiteral("300")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
}
