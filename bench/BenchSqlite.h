#pragma once
// The raw SQLite side of the benchmark pairs: the amount column list and the
// salary rows every server benchmark starts from, written without the server.
#include <cstdio>
#include <sqlite3.h>
#include <string>

namespace bench {

// "f01, f02, ..., f30", each name after prefix ("w." gives "w.f01, ...").
inline std::string amountList(const char* prefix = "")
{
    std::string s;
    for (int i = 1; i <= 30; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "%sf%02d", prefix, i);
        s += (i > 1 ? ", " : "") + std::string(b);
    }
    return s;
}

// rows salary rows of May 2024, two thirds in 0101 and one third in 02, in one transaction.
inline void fillSalaryRows(sqlite3* raw, int rows)
{
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    std::string sql = "INSERT INTO wq (ndate, deptid, bh, staid, name, " + amountList()
                      + ") VALUES ('2024-05-31 00:00:00', ?, ?, ?, ?";
    for (int i = 1; i <= 30; ++i)
        sql += ", ?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
    for (int r = 0; r < rows; ++r) {
        const std::string dept = r % 3 ? "0101" : "02";
        const std::string bh = std::to_string(100000 + r);
        const std::string name = "职员" + std::to_string(r);
        sqlite3_bind_text(st, 1, dept.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, bh.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, r);
        sqlite3_bind_text(st, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        for (int i = 0; i < 30; ++i)
            sqlite3_bind_double(st, 5 + i, (r * 31 + i * 7) % 10000 / 4.0);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
}

} // namespace bench
