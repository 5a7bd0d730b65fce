/*
 * Reads the parts of a calendar date and works out a month's last day; February has 29 days in
 * 2000 but 28 in 1900.
 */
#include "myprocDates.h"

int DayOfDate(const QDate& d) { return d.day(); }
int MonthOfDate(const QDate& d) { return d.month(); }
int YearOfDate(const QDate& d) { return d.year(); }

QDate LastDayOfMonth(const QDate& d)
{
    const int y = d.year();
    const int m = d.month();
    int day = 31;
    if (m == 2) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        day = leap ? 29 : 28;
    } else if (m == 4 || m == 6 || m == 9 || m == 11) {
        day = 30;
    }
    return QDate(y, m, day);
}
