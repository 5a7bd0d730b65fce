#pragma once
// The host's side of a call for tests and benchmarks: a record whose two handle
// slots point at a live application object and server connection, as payhost
// fills it, with the handles given back when the record goes.
#include "HandleRegistry.h"
#include "HostContext.h"

#include <QString>
#include <cstring>

struct TestHostRecord {
    HostContext ctx;

    explicit TestHostRecord(const QString& company = QStringLiteral("测试公司"), const QString& user = QStringLiteral("张三"))
    {
        std::memset(&ctx, 0, sizeof ctx);
        hostctx::SetField(ctx.CompanyName, hostctx::kCompanyNameCapacity, company);
        hostctx::SetField(ctx.UserName, hostctx::kUserNameCapacity, user);
        ctx.FullAccess = '1';
    }
    ~TestHostRecord() { release(); }
    TestHostRecord(const TestHostRecord&) = delete;
    TestHostRecord& operator=(const TestHostRecord&) = delete;

    void attach(pay::Application* app, pay::ServerConnection* server)
    {
        release();
        ctx.HostApplication = pay::HandleRegistry::add(app);
        ctx.ServerConnection = pay::HandleRegistry::add(server);
    }
    // Another server for the same application object (a dead one, say).
    void setServer(pay::ServerConnection* server)
    {
        pay::HandleRegistry::remove(ctx.ServerConnection);
        ctx.ServerConnection = pay::HandleRegistry::add(server);
    }
    // A user restricted to the departments under `scope`.
    void restrictTo(const QString& scope)
    {
        ctx.FullAccess = '0';
        hostctx::SetField(ctx.DeptScope, hostctx::kDeptScopeCapacity, scope);
    }
    void setCaption(const QString& caption)
    {
        hostctx::SetField(ctx.ModuleCaption, hostctx::kModuleCaptionCapacity, caption);
    }

private:
    void release()
    {
        pay::HandleRegistry::remove(ctx.HostApplication);
        pay::HandleRegistry::remove(ctx.ServerConnection);
        ctx.HostApplication = ctx.ServerConnection = 0;
    }
};
