#pragma once
#include "HostContext.h"

#include <QDate>
#include <QString>
#include <QStringList>

// What the host puts into the record, from the command line with demo defaults.
struct HostOptions {
    QString company = QStringLiteral("演示科技有限公司");
    QString user = QStringLiteral("管理员");
    bool fullAccess = true;
    QString scope;
    QString caption = QStringLiteral("工资结构设置");
    QString baseDir;  // defaults to the data folder
    QString subDir = QStringLiteral("report/");
    QString db;       // defaults to sqlite: on a file in the data folder
    bool demo = false;
    bool help = false;
    QString pluginDir; // defaults to the program's folder
    QStringList open;  // plug-ins to open in turn, then exit ("wq", "Varnel")
    int autoCloseMs = 0;
    QString screenshot; // file name prefix for window shots taken before auto-close
    // Headless print of the payroll sheet: the PDF file, the department (empty:
    // every department) and the month (0: the current one).
    QString printPdf;
    QString printDept;
    int printYear = 0;
    int printMonth = 0;
    // Administrator command without a window: deletes the change history recorded
    // before the date, which must lie at least the retention (years) back.
    QDate purgeHistoryBefore;
    int historyRetentionYears = 10;

    // Parses argv; on a bad option fills `error` and returns false.
    bool parse(const QStringList& args, QString* error);
    static QString usage();
    void fill(HostContext& c) const;
};
