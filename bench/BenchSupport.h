#pragma once
// What the benchmark programs share: the salary rows' shape as the server sends
// it, and a main that gives the windows a headless application.
#include "DataPacket.h"
#include "Fonts.h"

#include <QApplication>
#include <QDateTime>
#include <benchmark/benchmark.h>
#include <random>

namespace bench {

inline pay::FieldDef def(const char* name, pay::FieldType type, int size = 0, bool hidden = false)
{
    pay::FieldDef f;
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.size = size;
    f.hidden = f.readOnly = hidden;
    return f;
}

struct WqRows {
    int rows = 0;
    unsigned seed = 1;
    int minCents = 0;              // below 0 for some negative amounts
    bool someEmptyAmounts = false; // every fifth f04 empty
    bool distinctTexts = false;    // departments and names varied as a real company's
};

// ndate, deptid, bh, staid, name, f01..f30, _key, _version; one month, bh 100000 upwards.
inline pay::DataPacket wqPacket(const WqRows& o)
{
    using pay::FieldType;
    pay::DataPacket p;
    p.addField(def("ndate", FieldType::DateTime));
    p.addField(def("deptid", FieldType::String, 10));
    p.addField(def("bh", FieldType::String, 20));
    p.addField(def("staid", FieldType::Integer));
    p.addField(def("name", FieldType::String, 20));
    for (int i = 1; i <= 30; ++i)
        p.addField(def(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')).toLatin1().constData(), FieldType::Float));
    p.addField(def(pay::kKeyField, FieldType::Integer, 0, true));
    p.addField(def(pay::kVersionField, FieldType::Integer, 0, true));
    for (auto& c : p.columns)
        c.reserve(o.rows);
    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<int> cents(o.minCents, 1000000);
    const qint64 day = QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int r = 0; r < o.rows; ++r) {
        size_t c = 0;
        p.columns[c++].appendInt(day);
        // As a server sends them: every text its own buffer, department ids repeating.
        p.columns[c++].appendString(o.distinctTexts ? QString::number(1000 + r % 40) : QStringLiteral("0101"));
        p.columns[c++].appendString(QString::number(100000 + r));
        p.columns[c++].appendInt(r + 1);
        p.columns[c++].appendString(QStringLiteral("职员%1").arg(r % 997)
                                    + (o.distinctTexts ? QString(QChar(0x4e00 + r % 500)) : QString()));
        for (int i = 0; i < 30; ++i) {
            if (o.someEmptyAmounts && i == 3 && r % 5 == 0)
                p.columns[c++].appendNull();
            else
                p.columns[c++].appendDouble(cents(rng) / 100.0);
        }
        p.columns[c++].appendInt(r + 1);
        p.columns[c++].appendInt(1);
    }
    return p;
}

// main() of a benchmark that opens windows: offscreen unless told otherwise.
inline int runWithWindows(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pay::installFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
