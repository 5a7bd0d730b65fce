// Writes the export templates with our own writers: make_templates FOLDER
// gives FOLDER/backup.dat (DBF) and FOLDER/backup.dax (workbook).
#include "Errors.h"
#include "ExchangeColumns.h"

#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_templates FOLDER\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    try {
        if (!QDir().mkpath(dir))
            throw pay::Exception(QStringLiteral("cannot create %1").arg(dir));
        pay::createDbf(dir + QStringLiteral("/backup.dat"), pay::exchangeDbfFields());
        pay::exchangeTemplateWorkbook().write(dir + QStringLiteral("/backup.dax"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_templates: %s\n", e.what());
        return 1;
    }
    return 0;
}
