/*
 * Runs the payroll window against in-memory tables, so tests can drive it and then check commands,
 * change logs and messages. SetUp fills the tables and attaches the application and server to the
 * host record; open() then builds the window on that host's context. The window's queries reach
 * FakeServer::open, which picks a packet builder by provider name, and its edits reach
 * applyUpdates. Test helpers act on the window's own tree and grid, so they need open() to have
 * run.
 */
#pragma once
// A small in-memory application server for the workspace tests: departments,
// structure rows and salary rows, filtered by the command texts the window sends,
// with a change log that is applied or refused on demand.
#include "Application.h"
#include "ClientRowSet.h"
#include "Errors.h"
#include "TestHost.h"
#include "HostContext.h"
#include "ServerConnection.h"
#include "wqEditFrm.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <QApplication>
#include <QDate>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Readable failures for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace wqtest {

// Narrow literals here hold Chinese text, so they are decoded as UTF-8; def() below uses Latin-1
// because field names are plain ASCII.
inline QString U(const char* s) { return QString::fromUtf8(s); }

struct Dept { QString id, name; };
struct Stru { QString fname, cname, cls; int length = 10; bool readOnly = false; };
struct Salary {
    QString deptid, bh, name;
    QDate date = QDate::currentDate();
    // May be shorter than kAmounts: the missing fields are sent as null, and entries past kAmounts
    // are not sent.
    QVector<double> amounts; // f01 …
};

// Sets how many amount columns wqPacket declares and fills, here f01 to f05.
inline constexpr int kAmounts = 5;

class FakeServer : public pay::ServerConnection {
public:
    // These three tables are read afresh on each open(), so a test can change them between
    // queries.
    QVector<Dept> depts;
    QVector<Stru> stru;
    QVector<Salary> rows;
    QStringList commands;   // every command text received
    // Counts refused batches as well as applied ones.
    int applyCalls = 0;
    QString refuseNext;     // refuse the first change of the next batch with this message
    // Stays in force until the test resets it, unlike refuseNext, which works once.
    bool failOpen = false;

    pay::DataPacket open(const QString& provider, const QString& sql) override
    {
        // Recorded before any throw, so a failed query still shows up in commands.
        commands << sql;
        if (failOpen)
            throw pay::EServerError(U("服务器不可用: ") + provider);
        if (provider == QLatin1String("pv1"))
            return deptPacket();
        if (provider == QLatin1String("PvWqStru"))
            return struPacket();
        if (provider == QLatin1String("PvWq"))
            return wqPacket(sql);
        throw pay::EServerError(U("未知的数据提供者: ") + provider);
    }
    void execute(const QString&, const QString& sql) override { commands << sql; }
    // Either refuses the batch through its first change or marks every change applied. The rows
    // table is not touched, so a later query returns the same data as before; tests check saved
    // values through lastLog.
    pay::ApplyResult applyUpdates(const QString&, const pay::ChangeLog& log, int maxErrors) override
    {
        ++applyCalls;
        pay::ApplyResult r;
        r.results.resize(log.changes.size());
        // An empty log cannot be refused, and leaves refuseNext set for the next batch that has
        // changes.
        if (!refuseNext.isEmpty() && !log.changes.empty()) {
            r.errorCount = 1;
            r.results[0].state = pay::ChangeResult::State::Refused;
            r.results[0].message = refuseNext;
            refuseNext.clear();
            (void)maxErrors; // a refused change rolls the whole batch back
            return r;
        }
        for (size_t i = 0; i < log.changes.size(); ++i) {
            r.results[i].state = pay::ChangeResult::State::Applied;
            // Echoes the submitted values back as the server's refreshed ones.
            r.results[i].refreshed = log.changes[i].values;
        }
        // Reached only on success, so after a refusal lastLog still holds the previous applied
        // batch.
        lastLog = log;
        return r;
    }
    QString description() const override { return QStringLiteral("fake"); }

    pay::ChangeLog lastLog;

private:
    static pay::FieldDef def(const char* name, pay::FieldType t, int size = 0)
    {
        pay::FieldDef f;
        f.name = QString::fromLatin1(name);
        f.type = t;
        f.size = size;
        return f;
    }
    pay::DataPacket deptPacket() const
    {
        pay::DataPacket p;
        p.addField(def("id", pay::FieldType::String, 10));
        p.addField(def("name", pay::FieldType::String, 40));
        p.addField(def("restype", pay::FieldType::String, 10));
        // Values are appended by column position, so this order must match the addField calls
        // above.
        for (const Dept& d : depts) {
            p.columns[0].append(d.id);
            p.columns[1].append(d.name);
            p.columns[2].append(U("部门"));
        }
        return p;
    }
    pay::DataPacket struPacket() const
    {
        pay::DataPacket p;
        p.addField(def("fname", pay::FieldType::String, 10));
        p.addField(def("cname", pay::FieldType::String, 16));
        p.addField(def("class", pay::FieldType::String, 10));
        p.addField(def("length", pay::FieldType::Integer));
        p.addField(def("readonly", pay::FieldType::Boolean));
        for (const Stru& s : stru) {
            p.columns[0].append(s.fname);
            p.columns[1].append(s.cname);
            p.columns[2].append(s.cls);
            p.columns[3].append(s.length);
            p.columns[4].append(s.readOnly);
        }
        return p;
    }
    // Answers the salary query by reading year, month and an optional department prefix out of the
    // SQL text. With deptid like '01%', departments 0101 and 0105 match and 02 does not; without
    // that clause the prefix is empty and every department passes.
    pay::DataPacket wqPacket(const QString& sql) const
    {
        // Anchored at both ends, so any change in the window's command wording raises an error
        // instead of returning wrong rows. The third group accepts doubled quotes inside the
        // literal.
        static const QRegularExpression re(QStringLiteral(
            R"(^select \* from wq where datepart\(yyyy,ndate\)=(\d+) and datepart\(mm,ndate\)=(\d+)(?: and deptid like '((?:[^']|'')*)%')?$)"));
        const auto m = re.match(sql);
        if (!m.hasMatch())
            throw pay::EServerError(U("PvWq 不认识的命令: ") + sql);
        const int y = m.captured(1).toInt();
        const int mo = m.captured(2).toInt();
        // Undoes SQL quote doubling, so a''b in the command is compared as a'b.
        const QString prefix = m.captured(3).replace(QStringLiteral("''"), QStringLiteral("'"));
        pay::DataPacket p;
        pay::FieldDef key = def("_key", pay::FieldType::Integer);
        key.hidden = key.readOnly = key.key = true;
        p.addField(key);
        p.addField(def("ndate", pay::FieldType::DateTime));
        p.addField(def("deptid", pay::FieldType::String, 10));
        p.addField(def("bh", pay::FieldType::String, 20));
        p.addField(def("staid", pay::FieldType::Integer));
        p.addField(def("name", pay::FieldType::String, 20));
        // Pads the number to two digits, giving f01, f02 and so on; these follow the six fixed
        // columns.
        for (int i = 1; i <= kAmounts; ++i)
            p.addField(def(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')).toLatin1().constData(), pay::FieldType::Float));
        for (int k = 0; k < rows.size(); ++k) {
            const Salary& s = rows[k];
            if (s.date.year() != y || s.date.month() != mo || !s.deptid.startsWith(prefix))
                continue;
            // Keys come from the position in the unfiltered table, so a row keeps its key under
            // any filter: with the fixture's data, the only row of department 02 always gets 4.
            p.columns[0].append(qint64(k + 1));
            p.columns[1].append(QDateTime(s.date, QTime(0, 0)));
            p.columns[2].append(s.deptid);
            p.columns[3].append(s.bh);
            p.columns[4].append(qint64(k + 1));
            p.columns[5].append(s.name);
            // Each column must receive a value for every row, hence the null for a missing amount.
            for (int i = 0; i < kAmounts; ++i)
                p.columns[size_t(6 + i)].append(i < s.amounts.size() ? QVariant(s.amounts[i]) : QVariant());
        }
        return p;
    }
};

// The real window on the fake server, scripted application, a record the test fills.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.setScripted(true);
        host.attach(&app, &server);
        server.depts = {{"01", U("行政部")}, {"0101", U("办公室")}, {"0105", U("车间")}, {"02", U("生产部")}};
        server.stru = {{"F01", U("应发工资"), U("发放项"), 10},
                       {"F02", U("养老保险"), U("扣除项"), 8},
                       {"F03", U("所得税"), U("扣除项"), 8, true}};
        server.rows = {{"0101", "001", U("李四"), QDate::currentDate(), {5000, 400, 0, 0, 0}},
                       {"0101", "002", U("张三"), QDate::currentDate(), {6000, 480, 1234.5, 0, 0}},
                       {"0105", "003", U("张丽"), QDate::currentDate(), {4000, 320, 0, 0, 0}},
                       {"02", "010", U("王五"), QDate::currentDate(), {3000, 240, 0, 0, 0}}};
    }
    void TearDown() override
    {
        // The window is null when a test never called open().
        if (w)
            w->setModal(false);
        w.reset();
    }
    // May be called again in one test: the new window is constructed before the old one is
    // destroyed. Pending events are processed so that work queued by showing the window is done
    // before the test continues.
    TwqeditForm& open()
    {
        w = std::make_unique<TwqeditForm>(&app, ctx);
        w->create();
        w->show();
        QApplication::processEvents();
        return *w;
    }
    // Selects the tree node whose text starts with `prefix` ("" = the root).
    bool selectNode(const QString& prefix);
    // Compares whole texts, not parts; a null caption accepts any.
    bool messageShown(const char* text, const char* caption = nullptr) const
    {
        for (const pay::ShownMessage& m : app.shown())
            if (m.text == U(text) && (!caption || m.caption == U(caption)))
                return true;
        return false;
    }
    // Types a value into a grid cell through the grid's model, as the cell editor commits it.
    bool typeInto(int row, const QString& field, const QVariant& v);

    pay::Application app{QStringLiteral("主程序")};
    FakeServer server;
    TestHostRecord host;
    // Refers into host, so it must stay declared after it.
    HostContext& ctx = host.ctx;
    // Declared last so that it is destroyed before the application, server and host it works with.
    std::unique_ptr<TwqeditForm> w;
};

inline bool WindowTest::selectNode(const QString& prefix)
{
    QTreeWidgetItemIterator it(w->TreeView1);
    for (; *it; ++it) {
        const bool root = (*it) == w->TreeView1->topLevelItem(0);
        // The underscore ends the department code, so "01" finds "01_…" but not "0101_…". The root
        // is matched only by an empty prefix.
        if ((prefix.isEmpty() && root) || (!prefix.isEmpty() && !root && (*it)->text(0).startsWith(prefix + QLatin1Char('_')))) {
            w->TreeView1->setCurrentItem(*it);
            QApplication::processEvents();
            // Checked after event processing, so a selection moved elsewhere by a handler counts
            // as failure.
            return w->TreeView1->currentItem() == *it;
        }
    }
    return false;
}

// Returns false when the grid has no column for the field, otherwise whatever the model answers to
// the edit.
inline bool WindowTest::typeInto(int row, const QString& field, const QVariant& v)
{
    const int c = w->DBGridEh1->columnOfField(field);
    if (c < 0)
        return false;
    const QModelIndex idx = w->DBGridEh1->columnsModel()->index(row, c);
    // The cell is made current first, as it would be for a user typing in it.
    w->DBGridEh1->setCurrentIndex(idx);
    return w->DBGridEh1->columnsModel()->setData(idx, v, Qt::EditRole);
}

} // namespace wqtest
