#pragma once
// The application server: opens a ServerConnection on a database URL.
#include "ServerConnection.h"

#include <QString>
#include <memory>

#define PAY_SERVER_EXPORT __attribute__((visibility("default")))

namespace payserver {

// "sqlite:PATH" or "postgresql://user@host:port/db?…". Applies the schema
// migrations on open. Throws pay::EServerError (with any password masked).
PAY_SERVER_EXPORT std::unique_ptr<pay::ServerConnection> openConnection(const QString& url);
// The same for the signed-in user: the server refuses, with the window's
// messages, any change or procedure call outside the rights the host also
// writes into the host record (FullAccess '1', DeptScope).
PAY_SERVER_EXPORT std::unique_ptr<pay::ServerConnection> openConnection(const QString& url, bool fullAccess,
                                                                        const QString& deptScope);

// Seeds the demo company into an empty database; false when it already holds data.
PAY_SERVER_EXPORT bool seedDemo(pay::ServerConnection& connection);

// The URL with its password replaced by "***".
PAY_SERVER_EXPORT QString maskUrl(const QString& url);

} // namespace payserver
