#pragma once
#include "DataPacket.h"
#include "PayGlobal.h"

#include <QString>

namespace pay {

// The plug-ins' view of the application server: named providers that take the
// clients' command text. The host owns the implementation and lends it through
// the host record; a networked server could replace it without the plug-ins knowing.
// Every method throws EServerError with a readable message on failure.
class PAY_PLATFORM_EXPORT ServerConnection {
public:
    virtual ~ServerConnection();

    // A select (or a procedure that returns a result row).
    virtual DataPacket open(const QString& provider, const QString& commandText) = 0;
    // A command that returns nothing.
    virtual void execute(const QString& provider, const QString& commandText) = 0;
    // Resolves a change log in one transaction. With maxErrors >= 0 a batch with
    // more refused changes than that is rolled back whole; -1 applies what it can.
    virtual ApplyResult applyUpdates(const QString& provider, const ChangeLog& log, int maxErrors) = 0;
    // Where the connection points, with any password masked; safe to show.
    virtual QString description() const = 0;
};

} // namespace pay
