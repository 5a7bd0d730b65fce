#include "FuzzTargets.h"

#include "Dbf.h"
#include "Errors.h"
#include "Xls.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pay {

namespace {

// The typed reads give what the variant reads give, or fail where they fail;
// a difference stops the run as a crash would.
void checkTypedReads(const DbfTable& t, int r, std::vector<ExchangeNumber>& row, const std::vector<int>& all)
{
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
        if (numeric || type == 'M' || type == 'G') {
            if (numberThrew != threw)
                std::abort();
        } else if (numberThrew || n.kind != ExchangeNumber::NotNumber) {
            std::abort();
        }
        anyThrew = anyThrew || numberThrew;
        if (numeric && !threw) {
            const bool null = !v.isValid() || v.isNull();
            if (null != (n.kind == ExchangeNumber::Null))
                std::abort();
            if (!null) {
                const double a = v.toDouble(), b = n.toDouble();
                if (std::memcmp(&a, &b, sizeof a) != 0 || (n.kind == ExchangeNumber::Cents && n.cents / 100.0 != a))
                    std::abort();
                if (!rowThrew && (row[size_t(f)].kind != n.kind || row[size_t(f)].cents != n.cents
                                  || std::memcmp(&row[size_t(f)].number, &n.number, sizeof a) != 0))
                    std::abort();
            }
        }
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
            if (notNull == null || text != exchangeValueText(v) || (null && !text.isEmpty()))
                std::abort();
        }
    }
    if (rowThrew != anyThrew)
        std::abort();
}

} // namespace

int fuzzDbf(const std::uint8_t* data, std::size_t size)
{
    try {
        // Read through a small window that moves every few records (its size
        // varies with the input's), and again through the default one.
        const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
        const DbfTable t = DbfTable::parse(bytes, QStringLiteral("fuzz.dbf"), int(16 + (size * 37) % 1024));
        const int rows = std::min(t.recordCount(), 4096);
        std::vector<int> all(size_t(t.fieldCount()));
        for (int f = 0; f < t.fieldCount(); ++f)
            all[size_t(f)] = f;
        std::vector<ExchangeNumber> row(all.size());
        for (int r = 0; r < rows; ++r) {
            t.isDeleted(r);
            for (int f = 0; f < t.fieldCount(); ++f) {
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
                if (aThrew != bThrew || a != b)
                    std::abort();
            }
        }
        (void)t.fieldIndex(QStringLiteral("bh"));
    } catch (const EDatabaseError&) {
    }
    return 0;
}

int fuzzXls(const std::uint8_t* data, std::size_t size)
{
    try {
        const XlsCellBook b = XlsCellBook::parse(data, qint64(size), QStringLiteral("fuzz.xls"));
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
            for (const XlsCell& stored : s.cells)
                for (int c : {stored.column(), stored.column() + 1}) { // a cell, and what follows it
                    const int r = stored.row();
                    const XlsCell* cell = s.find(r, c);
                    const QVariant v = w.sheets[si].rows[r].value(c);
                    if ((cell != nullptr) != v.isValid() || b.readText(cell, text) != v.isValid()
                        || text != exchangeValueText(v))
                        __builtin_trap();
                    const ExchangeNumber n = b.number(cell);
                    if (v.typeId() == QMetaType::Double && (n.kind != ExchangeNumber::Double || !(n.number == v.toDouble() || v.toDouble() != v.toDouble())))
                        __builtin_trap();
                }
        }
    } catch (const EDatabaseError&) {
    }
    return 0;
}

} // namespace pay
