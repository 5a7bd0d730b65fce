#pragma once
// The data access the exchange dialogs use, in the shape of the ODBC data sets
// they were written for: a connection string naming a folder of DBF tables or
// a workbook, SQL text limited to the two statements the commands send, and a
// cursor over a table's rows.
//
//   ExchangeDataSet q;
//   q.setConnectionString(conn);
//   q.setSql({"insert into", "\"pay\"", "(ndate,...,f30)", "values (:ndate,...,:f30)"});
//   q.setParam(0, date); ...; q.execSql();     // one row
//   q.close();                                 // the rows reach the file
//
//   q.setSql({"select * from \"pay\""}); q.open();
//   for (q.first(); !q.eof(); q.next()) use(q.value("deptid"));
//
// A reader of many rows takes amounts and texts without their variants:
//   const int c = q.fieldIndex("f01"); QString s;
//   for (...) { ExchangeNumber n = q.number(c); q.readText(d, s); ... }
// (numbers() reads the amounts of a row in one call).
//
// Only these shapes are understood; any other text is refused. Identifiers may
// be delimited with "..." (doubled quotes inside), [...] or left bare.
#include "ExchangeValue.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

namespace pay {

// A connection string taken apart: attribute names upper-cased, values
// unbraced ("{a;b}" gives "a;b", "}}" inside braces gives "}").
struct ExchangeConnectionInfo {
    enum Kind { Dbf, Xls };
    Kind kind = Dbf;
    QString folder;   // Dbf: SourceDB, the folder of the tables
    QString workbook; // Xls: DBQ, the workbook path (with or without extension)
    QMap<QString, QString> attributes;

    static ExchangeConnectionInfo parse(const QString& connectionString); // throws on a malformed string
};

// The workbook file that a DBQ value names: the path itself when it is a file,
// else the path with ".xls" (letter case of the extension ignored).
QString resolveWorkbookPath(const QString& dbq);
// The DBF file of a table in a folder: table + ".dbf", any letter case.
QString resolveDbfPath(const QString& folder, const QString& table);

// One statement recognised.
struct ExchangeStatement {
    enum Kind { Insert, Select };
    Kind kind = Select;
    QString table;
    QStringList columns; // Insert: in the statement's order
    QStringList params;  // parameter names, in order of appearance
    static ExchangeStatement parse(const QString& sql); // throws EDatabaseError
};

class ExchangeTableData;
class ExchangeSink;

// number() of a value already in its variant: Null, Cents for a whole number
// (below 2^53 cents), Double for a double, NotNumber for any other type.
ExchangeNumber exchangeNumberOf(const QVariant& v);

class ExchangeDataSet {
public:
    ExchangeDataSet();
    ~ExchangeDataSet();
    ExchangeDataSet(const ExchangeDataSet&) = delete;
    ExchangeDataSet& operator=(const ExchangeDataSet&) = delete;

    // --- connection; setting it closes the data set first
    void setConnectionString(const QString& s);
    const QString& connectionString() const { return m_connection; }

    // --- SQL text, in lines; parameters are rebuilt from it on every change
    void setSql(const QStringList& lines);
    const QStringList& sql() const { return m_sql; }
    void replaceSqlLine(int line, const QString& text);
    void clearSql();
    void addSqlLine(const QString& text);
    int paramCount() const { return int(m_params.size()); }
    QString paramName(int i) const;
    void setParam(int i, const QVariant& v);
    void setParam(int i, QVariant&& v);
    // A number: the same as setParam(i, v), kept in place when the parameter holds one already.
    void setParamNumber(int i, double v);
    // A text: the same as setParam(i, s), without the variant.
    void setParamText(int i, const QString& s);
    // An amount in whole cents: the same as setParamNumber(i, cents / 100.0)
    // (0.0 for none), written without the double where a field has two decimals.
    void setParamCents(int i, qint64 cents);
    // Runs the insert with the current parameters: one row per call. Rows are
    // buffered and reach the file on close() (or when the buffer fills).
    void execSql();

    // --- table mode: open the table by name instead of a select
    void setTableName(const QString& table);

    // --- cursor
    void open();  // the select of the SQL text, or the table of setTableName()
    // Writes pending rows and drops the cursor; a no-op when closed. Throws when
    // the pending rows cannot be written.
    void close();
    bool active() const { return m_data != nullptr; }
    int recordCount() const;
    int recNo() const { return m_row; }
    void first();
    void next();
    bool eof() const;
    // Whether rows read since first() may have read other values than the
    // table holds: a workbook read as a stream that meets a cell of a row it
    // has passed is then read whole. A pass that must see every row as it is
    // (the import's check) goes over the rows again.
    bool rowsReadAgain() const;
    QStringList fieldNames() const;
    int fieldIndex(const QString& name) const; // case-insensitive, -1 when missing
    // The current row's value of a column; a missing column throws naming it.
    QVariant value(const QString& field) const;
    QVariant value(int field) const;
    QString text(const QString& field) const; // a null reads as empty text
    // The type of a column's values; Mixed where the table does not tell.
    ExchangeFieldType fieldType(int field) const;
    // The current row's value as a number without its variant: the double
    // value(field) holds (or its qint64 as a double), as whole cents where it is
    // exactly cents / 100.0; NotNumber for a value that is not a number.
    ExchangeNumber number(int field) const;
    // number() of several columns of the current row: out[i] = number(fields[i]).
    void numbers(const int* fields, int count, ExchangeNumber* out) const;
    // The current row's value as exchangeValueText() gives it, into `out`, whose
    // buffer is reused where it can be; false, `out` empty, for a null.
    bool readText(int field, QString& out) const;
    // readText() of several columns of the current row: fields[i] into out[i].
    void readTexts(const int* fields, int count, QString* out) const;
    // Moves to the first row whose column reads as `value` (exact, case counts).
    // The column is indexed on first use, so repeated lookups cost O(1) each.
    bool locate(const QString& field, const QString& value);

private:
    void ensureSink();
    void checkParam(int i) const; // throws for a parameter the SQL text does not have
    QString sqlText() const;
    void rebuildParams();
    void sqlChanged();

    QString m_connection;
    QStringList m_sql;
    QStringList m_params;
    QVector<QVariant> m_values;
    // setParamNumber, setParamText and setParamCents keep their value here;
    // m_values[i] is stale while m_kind[i] is not 0 (1: m_numbers[i], 2:
    // m_texts[i], 3: m_cents[i]).
    std::vector<double> m_numbers;
    std::vector<qint64> m_cents;
    std::vector<QString> m_texts;
    std::vector<char> m_kind;
    void settleNumbers();
    QString m_tableName;
    std::unique_ptr<ExchangeTableData> m_data;
    std::unique_ptr<ExchangeSink> m_sink;
    QString m_sinkSql; // the statement the sink was made for
    quint64 m_sqlEdits = 0;  // changes of the SQL text so far
    quint64 m_sinkEdits = 0; // ... when the sink's statement was last compared
    int m_row = 0;
    quint64 m_passGeneration = 0; // m_data's generation at first()
    // Rows of m_data known to be there: a table may find its rows as it is
    // read (a DBF's deleted records are skipped a window at a time).
    mutable int m_rowsKnown = 0;
    bool hasRow(int row) const;
    QHash<int, QHash<QString, int>> m_index; // column -> text -> first row
};

} // namespace pay
