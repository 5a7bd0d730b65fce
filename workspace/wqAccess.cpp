/*
 * Decides from the host record whether a command may run; full access overrides the department
 * prefix test.
 */
#include "wqAccess.h"

bool DeptScopePasses(const HostContext& context, const QString& nodeText)
{
    if (hostctx::HasFullAccess(context))
        return true;
    const QString scope = hostctx::DeptScope(context);
    return nodeText.left(scope.size()) == scope;
}

bool FullAccessPasses(const HostContext& context) { return hostctx::HasFullAccess(context); }
