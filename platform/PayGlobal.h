#pragma once
// Symbols of payplatform seen by the host and both plug-ins.
#define PAY_PLATFORM_EXPORT __attribute__((visibility("default")))
