// The seed corpus of the evaluator's fuzz target through the same entry: every
// text compiles or fails with the grammar's error, short texts as the former
// compiler has them, and the optimised evaluation as the plain step list.
#include "FuzzEvaluator.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(FuzzReplay, SeedCorpusRunsThroughTheFuzzEntry)
{
    const QDir dir(QStringLiteral(PAY_SOURCE_DIR "/tests/expr/fuzz/corpus"));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_GT(files.size(), 40);
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = f.readAll();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FuzzEvaluator(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), 0);
    }
}
