/*
 * Gives DBF folders and Excel workbooks one small SQL-driven data set. ExchangeDataSet parses its
 * statement and connection string when it opens or executes, then reads through an
 * ExchangeTableData or writes through an ExchangeSink. Parameter values wait in parallel arrays,
 * with m_kind telling which array holds each one. Inserted rows are committed when the data set is
 * closed, opened for reading or executes a different statement, so a write error can surface there
 * instead of at the insert. Reads find rows as they are asked for, and a workbook may switch from
 * a stream to the whole file midway.
 */
#include "ExchangeConnection.h"

#include "Dbf.h"
#include "Errors.h"
#include "Xls.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pay {

// ---------------------------------------------------------------- connection strings

ExchangeConnectionInfo ExchangeConnectionInfo::parse(const QString& s)
{
    // Walks the "key=value" pairs first and only then decides what they describe, so their order
    // is free. "DBQ=a.xls;DSN=Excel Files" gives DBQ "a.xls" and DSN "Excel Files", hence a
    // workbook.
    ExchangeConnectionInfo info;
    int i = 0;
    const int n = int(s.size());
    auto malformed = [&](const QString& why) {
        // Never returns, so the code after a call may rely on the condition just checked.
        throw EDatabaseError(QStringLiteral("连接字符串无效 (%1): %2").arg(why, s));
    };
    while (i < n) {
        // Skipping separators here lets empty entries and a final ";" pass.
        while (i < n && (s[i] == QLatin1Char(';') || s[i].isSpace()))
            ++i;
        if (i >= n)
            break;
        const int eq = int(s.indexOf(QLatin1Char('='), i));
        if (eq < 0)
            malformed(QStringLiteral("缺少 \"=\""));
        const QString key = s.mid(i, eq - i).trimmed().toUpper();
        if (key.isEmpty())
            malformed(QStringLiteral("属性名为空"));
        i = eq + 1;
        QString value;
        // A brace counts only directly after "=". Inside braces a ";" is plain text and "}}"
        // stands for one "}", so {a}}b;c} gives a}b;c.
        if (i < n && s[i] == QLatin1Char('{')) {
            ++i;
            bool closed = false;
            while (i < n) {
                if (s[i] == QLatin1Char('}')) {
                    if (i + 1 < n && s[i + 1] == QLatin1Char('}')) {
                        value += QLatin1Char('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += s[i++];
            }
            if (!closed)
                malformed(QStringLiteral("缺少 \"}\""));
            // After the closing brace only blanks may stand before the next ";", so stray text is
            // reported instead of being dropped.
            while (i < n && s[i] != QLatin1Char(';')) {
                if (!s[i].isSpace())
                    malformed(QStringLiteral("\"}\" 后有多余的字符"));
                ++i;
            }
        } else {
            const int semi = int(s.indexOf(QLatin1Char(';'), i));
            const int stop = semi < 0 ? n : semi;
            // Unlike the key, the value is kept with its blanks.
            value = s.mid(i, stop - i);
            i = stop;
        }
        info.attributes.insert(key, value);
    }
    const QString driver = info.attributes.value(QStringLiteral("DRIVER"));
    // The DBF test comes first, so a string that names this driver and also has a DBQ is taken as
    // a DBF folder. A missing attribute reads as an empty string and matches neither test.
    if (driver.contains(QLatin1String("Visual FoxPro"), Qt::CaseInsensitive)
        || info.attributes.value(QStringLiteral("SOURCETYPE")).compare(QLatin1String("DBF"), Qt::CaseInsensitive) == 0) {
        info.kind = Dbf;
        if (!info.attributes.contains(QStringLiteral("SOURCEDB")))
            malformed(QStringLiteral("缺少 SourceDB"));
        info.folder = info.attributes.value(QStringLiteral("SOURCEDB"));
    } else if (info.attributes.value(QStringLiteral("DSN")).compare(QLatin1String("Excel Files"), Qt::CaseInsensitive) == 0
               || info.attributes.contains(QStringLiteral("DBQ"))) {
        info.kind = Xls;
        if (!info.attributes.contains(QStringLiteral("DBQ")))
            malformed(QStringLiteral("缺少 DBQ"));
        info.workbook = info.attributes.value(QStringLiteral("DBQ"));
    } else {
        malformed(QStringLiteral("既不是 DBF 目录也不是工作簿"));
    }
    return info;
}

namespace {

// "\" separates folders as well as "/".
QString localPath(QString p)
{
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// The entry of `dir` named `name` with any letter case, or `name` itself.
QString caseInsensitiveEntry(const QString& dir, const QString& name)
{
    // Trying the exact name first saves listing the folder, and picks the exact spelling where two
    // files differ only in letter case.
    const QString exact = dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QDir d(dir.isEmpty() ? QStringLiteral(".") : dir);
    // Hidden and system files need their own flags, as the Files filter alone leaves them out.
    const QStringList entries = d.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return dir.isEmpty() ? e : dir + QLatin1Char('/') + e;
    // With no match the exact path is still returned, so the caller has a path to open or to
    // report.
    return exact;
}

} // namespace

QString resolveDbfPath(const QString& folder, const QString& table)
{
    QString dir = localPath(folder);
    // Cuts trailing separators before the file name is joined on, so "D:\pay\" becomes "D:/pay".
    // The size test keeps a lone "/" whole.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return caseInsensitiveEntry(dir, table + QStringLiteral(".dbf"));
}

QString resolveWorkbookPath(const QString& dbq)
{
    const QString p = localPath(dbq);
    const QFileInfo fi(p);
    // An existing file is used as named. Otherwise ".xls" is added and letter case is ignored, so
    // "C:\pay\jan" can find "C:/pay/JAN.XLS".
    if (fi.isFile())
        return p;
    // For a bare file name path() would give "."; the empty folder keeps the result a bare name
    // too.
    const QString dir = p.contains(QLatin1Char('/')) ? fi.path() : QString();
    return caseInsensitiveEntry(dir, fi.fileName() + QStringLiteral(".xls"));
}

// ---------------------------------------------------------------- statements

namespace {

// Word is a bare name or keyword and Ident a quoted one. Keeping them apart means that a quoted
// "select" can name a table but is never read as the keyword. The text leaves out the quotes,
// brackets or colon.
struct Token {
    enum Kind { Word, Ident, Param, Punct, End } kind;
    QString text;
};

// Cuts the statement into tokens in one pass and closes the list with an End token. The parser
// steps past a token only after checking that it is another kind, so it can look at the current
// one without a bounds test.
QVector<Token> tokenize(const QString& sql)
{
    QVector<Token> out;
    int i = 0;
    const int n = int(sql.size());
    auto fail = [&](const QString& why) { throw EDatabaseError(QStringLiteral("SQL 语句无效 (%1): %2").arg(why, sql)); };
    // Letters of any script count, so a table name in Chinese or a sheet name ending in "$" needs
    // no quotes.
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
            QString t;
            ++i;
            bool closed = false;
            while (i < n) {
                // A doubled quote inside the identifier stands for one quote character: "a""b"
                // gives a"b. The closing quote must be the same character as the opening one.
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        t += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                t += sql[i++];
            }
            if (!closed)
                fail(QStringLiteral("标识符缺少结束的引号"));
            out.push_back({Token::Ident, t});
        } else if (c == QLatin1Char('[')) {
            // Brackets have no escape, so the identifier ends at the first "]".
            const int close = int(sql.indexOf(QLatin1Char(']'), i + 1));
            if (close < 0)
                fail(QStringLiteral("标识符缺少 \"]\""));
            out.push_back({Token::Ident, sql.mid(i + 1, close - i - 1)});
            i = close + 1;
        } else if (c == QLatin1Char(':')) {
            int j = i + 1;
            while (j < n && isWordChar(sql[j]))
                ++j;
            if (j == i + 1)
                fail(QStringLiteral("参数没有名称"));
            out.push_back({Token::Param, sql.mid(i + 1, j - i - 1)});
            i = j;
        } else if (isWordChar(c)) {
            int j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            out.push_back({Token::Word, sql.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',') || c == QLatin1Char('*')
                   || c == QLatin1Char(';')) {
            out.push_back({Token::Punct, QString(c)});
            ++i;
        } else {
            // Quotes for string literals, dots and operators end up here; the values of an insert
            // can only be parameters.
            fail(QStringLiteral("不能识别的字符 \"%1\"").arg(c));
        }
    }
    out.push_back({Token::End, QString()});
    return out;
}

} // namespace

// Accepts two forms, "select * from T" and "insert into T (columns) values (:params)", each with
// one optional final ";". The lambdas share the position i: each checks the current token, throws
// if it does not fit, and otherwise steps past it.
ExchangeStatement ExchangeStatement::parse(const QString& sql)
{
    const QVector<Token> t = tokenize(sql);
    int i = 0;
    auto fail = [&]() -> void { throw EDatabaseError(QStringLiteral("不支持的 SQL 语句: %1").arg(sql.simplified())); };
    auto word = [&](const char* w) {
        if (t[i].kind != Token::Word || t[i].text.compare(QLatin1String(w), Qt::CaseInsensitive) != 0)
            fail();
        ++i;
    };
    auto punct = [&](const char* p) {
        if (t[i].kind != Token::Punct || t[i].text != QLatin1String(p))
            fail();
        ++i;
    };
    // Takes a bare word as well as a quoted name, so a keyword can serve as a name where a name is
    // expected.
    auto name = [&]() {
        if (t[i].kind != Token::Word && t[i].kind != Token::Ident)
            fail();
        return t[i++].text;
    };
    auto finish = [&]() {
        if (t[i].kind == Token::Punct && t[i].text == QLatin1String(";"))
            ++i;
        if (t[i].kind != Token::End)
            fail();
    };
    ExchangeStatement st;
    if (t[i].kind == Token::Word && t[i].text.compare(QLatin1String("select"), Qt::CaseInsensitive) == 0) {
        ++i;
        punct("*");
        word("from");
        st.kind = Select;
        st.table = name();
        finish();
    } else {
        word("insert");
        word("into");
        st.kind = Insert;
        st.table = name();
        punct("(");
        // The list needs at least one name, and a comma must be followed by another: in "(a,)" the
        // second name() meets ")" and throws.
        for (;;) {
            st.columns << name();
            if (t[i].kind == Token::Punct && t[i].text == QLatin1String(",")) {
                ++i;
                continue;
            }
            break;
        }
        punct(")");
        word("values");
        punct("(");
        for (;;) {
            if (t[i].kind != Token::Param)
                fail();
            st.params << t[i++].text;
            if (t[i].kind == Token::Punct && t[i].text == QLatin1String(",")) {
                ++i;
                continue;
            }
            break;
        }
        punct(")");
        finish();
        // Columns and parameters are paired by position, so unequal counts would leave a column
        // without a value or a value without a column.
        if (st.params.size() != st.columns.size())
            throw EDatabaseError(QStringLiteral("插入语句的字段数 %1 与参数数 %2 不符").arg(st.columns.size()).arg(st.params.size()));
    }
    // A quoted name can be empty, as in [], which the grammar above lets through.
    if (st.table.isEmpty())
        throw EDatabaseError(QStringLiteral("SQL 语句没有表名: %1").arg(sql.simplified()));
    return st;
}

// ---------------------------------------------------------------- table data

class ExchangeTableData {
public:
    // The data set owns its table through this base class, so deletion has to be virtual.
    virtual ~ExchangeTableData() = default;
    virtual QString tableName() const = 0;
    virtual int columnCount() const = 0;
    virtual QString columnName(int c) const = 0;
    virtual int rowCount() const = 0;
    // The rows known so far, at least row + 1 of them where the table has
    // that many: a table that finds its rows as it is read finds no more than
    // that (rowCount() finds them all).
    virtual int rowsKnown(int) const { return rowCount(); }
    // Rows are data rows counted from 0. A row must be one that rowsKnown() or rowCount() has
    // already covered, as an implementation may index with it unchecked.
    virtual QVariant value(int row, int col) const = 0;
    // The typed reads; a table that keeps its values as variants need not
    // override them.
    virtual ExchangeFieldType columnType(int) const { return ExchangeFieldType::Mixed; }
    virtual ExchangeNumber number(int row, int col) const { return exchangeNumberOf(value(row, col)); }
    // Reads several columns of one row; out[i] belongs to cols[i]. A table that can serve a row in
    // one pass overrides this.
    virtual void numbers(int row, const int* cols, int count, ExchangeNumber* out) const
    {
        for (int i = 0; i < count; ++i)
            out[i] = number(row, cols[i]);
    }
    virtual bool readText(int row, int col, QString& out) const { return exchangeValueText(value(row, col), out); }
    // Counts the times rows already read turned out to hold other values
    // (a table read as a stream that met a cell of a row it had passed, and
    // now reads the file whole).
    virtual quint64 generation() const { return 0; }
    virtual void readTexts(int row, const int* cols, int count, QString* out) const
    {
        for (int i = 0; i < count; ++i)
            readText(row, cols[i], out[i]);
    }
};

ExchangeNumber exchangeNumberOf(const QVariant& v)
{
    // An empty value gives the default ExchangeNumber, which is kept apart from the NotNumber
    // given below for text or a date.
    if (!v.isValid() || v.isNull())
        return ExchangeNumber();
    switch (v.typeId()) {
    case QMetaType::Double:
        return ExchangeNumber::ofDouble(*static_cast<const double*>(v.constData()));
    case QMetaType::Float:
        return ExchangeNumber::ofDouble(v.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const double d = v.toDouble();
        // The limit is 2^53 / 100, about 9.007e13. Below it the value times 100 stays under 2^53,
        // so the cents are exact even as a double: 125 becomes 12500 cents. Larger integers go on
        // as doubles.
        if (std::fabs(d) < double(quint64(1) << 53) / 100)
            return ExchangeNumber::ofCents(v.toLongLong() * 100);
        return ExchangeNumber::ofDouble(d);
    }
    default:
        // Strings are not parsed here, so even a text of digits counts as not a number.
        return ExchangeNumber{ExchangeNumber::NotNumber};
    }
}

namespace {

// Presents a DBF table without its deleted records. m_live maps each row to its record: if record
// 1 of 0, 1, 2 is deleted, row 1 is record 2.
class DbfData final : public ExchangeTableData {
public:
    explicit DbfData(const QString& path) : m_table(DbfTable::open(path)) {}
    QString tableName() const override { return m_table.name(); }
    int columnCount() const override { return m_table.fieldCount(); }
    QString columnName(int c) const override { return m_table.fields()[c].name; }
    // Asking for a row number that the table cannot reach makes the scan run to the last record.
    int rowCount() const override { return rowsKnown(std::numeric_limits<int>::max() - 1); }
    // The live records are found a window of records at a time, as the rows
    // are read: an import reads each window's flags and then its values while
    // the window holds them, and reads the file once.
    int rowsKnown(int row) const override
    {
        // Goes on window by window until the row is found or the records run out, so a window
        // holding only deleted records leads on to the next. A window is always finished, so the
        // answer may be well above row + 1.
        while (row >= int(m_live.size()) && m_scanned < m_table.recordCount()) {
            // Added in 64 bits, as the sum of two ints could overflow near the upper limit.
            const int end = int(std::min<qint64>(m_table.recordCount(), qint64(m_scanned) + m_table.windowRecords()));
            for (; m_scanned < end; ++m_scanned)
                if (!m_table.isDeleted(m_scanned))
                    m_live.push_back(m_scanned);
        }
        return int(m_live.size());
    }
    // The row is looked up unchecked, so rowsKnown() must have found it first. The other reads
    // below depend on this too.
    QVariant value(int row, int col) const override { return m_table.value(m_live[row], col); }
    ExchangeFieldType columnType(int col) const override { return m_table.fieldType(col); }
    ExchangeNumber number(int row, int col) const override { return m_table.number(m_live[row], col); }
    void numbers(int row, const int* cols, int count, ExchangeNumber* out) const override
    {
        m_table.numbers(m_live[row], cols, count, out);
    }
    bool readText(int row, int col, QString& out) const override { return m_table.readText(m_live[row], col, out); }
    void readTexts(int row, const int* cols, int count, QString* out) const override
    {
        m_table.readTexts(m_live[row], cols, count, out);
    }

private:
    DbfTable m_table;
    // Mutable because const reads extend the scan. Records are added in rising order and never
    // removed, so a row keeps its record.
    mutable std::vector<int> m_live; // the record of each row found so far
    mutable int m_scanned = 0;       // records whose flags were read
};

// Gives the column names of a table area. A blank heading becomes "F" plus its position from the
// left edge: in an area starting at column 2, a blank in column 4 is F3. XlsData names blanks by
// the same rule, so an insert can address the names a read reports.
QStringList headerOf(const XlsSheet& sh, const XlsWorkbook::Area& a)
{
    QStringList names;
    const QVector<QVariant> empty;
    // The named empty row lets the reference bind without copying the heading row.
    const QVector<QVariant>& head = a.firstRow < sh.rows.size() ? sh.rows[a.firstRow] : empty;
    for (int c = a.firstCol; c <= a.lastCol; ++c) {
        QString n = c < head.size() ? exchangeValueText(head[c]).trimmed() : QString();
        if (n.isEmpty())
            n = QStringLiteral("F%1").arg(c - a.firstCol + 1);
        names << n;
    }
    return names;
}

// A table read front to back (an import) is read as a stream, row by row
// (XlsTableStream); any other reading, and a table the stream cannot serve,
// goes to the whole workbook as read (its cells 12 bytes each, a value made
// when it is asked for). Both give the same values.
class XlsData final : public ExchangeTableData {
public:
    XlsData(const QString& path, const QString& table) : m_path(path), m_name(table)
    {
        // A null stream means that this table cannot be streamed, and the workbook is then read
        // whole at once.
        m_stream = XlsTableStream::open(path, table);
        if (!m_stream) {
            readWhole();
            return;
        }
        for (int c = 0; c < m_stream->width(); ++c) { // the first row holds the column names
            QString n = exchangeValueText(m_stream->headValue(c)).trimmed();
            // Stream columns count from the table's left edge, so c + 1 gives the same name as the
            // whole-file reading.
            if (n.isEmpty())
                n = QStringLiteral("F%1").arg(c + 1);
            m_columns << n;
        }
    }
    QString tableName() const override { return m_name; }
    int columnCount() const override { return int(m_columns.size()); }
    QString columnName(int c) const override { return m_columns[c]; }
    // Counting all rows gives up the stream and loads the whole workbook. A front-to-back reader
    // should go by rowsKnown() instead.
    int rowCount() const override
    {
        if (m_stream)
            readWhole();
        return m_rows;
    }
    int rowsKnown(int row) const override
    {
        if (m_stream) {
            const int n = m_stream->rowsKnown(row);
            // A negative count means the stream cannot go on. late() then tells whether rows
            // already handed out may have held other values.
            if (n >= 0)
                return n;
            readWhole(m_stream->late());
        }
        return m_rows;
    }
    quint64 generation() const override { return m_generation; }
    QVariant value(int row, int col) const override
    {
        // streamAt() has already placed the stream on the row, so only the column is passed. When
        // it returns false the workbook is loaded and m_sheet is set.
        if (streamAt(row, col))
            return m_stream->value(col);
        // A cell that is not stored reads as an invalid variant, which counts as null.
        const XlsCell* c = m_sheet->find(m_firstRow + row, m_firstCol + col);
        return c ? m_book.value(*c) : QVariant();
    }
    ExchangeNumber number(int row, int col) const override
    {
        if (streamAt(row, col))
            return m_stream->number(col);
        return m_book.number(m_sheet->find(m_firstRow + row, m_firstCol + col));
    }
    void numbers(int row, const int* cols, int count, ExchangeNumber* out) const override
    {
        // Testing column 0 only places the stream on the row; the columns asked for are checked by
        // the call below.
        if (streamAt(row, 0)) {
            if (m_stream->numbers(cols, count, out))
                return;
            readWhole(); // a column outside the table
        }
        // Along the row's cells, from where the last column was found.
        const XlsCell *b, *e;
        m_sheet->rowCells(m_firstRow + row, b, e);
        // Cells are compared by row * 256 + column, so row 3, column 5 is 773. They are walked in
        // rising order.
        const quint32 base = quint32(m_firstRow + row) << 8;
        const XlsCell* p = b;
        for (int i = 0; i < count; ++i) {
            const int col = m_firstCol + cols[i];
            const quint32 key = base | quint32(col);
            // Starts over when the wanted column may lie before the current cell. Columns asked
            // for in rising order are found in one walk along the row; other orders still work but
            // walk parts of it again.
            if (p != b && (p == e || p->position() > key))
                p = b;
            while (p != e && p->position() < key)
                ++p;
            // The test against 255 keeps a column from spilling into the row bits: in row 1,
            // column 256 would give key 256, the same as column 0.
            out[i] = m_book.number(p != e && p->position() == key && col <= 255 ? p : nullptr);
        }
    }
    bool readText(int row, int col, QString& out) const override
    {
        if (streamAt(row, col))
            return m_stream->readText(col, out);
        return m_book.readText(m_sheet->find(m_firstRow + row, m_firstCol + col), out);
    }
    void readTexts(int row, const int* cols, int count, QString* out) const override
    {
        if (streamAt(row, 0)) {
            if (m_stream->readTexts(cols, count, out))
                return;
            readWhole(); // a column outside the table
        }
        for (int i = 0; i < count; ++i)
            readText(row, cols[i], out[i]);
    }

private:
    // Whether the stream serves (row, col); where it cannot, the workbook is read whole.
    bool streamAt(int row, int col) const
    {
        if (!m_stream)
            return false;
        // The unsigned cast turns a negative column into a huge one, so one comparison covers both
        // ends.
        if (unsigned(col) < unsigned(m_stream->width()) && m_stream->seek(row))
            return true;
        readWhole(m_stream->late());
        return false;
    }
    // `changed`: rows read so far from the stream may have read other values
    // than the workbook holds (a cell came after a later row's).
    void readWhole(bool changed = false) const
    {
        // Switches for good from the stream to the loaded workbook. Callers come here only while a
        // stream exists, or from the constructor without one, so the file is loaded at most once
        // per table.
        if (m_stream) {
            m_stream->checkUnchanged(); // the rows read so far and the rest from one file
            if (changed) {
                // Readers compare this count to learn that rows they have passed may differ.
                // Without a change the names found by the stream are kept, and the block below
                // does not rebuild them.
                ++m_generation;
                m_columns.clear(); // the names too may have changed
            }
        }
        m_stream.reset();
        m_book = XlsCellBook::read(m_path);
        const XlsWorkbook::Area a = m_book.tableArea(m_name);
        // Points into m_book, so replacing m_book or resizing its sheets means setting this again.
        m_sheet = &m_book.sheets[a.sheet];
        // Data starts below the heading row, so row 0 of the data set is the second row of the
        // area.
        m_firstRow = a.firstRow + 1;
        m_firstCol = a.firstCol;
        if (m_columns.isEmpty())
            for (int c = a.firstCol; c <= a.lastCol; ++c) { // the first row holds the column names
                QString n = exchangeValueText(m_book.value(a.sheet, a.firstRow, c)).trimmed();
                if (n.isEmpty())
                    n = QStringLiteral("F%1").arg(c - a.firstCol + 1);
                m_columns << n;
            }
        // The rows up to the last one with a value in the table's columns.
        m_rows = 0;
        // The area may reach further down than the rows the sheet stores.
        const int last = std::min<int>(a.lastRow, m_sheet->rowCount() - 1);
        // Searches upwards and stops at the first row holding a cell of the table, so blank rows
        // at the end are dropped while blank rows in between count. With data from row 1 and the
        // last cell in row 7, m_rows is 7.
        for (int r = last; r >= m_firstRow && m_rows == 0; --r)
            for (quint32 i = m_sheet->rowStart[size_t(r)]; i < m_sheet->rowStart[size_t(r) + 1]; ++i)
                if (m_sheet->cells[i].column() >= a.firstCol && m_sheet->cells[i].column() <= a.lastCol) {
                    m_rows = r - m_firstRow + 1;
                    break;
                }
    }

    QString m_path;
    QString m_name;
    // Set while the table is streamed and null afterwards; the reads choose their source by it.
    // Mutable because a const read may have to make the switch.
    mutable std::unique_ptr<XlsTableStream> m_stream;
    mutable XlsCellBook m_book;
    mutable const XlsCellBook::Sheet* m_sheet = nullptr;
    mutable int m_firstRow = 0, m_firstCol = 0, m_rows = 0;
    mutable QStringList m_columns;
    mutable quint64 m_generation = 0;
};

} // namespace

// ---------------------------------------------------------------- inserts

class ExchangeSink {
public:
    // Owned by the data set through this base class. commit() is its last call before the sink is
    // dropped.
    virtual ~ExchangeSink() = default;
    // Values in the statement's column order; numbers[i] (kind[i] 1), texts[i]
    // (2) or cents[i] (3) stands for values[i], and only for a sink that takes them.
    virtual void insert(const QVector<QVariant>& values, const double* numbers, const QString* texts,
                        const qint64* cents, const char* kind) = 0;
    // When this is false, the data set turns the typed parameters into variants before each
    // insert.
    virtual bool takesNumbers() const { return false; }
    virtual void commit() = 0;
};

namespace {

[[noreturn]] void missingColumn(const QString& table, const QString& column)
{
    throw EDatabaseError(QStringLiteral("表 %1 中没有字段 \"%2\"").arg(table, column));
}

class DbfSink final : public ExchangeSink {
public:
    DbfSink(const QString& path, const QString& table, const QStringList& columns) : m_appender(path)
    {
        for (const QString& c : columns) {
            const int f = m_appender.fieldIndex(c);
            // Every column is resolved in the constructor, so an unknown name fails before a row
            // is appended.
            if (f < 0)
                missingColumn(table, c);
            m_map.push_back(f);
        }
        // After this the appender takes values in statement order, and insert() can pass its
        // arrays straight on.
        m_appender.setColumns(m_map.constData(), int(m_map.size())); // the statement's columns, once
    }
    void insert(const QVector<QVariant>& values, const double* numbers, const QString* texts, const qint64* cents,
                const char* kind) override
    {
        m_appender.appendRow(values.constData(), numbers, texts, cents, kind);
    }
    bool takesNumbers() const override { return true; }
    void commit() override { m_appender.close(); }

private:
    DbfAppender m_appender;
    QVector<int> m_map;
};

class XlsSink final : public ExchangeSink {
public:
    // m_area is computed from m_book, so m_book must stay declared before it: members are
    // initialised in declaration order.
    XlsSink(const QString& path, const QString& table, const QStringList& columns)
        : m_path(path), m_book(XlsWorkbook::read(path)), m_area(m_book.tableArea(table))
    {
        const XlsSheet& sh = m_book.sheets[m_area.sheet];
        const QStringList header = headerOf(sh, m_area);
        for (const QString& c : columns) {
            int found = -1;
            // Letter case is ignored, and the first of several equal headings wins.
            for (int k = 0; k < header.size() && found < 0; ++k)
                if (header[k].compare(c, Qt::CaseInsensitive) == 0)
                    found = k;
            if (found < 0)
                missingColumn(table, c);
            // Stored as a sheet column, not as a position within the table.
            m_map.push_back(m_area.firstCol + found);
        }
        // The table grows below its last row; cells already there would be overwritten.
        m_next = std::max(m_area.lastRow + 1, m_area.firstRow + 1);
        const int used = int(sh.rows.size());
        // Done before any insert, so a blocked table is refused while the file is still untouched.
        for (int r = m_next; r < used; ++r)
            for (int c = m_area.firstCol; c <= m_area.lastCol && c < sh.rows[r].size(); ++c)
                if (sh.rows[r][c].isValid())
                    throw EDatabaseError(QStringLiteral("表 %1 下方的单元格不是空的, 不能添加行").arg(table));
        // Counted from the sheet's first column, because rows are indexed by sheet column.
        m_width = m_area.lastCol + 1;
        // The rows are kept compact until the file is written, unless cells beside
        // the table lie below it (then they go into the sheet, in row order).
        bool beside = false;
        // The table's own columns were found empty above, so a value met here stands to the left
        // or right of the table.
        for (int r = m_next; r < used && !beside; ++r)
            for (const QVariant& v : sh.rows[r])
                beside = beside || v.isValid();
        if (!beside)
            m_rows = std::make_unique<XlsAppendedRows>(m_book, m_area.sheet, m_next, m_width, m_map);
    }
    // Only the compact rows take typed values; rows placed in the sheet itself are stored as
    // variants.
    bool takesNumbers() const override { return m_rows != nullptr; }
    void insert(const QVector<QVariant>& values, const double* numbers, const QString* texts, const qint64* cents,
                const char* kind) override
    {
        if (m_rows) {
            m_rows->append(values.constData(), numbers, texts, cents, kind);
            ++m_next;
            m_dirty = true;
            return;
        }
        XlsSheet& sh = m_book.sheets[m_area.sheet];
        // An xls sheet holds 65536 rows. m_next counts from 0, so 65535 is the last one that can
        // be filled.
        if (m_next >= 65536)
            throw EDatabaseError(QStringLiteral("工作表 %1 已满 (65536 行)").arg(sh.name));
        if (sh.rows.size() <= m_next)
            sh.rows.resize(m_next + 1);
        QVector<QVariant>& row = sh.rows[m_next];
        // Only ever widens the row, so cells to the right of the table stay.
        if (row.size() < m_width)
            row.resize(m_width);
        for (int i = 0; i < m_map.size(); ++i) {
            const QVariant& v = values[i];
            // A plain date goes into the sheet as a date-time at midnight; other values are stored
            // as they come.
            row[m_map[i]] = v.typeId() == QMetaType::QDate ? QVariant(QDateTime(v.toDate(), QTime(0, 0))) : v;
        }
        ++m_next;
        m_dirty = true;
    }
    void commit() override
    {
        // Without an insert the workbook is not rewritten.
        if (!m_dirty)
            return;
        // Extends each defined name with the table's sheet, top-left corner and right edge, so a
        // later read by that name covers the new rows. With a heading in row 0 and three rows
        // added, m_next is 4 and the last row becomes 3. The maximum keeps a longer range from
        // shrinking.
        for (XlsDefinedName& n : m_book.names)
            if (n.sheet == m_area.sheet && n.firstRow == m_area.firstRow && n.firstCol == m_area.firstCol
                && n.lastCol == m_area.lastCol)
                n.lastRow = std::max(n.lastRow, m_next - 1);
        writeXlsWorkbook(m_path, m_book, m_rows.get());
        // Cleared only after the write has succeeded, so a failed commit still counts as unsaved.
        m_dirty = false;
    }

private:
    QString m_path;
    XlsWorkbook m_book;
    XlsWorkbook::Area m_area;
    std::unique_ptr<XlsAppendedRows> m_rows;
    QVector<int> m_map;
    int m_next = 0;
    int m_width = 0;
    bool m_dirty = false;
};

} // namespace

// ---------------------------------------------------------------- the data set

ExchangeDataSet::ExchangeDataSet() = default;

// Closing may write pending rows and throw, which a destructor must not let out. Call close()
// beforehand where a failed write has to be noticed.
ExchangeDataSet::~ExchangeDataSet()
{
    try {
        close();
    } catch (...) {
    }
}

void ExchangeDataSet::setConnectionString(const QString& s)
{
    // Pending rows are committed first, so they go to the place they were inserted for.
    close();
    m_connection = s;
}

// Leaves a sink in use as it is; the next execSql() notices the edit through m_sqlEdits.
void ExchangeDataSet::setSql(const QStringList& lines)
{
    m_sql = lines;
    sqlChanged();
}

void ExchangeDataSet::replaceSqlLine(int line, const QString& text)
{
    // Lines count from 0 here and from 1 in the message.
    if (line < 0 || line >= m_sql.size())
        throw EDatabaseError(QStringLiteral("SQL 语句没有第 %1 行").arg(line + 1));
    m_sql[line] = text;
    sqlChanged();
}

void ExchangeDataSet::clearSql()
{
    // The parameter values go with the text. To change the table name and keep the values, use
    // replaceSqlLine().
    m_sql.clear();
    sqlChanged();
}

void ExchangeDataSet::addSqlLine(const QString& text)
{
    m_sql << text;
    sqlChanged();
}

// Every change of the text must pass through here, or execSql() would go on using the sink of the
// old statement and the parameters would no longer fit.
void ExchangeDataSet::sqlChanged()
{
    ++m_sqlEdits;
    rebuildParams();
}

QString ExchangeDataSet::sqlText() const
{
    return m_sql.join(QLatin1Char('\n'));
}

// Moves typed values into m_values and marks them 0, meaning that m_values is current: 12345 cents
// become 123.45. Until then the variant of a typed parameter is out of date.
void ExchangeDataSet::settleNumbers()
{
    for (size_t i = 0; i < m_kind.size(); ++i) {
        if (m_kind[i] == 1)
            m_values[qsizetype(i)] = QVariant(m_numbers[i]);
        else if (m_kind[i] == 2)
            m_values[qsizetype(i)] = QVariant(m_texts[i]);
        else if (m_kind[i] == 3)
            m_values[qsizetype(i)] = QVariant(m_cents[i] == 0 ? 0.0 : double(m_cents[i]) / 100);
        m_kind[i] = 0;
    }
}

void ExchangeDataSet::rebuildParams()
{
    // Must come first: only m_values is carried over below, and the typed arrays are cleared.
    settleNumbers();
    // Parameters come from the names in the text, in order of appearance; values
    // of names that stay are kept, as a rebuilt parameter list keeps them.
    QStringList names;
    static const QRegularExpression re(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    const QString text = sqlText();
    for (auto it = re.globalMatch(text); it.hasNext();)
        names << it.next().captured(1);
    // A name used twice gets two slots, and both start with the value of its first old slot. For
    // ":a, :b, :a" the numbers 0 and 2 are set separately.
    QVector<QVariant> values(names.size());
    for (int i = 0; i < names.size(); ++i) {
        const int old = int(m_params.indexOf(names[i]));
        if (old >= 0 && old < m_values.size())
            values[i] = m_values[old];
    }
    m_params = names;
    m_values = values;
    // The typed arrays get the same length as m_values, so the single bounds check in checkParam()
    // covers them all.
    m_numbers.assign(size_t(names.size()), 0.0);
    m_texts.assign(size_t(names.size()), QString());
    m_cents.assign(size_t(names.size()), 0);
    m_kind.assign(size_t(names.size()), 0);
}

QString ExchangeDataSet::paramName(int i) const
{
    // Gives an empty name for a number out of range instead of throwing.
    return m_params.value(i);
}

void ExchangeDataSet::setParam(int i, const QVariant& v)
{
    checkParam(i);
    m_values[i] = v;
    m_kind[size_t(i)] = 0;
}

void ExchangeDataSet::checkParam(int i) const
{
    if (i < 0 || i >= m_values.size())
        throw EDatabaseError(QStringLiteral("参数序号 %1 超出范围 (共 %2 个参数)").arg(i).arg(m_values.size()));
}

void ExchangeDataSet::setParamNumber(int i, double v)
{
    // The check comes before the unchecked array writes. Setting the kind is what makes the new
    // value count; the variant in m_values stays as it was.
    checkParam(i);
    m_numbers[size_t(i)] = v;
    m_kind[size_t(i)] = 1;
}

void ExchangeDataSet::setParamText(int i, const QString& s)
{
    checkParam(i);
    m_texts[size_t(i)] = s;
    m_kind[size_t(i)] = 2;
}

void ExchangeDataSet::setParamCents(int i, qint64 cents)
{
    checkParam(i);
    // An integer count of hundredths, so 12.34 is passed as 1234 without rounding.
    m_cents[size_t(i)] = cents;
    m_kind[size_t(i)] = 3;
}

void ExchangeDataSet::setParam(int i, QVariant&& v)
{
    checkParam(i);
    m_values[i] = std::move(v);
    m_kind[size_t(i)] = 0;
}

// Parses the statement and opens the target at the first insert only; later rows reuse the sink.
void ExchangeDataSet::ensureSink()
{
    if (m_sink)
        return;
    const ExchangeStatement st = ExchangeStatement::parse(sqlText());
    if (st.kind != ExchangeStatement::Insert)
        throw EDatabaseError(QStringLiteral("只有插入语句可以执行: %1").arg(sqlText().simplified()));
    const ExchangeConnectionInfo info = ExchangeConnectionInfo::parse(m_connection);
    if (info.kind == ExchangeConnectionInfo::Dbf)
        m_sink = std::make_unique<DbfSink>(resolveDbfPath(info.folder, st.table), st.table, st.columns);
    else
        m_sink = std::make_unique<XlsSink>(resolveWorkbookPath(info.workbook), st.table, st.columns);
    // Recorded after the sink exists, so a failed opening leaves no sink and the next call tries
    // again.
    m_sinkSql = sqlText();
    m_sinkEdits = m_sqlEdits;
}

void ExchangeDataSet::execSql()
{
    // A statement of other text goes to a sink of its own; the text is compared
    // only after an edit, not on every row.
    if (m_sink && m_sinkEdits != m_sqlEdits) {
        if (m_sinkSql != sqlText()) {
            // m_sink is emptied before the commit, so if the commit throws, the old sink is
            // dropped and not committed a second time by close().
            auto sink = std::move(m_sink);
            sink->commit();
        } else {
            // The text was edited but reads the same again, so the sink stays and the comparison
            // is not repeated for the next row.
            m_sinkEdits = m_sqlEdits;
        }
    }
    ensureSink();
    if (!m_sink->takesNumbers())
        settleNumbers();
    // The parameters stay set after the insert, so the next row needs only those that differ.
    m_sink->insert(m_values, m_numbers.data(), m_texts.data(), m_cents.data(), m_kind.data());
}

void ExchangeDataSet::setTableName(const QString& table)
{
    close();
    m_tableName = table;
}

void ExchangeDataSet::open()
{
    // An open data set stays as it is, even if the SQL was edited since; close it first to read
    // another table.
    if (m_data)
        return;
    // A table name that was set takes precedence, and the SQL is then not parsed at all.
    QString table = m_tableName;
    if (table.isEmpty()) {
        const ExchangeStatement st = ExchangeStatement::parse(sqlText());
        if (st.kind != ExchangeStatement::Select)
            throw EDatabaseError(QStringLiteral("插入语句不能打开为数据集"));
        table = st.table;
    }
    const ExchangeConnectionInfo info = ExchangeConnectionInfo::parse(m_connection);
    if (m_sink) { // rows inserted by this data set are seen by its reads
        auto sink = std::move(m_sink);
        // Has to finish before the table is opened below, because that reads the file.
        sink->commit();
    }
    if (info.kind == ExchangeConnectionInfo::Dbf)
        m_data = std::make_unique<DbfData>(resolveDbfPath(info.folder, table));
    else
        m_data = std::make_unique<XlsData>(resolveWorkbookPath(info.workbook), table);
    m_row = 0;
    // Looking for the first row may already make a workbook change its source, so the generation
    // is noted after it.
    m_rowsKnown = m_data->rowsKnown(0);
    m_passGeneration = m_data->generation();
    m_index.clear();
}

void ExchangeDataSet::close()
{
    // The reading state is cleared before the commit, so the data set counts as closed even if the
    // commit throws.
    m_data.reset();
    m_rowsKnown = 0;
    m_index.clear();
    m_row = 0;
    if (m_sink) {
        auto sink = std::move(m_sink);
        sink->commit();
    }
}

int ExchangeDataSet::recordCount() const
{
    // Finds every row, which loads a streamed workbook whole. Loops over the rows should use eof()
    // and next().
    return m_data ? m_data->rowCount() : 0;
}

// Starts a new pass and takes the current generation as its baseline.
void ExchangeDataSet::first()
{
    m_row = 0;
    m_passGeneration = m_data ? m_data->generation() : 0;
}

// True when rows already read in this pass may have held other values; the reader should then
// start again from first().
bool ExchangeDataSet::rowsReadAgain() const
{
    return m_data && m_data->generation() != m_passGeneration;
}

bool ExchangeDataSet::hasRow(int row) const
{
    // m_rowsKnown is a lower bound kept between calls, so a row already found costs no call into
    // the table.
    if (Q_LIKELY(row < m_rowsKnown))
        return true;
    if (!m_data)
        return false; // 0 rows when closed
    m_rowsKnown = m_data->rowsKnown(row);
    return row < m_rowsKnown;
}

void ExchangeDataSet::next()
{
    // At the end the position stays put, so extra calls do no harm.
    if (hasRow(m_row))
        ++m_row;
}

bool ExchangeDataSet::eof() const
{
    return !hasRow(m_row);
}

QStringList ExchangeDataSet::fieldNames() const
{
    QStringList out;
    if (m_data)
        for (int c = 0; c < m_data->columnCount(); ++c)
            out << m_data->columnName(c);
    return out;
}

// Gives -1 when closed or when no column fits. It compares the names one by one, so look the index
// up once before a loop over rows.
int ExchangeDataSet::fieldIndex(const QString& name) const
{
    if (!m_data)
        return -1;
    for (int c = 0; c < m_data->columnCount(); ++c)
        if (m_data->columnName(c).compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

QVariant ExchangeDataSet::value(int field) const
{
    if (Q_UNLIKELY(!m_data))
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    // The field number is passed on unchecked, so it should come from fieldIndex().
    if (Q_UNLIKELY(!hasRow(m_row)))
        throw EDatabaseError(QStringLiteral("数据集已到末尾"));
    return m_data->value(m_row, field);
}

QVariant ExchangeDataSet::value(const QString& field) const
{
    if (!m_data)
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    const int c = fieldIndex(field);
    if (c < 0)
        missingColumn(m_data->tableName(), field);
    return value(c);
}

QString ExchangeDataSet::text(const QString& field) const
{
    return exchangeValueText(value(field));
}

ExchangeFieldType ExchangeDataSet::fieldType(int field) const
{
    // Needs an open data set but no current row, so it also works on an empty table.
    if (!m_data)
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    return m_data->columnType(field);
}

ExchangeNumber ExchangeDataSet::number(int field) const
{
    if (Q_UNLIKELY(!m_data))
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    if (Q_UNLIKELY(!hasRow(m_row)))
        throw EDatabaseError(QStringLiteral("数据集已到末尾"));
    return m_data->number(m_row, field);
}

void ExchangeDataSet::numbers(const int* fields, int count, ExchangeNumber* out) const
{
    if (Q_UNLIKELY(!m_data))
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    if (Q_UNLIKELY(!hasRow(m_row)))
        throw EDatabaseError(QStringLiteral("数据集已到末尾"));
    // The caller provides room for count results in out.
    m_data->numbers(m_row, fields, count, out);
}

bool ExchangeDataSet::readText(int field, QString& out) const
{
    if (Q_UNLIKELY(!m_data))
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    if (Q_UNLIKELY(!hasRow(m_row)))
        throw EDatabaseError(QStringLiteral("数据集已到末尾"));
    return m_data->readText(m_row, field, out);
}

void ExchangeDataSet::readTexts(const int* fields, int count, QString* out) const
{
    if (Q_UNLIKELY(!m_data))
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    if (Q_UNLIKELY(!hasRow(m_row)))
        throw EDatabaseError(QStringLiteral("数据集已到末尾"));
    m_data->readTexts(m_row, fields, count, out);
}

bool ExchangeDataSet::locate(const QString& field, const QString& v)
{
    // Moves to the first row whose text equals v, letter case included. On a miss the position
    // does not change.
    if (!m_data)
        throw EDatabaseError(QStringLiteral("数据集没有打开"));
    const int c = fieldIndex(field);
    if (c < 0)
        missingColumn(m_data->tableName(), field);
    // Each column is indexed at its first search and the index is kept until the data set is
    // closed or opened again, so later searches are single lookups.
    auto it = m_index.find(c);
    if (it == m_index.end()) {
        QHash<QString, int> idx;
        // This finds all rows before the loop reads any, and loads a streamed workbook, so the row
        // numbers stored in the index stay valid.
        const int n = m_data->rowCount();
        idx.reserve(n);
        for (int r = 0; r < n; ++r) {
            const QString k = exchangeValueText(m_data->value(r, c));
            // For the values a, b, a the index holds a at 0 and b at 1; searching for a again
            // gives row 0, not row 2.
            if (!idx.contains(k)) // the first row of a value wins
                idx.insert(k, r);
        }
        it = m_index.insert(c, std::move(idx));
    }
    const auto hit = it->constFind(v);
    if (hit == it->constEnd())
        return false;
    m_row = *hit;
    return true;
}

} // namespace pay
