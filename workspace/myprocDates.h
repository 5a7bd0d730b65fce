#pragma once
// Date functions of myproc: parts of a calendar date and the month's last day.
#include <QDate>

int DayOfDate(const QDate& d);
int MonthOfDate(const QDate& d);
int YearOfDate(const QDate& d);
// The date of the last day of d's month (Gregorian leap years).
QDate LastDayOfMonth(const QDate& d);
