#pragma once
// The pieces the server batch commands share: the period argument and the
// stored-procedure calls exactly as the application server receives them.
#include <QString>

// A value for the inside of a quoted SQL literal: each quote doubled.
QString QuotedValue(const QString& value);

// The last day of the month, as the workstation's short-date text.
QString PeriodDateText(int year, int month);

// The month before (December of the year before for January).
void PreviousMonth(int& year, int& month);

// Command texts of the provider "SQLProvider".
QString AddRowsCommand(const QString& deptId, const QString& period);
QString CopyDataCommand(const QString& deptId, const QString& period);
QString RenumberCommand(const QString& deptId, const QString& period);
QString IncomeTaxCommand(const QString& field, const QString& deptId, const QString& period);
// "execute Wq_CountFormula 'D','E'": every formula column of the department
// (and its sub-departments) in the month; answers with the number of rows
// written and the 编号 of the rows where a formula failed.
QString RecomputeFormulasCommand(const QString& deptId, const QString& period);
QString PieceRateCommand(const QString& deptId, const QString& period, int year, int month);
