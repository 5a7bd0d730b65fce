#pragma once
// The application server: opens a ServerConnection on a database URL.
#include "ServerConnection.h"

#include <QDate>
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

// Who opens the connection: the rights the host writes into the host record,
// and the names the change history records for this connection's writes.
struct ConnectionUser {
    bool fullAccess = true;
    QString deptScope;
    QString userName;
    QString workstation; // the host's machine name
};
PAY_SERVER_EXPORT std::unique_ptr<pay::ServerConnection> openConnection(const QString& url, const ConnectionUser& user);

// How long the change history is kept at least before it may be purged.
inline constexpr int kDefaultHistoryRetentionYears = 10;
// Deletes the change history recorded before `before`, which must lie at least
// `retentionYears` before today; refused unless the connection's user has full
// access. Returns the number of history rows deleted.
PAY_SERVER_EXPORT int purgeHistory(pay::ServerConnection& connection, const QDate& before,
                                   int retentionYears = kDefaultHistoryRetentionYears);
// Records no history on this connection from now on (to measure what recording costs).
PAY_SERVER_EXPORT void setHistoryRecording(pay::ServerConnection& connection, bool on);

// How many times the connection has waited for its database server so far
// (PostgreSQL; SQLite runs inside the process and has none): what a save costs
// on a network is the number of these, whatever the number of rows.
PAY_SERVER_EXPORT qint64 databaseRoundTrips(pay::ServerConnection& connection);

// Seeds the demo company into an empty database; false when it already holds data.
PAY_SERVER_EXPORT bool seedDemo(pay::ServerConnection& connection);

// The URL with its password replaced by "***".
PAY_SERVER_EXPORT QString maskUrl(const QString& url);

} // namespace payserver
