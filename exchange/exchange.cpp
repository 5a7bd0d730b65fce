#include "exchange.h"

#include <QDir>

void SplitExchangePath(const QString& name, QString& folder, QString& table)
{
    const qsizetype p = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/'))) + 1;
    folder = name.left(p);
    const QString file = name.mid(p);
    const qsizetype dot = file.indexOf(QLatin1Char('.'));
    table = dot < 0 ? file : file.left(dot);
}

TExchangeKind ExchangeKindOfName(const QString& name)
{
    return name.right(3).toUpper() == QLatin1String("XLS") ? ekXls : ekDbf;
}

namespace {

QString braced(const QString& path)
{
    if (!path.contains(QLatin1Char(';')))
        return path;
    QString inner = path;
    inner.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

} // namespace

QString ExchangeConnectionString(TExchangeKind kind, const QString& folder, const QString& table)
{
    if (kind == ekDbf)
        return QStringLiteral("Driver={Microsoft Visual FoxPro Driver};UID=;PWD=;SourceDB=") + braced(folder)
            + QStringLiteral(";SourceType=DBF;Exclusive=No;BackgroundFetch=Yes;Collate=Machine;Null=Yes;Deleted=Yes");
    return QStringLiteral("DSN=Excel Files;DBQ=") + braced(folder + table)
        + QStringLiteral(";DefaultDir=E:;DriverId=790;MaxBufferSize=2048;PageTimeout=5;");
}

QString ExchangeSqlTable(TExchangeKind kind, const QString& table)
{
    return kind == ekDbf ? table : QStringLiteral("数据库");
}

QString ExchangeQuotedTable(const QString& table)
{
    QString t = table;
    t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

QString ExchangeDefaultName(const QString& windowsName)
{
    static const QStringList defaults{QStringLiteral("A:\\BMWQ.DBF"), QStringLiteral("a:\\bmwq.dbf"),
                                      QStringLiteral("d:\\bmwq.dbf"), QStringLiteral("d:\\bmwq.xls")};
    if (!defaults.contains(windowsName))
        return windowsName;
    // On Windows "A:\BMWQ.DBF" and "d:\bmwq.dbf" name one file, so an export
    // with the first default is found by the import's default. Here names
    // differ by case: a file already in the home folder under the name in
    // another case is the one meant.
    const QString file = windowsName.mid(3);
    const QDir home = QDir::home();
    if (!home.exists(file)) {
        // A name filter matches without regard to case unless told otherwise.
        const QStringList found = home.entryList({file}, QDir::Files, QDir::Name);
        if (!found.isEmpty())
            return home.filePath(found.first());
    }
    return home.filePath(file);
}
