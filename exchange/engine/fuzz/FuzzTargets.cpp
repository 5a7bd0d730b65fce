/*
 * Feeds raw bytes to the DBF and workbook readers and checks that different ways of reading the
 * same data agree. fuzzDbf opens one input with two window sizes, passes each record to
 * checkTypedReads, then compares the two tables while walking backwards. fuzzXls first has
 * compareXlsStream set the row stream against the whole workbook, then compares the workbook's
 * typed reads with its variants. An EDatabaseError counts as a normal answer to bad input, so what
 * is compared is whether both sides raise it. A disagreement ends the process by abort or trap,
 * except in compareXlsStream, which returns it as text and leaves the trap to fuzzXls.
 */
#include "FuzzTargets.h"

#include "Dbf.h"
#include "Errors.h"
#include "Xls.h"

#include <QByteArray>
#include <QString>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pay {

namespace {

// The typed reads give what the variant reads give, or fail where they fail;
// a difference stops the run as a crash would.
void checkTypedReads(const DbfTable& t, int r, std::vector<ExchangeNumber>& row, const std::vector<int>& all)
{
    // The row read may have filled only part of its buffer when it throws, so this flag keeps its
    // slots from being compared below.
    bool rowThrew = false;
    try {
        t.numbers(r, all.data(), int(all.size()), row.data());
    } catch (const EDatabaseError&) {
        rowThrew = true;
    }
    bool anyThrew = false;
    for (int f = 0; f < t.fieldCount(); ++f) {
        const char type = t.fields()[f].type;
        const bool numeric = std::strchr("NFIBY", type) != nullptr;
        QVariant v;
        bool threw = false;
        try {
            v = t.value(r, f);
        } catch (const EDatabaseError&) {
            threw = true;
        }
        ExchangeNumber n;
        bool numberThrew = false;
        try {
            n = t.number(r, f);
        } catch (const EDatabaseError&) {
            numberThrew = true;
        }
        // Numeric and memo-like types must throw exactly when the variant read throws. Any other
        // type must answer NotNumber without throwing, even where value() fails.
        if (numeric || type == 'M' || type == 'G') {
            if (numberThrew != threw)
                std::abort();
        } else if (numberThrew || n.kind != ExchangeNumber::NotNumber) {
            std::abort();
        }
        // Collected over the fields, because the whole-row read has to fail exactly when at least
        // one single number read fails.
        anyThrew = anyThrew || numberThrew;
        if (numeric && !threw) {
            const bool null = !v.isValid() || v.isNull();
            if (null != (n.kind == ExchangeNumber::Null))
                std::abort();
            if (!null) {
                const double a = v.toDouble(), b = n.toDouble();
                // Comparing bytes tells 0.0 from -0.0 and lets a NaN match itself, which == would
                // not. For Cents the division must give the very same double: 1234 cents against
                // 12.34.
                if (std::memcmp(&a, &b, sizeof a) != 0 || (n.kind == ExchangeNumber::Cents && n.cents / 100.0 != a))
                    std::abort();
                // The row was read with the identity list, so slot f holds field f.
                if (!rowThrew && (row[size_t(f)].kind != n.kind || row[size_t(f)].cents != n.cents
                                  || std::memcmp(&row[size_t(f)].number, &n.number, sizeof a) != 0))
                    std::abort();
            }
        }
        // Starts non-empty so that a read which leaves the string untouched on a null field is
        // caught: null must give an empty text.
        QString text = QStringLiteral("stale");
        bool textThrew = false;
        bool notNull = false;
        try {
            notNull = t.readText(r, f, text);
        } catch (const EDatabaseError&) {
            textThrew = true;
        }
        if (textThrew != threw)
            std::abort();
        if (!threw) {
            const bool null = !v.isValid() || v.isNull();
            // The return value must be the opposite of null, and the text must equal the formatted
            // variant.
            if (notNull == null || text != exchangeValueText(v) || (null && !text.isEmpty()))
                std::abort();
        }
    }
    if (rowThrew != anyThrew)
        std::abort();
    // A row's texts in one call, each as read alone.
    std::vector<QString> texts(all.size());
    bool textsThrew = false;
    try {
        t.readTexts(r, all.data(), int(all.size()), texts.data());
    } catch (const EDatabaseError&) {
        textsThrew = true;
    }
    bool anyTextThrew = false;
    // The fields are read singly once more, so a batch failure can be matched to at least one
    // failing field and a batch success to equal texts.
    for (int f = 0; f < t.fieldCount(); ++f) {
        QString text;
        try {
            t.readText(r, f, text);
        } catch (const EDatabaseError&) {
            anyTextThrew = true;
            continue;
        }
        if (!textsThrew && texts[size_t(f)] != text)
            std::abort();
    }
    if (textsThrew != anyTextThrew)
        std::abort();
}

} // namespace

int fuzzDbf(const std::uint8_t* data, std::size_t size)
{
    try {
        // Read through a small window that moves every few records (its size
        // varies with the input's), and again through the default one.
        const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
        // The window size runs from 16 to 1039: an input of 100 bytes gives 3700 % 1024 = 628, so
        // 644. It depends on the size alone, so a failing input fails again on replay.
        const DbfTable t = DbfTable::parse(bytes, QStringLiteral("fuzz.dbf"), int(16 + (size * 37) % 1024));
        // The cap bounds the time one input can take when its header claims a huge record count.
        const int rows = std::min(t.recordCount(), 4096);
        // The identity list 0, 1, 2 and so on; checkTypedReads relies on slot f meaning field f.
        std::vector<int> all(size_t(t.fieldCount()));
        for (int f = 0; f < t.fieldCount(); ++f)
            all[size_t(f)] = f;
        std::vector<ExchangeNumber> row(all.size());
        for (int r = 0; r < rows; ++r) {
            t.isDeleted(r);
            for (int f = 0; f < t.fieldCount(); ++f) {
                // Caught for each field, so that one unreadable field does not keep the rest of
                // the record from being read.
                try {
                    (void)t.text(r, f);
                } catch (const EDatabaseError&) {
                }
            }
            checkTypedReads(t, r, row, all);
        }
        // Backwards, jumping from window to window: every record read as the
        // sequential reads of the other table read it.
        const DbfTable u = DbfTable::parse(bytes, QStringLiteral("fuzz.dbf"));
        // The step is 1 to 3 records, depending on r: with 10 rows the walk visits 9, 8, 5 and 2.
        for (int r = rows - 1; r >= 0; r -= 1 + r % 3) {
            if (t.isDeleted(r) != u.isDeleted(r))
                std::abort();
            for (int f = 0; f < t.fieldCount(); ++f) {
                QString a, b;
                bool aThrew = false, bThrew = false;
                try {
                    a = t.text(r, f);
                } catch (const EDatabaseError&) {
                    aThrew = true;
                }
                try {
                    b = u.text(r, f);
                } catch (const EDatabaseError&) {
                    bThrew = true;
                }
                // When both reads throw, a and b are both still empty and compare equal, so a
                // shared failure passes.
                if (aThrew != bThrew || a != b)
                    std::abort();
            }
        }
        (void)t.fieldIndex(QStringLiteral("bh"));
    } catch (const EDatabaseError&) {
    }
    return 0;
}

namespace {

bool sameValue(const QVariant& a, const QVariant& b)
{
    // The types are compared first because QVariant's == may convert between numeric types and
    // would call an int 1 and a double 1.0 equal.
    if (a.typeId() != b.typeId() || a.isValid() != b.isValid())
        return false;
    // By bits, so that equal NaNs match and zeros of different sign do not.
    if (a.typeId() == QMetaType::Double)
        return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    return a == b;
}

bool sameNumber(const ExchangeNumber& a, const ExchangeNumber& b)
{
    // Both cents and number are compared whatever the kind, so the two readers must also agree on
    // the member that the kind does not use.
    return a.kind == b.kind && a.cents == b.cents
        && std::bit_cast<quint64>(a.number) == std::bit_cast<quint64>(b.number);
}

} // namespace

QString compareXlsStream(const std::uint8_t* data, std::size_t size, const QString& table)
{
    const QString path = QStringLiteral("fuzz.xls");
    // Stays null when the workbook is refused. The stream is still walked then, since it must
    // refuse too, at the latest while reading its rows.
    std::unique_ptr<XlsCellBook> book;
    try {
        book = std::make_unique<XlsCellBook>(XlsCellBook::parse(data, qint64(size), path));
    } catch (const EDatabaseError&) {
    }
    std::unique_ptr<XlsTableStream> st;
    bool refused = false;
    try {
        st = XlsTableStream::parse(data, qint64(size), table, path);
    } catch (const EDatabaseError&) {
        refused = true;
    }
    // A refusal is a difference only if the workbook reads. A null stream without an error ends
    // the comparison as agreement.
    if (refused || !st)
        return refused && book ? QStringLiteral("the stream refused a workbook that reads") : QString();
    // What XlsData makes of the whole workbook.
    XlsWorkbook::Area a;
    int rows = 0;
    const XlsCellBook::Sheet* sh = nullptr;
    if (book) {
        try {
            a = book->tableArea(table);
        } catch (const EDatabaseError&) {
            return QStringLiteral("the stream found a table the workbook has not");
        }
        if (a.sheet != st->area().sheet || a.firstRow != st->area().firstRow || a.lastRow != st->area().lastRow
            || a.firstCol != st->area().firstCol || a.lastCol != st->area().lastCol)
            return QStringLiteral("another area");
        sh = &book->sheets[a.sheet];
        // The area may reach below the last stored row, and rowStart has entries only for stored
        // rows.
        const int last = std::min<int>(a.lastRow, sh->rowCount() - 1);
        // Searches upwards for the lowest row with a cell inside the area's columns, so empty rows
        // at the end do not count. With the names in row 2 and the last such cell in row 7, rows
        // is 5; with none it stays 0.
        for (int r = last; r > a.firstRow && rows == 0; --r)
            for (quint32 i = sh->rowStart[size_t(r)]; i < sh->rowStart[size_t(r) + 1]; ++i)
                if (sh->cells[i].column() >= a.firstCol && sh->cells[i].column() <= a.lastCol) {
                    rows = r - a.firstRow;
                    break;
                }
    }
    const int width = st->width();
    std::vector<int> all(static_cast<size_t>(width));
    for (int c = 0; c < width; ++c)
        all[size_t(c)] = width - 1 - c; // backwards, as no reader asks
    std::vector<int> forwards(static_cast<size_t>(width)); // and front to back, as the import asks for its amounts
    for (int c = 0; c < width; ++c)
        forwards[size_t(c)] = c;
    std::vector<ExchangeNumber> got(static_cast<size_t>(width)), gotForwards(static_cast<size_t>(width));
    std::vector<QString> texts(static_cast<size_t>(width)); // reused from row to row, as the import reuses its buffers
    QString text, want;
    QString differs; // rows read before a late cell is met may differ: the reader then reads the workbook whole
    try {
        if (book)
            for (int c = 0; c < width; ++c)
                if (!sameValue(st->headValue(c), book->value(a.sheet, a.firstRow, a.firstCol + c)) && differs.isEmpty())
                    differs = QStringLiteral("the names differ at column %1").arg(c);
        // The first pass finds the end through rowsKnown(), as a reader without a row count must;
        // the second goes back to row 0 and uses the workbook's count.
        for (int pass = 0; pass < 2; ++pass) {
            int r = 0;
            for (;; ++r) {
                if (pass == 0) {
                    const int known = st->rowsKnown(r);
                    // Giving up is allowed only after a late cell. Returning empty here also drops
                    // a difference noted so far.
                    if (known < 0)
                        return st->late() ? QString() : QStringLiteral("rowsKnown() gave up");
                    // Row r exists only if more than r rows are known, so this is the end of the
                    // table.
                    if (known <= r)
                        break;
                } else if (r >= rows) {
                    break;
                }
                if (!st->seek(r))
                    return st->late() ? QString() : QStringLiteral("no way to row %1").arg(r);
                // Without a workbook there is nothing to compare, but the walk goes on to give the
                // stream its chance to refuse a later row.
                if (!book)
                    continue;
                if (!st->numbers(all.data(), width, got.data()) || !st->numbers(forwards.data(), width, gotForwards.data()))
                    return QStringLiteral("numbers() refused");
                if (!st->readTexts(all.data(), width, texts.data()))
                    return QStringLiteral("readTexts() refused");
                for (int c = 0; c < width; ++c) {
                    // Data row 0 stands just below the names, hence the 1. A missing cell is a
                    // null pointer, which number() and readText() are given as it is.
                    const XlsCell* cell = sh->find(a.firstRow + 1 + r, a.firstCol + c);
                    const QVariant v = cell ? book->value(*cell) : QVariant();
                    const ExchangeNumber n = book->number(cell);
                    const bool has = book->readText(cell, want);
                    // readText() must come before the test of text, which it fills; the || keeps
                    // that order.
                    if (!sameValue(st->value(c), v) || !sameNumber(st->number(c), n)
                        || !sameNumber(got[size_t(width - 1 - c)], n) || !sameNumber(gotForwards[size_t(c)], n)
                        || st->readText(c, text) != has || text != want
                        || texts[size_t(width - 1 - c)] != want)
                        if (differs.isEmpty())
                            differs = QStringLiteral("pass %1 row %2 column %3 differs").arg(pass).arg(r).arg(c);
                }
            }
            // Only now is a difference final, as the pass ended without a late cell.
            if (!differs.isEmpty())
                return differs;
            if (book && r != rows)
                return QStringLiteral("%1 rows, the workbook has %2").arg(r).arg(rows);
            if (!book)
                return QStringLiteral("the stream read a workbook that is refused");
        }
    } catch (const EDatabaseError&) {
        // With no workbook, an error here means that both sides refuse the input, which is
        // agreement.
        if (book)
            return QStringLiteral("the stream refused a row of a workbook that reads");
    }
    return QString();
}

int fuzzXls(const std::uint8_t* data, std::size_t size)
{
    if (const QString differs = compareXlsStream(data, size, QStringLiteral("数据库")); !differs.isEmpty()) {
        // Printed before the trap, which by itself would not say what differed.
        std::fprintf(stderr, "stream: %s\n", differs.toUtf8().constData());
        __builtin_trap();
    }
    try {
        const XlsCellBook b = XlsCellBook::parse(data, qint64(size), QStringLiteral("fuzz.xls"));
        // Has its own try so that a workbook lacking this table still goes through the cell checks
        // below.
        try {
            const XlsWorkbook::Area a = b.tableArea(QStringLiteral("数据库"));
            (void)b.value(a.sheet, a.firstRow, a.firstCol);
        } catch (const EDatabaseError&) {
        }
        // Every cell as the import and the template read see it, and through
        // the typed reads, which must give what the value gives.
        const XlsWorkbook w = b.toWorkbook();
        QString text;
        for (int si = 0; si < b.sheets.size(); ++si) {
            const XlsCellBook::Sheet& s = b.sheets[si];
            // The column after each stored cell is tried as well, which brings in gaps and row
            // ends, where find() may give null.
            for (const XlsCell& stored : s.cells)
                for (int c : {stored.column(), stored.column() + 1}) { // a cell, and what follows it
                    const int r = stored.row();
                    const XlsCell* cell = s.find(r, c);
                    const QVariant v = w.sheets[si].rows[r].value(c);
                    // A found cell, a valid variant and a true readText() must go together. The
                    // text is compared last because readText() fills it.
                    if ((cell != nullptr) != v.isValid() || b.readText(cell, text) != v.isValid()
                        || text != exchangeValueText(v))
                        __builtin_trap();
                    const ExchangeNumber n = b.number(cell);
                    // A double must come back as kind Double, not as Cents. The last test is true
                    // only for NaN, which equals nothing, itself included, and would otherwise
                    // trap.
                    if (v.typeId() == QMetaType::Double && (n.kind != ExchangeNumber::Double || !(n.number == v.toDouble() || v.toDouble() != v.toDouble())))
                        __builtin_trap();
                }
        }
    } catch (const EDatabaseError&) {
    }
    return 0;
}

} // namespace pay
