#pragma once
// The server connection: providers, procedures and change resolution on one database.
#include "Driver.h"
#include "Recognizer.h"
#include "Tables.h"

#include "ServerConnection.h"

#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class FormulaColumns;
class FormulaRow;

namespace payserver {

// The signed-in user's rights as the host writes them into the host record.
struct UserAccess {
    bool fullAccess = true;
    QString deptScope;
    // Who the change history names for this connection's writes.
    QString userName;
    QString workstation;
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

// What the change history names as the source of a change batch; a procedure's
// writes name the procedure ("Wq_CountTax", ...).
inline constexpr const char16_t* kHistorySave = u"保存";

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

    // The change history (History.cpp). Deletes the history recorded before
    // `before`, which must lie at least `retentionYears` back; full access only.
    int purgeHistory(const QDate& before, int retentionYears);

    // Formula columns (Formulas.cpp). What a write of amounts did: rows read,
    // rows written, and the 编号 of the rows where a formula failed (their
    // formula columns keep their values).
    struct AmountUpdate {
        int rows = 0;
        int written = 0;
        QStringList failedBh;
    };
    // A salary row as an amount writer sees it beside its amounts.
    struct StoredRow {
        qint64 key = 0;
        QString bh;
        QString name;
        std::optional<qint64> staid;
    };
    // The procedure "重新计算公式列": every formula column of the department
    // (and its sub-departments) in the month, in one transaction.
    AmountUpdate recomputeFormulaRows(const QString& dept, const QString& period);
    pay::DataPacket recomputeFormulas(const QString& dept, const QString& period);

private:
    pay::DataPacket run(const Command& c);
    pay::DataPacket selectDepartments();
    pay::DataPacket selectSalaryRows(const Command& c);
    pay::DataPacket selectStructure(bool ordered);
    pay::DataPacket selectRowHistory(qint64 key);
    pay::DataPacket selectMonthHistory(const Command& c);
    pay::DataPacket historyPacket(const QString& where, const QVariantList& params, const AccessRule* filter);
    // Runs a select whose list is t.selectList() into a packet.
    pay::DataPacket readPacket(const QString& sql, const QVariantList& params, const TableDef& t);

    // The formula columns of the stored structure, compiled.
    std::shared_ptr<const FormulaColumns> formulaColumns();
    // Reads the salary rows matching `where`, lets `change` set amounts on each
    // (the row's staid beside it), recomputes the formula columns and writes
    // the rows that changed; `changedColumns` are the columns `change` may set.
    using AmountChange = std::function<void(FormulaRow& amounts, const StoredRow& row, const FormulaColumns& rules)>;
    AmountUpdate updateAmounts(const QString& where, const QVariantList& params, const QVector<int>& changedColumns,
                               const AmountChange& change);
    // Change batches of salary rows: the formula columns are recomputed on the
    // values of each insert and update before they are written.
    struct ChangeFormulas {
        std::shared_ptr<const FormulaColumns> rules;
        std::array<int, 30> fieldOf{}; // log field of each amount, -1 when absent
        bool inLog = false;            // all thirty amounts are fields of the log
    };
    ChangeFormulas changeFormulas(const pay::ChangeLog& log);
    void recomputeChange(const ChangeFormulas& cf, QVector<QVariant>& values);
    bool recomputeStoredRow(qint64 key); // true when it wrote the row
    // A structure change whose formulas the rule refuses: the message of the
    // first problem it brings; empty when it brings none.
    QString structureFormulaProblem(const pay::ChangeLog& log, const pay::RowChange& change, const QVector<QVariant>& values,
                                    qint64 key);

    // Argument checks shared by the procedures (Chinese errors, nothing changed).
    QDate periodDate(const QString& text) const;
    void checkDepartment(const QString& id);

    // The user's rights; both throw pay::EServerError with the window's message.
    AccessRule accessRule();
    void checkDeptScope(const QString& dept);
    void checkFullAccess();

    UserAccess m_access;

    std::unique_ptr<Driver> m_driver;
};

// A salary row as the refusals name it, the same words as the save's.
QString rowLabel(const QString& bh, const QString& name);
// Refuses an amount a procedure would write but the table cannot hold; the
// procedure's transaction is rolled back, so nothing of the call is stored.
[[noreturn]] void refuseAmount(const QString& row, const QString& column, double v, const QString& what);

// A count result: one Integer field, one row.
pay::DataPacket countPacket(const QString& name, qint64 n);

// [first day of the month, first day of the next month) as stored date values.
struct MonthRange {
    QVariant from;
    QVariant to;
};
MonthRange monthRange(int year, int month);

} // namespace payserver
