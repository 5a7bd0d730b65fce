#include "uClient.h"

#include "Application.h"
#include "Errors.h"
#include "Form.h"
#include "HandleRegistry.h"
#include "ServerConnection.h"
#include "Texts.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace uclient {

namespace {

HostContext g_context{};
pay::Form* g_slots[kFormSlotCount] = {};
pay::Application* g_saved = nullptr;
pay::Application* g_current = nullptr;
bool g_running = false;

// Library initialisation empties the window table.
struct Init {
    Init() { ClearFormSlots(); }
} g_init;

// Marks a DLLMainProc under way for exactly as long as it runs, however it ends.
struct RunningCall {
    RunningCall() { g_running = true; }
    ~RunningCall() { g_running = false; }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};

// An error that reached one of the exports: nothing may cross into the host, so
// it is shown by the current application object, or written to stderr when even
// showing it fails.
void showAtBoundary(const char* where, const std::exception* e) noexcept
{
    try {
        if (e)
            CurrentApplication()->showError(*e);
        else
            CurrentApplication()->showError(QStringLiteral("未知错误"));
        return;
    } catch (...) {
    }
    std::fprintf(stderr, "payroll: %s: %s\n", where, e ? e->what() : "unknown error");
}

} // namespace

HostContext& Context() { return g_context; }

pay::Application* LibraryApplication()
{
    // The library's own object: what it falls back to outside a host's call.
    static pay::Application own(QCoreApplication::applicationName());
    return &own;
}

pay::Application* CurrentApplication()
{
    if (!g_current)
        g_current = LibraryApplication();
    return g_current;
}

pay::Application* SavedApplication() { return g_saved; }

pay::ServerConnection& Server()
{
    pay::ServerConnection* c = pay::HandleRegistry::connection(g_context.ServerConnection);
    if (!c)
        throw pay::EServerError(pay::T(pay::kNoServer));
    return *c;
}

pay::Form* FormSlot(int i) { return (i >= 0 && i < kFormSlotCount) ? g_slots[i] : nullptr; }

void ClearFormSlots()
{
    for (auto& s : g_slots)
        s = nullptr;
}

void InstallHostApplication()
{
    if (!g_saved)
        g_saved = CurrentApplication();
    // A record without a live application object keeps the current one.
    if (pay::Application* host = pay::HandleRegistry::application(g_context.HostApplication))
        g_current = host;
}

void RunSlotForm(FormFactory factory, int slot)
{
    pay::Application* app = CurrentApplication();
    if (!g_slots[slot]) {
        try {
            g_slots[slot] = factory(app);
        } catch (const std::exception& e) {
            g_slots[slot] = nullptr;
            app->showError(e);
            return;
        } catch (...) {
            g_slots[slot] = nullptr;
            app->showError(QStringLiteral("窗口无法创建"));
            return;
        }
        if (!g_slots[slot])
            return;
        g_slots[slot]->create();
    }
    struct Finally {
        int slot;
        ~Finally()
        {
            pay::Form* f = g_slots[slot];
            g_slots[slot] = nullptr;
            delete f;
        }
    } finally{slot};
    pay::Guard(app, [&] { app->showModal(g_slots[slot]); });
}

bool MainProc(const HostContext& context, const unsigned char* /*shortString: not used*/) noexcept
{
    if (g_running) {
        // A call from inside our own modal window would replace the record under
        // the shown window; leave it alone.
        std::fputs("payroll: DLLMainProc refused while its window is shown\n", stderr);
        return true;
    }
    try {
        RunningCall running;
        std::memcpy(&g_context, &context, sizeof g_context);
        InstallHostApplication();
        RunSlotForm(&CreateDeliverableForm, 0);
    } catch (const std::exception& e) {
        showAtBoundary("DLLMainProc", &e);
    } catch (...) {
        showAtBoundary("DLLMainProc", nullptr);
    }
    // True whenever it returns, as the host expects.
    return true;
}

void Release() noexcept
{
    try {
        for (auto& s : g_slots) {
            if (s) {
                pay::Form* f = s;
                s = nullptr;
                delete f;
            }
        }
        if (g_saved)
            g_current = g_saved;
    } catch (const std::exception& e) {
        showAtBoundary("ReleaseResource", &e);
    } catch (...) {
        showAtBoundary("ReleaseResource", nullptr);
    }
}

bool CanUnloadNow() noexcept
{
    bool result = true;
    for (int i = 0; i < kFormSlotCount && result; ++i)
        result = g_slots[i] == nullptr;
    return result;
}

} // namespace uclient
