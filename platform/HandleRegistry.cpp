/*
 * Maps 32-bit handles to object pointers in one process-wide table, each access under its mutex.
 * add hands out a handle and resolve turns it back into the pointer only when the kind matches.
 * The table neither owns nor watches its objects, so remove must run before an object dies.
 */
#include "HandleRegistry.h"

#include <mutex>
#include <unordered_map>

namespace pay {

namespace {
struct Entry {
    void* object;
    HandleRegistry::Kind kind;
};
struct Table {
    std::mutex lock;
    std::unordered_map<std::uint32_t, Entry> entries;
    std::uint32_t next = 0x1000;
};
Table& table()
{
    static Table t;
    return t;
}
} // namespace

std::uint32_t HandleRegistry::add(void* object, Kind kind)
{
    if (!object)
        return 0;
    Table& t = table();
    std::lock_guard g(t.lock);
    // Adding the same object and kind again returns the existing handle, so one remove ends it for
    // every holder.
    for (auto& [h, e] : t.entries)
        if (e.object == object && e.kind == kind)
            return h;
    std::uint32_t h = t.next++;
    // Zero means no object, so the counter skips it on wrap-around.
    if (t.next == 0)
        t.next = 0x1000;
    t.entries[h] = Entry{object, kind};
    return h;
}

void HandleRegistry::remove(std::uint32_t handle)
{
    Table& t = table();
    std::lock_guard g(t.lock);
    t.entries.erase(handle);
}

void* HandleRegistry::resolve(std::uint32_t handle, Kind kind)
{
    if (handle == 0)
        return nullptr;
    Table& t = table();
    std::lock_guard g(t.lock);
    auto it = t.entries.find(handle);
    if (it == t.entries.end() || it->second.kind != kind)
        return nullptr;
    return it->second.object;
}

} // namespace pay
