/*
 * Loads a plug-in library, runs its window to the end and unloads it, all inside one blocking
 * call. Failures come back as text in the Result, and ok is set only after the last check has
 * passed. No handle outlives run(), so a later call for the same library starts again from dlopen.
 */
#include "PluginLoader.h"

#include <dlfcn.h>

namespace {
using MainProc = bool (*)(HostContext, const unsigned char*);
using Release = void (*)();
using CanUnload = bool (*)();
} // namespace

PluginLoader::Result PluginLoader::run(const QString& library, const HostContext& context)
{
    Result r;
    // RTLD_NODELETE: the plug-in's Qt meta objects stay mapped after dlclose.
    void* h = dlopen(library.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // dlerror() describes the latest dl failure, so it is read before another dl call can replace
    // it.
    if (!h) {
        r.error = QStringLiteral("无法加载模块 %1: %2").arg(library, QString::fromLocal8Bit(dlerror()));
        return r;
    }
    auto mainProc = reinterpret_cast<MainProc>(dlsym(h, "DLLMainProc"));
    auto release = reinterpret_cast<Release>(dlsym(h, "ReleaseResource"));
    auto canUnload = reinterpret_cast<CanUnload>(dlsym(h, "DLLCanUnloadNow"));
    // The exports are checked before the first is called, so an incomplete module never opens a
    // window.
    if (!mainProc || !release || !canUnload) {
        r.error = QStringLiteral("模块 %1 缺少导出函数 %2").arg(
            library, !mainProc ? QStringLiteral("DLLMainProc") : !release ? QStringLiteral("ReleaseResource")
                                                                          : QStringLiteral("DLLCanUnloadNow"));
        dlclose(h);
        return r;
    }
    // A length byte of 0 with no characters after it.
    const unsigned char emptyShortString[1] = {0};
    mainProc(context, emptyShortString);
    release();
    if (!canUnload()) {
        r.error = QStringLiteral("模块 %1 仍有窗口未释放").arg(library);
        dlclose(h);
        return r;
    }
    dlclose(h);
    r.ok = true;
    return r;
}
