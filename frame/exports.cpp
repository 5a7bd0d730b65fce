// The exports the host calls, by these exact names.
#include "uClient.h"

#define PAY_EXPORT extern "C" __attribute__((visibility("default")))

PAY_EXPORT bool DLLMainProc(HostContext context, const unsigned char* shortString)
{
    return uclient::MainProc(context, shortString);
}

PAY_EXPORT void ReleaseResource() { uclient::Release(); }

PAY_EXPORT bool DLLCanUnloadNow() { return uclient::CanUnloadNow(); }
