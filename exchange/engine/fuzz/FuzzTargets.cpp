#include "FuzzTargets.h"

#include "Dbf.h"
#include "Errors.h"
#include "Xls.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <unistd.h>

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
    // freexl reads from a path: one scratch file per process.
    static const QByteArray path = QByteArray("/tmp/payfuzz-") + QByteArray::number(qint64(::getpid())) + ".xls";
    std::FILE* f = std::fopen(path.constData(), "wb");
    if (f == nullptr)
        return 0;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!ok)
        return 0;
    try {
        const XlsWorkbook b = XlsWorkbook::read(QString::fromLocal8Bit(path));
        try {
            const XlsWorkbook::Area a = b.tableArea(QStringLiteral("数据库"));
            (void)a;
        } catch (const EDatabaseError&) {
        }
        for (const XlsSheet& s : b.sheets)
            (void)s.columnCount();
    } catch (const EDatabaseError&) {
    }
    return 0;
}

} // namespace pay
