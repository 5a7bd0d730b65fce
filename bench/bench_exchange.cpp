// Export and import of 50,000 salary rows to and from DBF and XLS through the
// exchange connection layer (the calls the commands make), against plain
// buffered file I/O of the same bytes and against Debian's python3-dbf, xlwt,
// dbfread and xlrd on the same rows (the DBF read against both dbfread and
// python3-dbf); and the replace from a file over 10,000 loaded rows with
// external tables of 5,000 and 50,000 rows. Each pair runs in alternating
// rounds in one process; the ratio of every round is kept and its median and
// spread reported.
#include "BenchSupport.h"

#include "ClientRowSet.h"
#include "ExchangeColumns.h"
#include "ExchangeConnection.h"
#include "Money.h"
#include "exchange.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 50000;

struct Ratios {
    std::vector<double> v;
    void report(benchmark::State& state, const std::string& name)
    {
        if (v.empty())
            return;
        std::sort(v.begin(), v.end());
        state.counters[name + "_median"] = v[v.size() / 2];
        state.counters[name + "_min"] = v.front();
        state.counters[name + "_max"] = v.back();
    }
};

pay::ClientRowSet& loaded()
{
    static pay::ClientRowSet* wq = [] {
        auto* s = new pay::ClientRowSet;
        bench::WqRows o;
        o.rows = kRows;
        o.someEmptyAmounts = true;
        o.distinctTexts = true;
        s->loadPacket(bench::wqPacket(o));
        return s;
    }();
    return *wq;
}

QString folderOf(const QString& dir) { return dir + QLatin1Char('/'); }

void writeTemplate(TExchangeKind kind, const QString& path)
{
    if (kind == ekDbf)
        pay::createDbf(path, pay::exchangeDbfFields());
    else
        pay::exchangeTemplateWorkbook().write(path);
}

// What ExportRows does after the template copy: every row's 35 values, amounts
// rounded to cents and texts passed as numbers and strings, one insert each,
// the file written at the end.
double oursExport(TExchangeKind kind, const QString& dir, const QString& table)
{
    pay::ClientRowSet& rows = loaded();
    const QString path = folderOf(dir) + table + (kind == ekDbf ? QStringLiteral(".dbf") : QStringLiteral(".xls"));
    writeTemplate(kind, path);
    QElapsedTimer t;
    t.start();
    pay::ExchangeDataSet q;
    q.setConnectionString(ExchangeConnectionString(kind, folderOf(dir), table));
    QStringList sql{QStringLiteral("insert into"), ExchangeQuotedTable(ExchangeSqlTable(kind, table))};
    const QStringList& cols = pay::exchangeColumns();
    QStringList params;
    for (const QString& c : cols)
        params << QLatin1Char(':') + c;
    sql << QLatin1Char('(') + cols.join(QLatin1Char(',')) + QLatin1Char(')')
        << QStringLiteral("values (") + params.join(QLatin1Char(',')) + QLatin1Char(')');
    q.setSql(sql);
    std::vector<int> fields;
    std::vector<pay::FieldType> types;
    for (const QString& c : cols) {
        fields.push_back(rows.fieldIndex(c));
        types.push_back(rows.fieldDefs()[fields.back()].type);
    }
    for (int r = 0; r < rows.recordCount(); ++r) {
        for (int i = 0; i < int(fields.size()); ++i) {
            const pay::FieldType t = types[i];
            if (t != pay::FieldType::Float && t != pay::FieldType::String)
                q.setParam(i, rows.valueAt(r, fields[i]));
            else if (rows.isNullAt(r, fields[i]))
                q.setParam(i, QVariant());
            else if (t == pay::FieldType::String)
                q.setParamText(i, rows.stringAt(r, fields[i]));
            else if (qint64 cents; pay::quickCents(rows.floatAt(r, fields[i]), cents))
                q.setParamCents(i, cents);
            else
                q.setParamNumber(i, pay::roundCents(rows.floatAt(r, fields[i])));
        }
        q.execSql();
    }
    q.close();
    return t.nsecsElapsed() / 1e9;
}

// What ImportRows reads, through the accessors it reads with: every row's
// department, number, staff id and name as texts (each into a buffer of its
// own; the department alone, as the import reads it first to filter the row,
// the other three in one call) and its 30 amounts as numbers.
double oursImport(TExchangeKind kind, const QString& dir, const QString& table, double* check)
{
    QElapsedTimer t;
    t.start();
    pay::ExchangeDataSet q;
    q.setConnectionString(ExchangeConnectionString(kind, folderOf(dir), table));
    q.setSql({QStringLiteral("select * from ") + ExchangeQuotedTable(ExchangeSqlTable(kind, table))});
    q.open();
    const QStringList& cols = pay::exchangeColumns();
    std::vector<int> texts, amounts;
    for (int i = 1; i < cols.size(); ++i)
        (i <= 4 ? texts : amounts).push_back(q.fieldIndex(cols[i]));
    QString buffers[4];
    std::vector<pay::ExchangeNumber> numbers(amounts.size());
    // The check sums the doubles' bits as integers: a floating-point sum
    // would put a chain of additions (four cycles each) into our side that
    // ImportRows, which stores each value, does not have.
    double sum = 0;
    qint64 cents = 0;
    quint64 doubleBits = 0;
    qsizetype chars = 0;
    for (q.first(); !q.eof(); q.next()) {
        q.readText(texts[0], buffers[0]);
        q.readTexts(texts.data() + 1, 3, buffers + 1);
        for (const QString& b : buffers)
            chars += b.size();
        q.numbers(amounts.data(), int(amounts.size()), numbers.data());
        for (size_t i = 0; i < amounts.size(); ++i) {
            const pay::ExchangeNumber& n = numbers[i];
            if (n.kind == pay::ExchangeNumber::Cents)
                cents += n.cents;
            else if (n.kind == pay::ExchangeNumber::Double)
                doubleBits += std::bit_cast<quint64>(n.number);
            else if (n.kind == pay::ExchangeNumber::NotNumber)
                sum += q.value(amounts[i]).toDouble();
        }
    }
    sum += double(cents) / 100;
    *check = sum + double(chars) + double(doubleBits >> 12);
    return t.nsecsElapsed() / 1e9;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is emptied before the clock starts, as our side's template is
// written before its clock: truncating the last round's 26 MB waits for their
// write-back (about 18 ms here), which neither side should be charged with.
double plainWrite(const QByteArray& bytes, const QString& path)
{
    if (std::FILE* e = std::fopen(QFile::encodeName(path).constData(), "wb"))
        std::fclose(e);
    QElapsedTimer t;
    t.start();
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    for (qsizetype at = 0; at < bytes.size(); at += 65536)
        std::fwrite(bytes.constData() + at, 1, size_t(std::min<qsizetype>(65536, bytes.size() - at)), f);
    std::fclose(f);
    return t.nsecsElapsed() / 1e9;
}

double plainRead(const QString& path, unsigned* check)
{
    QElapsedTimer t;
    t.start();
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    std::vector<char> buf(65536);
    unsigned x = 0;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        x += unsigned(buf[n - 1]);
    std::fclose(f);
    *check = x;
    return t.nsecsElapsed() / 1e9;
}

// One iteration: a round of both sides, the side that goes first alternating.
void exchangeVsPlain(benchmark::State& state, TExchangeKind kind, bool import)
{
    QTemporaryDir dir;
    const QString table = QStringLiteral("pay");
    const QString path = folderOf(dir.path()) + table + (kind == ekDbf ? QStringLiteral(".dbf") : QStringLiteral(".xls"));
    oursExport(kind, dir.path(), table); // warm-up, and the bytes both sides handle
    const QByteArray bytes = fileBytes(path);
    const QString plainPath = dir.filePath(QStringLiteral("plain.bin"));
    plainWrite(bytes, plainPath);
    Ratios ratio;
    double ours = 0, plain = 0, check = 0;
    unsigned pcheck = 0;
    int round = 0;
    for (auto _ : state) {
        auto a = [&] { return import ? oursImport(kind, dir.path(), table, &check) : oursExport(kind, dir.path(), table); };
        auto b = [&] { return import ? plainRead(plainPath, &pcheck) : plainWrite(bytes, plainPath); };
        double x, y;
        if (round++ % 2 == 0) {
            x = a();
            y = b();
        } else {
            y = b();
            x = a();
        }
        ours += x;
        plain += y;
        ratio.v.push_back(x / y);
        state.SetIterationTime(x);
    }
    benchmark::DoNotOptimize(check);
    benchmark::DoNotOptimize(pcheck);
    state.counters["ours_ms"] = 1000 * ours / round;
    state.counters["plain_io_ms"] = 1000 * plain / round;
    state.counters["file_MB"] = bytes.size() / 1e6;
    ratio.report(state, "ours_over_plain");
}

void BM_DbfExport_VsPlainWrite(benchmark::State& s) { exchangeVsPlain(s, ekDbf, false); }
void BM_DbfImport_VsPlainRead(benchmark::State& s) { exchangeVsPlain(s, ekDbf, true); }
void BM_XlsExport_VsPlainWrite(benchmark::State& s) { exchangeVsPlain(s, ekXls, false); }
void BM_XlsImport_VsPlainRead(benchmark::State& s) { exchangeVsPlain(s, ekXls, true); }
BENCHMARK(BM_DbfExport_VsPlainWrite)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfImport_VsPlainRead)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsExport_VsPlainWrite)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsImport_VsPlainRead)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The import's filling of the row set after its reads: the fill loop of
// ImportRows (append, the month's date, the texts trimmed, the amounts as
// doubles, post) into an empty row set of the salary fields, against the
// reads alone of the same rows (oursImport), in alternating rounds.
double fillRows(const QString& dir, const QString& table)
{
    pay::ClientRowSet rows;
    bench::WqRows o;
    o.rows = 0;
    rows.loadPacket(bench::wqPacket(o));
    QElapsedTimer t;
    t.start();
    pay::ExchangeDataSet q;
    q.setConnectionString(ExchangeConnectionString(ekDbf, folderOf(dir), table));
    q.setSql({QStringLiteral("select * from ") + ExchangeQuotedTable(ExchangeSqlTable(ekDbf, table))});
    q.open();
    const QStringList& cols = pay::exchangeColumns();
    std::vector<int> from, target;
    for (int i = 0; i < cols.size(); ++i) {
        from.push_back(q.fieldIndex(cols[i]));
        target.push_back(rows.fieldIndex(cols[i]));
    }
    const QDateTime date(QDate(2024, 3, 15), QTime(0, 0));
    QString dept, texts[3];
    std::vector<pay::ExchangeNumber> numbers(cols.size() - 5);
    for (q.first(); !q.eof(); q.next()) {
        rows.append();
        rows.setValue(target[0], date);
        q.readText(from[1], dept);
        rows.setValue(target[1], dept.trimmed());
        q.readTexts(from.data() + 2, 3, texts);
        for (int i = 2; i <= 4; ++i)
            rows.setValue(target[i], texts[i - 2].trimmed());
        q.numbers(from.data() + 5, int(numbers.size()), numbers.data());
        for (size_t i = 0; i < numbers.size(); ++i) {
            const pay::ExchangeNumber& n = numbers[i];
            rows.setValue(target[i + 5], n.kind == pay::ExchangeNumber::Null ? QVariant() : QVariant(n.toDouble()));
        }
    }
    rows.post();
    benchmark::DoNotOptimize(rows.recordCount());
    return t.nsecsElapsed() / 1e9;
}

void BM_DbfImport_FillRowSet(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString table = QStringLiteral("pay");
    oursExport(ekDbf, dir.path(), table);
    Ratios ratio;
    double fill = 0, read = 0, check = 0;
    int round = 0;
    for (auto _ : state) {
        double f, r;
        if (round++ % 2 == 0) {
            f = fillRows(dir.path(), table);
            r = oursImport(ekDbf, dir.path(), table, &check);
        } else {
            r = oursImport(ekDbf, dir.path(), table, &check);
            f = fillRows(dir.path(), table);
        }
        fill += f;
        read += r;
        ratio.v.push_back(f / r);
        state.SetIterationTime(f);
    }
    benchmark::DoNotOptimize(check);
    state.counters["fill_ms"] = 1000 * fill / round;
    state.counters["read_ms"] = 1000 * read / round;
    ratio.report(state, "fill_over_read");
}
BENCHMARK(BM_DbfImport_FillRowSet)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The python peers: the rows come from our file (not timed), the peer's own
// write or read of all of them is timed inside the interpreter.
const char* kPeer = R"(
import sys, time, datetime
mode, src, out = sys.argv[1], sys.argv[2], sys.argv[3]
import dbfread
rows = [list(r.values()) for r in dbfread.DBF(src)]
names = [f.lower() for f in dbfread.DBF(src).field_names]
t = time.perf_counter()
if mode == 'dbf-write':
    import dbf
    fields = 'ndate D; deptid C(10); bh C(20); staid N(10,0); name C(20); ' + '; '.join('f%02d N(15,2)' % i for i in range(1, 31))
    tb = dbf.Table(out, fields, codepage='cp936')
    tb.open(dbf.READ_WRITE)
    for r in rows:
        tb.append(tuple(r))
    tb.close()
elif mode == 'xls-write':
    import xlwt
    wb = xlwt.Workbook(encoding='utf-8')
    ws = wb.add_sheet('数据库')
    for c, n in enumerate(names):
        ws.write(0, c, n)
    datefmt = xlwt.easyxf(num_format_str='yyyy-mm-dd')
    for i, r in enumerate(rows, 1):
        for c, v in enumerate(r):
            if v is None:
                continue
            if isinstance(v, datetime.date):
                ws.write(i, c, v, datefmt)
            else:
                ws.write(i, c, v)
    wb.save(out)
elif mode == 'dbf-read':
    n = sum(1 for r in dbfread.DBF(out) for v in r.values())
elif mode == 'dbf-read-dbf':
    import dbf
    tb = dbf.Table(out)
    tb.open(dbf.READ_ONLY)
    n = sum(1 for r in tb for v in r)
    tb.close()
elif mode == 'xls-read':
    import xlrd
    s = xlrd.open_workbook(out).sheet_by_index(0)
    n = sum(1 for r in range(s.nrows) for v in s.row_values(r))
print(time.perf_counter() - t)
)";

double peer(const QString& mode, const QString& src, const QString& out)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPeer), mode, src, out});
    if (!p.waitForFinished(900000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toDouble();
}

void exchangeVsPython(benchmark::State& state, TExchangeKind kind, bool import, const char* peerMode = nullptr)
{
    QTemporaryDir dir;
    const QString table = QStringLiteral("pay");
    oursExport(ekDbf, dir.path(), QStringLiteral("src")); // the rows the peer loads
    const QString src = dir.filePath(QStringLiteral("src.dbf"));
    const QString ours = folderOf(dir.path()) + table + (kind == ekDbf ? QStringLiteral(".dbf") : QStringLiteral(".xls"));
    const QString mode = peerMode ? QLatin1String(peerMode)
                                  : QLatin1String(kind == ekDbf ? "dbf-" : "xls-") + QLatin1String(import ? "read" : "write");
    const QString peerOut = import ? ours : dir.filePath(kind == ekDbf ? QStringLiteral("peer.dbf") : QStringLiteral("peer.xls"));
    oursExport(kind, dir.path(), table);
    Ratios ratio;
    double a = 0, b = 0, check = 0;
    int round = 0;
    for (auto _ : state) {
        auto mine = [&] { return import ? oursImport(kind, dir.path(), table, &check) : oursExport(kind, dir.path(), table); };
        double x, y;
        if (round++ % 2 == 0) {
            x = mine();
            y = peer(mode, src, peerOut);
        } else {
            y = peer(mode, src, peerOut);
            x = mine();
        }
        if (y < 0) {
            state.SkipWithError("python peer failed (python3-dbf, xlwt, dbfread, xlrd)");
            return;
        }
        a += x;
        b += y;
        ratio.v.push_back(y / x);
        state.SetIterationTime(x);
    }
    state.counters["ours_ms"] = 1000 * a / round;
    state.counters["python_ms"] = 1000 * b / round;
    ratio.report(state, "speedup");
}

void BM_DbfExport_VsPythonDbf(benchmark::State& s) { exchangeVsPython(s, ekDbf, false); }
void BM_DbfImport_VsDbfread(benchmark::State& s) { exchangeVsPython(s, ekDbf, true); }
void BM_DbfImport_VsPythonDbf(benchmark::State& s) { exchangeVsPython(s, ekDbf, true, "dbf-read-dbf"); }
void BM_XlsExport_VsXlwt(benchmark::State& s) { exchangeVsPython(s, ekXls, false); }
void BM_XlsImport_VsXlrd(benchmark::State& s) { exchangeVsPython(s, ekXls, true); }
BENCHMARK(BM_DbfExport_VsPythonDbf)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfImport_VsDbfread)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfImport_VsPythonDbf)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsExport_VsXlwt)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsImport_VsXlrd)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The replace's loop over 10,000 loaded rows (the link read as text, the
// lookup, edit, set, post) with an external DBF table of n rows.
double replaceRun(int externalRows, const QString& dir)
{
    const QString path = dir + QStringLiteral("/ext.dbf");
    pay::createDbf(path, {{QStringLiteral("staid"), 'N', 10, 0}, {QStringLiteral("bonus"), 'N', 12, 2}});
    {
        pay::DbfAppender a(path);
        for (int r = 0; r < externalRows; ++r)
            a.append({externalRows - r, r * 0.5}); // staids in reverse: lookups land everywhere
    }
    pay::ClientRowSet rows;
    bench::WqRows o;
    o.rows = 10000;
    rows.loadPacket(bench::wqPacket(o));
    const int staid = rows.fieldIndex(QStringLiteral("staid"));
    const int target = rows.fieldIndex(QStringLiteral("f12"));
    QElapsedTimer t;
    t.start();
    pay::ExchangeDataSet ext;
    ext.setConnectionString(ExchangeConnectionString(ekDbf, dir + QLatin1Char('/'), QStringLiteral("ext")));
    ext.setTableName(QStringLiteral("ext"));
    ext.open();
    int found = 0;
    rows.disableControls();
    for (rows.first(); !rows.eof(); rows.next()) {
        if (ext.locate(QStringLiteral("staid"), rows.value(staid).toString())) {
            rows.edit();
            rows.setValue(target, ext.value(QStringLiteral("bonus")));
            rows.post();
            ++found;
        }
    }
    rows.enableControls();
    benchmark::DoNotOptimize(found);
    return t.nsecsElapsed() / 1e9;
}

void BM_Replace_5000vs50000ExternalRows(benchmark::State& state)
{
    QTemporaryDir dir;
    replaceRun(5000, dir.path());
    Ratios ratio;
    double small = 0, large = 0;
    int round = 0;
    for (auto _ : state) {
        double s, l;
        if (round++ % 2 == 0) {
            s = replaceRun(5000, dir.path());
            l = replaceRun(50000, dir.path());
        } else {
            l = replaceRun(50000, dir.path());
            s = replaceRun(5000, dir.path());
        }
        small += s;
        large += l;
        ratio.v.push_back(l / s);
        state.SetIterationTime(l);
    }
    state.counters["ext5000_ms"] = 1000 * small / round;
    state.counters["ext50000_ms"] = 1000 * large / round;
    ratio.report(state, "time_50000_over_5000");
}
BENCHMARK(BM_Replace_5000vs50000ExternalRows)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench::runWithWindows(argc, argv); }
