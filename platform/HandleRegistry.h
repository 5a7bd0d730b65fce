#pragma once
#include "PayGlobal.h"

#include <cstdint>

namespace pay {

class Application;
class ServerConnection;

// The host record has 4-byte pointer slots; on a 64-bit process they hold handles
// of this registry instead, each mapping to one live object of a known kind.
class PAY_PLATFORM_EXPORT HandleRegistry {
public:
    enum class Kind : std::uint8_t { Application = 1, ServerConnection = 2 };

    static std::uint32_t add(void* object, Kind kind);
    static void remove(std::uint32_t handle);
    // Null for 0, an unknown handle, or a handle of another kind.
    static void* resolve(std::uint32_t handle, Kind kind);

    static std::uint32_t add(Application* a) { return add(a, Kind::Application); }
    static std::uint32_t add(ServerConnection* c) { return add(c, Kind::ServerConnection); }
    static Application* application(std::uint32_t h)
    {
        return static_cast<Application*>(resolve(h, Kind::Application));
    }
    static ServerConnection* connection(std::uint32_t h)
    {
        return static_cast<ServerConnection*>(resolve(h, Kind::ServerConnection));
    }
};

} // namespace pay
