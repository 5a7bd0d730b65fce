/*
 * Builds the department hierarchy from a flat list by comparing id prefixes, and composes the
 * query for the chosen node. The id is not stored in a node but cut back out of its text, so the
 * "id_name" form must stay as it is.
 */
#include "wqDeptTree.h"
#include "wqEditTexts.h"

QString DeptIdOfNodeText(const QString& text)
{
    const qsizetype i = text.indexOf(QLatin1Char('_'));
    return i < 0 ? QString() : text.left(i);
}

QVector<DeptNode> BuildDeptNodes(const QVector<DeptRow>& rows)
{
    QVector<DeptNode> nodes;
    nodes.reserve(rows.size() + 1);
    nodes.push_back(DeptNode{QString::fromUtf8(wqtext::kRootNode), -1, 0});
    // current is the node added last and prefix its id. After 01 and 0101, the id 02 climbs from
    // 0101 over 01 to the root and becomes a child there.
    int current = 0;
    QString prefix;
    for (const DeptRow& r : rows) {
        // Climb from the previous row's node towards the root until a node's id
        // is a prefix of this id; the root's empty prefix always matches.
        for (int tries = nodes[current].level + 1; tries > 0; --tries) {
            if (r.id.left(prefix.size()) == prefix) {
                nodes.push_back(DeptNode{r.id + QLatin1Char('_') + r.name, current, nodes[current].level + 1});
                current = int(nodes.size()) - 1;
                prefix = r.id;
                break;
            }
            current = nodes[current].parent;
            prefix = current <= 0 ? QString() : DeptIdOfNodeText(nodes[current].text);
        }
    }
    return nodes;
}

QString SalaryRowsCommand(int year, int month, bool allDepartments, const QString& deptId)
{
    QString sql = QStringLiteral("select * from wq where datepart(yyyy,ndate)=") + QString::number(year) +
                  QStringLiteral(" and datepart(mm,ndate)=") + QString::number(month);
    if (!allDepartments) {
        QString v = deptId;
        v.replace(QLatin1Char('\''), QStringLiteral("''"));
        // The match is by prefix, so 01 also brings the rows of 0101.
        sql += QStringLiteral(" and deptid like '") + v + QStringLiteral("%'");
    }
    return sql;
}
