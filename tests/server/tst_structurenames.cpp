// A column name is taken once whatever its case: in the schema, in the
// resolver and in the procedures that read the structure.
#include "ProcedureFixture.h"

namespace {

using StructureNames = ProcedureTest;

TEST_P(StructureNames, TheDatabaseRefusesASecondRowDifferingOnlyInCaseOrBlanks)
{
    for (const char* name : {"f01", "F01 ", " f01"}) {
        QSqlQuery q(m_db);
        EXPECT_FALSE(q.exec(QStringLiteral("INSERT INTO wqstru (fname, cname, class) VALUES ('%1', 'x', '发放项')")
                                .arg(QLatin1String(name))))
            << name;
    }
    sql(QStringLiteral("INSERT INTO wqstru (fname, cname, class) VALUES ('f08', 'x', '发放项')"));
}

TEST_P(StructureNames, TheResolverRefusesTheNameOfAStoredLowerCaseRow)
{
    sql(QStringLiteral("INSERT INTO wqstru (fname, cname, class) VALUES (' f09', '旧列', '发放项')"));
    const pay::DataPacket p = server().open(QStringLiteral("PvWqStru"), QStringLiteral("select * from wqstru order by fname"));
    pay::ChangeLog log = logFor(p);
    log.changes.push_back(insertOf(p, {{"fname", QStringLiteral("F09")}, {"cname", QStringLiteral("新列")}, {"class", QStringLiteral("发放项")}}));
    const pay::ApplyResult r = server().applyUpdates(QStringLiteral("PvWqStru"), log, -1);
    ASSERT_EQ(r.errorCount, 1);
    EXPECT_EQ(r.results[0].message, QStringLiteral("列号“F09”（列名“新列”）：列号 F09 已被其他结构行使用"));
}

// The tax read 'f01' and 'F01' as two income columns and counted F01 twice;
// an old database holding such a pair now refuses to open and names both rows.
TEST_P(StructureNames, AnOldDatabaseWithSuchAPairOpensWithAMessageNamingBoth)
{
    m_server.reset();
    sql(QStringLiteral("DROP INDEX wqstru_fname_key"));
    sql(QStringLiteral("CREATE UNIQUE INDEX wqstru_fname ON wqstru (fname)"));
    sql(QStringLiteral("DELETE FROM schema_migrations WHERE version >= 3"));
    // What the later migrations added goes too: the database is one of version 2.
    sql(QStringLiteral("DROP TABLE wq_history"));
    if (isPostgres())
        for (const char* f : {"wq_history_insert", "wq_history_update", "wq_history_delete"})
            sql(QStringLiteral("DROP FUNCTION %1() CASCADE").arg(QLatin1String(f)));
    sql(QStringLiteral("INSERT INTO wqstru (fname, cname, class) VALUES ('f01', '重复的基本工资', '发放项')"));
    const qint64 first = scalar(QStringLiteral("SELECT num FROM wqstru WHERE fname = 'F01'")).toLongLong();
    const qint64 second = scalar(QStringLiteral("SELECT num FROM wqstru WHERE fname = 'f01'")).toLongLong();
    try {
        payserver::openConnection(m_url);
        FAIL() << "opened";
    } catch (const pay::EServerError& e) {
        const QString m = e.message();
        EXPECT_TRUE(m.contains(QStringLiteral("序号 %1 的行（列号“F01”，列名“基本工资”）").arg(first))) << m.toStdString();
        EXPECT_TRUE(m.contains(QStringLiteral("序号 %1 的行（列号“f01”，列名“重复的基本工资”）").arg(second))) << m.toStdString();
        EXPECT_TRUE(m.contains(QStringLiteral("请先删除或改正其中一行"))) << m.toStdString();
    }
    // Nothing of the upgrade was applied; once the pair is resolved it goes through.
    EXPECT_EQ(scalar(QStringLiteral("SELECT MAX(version) FROM schema_migrations")).toInt(), 2);
    sql(QStringLiteral("DELETE FROM wqstru WHERE fname = 'f01'"));
    m_server = payserver::openConnection(m_url);
    EXPECT_GE(scalar(QStringLiteral("SELECT MAX(version) FROM schema_migrations")).toInt(), 3);
    QSqlQuery q(m_db);
    EXPECT_FALSE(q.exec(QStringLiteral("INSERT INTO wqstru (fname, cname, class) VALUES ('f02', 'x', '发放项')")));
}

} // namespace

PAY_SERVER_BACKENDS(StructureNames);
