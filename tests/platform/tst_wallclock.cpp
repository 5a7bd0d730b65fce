// The one date conversion: stored texts and Qt dates to wall-clock msecs and
// back, the same whatever the workstation's time zone.
#include "WallClock.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

namespace {

using namespace pay::wallclock;

qint64 utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch();
}

struct TextCase {
    const char* text;
    bool ok;
    qint64 expected;
};

TEST(WallClock, StoredTextsAsBothBackendsGiveThem)
{
    const TextCase cases[] = {
        {"2024-05-31", true, utc(2024, 5, 31)},
        {"2024-05-31 00:00:00", true, utc(2024, 5, 31)},
        {"2024-05-31T13:45:10", true, utc(2024, 5, 31, 13, 45, 10)},
        {"2024-05-31 13:45", true, utc(2024, 5, 31, 13, 45)},
        {"2024-02-29 23:59:59.5", true, utc(2024, 2, 29, 23, 59, 59, 500)},
        {"1899-12-30 00:00:00", true, utc(1899, 12, 30)},
        {" 2024-05-31 ", true, utc(2024, 5, 31)},
        {"2023-02-29", false, 0}, {"2024-05-99", false, 0}, {"2024-13-01", false, 0}, {"2024-5-31", false, 0},
        {"abc", false, 0}, {"", false, 0}, {"2024-05-31 24:00:00", false, 0}, {"2024-05-31x", false, 0},
    };
    for (const TextCase& c : cases) {
        qint64 ms = 0;
        const bool ok = parseText(QString::fromLatin1(c.text), &ms);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(ms, c.expected) << c.text;
        }
    }
}

TEST(WallClock, TextRoundTripsAndIgnoresTheTimeZone)
{
    // A zone with summer time: 2024-03-10 02:30 does not exist there, yet it is
    // a wall-clock time like any other here.
    qputenv("TZ", "America/New_York");
    tzset();
    for (const qint64 ms : {utc(2024, 3, 10, 2, 30), utc(2024, 11, 3, 1, 30), utc(1970, 1, 1), utc(2038, 1, 19, 3, 14, 8),
                            utc(1900, 2, 28, 12), utc(2024, 5, 31, 0, 0, 0, 250)}) {
        const QString text = toText(ms);
        qint64 back = 0;
        ASSERT_TRUE(parseText(text, &back)) << text.toStdString();
        EXPECT_EQ(back, ms) << text.toStdString();
        EXPECT_EQ(toMSecs(fromMSecs(ms)), ms);
    }
    EXPECT_EQ(toText(utc(2024, 5, 31)), QStringLiteral("2024-05-31 00:00:00"));
    // A local Qt date-time counts by its fields, not its instant.
    EXPECT_EQ(toMSecs(QDateTime(QDate(2024, 3, 10), QTime(2, 30))), utc(2024, 3, 10, 2, 30));
    qint64 ms = 0;
    EXPECT_TRUE(fromVariant(QVariant(QDate(2024, 5, 31)), &ms));
    EXPECT_EQ(ms, utc(2024, 5, 31));
    EXPECT_TRUE(fromVariant(QVariant(QStringLiteral("2024-05-31T08:00:00+08:00")), &ms));
    EXPECT_EQ(ms, utc(2024, 5, 31, 8));
    EXPECT_FALSE(fromVariant(QVariant(), &ms));
    qunsetenv("TZ");
    tzset();
}

} // namespace
