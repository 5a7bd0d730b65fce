// A load whose packet carries the server's warning about stored values it could
// not read: the rows are there, and the user sees the warning once.
#include "Application.h"
#include "ClientRowSet.h"
#include "platform/FakeServerConnection.h"

#include <gtest/gtest.h>

namespace {

pay::DataPacket packet(const QString& warning)
{
    pay::DataPacket p;
    p.addField(paytest::fieldDef(QStringLiteral("bh"), pay::FieldType::String, 20));
    p.addField(paytest::fieldDef(QStringLiteral("f01"), pay::FieldType::Float));
    p.columns[0].appendString(QStringLiteral("001"));
    p.columns[1].appendNull(); // the cell the server could not read
    p.columns[0].appendString(QStringLiteral("002"));
    p.columns[1].appendDouble(5);
    p.warning = warning;
    return p;
}

TEST(LoadWarning, ShownOnceWithTheRowsLoaded)
{
    pay::Application app(QStringLiteral("工资"));
    app.setScripted(true);
    paytest::FakeServerConnection server;
    const QString text = QStringLiteral("数据库中有无法识别的数据，这些单元格显示为空，修改前保持原样：编号“001”（姓名“张三”）的“f01”（存储的内容是“abc”）");
    server.packet = packet(text);
    pay::ClientRowSet set;
    set.setRemoteServer(&server);
    set.setProviderName(QStringLiteral("PvWq"));
    set.setCommandText(QStringLiteral("select * from wq"));
    app.queueAnswer(pay::Answer::Ok);
    set.open();
    EXPECT_EQ(set.recordCount(), 2);
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, text);
    EXPECT_EQ(app.shown()[0].caption, QStringLiteral("警告"));
    EXPECT_FALSE(app.shown()[0].unscripted);
    EXPECT_FALSE(set.valueAt(0, 1).isValid());

    // A clean load says nothing.
    set.close();
    server.packet = packet(QString());
    set.open();
    EXPECT_EQ(app.shown().size(), 1);
}

} // namespace
