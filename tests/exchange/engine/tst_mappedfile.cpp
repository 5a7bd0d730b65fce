// A file read in place: pages another program cut off read as zeros and mark
// the mapping lost, instead of ending the program with SIGBUS; any other SIGBUS
// still reaches the handler that was there before.
#include "MappedFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using pay::MappedFile;

namespace {

constexpr qint64 kSize = 64 * 1024;

// A file of kSize bytes, each its offset's low byte plus one (never zero).
QString fileOfBytes(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("bytes.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QByteArray b(kSize, '\0');
    for (qint64 i = 0; i < kSize; ++i)
        b[i] = char((i & 0x7F) + 1);
    f.write(b);
    return path;
}

// The handler a host program had before ours: it counts, and leaves a fault by a jump.
volatile sig_atomic_t g_seen = 0;
sigjmp_buf g_out;
void previousHandler(int, siginfo_t* info, void*)
{
    g_seen = g_seen + 1;
    if (info->si_code > 0)
        siglongjmp(g_out, 1);
}

struct PreviousHandler {
    struct sigaction saved {};
    PreviousHandler()
    {
        struct sigaction h {};
        h.sa_sigaction = previousHandler;
        h.sa_flags = SA_SIGINFO;
        sigemptyset(&h.sa_mask);
        sigaction(SIGBUS, &h, &saved);
        g_seen = 0;
    }
    ~PreviousHandler() { sigaction(SIGBUS, &saved, nullptr); }
};

TEST(MappedFile, PagesCutOffWhileMappedReadAsZerosAndMarkItLost)
{
    QTemporaryDir dir;
    const QString path = fileOfBytes(dir);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        MappedFile m(fd, kSize);
        ASSERT_NE(m.data(), nullptr);
        EXPECT_EQ(int(m.data()[5000]), (5000 & 0x7F) + 1);
        EXPECT_FALSE(m.lost());
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 8192), 0); // another program shortens it
        EXPECT_EQ(int(m.data()[100]), 101); // what is still there reads as it was
        EXPECT_FALSE(m.lost());
        const volatile uchar* p = m.data();
        EXPECT_EQ(int(p[40000]), 0); // gone: zeros, and the program goes on
        EXPECT_EQ(int(p[kSize - 1]), 0);
        EXPECT_TRUE(m.lost());
    }
    // A mapping made afterwards starts whole.
    MappedFile again(fd, 8192);
    ASSERT_NE(again.data(), nullptr);
    EXPECT_EQ(int(again.data()[8191]), (8191 & 0x7F) + 1);
    EXPECT_FALSE(again.lost());
    ::close(fd);
}

TEST(MappedFile, OtherFaultsAndSignalsGoToTheHandlerBefore)
{
    QTemporaryDir dir;
    const QString path = fileOfBytes(dir);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PreviousHandler before;
    MappedFile ours(fd, kSize); // ours goes in front of the one before
    ASSERT_NE(ours.data(), nullptr);
    // A mapping of somebody else's, cut short: its fault is not ours to mend.
    void* theirs = ::mmap(nullptr, size_t(kSize), PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(theirs, MAP_FAILED);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 4096), 0);
    if (sigsetjmp(g_out, 1) == 0) {
        const volatile uchar* p = static_cast<const uchar*>(theirs);
        (void)p[30000];
        ADD_FAILURE() << "read a page that is not there";
    }
    EXPECT_EQ(int(g_seen), 1);
    EXPECT_FALSE(ours.lost());
    // A SIGBUS sent, not a fault, goes on too.
    ::raise(SIGBUS);
    EXPECT_EQ(int(g_seen), 2);
    ::munmap(theirs, size_t(kSize));
    ::close(fd);
}

} // namespace
