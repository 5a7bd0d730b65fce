// The signed-in user's rights, checked on the server as the window checks them:
// a restricted user changes only the rows of departments whose tree text
// (id, "_", name) begins with the scope, and renumbers or fills piece-rates
// only with full access. A modified client meets the same refusals.
#include "Connection.h"

#include "Errors.h"

namespace payserver {

const QString kNoDeptRight = QStringLiteral("你没有编辑该部门工资数据管理的权限");
const QString kNoFullRight = QStringLiteral("你没有工资数据管理的操作权限");

bool AccessRule::allows(const QString& deptid) const
{
    if (all)
        return true;
    for (const QString& p : prefixes)
        if (deptid.startsWith(p))
            return true;
    return false;
}

AccessRule Connection::accessRule()
{
    AccessRule r;
    const QString& scope = m_access.deptScope;
    // The root node's text is "所有部门": a scope it begins with passes everywhere.
    r.all = m_access.fullAccess || scope.isEmpty() || QStringLiteral("所有部门").startsWith(scope);
    if (r.all)
        return r;
    // The departments whose node passes; their rows and those of every
    // department below them (by id prefix, as the tree and the row select nest them).
    for (auto cur = m_driver->select(QStringLiteral("SELECT id, name FROM deptusers WHERE restype = ? ORDER BY id"),
                                     {QStringLiteral("部门")});
         cur->next();) {
        const QString id = cur->toString(0);
        if (id.isEmpty() || !(id + u'_' + cur->toString(1)).startsWith(scope))
            continue;
        if (!r.allows(id))
            r.prefixes << id; // ids come in order, so a parent precedes its children
    }
    return r;
}

void Connection::checkDeptScope(const QString& dept)
{
    const AccessRule r = accessRule();
    // The root (no department) passes only for a user who passes everywhere.
    if (r.all || (!dept.isEmpty() && r.allows(dept)))
        return;
    throw pay::EServerError(kNoDeptRight);
}

void Connection::checkFullAccess()
{
    if (!m_access.fullAccess)
        throw pay::EServerError(kNoFullRight);
}

} // namespace payserver
