#pragma once
// The two access rules of the department commands, as pure functions of the
// host record and the selected node's text; the window shows their message.
#include "HostContext.h"

#include <QString>

// FullAccess "1" passes; otherwise the first N characters of the node text
// (N = length of DeptScope) must equal DeptScope. An empty scope passes everywhere.
bool DeptScopePasses(const HostContext& context, const QString& nodeText);
bool FullAccessPasses(const HostContext& context);
