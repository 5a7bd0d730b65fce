#pragma once
// Turns the clients' command texts into typed requests. Only the statement shapes
// the plug-ins send are accepted; their quoted values come back unquoted and are
// only ever bound as parameters, never pasted into SQL.
#include <QString>

namespace payserver {

struct Command {
    enum class Kind {
        SelectDepartments, // pv1
        SelectSalaryRows,  // PvWq: one month, optionally a department prefix
        SelectStructure,   // PvWqStru (ordered or in the server's order)
        InsData,
        CopyData,
        CountTax,
        SortBH,
        SumErp,
        RecomputeFormulas, // "execute Wq_CountFormula 'D','E'"
        SelectRowHistory,   // the change history of one salary row, by its key
        SelectMonthHistory, // ... of a month, optionally a department prefix
    };
    Kind kind = Kind::SelectDepartments;
    int year = 0;        // select: the month; SumErp: the piece-work month
    int month = 0;
    bool hasDept = false; // select: a department condition is present
    QString dept;        // department id or like pattern, unquoted
    QString field;       // CountTax: the target column as sent
    QString period;      // procedures: the period text as sent
    bool ordered = false; // SelectStructure: "order by fname"
    qint64 key = 0;       // SelectRowHistory
};

// Throws pay::EServerError naming the provider and showing the text.
Command recognize(const QString& provider, const QString& text);

// True when the text holds a C0 control character other than tab (NUL, line
// breaks, escapes…): no value of this system holds one, and a NUL would cut the
// value short in the database's own text handling.
bool hasControlCharacter(const QString& s);

// True for the provider names this server knows.
bool isKnownProvider(const QString& provider);

// A department like-pattern as sent ("01%", "%", "0_1") split into what it asks:
// a trailing "%" makes it a prefix; every other character is literal.
struct DeptPattern {
    QString id;
    bool prefix = false;
};
DeptPattern parseDeptPattern(const QString& value);
// The LIKE pattern for the SQL side (escape character "\").
QString likePattern(const DeptPattern& p);

} // namespace payserver
