#pragma once
// DBF tables (dBase III, FoxPro, Visual FoxPro): a reader that reads the
// records as they are asked for, through a window of the file, and an appender
// that adds records to an existing table.
//
//   DbfTable t = DbfTable::open(path);         // validates header and descriptors
//   for (int r = 0; r < t.recordCount(); ++r)
//       if (!t.isDeleted(r)) use(t.value(r, t.fieldIndex("bh")));
//
// Values are QVariants: C -> QString (trailing blanks dropped), N/F with
// decimals, B, Y -> double, N without decimals and I -> qint64, D -> QDate,
// T -> QDateTime, L -> bool; a blank N/F/D/L, or an empty T, is null.
// Memo and general fields (M, G) are seen but refused when read; the system
// field of Visual FoxPro's null flags (type 0) is hidden.
//
// number() and readText() read the same values without their variants (an
// import reads millions of them): amounts as whole cents, texts into a
// buffer the caller keeps.
#include "ExchangeValue.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace pay {

struct DbfFieldSpec {
    QString name;      // at most 10 characters
    char type = 'C';   // C N F D L I B T Y
    int length = 0;    // ignored for the fixed-width types
    int decimals = 0;
};

struct DbfField {
    QString name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
    int offset = 0; // inside the record, after the deletion flag
};

class DbfTable {
public:
    // Reads and validates the header (shared: no lock is taken, others may hold
    // the file open). The records are read when asked for, a window of them
    // at a time; a file found shorter then than its header says, or a read
    // error, throws EDatabaseError from the read that meets it.
    static DbfTable open(const QString& path);
    // The same over bytes already read; `name` labels the errors. windowBytes
    // (0: the default) sets the window's size, so tests can make it move often.
    static DbfTable parse(QByteArray bytes, const QString& name, int windowBytes = 0);

    const QString& name() const { return m_name; }
    unsigned char version() const { return m_version; }
    unsigned char codePage() const { return m_codePage; }
    bool isGbk() const;
    int headerLength() const { return m_headerLength; }
    int recordLength() const { return m_recordLength; }

    // Visible fields (the null-flags system field is left out).
    const QVector<DbfField>& fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    // Case-insensitive; -1 when missing.
    int fieldIndex(const QString& name) const;

    // Records as stored, deleted ones included.
    int recordCount() const { return m_recordCount; }
    // Records a sequential read takes from the file at a time.
    int windowRecords() const { return m_windowRecords; }
    bool isDeleted(int record) const;
    // Throws EDatabaseError for a value the field cannot hold (bad number, date).
    QVariant value(int record, int field) const;
    // The value as text: numbers without a trailing ".0", dates as yyyy-MM-dd.
    QString text(int record, int field) const;

    // The type of value()'s values of a field.
    ExchangeFieldType fieldType(int field) const;
    // The value as a number (the double value() holds, or its qint64 as a
    // double), as whole cents where it is exactly cents / 100.0; NotNumber for
    // C, D, L and T fields. Throws as value() does.
    ExchangeNumber number(int record, int field) const;
    // text() of the value into `out`, whose buffer is reused when it is not
    // shared and large enough; false, `out` empty, for a null. Throws as value() does.
    bool readText(int record, int field, QString& out) const;
    // readText() of several fields of one record: fields[i] into out[i].
    void readTexts(int record, const int* fields, int count, QString* out) const;
    // number() of several fields of one record: out[i] = number(record, fields[i]).
    void numbers(int record, const int* fields, int count, ExchangeNumber* out) const;
    // How numbers() reads runs of amounts: the widest way the processor has
    // (four at a time, two at a time), or, for tests of each, a narrower one.
    enum class NumberWay { Widest, Pairs, OneByOne };
    static void setNumberWay(NumberWay way);

    // Where an N or F field of at most 16 bytes lies, for the quick read of
    // the 16 bytes that end with it (length 0: not read so).
    struct QuickNumber {
        int from = 0;         // record offset of the 16 bytes
        int point = 0;        // record offset of the point
        quint16 outside = 0;  // lanes before the field
        quint16 whole = 0;    // lanes before the point (all for no decimals)
        quint16 notPoint = 0; // lanes but the point's
        quint8 length = 0;
        quint8 decimals = 0;
    };
    // A step of numbers()' way through the fields it is asked for, in their
    // order: up to four N or F fields with decimals that lie within 64 bytes
    // of the record, read in one pass of those bytes (byte or bit i of what
    // follows stands for the record's byte base + i), or one field read alone (count 0).
    struct alignas(64) NumberStep {
        // For each 16 bytes of the pass's digits (one a field), the byte of
        // the 64 that goes there (64: none, a 0): the field's last 16 bytes,
        // its whole part moved up over its point.
        unsigned char order[64] = {};
        unsigned char allowed[64] = {}; // the classes of character each byte may hold
        unsigned char whole[64] = {};   // bytes of a whole part followed by another of it
        quint64 bytes = 0;        // the fields' bytes
        quint64 field[4] = {};    // each field's
        int base = 0;
        int out = 0;        // the first field's place in numbers()' list
        int count = 0;      // fields read in the pass; 0: the field at `out` alone
        bool cents = false; // every field of the pass has two decimals
        quint8 decimals[4] = {};
    };

private:
    // An N or F field's text as value() reads it.
    struct NumberText {
        double v = 0;
        bool integer = false;  // value() gives qint64(v)
        bool plain = false;    // at most 15 digits, no exponent: v is ±mantissa / 10^fraction
        bool negative = false;
        quint64 mantissa = 0;
        int fraction = 0;
    };
    // readText() of the record whose bytes are at r.
    bool readTextOf(const char* r, int record, int field, QString& out) const;
    // False for a blank field; throws for a text that is not a number.
    bool readNumber(int record, const DbfField& f, const char* p, int n, NumberText& out) const;
    [[noreturn]] void badValue(int record, const DbfField& f, const char* p, int n, const QString& kind) const;
    static DbfTable fromSource(std::shared_ptr<QIODevice> source, qint64 size, const QString& name, int windowBytes);
    // n bytes at offset, all of them, or throws.
    void readAt(qint64 offset, char* out, qint64 n) const;
    // The record's bytes, read into the window when it holds them not.
    const char* recordData(int record) const;
    void loadWindow(int record) const;
    [[noreturn]] void fail(const QString& what) const;

    QString m_name;
    std::shared_ptr<QIODevice> m_source; // the file, or the bytes parse() was given
    int m_fd = -1;                       // the file's descriptor, read at an offset where it has one
    int m_windowRecords = 1;             // records a sequential read takes at a time
    int m_lookupRecords = 1;             // and a jump elsewhere
    // Some bytes of padding, then the records m_windowFirst.. of the window.
    // Reads of a table change it: a table is read by one thread at a time.
    mutable QByteArray m_window;
    mutable int m_windowFirst = 0;
    mutable int m_windowCount = 0;
    unsigned char m_version = 0;
    unsigned char m_codePage = 0;
    int m_headerLength = 0;
    int m_recordLength = 0;
    int m_recordCount = 0;
    QVector<DbfField> m_fields;
    QVector<QuickNumber> m_quick; // one a visible field
    // numbers()' steps for the list of fields it was last given (an import
    // asks for the same amounts in every row).
    void planNumbers(const int* fields, int count) const;
    mutable std::vector<int> m_planFields;
    mutable std::vector<NumberStep> m_plan;
};

// Writes a new, empty table (dBase III header when every type allows it,
// Visual FoxPro otherwise), code page GBK. Throws on a bad field list or I/O error.
void createDbf(const QString& path, const QVector<DbfFieldSpec>& fields);
QByteArray dbfHeaderBytes(const QVector<DbfFieldSpec>& fields);

// Appends records to an existing table. Records are buffered and written with
// the record count and the end-of-file marker in step, on flush() and close().
class DbfAppender {
public:
    explicit DbfAppender(const QString& path);
    ~DbfAppender(); // flushes; errors there are swallowed, call close() to see them
    DbfAppender(const DbfAppender&) = delete;
    DbfAppender& operator=(const DbfAppender&) = delete;

    const QVector<DbfField>& fields() const { return m_table.fields(); }
    int fieldIndex(const QString& name) const { return m_table.fieldIndex(name); }
    int recordCount() const { return m_count + m_pendingCount; }

    // One value per field (fields() order); a short vector leaves the rest null.
    void append(const QVector<QVariant>& values);
    // values[i] goes into field fieldOf[i]; the fields not named are null.
    void append(const QVariant* values, const int* fieldOf, int count);
    // The same, with numbers[i] in place of values[i] wherever isNumber[i] is set:
    // written as the variant of that number would be, without one.
    void append(const QVariant* values, const double* numbers, const char* isNumber, const int* fieldOf, int count);
    // The fields of the records appendRow() adds, fixed once for all of them:
    // values[i] goes into field fieldOf[i], the fields not named are null.
    void setColumns(const int* fieldOf, int count);
    // One record of those columns: values[i] where kind[i] is 0, numbers[i] where
    // it is 1, texts[i] where it is 2, the amount cents[i] / 100.0 (0.0 for none)
    // where it is 3; the same bytes as append() of the variants.
    void appendRow(const QVariant* values, const double* numbers, const QString* texts, const qint64* cents,
                   const char* kind);
    void flush();
    void close();

private:
    char* newRecord(bool everyField);
    void recordDone();

    QString m_path;
    DbfTable m_table; // header only
    std::FILE* m_file = nullptr;
    int m_count = 0;
    int m_pendingCount = 0;
    QByteArray m_pending;    // whole records, then room for the end-of-file marker
    qsizetype m_used = 0;    // bytes of m_pending holding records
    QByteArray m_nullRecord; // every field null, the deletion flag blank
    bool m_recordCovered = false; // the visible fields, in order, fill the record after the flag
    // Of setColumns(): each column's field, where its bytes go and whether a
    // number or a text is written straight from the double or the string.
    struct Column {
        const DbfField* field;
        int offset;
        int length;
        int decimals;
        bool numeric;
    };
    QVector<Column> m_columns;
    bool m_columnsCover = false; // the columns write every byte of the record after the flag
};

// Encodes one value into its field's bytes (exactly field.length of them).
// Throws EDatabaseError naming the field when the value does not fit.
void encodeDbfValue(const DbfField& field, const QVariant& value, char* out);
// The same for a text, without its variant.
void encodeDbfText(const DbfField& field, const QString& text, char* out);

// Text of a value as the exchange layer compares it.
QString exchangeValueText(const QVariant& value);
// The same into `out` (its room kept); false, and `out` empty, for a null.
bool exchangeValueText(const QVariant& value, QString& out);

} // namespace pay
