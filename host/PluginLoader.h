#pragma once
#include "HostContext.h"

#include <QString>

// Loads a plug-in and calls its exports in the order the frame expects:
// DLLMainProc (blocks until its window closes), ReleaseResource, DLLCanUnloadNow, dlclose.
class PluginLoader {
public:
    struct Result {
        bool ok = false;
        QString error; // what went wrong, for the user
    };
    // `library` is a path to the .so.
    static Result run(const QString& library, const HostContext& context);
};
