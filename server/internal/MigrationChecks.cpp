// Checks run before a schema upgrade that existing data could make fail, so the
// clerk reads which rows stand in the way instead of a constraint's raw text.
#include "Driver.h"

#include "Errors.h"

#include <QHash>

namespace payserver {

// The key under which the procedures and the unique index compare column names.
QString structureNameKey(const QString& fname) { return fname.trimmed().toUpper(); }

void checkBeforeMigration(Driver& d, int version)
{
    if (version != 3)
        return;
    struct Row {
        qint64 num;
        QString fname, cname;
    };
    QHash<QString, Row> seen;
    for (auto cur = d.select(QStringLiteral("SELECT num, fname, cname FROM wqstru ORDER BY num"), {}); cur->next();) {
        const Row r{cur->toInt(0), cur->toString(1), cur->isNull(2) ? QString() : cur->toString(2)};
        const QString key = structureNameKey(r.fname);
        const auto it = seen.constFind(key);
        if (it == seen.constEnd()) {
            seen.insert(key, r);
            continue;
        }
        throw pay::EServerError(
            QStringLiteral("数据库“%1”不能升级：工资结构中序号 %2 的行（列号“%3”，列名“%4”）与序号 %5 的行（列号“%6”，列名“%7”）"
                           "的列号只有大小写或空格不同，同一列号只能有一行。请先删除或改正其中一行，再打开数据库")
                .arg(d.description())
                .arg(it->num)
                .arg(it->fname, it->cname)
                .arg(r.num)
                .arg(r.fname, r.cname));
    }
}

} // namespace payserver
