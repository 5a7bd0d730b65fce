#include "Server.h"
#include "Connection.h"

#include "Errors.h"

#include <QSysInfo>
#include <QRegularExpression>

namespace payserver {

std::unique_ptr<pay::ServerConnection> openConnection(const QString& url)
{
    return std::make_unique<Connection>(Driver::open(url), UserAccess{true, QString(), QString(), QSysInfo::machineHostName()});
}

std::unique_ptr<pay::ServerConnection> openConnection(const QString& url, bool fullAccess, const QString& deptScope)
{
    return std::make_unique<Connection>(Driver::open(url),
                                        UserAccess{fullAccess, deptScope, QString(), QSysInfo::machineHostName()});
}

std::unique_ptr<pay::ServerConnection> openConnection(const QString& url, const ConnectionUser& user)
{
    return std::make_unique<Connection>(Driver::open(url),
                                        UserAccess{user.fullAccess, user.deptScope, user.userName, user.workstation});
}

namespace {
Connection& serverOf(pay::ServerConnection& connection)
{
    auto* c = dynamic_cast<Connection*>(&connection);
    if (!c)
        throw pay::EServerError(QStringLiteral("该连接不是本服务器的连接"));
    return *c;
}
} // namespace

int purgeHistory(pay::ServerConnection& connection, const QDate& before, int retentionYears)
{
    return serverOf(connection).purgeHistory(before, retentionYears);
}

void setHistoryRecording(pay::ServerConnection& connection, bool on)
{
    serverOf(connection).driver().setHistoryRecording(on);
}

qint64 databaseRoundTrips(pay::ServerConnection& connection)
{
    return serverOf(connection).driver().roundTrips();
}

bool seedDemo(pay::ServerConnection& connection)
{
    auto* c = dynamic_cast<Connection*>(&connection);
    return c && c->seedDemo();
}

QString maskUrl(const QString& url)
{
    QString s = url;
    // scheme://user:password@host… and a password=… query parameter.
    static const QRegularExpression userInfo(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:]*:)[^/?#]*@)"));
    static const QRegularExpression param(QStringLiteral(R"(([?&]password=)[^&#]*)"), QRegularExpression::CaseInsensitiveOption);
    s.replace(userInfo, QStringLiteral("\\1***@"));
    s.replace(param, QStringLiteral("\\1***"));
    return s;
}

} // namespace payserver
