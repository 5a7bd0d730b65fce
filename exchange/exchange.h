#pragma once
// What the three exchange commands share: the kind of an exchange file, its
// folder and table name, and the connection string and SQL table that reach it.
//
//   QString folder, table;
//   SplitExchangePath(QStringLiteral("d:\\data\\pay.2024.dbf"), folder, table); // "d:\\data\\", "pay"
//   ExchangeConnectionString(ekDbf, folder, table);                            // SourceDB=d:\data\;...
#include <QString>

enum TExchangeKind { ekDbf, ekXls };

// Folder: up to and including the last "\" or "/" (empty without one); table:
// the rest up to its first ".".
void SplitExchangePath(const QString& name, QString& folder, QString& table);
// ekXls when the last three characters, in upper case, are "XLS".
TExchangeKind ExchangeKindOfName(const QString& name);
// The data source of the table; a path holding ";" goes in braces.
QString ExchangeConnectionString(TExchangeKind kind, const QString& folder, const QString& table);
// The table's name in SQL: itself for a DBF table, "数据库" in a workbook.
QString ExchangeSqlTable(TExchangeKind kind, const QString& table);
// The table name as a delimited identifier, so no character of a file name
// can change a statement.
QString ExchangeQuotedTable(const QString& table);

// The dialogs' first names are Windows paths on a floppy or drive D; here the
// same file names stand in the user's home folder, a file there whose name
// differs only in case being taken as the one meant (the Windows names are
// one file). Other names pass unchanged.
QString ExchangeDefaultName(const QString& windowsName);
