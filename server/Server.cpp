#include "Server.h"
#include "Errors.h"

namespace payserver {

namespace {
// Until the server lands every command is refused with a clear message.
class RefusingConnection : public pay::ServerConnection {
public:
    explicit RefusingConnection(QString url) : m_url(std::move(url)) {}
    pay::DataPacket open(const QString& provider, const QString& text) override { refuse(provider, text); }
    void execute(const QString& provider, const QString& text) override { refuse(provider, text); }
    pay::ApplyResult applyUpdates(const QString& provider, const pay::ChangeLog&, int) override
    {
        refuse(provider, QStringLiteral("(apply updates)"));
    }
    QString description() const override { return maskUrl(m_url); }

private:
    [[noreturn]] void refuse(const QString& provider, const QString& text)
    {
        throw pay::EServerError(QStringLiteral("应用服务器尚未提供 (%1): %2").arg(provider, text));
    }
    QString m_url;
};
} // namespace

std::unique_ptr<pay::ServerConnection> openConnection(const QString& url)
{
    return std::make_unique<RefusingConnection>(url);
}

bool seedDemo(pay::ServerConnection&) { return false; }

QString maskUrl(const QString& url) { return url; }

} // namespace payserver
