// Every fixture (good, malformed, and each input a fuzz run once crashed on)
// goes through the fuzz targets' bodies: the readers refuse or read, never crash.
#include "EngineFixture.h"

#include "FuzzTargets.h"

#include <QDirIterator>

#include <gtest/gtest.h>

namespace {

TEST(FuzzReplay, EveryFixtureThroughBothReaders)
{
    QDirIterator it(QStringLiteral(PAY_SOURCE_DIR "/tests/exchange/engine/fixtures"), QDir::Files,
                    QDirIterator::Subdirectories);
    int n = 0;
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
        EXPECT_EQ(pay::fuzzDbf(p, size_t(b.size())), 0) << f.fileName().toStdString();
        EXPECT_EQ(pay::fuzzXls(p, size_t(b.size())), 0) << f.fileName().toStdString();
        ++n;
    }
    EXPECT_GE(n, 20);
}

} // namespace
