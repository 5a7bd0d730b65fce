#include "FuzzTargets.h"

#include "Dbf.h"
#include "Errors.h"
#include "Xls.h"

#include <QByteArray>
#include <QString>

namespace pay {

int fuzzDbf(const std::uint8_t* data, std::size_t size)
{
    try {
        const DbfTable t = DbfTable::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                           QStringLiteral("fuzz.dbf"));
        const int rows = std::min(t.recordCount(), 4096);
        for (int r = 0; r < rows; ++r) {
            t.isDeleted(r);
            for (int f = 0; f < t.fieldCount(); ++f) {
                try {
                    (void)t.text(r, f);
                } catch (const EDatabaseError&) {
                }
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
        // Every cell as the import and the template read see it.
        const XlsWorkbook w = b.toWorkbook();
        for (const XlsSheet& s : w.sheets)
            (void)s.columnCount();
    } catch (const EDatabaseError&) {
    }
    return 0;
}

} // namespace pay
