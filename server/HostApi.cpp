// The server's C entry points for hosts written in C: see frame/payhost_api.h.
#include "frame/payhost_api.h"

#include "CText.h"
#include "Gbk.h"
#include "HandleRegistry.h"
#include "Server.h"

#include <QSet>
#include <QSysInfo>

namespace {
// The connections this interface opened: only those may it close.
QSet<pay::ServerConnection*> g_opened;

int openServer(const char* url, const payhost_record* record, uint32_t* handle, char* error, size_t errorSize)
{
    if (!handle || !url) {
        pay::copyCText("payhost_server_open: no URL or no place for the handle", error, errorSize);
        return 1;
    }
    *handle = 0;
    try {
        // openConnection's errors already mask the password.
        std::unique_ptr<pay::ServerConnection> c =
            record ? payserver::openConnection(QString::fromUtf8(url),
                                               payserver::ConnectionUser{record->FullAccess == '1',
                                                                         pay::gbk::readShortString(record->DeptScope, PAYHOST_DEPT_SCOPE),
                                                                         pay::gbk::readShortString(record->UserName, PAYHOST_USER_NAME),
                                                                         QSysInfo::machineHostName()})
                   : payserver::openConnection(QString::fromUtf8(url));
        *handle = pay::HandleRegistry::add(c.get());
        if (!*handle)
            return 2;
        g_opened.insert(c.release());
        return 0;
    } catch (const std::exception& e) {
        pay::copyCText(e.what(), error, errorSize);
    } catch (...) {
        pay::copyCText("unknown error", error, errorSize);
    }
    return 3;
}

} // namespace

int payhost_server_open(const char* url, uint32_t* handle, char* error, size_t errorSize)
{
    return openServer(url, nullptr, handle, error, errorSize);
}

int payhost_server_open_for_record(const char* url, const payhost_record* record, uint32_t* handle, char* error,
                                   size_t errorSize)
{
    if (!record) {
        pay::copyCText("payhost_server_open_for_record: no record", error, errorSize);
        return 1;
    }
    return openServer(url, record, handle, error, errorSize);
}

int payhost_server_seed_demo(uint32_t connection, char* error, size_t errorSize)
{
    pay::ServerConnection* c = pay::HandleRegistry::connection(connection);
    if (!c) {
        pay::copyCText("payhost_server_seed_demo: unknown connection handle", error, errorSize);
        return -1;
    }
    try {
        return payserver::seedDemo(*c) ? 1 : 0;
    } catch (const std::exception& e) {
        pay::copyCText(e.what(), error, errorSize);
    } catch (...) {
        pay::copyCText("unknown error", error, errorSize);
    }
    return -1;
}

void payhost_server_release(uint32_t handle)
{
    pay::ServerConnection* c = pay::HandleRegistry::connection(handle);
    if (!c || !g_opened.contains(c))
        return;
    pay::HandleRegistry::remove(handle);
    g_opened.remove(c);
    delete c;
}
