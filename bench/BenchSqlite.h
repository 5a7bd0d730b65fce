#pragma once
// The raw SQLite side of the benchmark pairs: the amount column list and the
// salary rows every server benchmark starts from, written without the server.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <vector>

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

// The month's rows of May 2024 with the C API into plain columns, in the
// provider's order: the floor for any reader. Returns the number of rows read.
inline int rawReadMonth(sqlite3* raw)
{
    const std::string sql = "SELECT key, row_version, ndate, deptid, bh, staid, name, " + amountList()
                            + " FROM wq WHERE ndate >= ? AND ndate < ? ORDER BY bh, key";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "2024-05-01 00:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2024-06-01 00:00:00", -1, SQLITE_STATIC);
    std::vector<std::vector<double>> amounts(30);
    std::vector<std::string> texts;
    std::vector<long long> ints;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        ints.push_back(sqlite3_column_int64(st, 0));
        ints.push_back(sqlite3_column_int64(st, 1));
        ints.push_back(sqlite3_column_int64(st, 5));
        for (int c : {2, 3, 4, 6})
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
        for (int i = 0; i < 30; ++i)
            amounts[size_t(i)].push_back(sqlite3_column_double(st, 7 + i));
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(amounts);
    benchmark::DoNotOptimize(texts);
    benchmark::DoNotOptimize(ints);
    return rows;
}

} // namespace bench
