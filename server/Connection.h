#pragma once
// The server connection: providers, procedures and change resolution on one database.
#include "Driver.h"
#include "Recognizer.h"
#include "Tables.h"

#include "ServerConnection.h"

#include <QHash>
#include <QStringList>
#include <QSqlQuery>
#include <memory>

namespace payserver {

// The signed-in user's rights as the host writes them into the host record.
struct UserAccess {
    bool fullAccess = true;
    QString deptScope;
};

// Which departments' rows a user may change: all, or those whose id begins with one of the prefixes.
struct AccessRule {
    bool all = true;
    QStringList prefixes;
    bool allows(const QString& deptid) const;
};

// The window's refusal texts, used by the server for the same rules.
extern const QString kNoDeptRight;
extern const QString kNoFullRight;

class Connection final : public pay::ServerConnection {
public:
    explicit Connection(std::unique_ptr<Driver> driver, UserAccess access = {});
    ~Connection() override;

    pay::DataPacket open(const QString& provider, const QString& commandText) override;
    void execute(const QString& provider, const QString& commandText) override;
    pay::ApplyResult applyUpdates(const QString& provider, const pay::ChangeLog& log, int maxErrors) override;
    QString description() const override { return m_driver->description(); }

    Driver& driver() { return *m_driver; }
    bool seedDemo();

    // The procedures; each runs in its own transaction and changes nothing on error.
    int insData(const QString& dept, const QString& period);
    int copyData(const QString& dept, const QString& period);
    int countTax(const QString& field, const QString& dept, const QString& period);
    int sortBH(const QString& pattern, const QString& period);
    int sumErp(const QString& pattern, const QString& period, int year, int month);

private:
    pay::DataPacket run(const Command& c);
    pay::DataPacket selectDepartments();
    pay::DataPacket selectSalaryRows(const Command& c);
    pay::DataPacket selectStructure(bool ordered);
    // Runs a select whose list is t.selectList() into a packet.
    pay::DataPacket readPacket(const QString& sql, const QVariantList& params, const TableDef& t);
    QSqlQuery& cached(const QString& sql);

    // Argument checks shared by the procedures (Chinese errors, nothing changed).
    QDate periodDate(const QString& text) const;
    void checkDepartment(const QString& id);

    // The user's rights; both throw pay::EServerError with the window's message.
    AccessRule accessRule();
    void checkDeptScope(const QString& dept);
    void checkFullAccess();

    UserAccess m_access;

    std::unique_ptr<Driver> m_driver;
    QHash<QString, QSqlQuery> m_statements;
};

// A count result: one Integer field, one row.
pay::DataPacket countPacket(const QString& name, qint64 n);

// [first day of the month, first day of the next month) as stored date values.
struct MonthRange {
    QVariant from;
    QVariant to;
};
MonthRange monthRange(int year, int month);

} // namespace payserver
