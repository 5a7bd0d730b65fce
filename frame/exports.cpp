// The exports the host calls, by these exact names.
#include "uClient.h"

#define PAY_EXPORT extern "C" __attribute__((visibility("default")))

// x86-64 System V: the record travels by value on the stack (see payhost_api.h).
PAY_EXPORT bool DLLMainProc(HostContext context, const unsigned char* shortString) noexcept
{
    return uclient::MainProc(context, shortString);
}

PAY_EXPORT void ReleaseResource() noexcept { uclient::Release(); }

PAY_EXPORT bool DLLCanUnloadNow() noexcept { return uclient::CanUnloadNow(); }
