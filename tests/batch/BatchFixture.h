#pragma once
// The real workspace window on the real application server (a temporary SQLite
// file with the demo company), a scripted application object, and a recording
// decorator between them that sees every command text as the server receives it.
#include "Application.h"
#include "ClientRowSet.h"
#include "CommandBar.h"
#include "DataGrid.h"
#include "Errors.h"
#include "TestHost.h"
#include "HostContext.h"
#include "Server.h"
#include "ServerConnection.h"
#include "batchTexts.h"
#include "wqEditFrm.h"
#include "wqEditTexts.h"

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace batchtest {

inline QString U(const char* s) { return QString::fromUtf8(s); }

struct Call {
    enum Kind { Open, Execute, Apply } kind;
    QString provider;
    QString text;
    // What the progress item showed when the call arrived.
    bool progressVisible = false;
    int progressPosition = -1;
};

// Forwards to the real connection; records each call first and can fail one on purpose.
class RecordingServer : public pay::ServerConnection {
public:
    explicit RecordingServer(std::unique_ptr<pay::ServerConnection> real) : m_real(std::move(real)) {}

    QVector<Call> calls;
    std::function<void(Call&)> observe; // fills in what the window showed at that moment
    QString failOn;                     // a call whose text contains this fails with failMessage
    QString failMessage = QStringLiteral("服务器故障");

    pay::DataPacket open(const QString& provider, const QString& text) override
    {
        record(Call::Open, provider, text);
        return m_real->open(provider, text);
    }
    void execute(const QString& provider, const QString& text) override
    {
        record(Call::Execute, provider, text);
        m_real->execute(provider, text);
    }
    pay::ApplyResult applyUpdates(const QString& provider, const pay::ChangeLog& log, int maxErrors) override
    {
        record(Call::Apply, provider, QString());
        return m_real->applyUpdates(provider, log, maxErrors);
    }
    QString description() const override { return m_real->description(); }
    pay::ServerConnection& real() { return *m_real; }

    // Calls of the command channel (the stored procedures).
    QVector<Call> procedureCalls() const
    {
        QVector<Call> r;
        for (const Call& c : calls)
            if (c.provider == u"SQLProvider")
                r << c;
        return r;
    }
    int salaryLoads() const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.provider == u"PvWq" && c.kind == Call::Open;
        return n;
    }

private:
    void record(Call::Kind kind, const QString& provider, const QString& text)
    {
        Call c{kind, provider, text};
        if (observe)
            observe(c);
        calls << c;
        if (!failOn.isEmpty() && text.contains(failOn))
            throw pay::EServerError(failMessage);
    }
    std::unique_ptr<pay::ServerConnection> m_real;
};

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("pay.sqlite"));
        server = std::make_unique<RecordingServer>(payserver::openConnection(QStringLiteral("sqlite:") + path));
        ASSERT_TRUE(payserver::seedDemo(server->real()));
        m_name = QStringLiteral("batch-") + QUuid::createUuid().toString(QUuid::Id128);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        ASSERT_TRUE(m_db.open());

        app.setScripted(true);
        host.attach(&app, server.get());
    }
    void TearDown() override
    {
        w.reset();
        server.reset();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    void restrict(const char* deptScope) { host.restrictTo(U(deptScope)); }

    TwqeditForm& open()
    {
        w = std::make_unique<TwqeditForm>(&app, ctx);
        w->create();
        w->show();
        // The window opens on the deductions; the commands here need every column.
        w->dxBarListItem1->setCurrentIndex(0);
        w->dxBarListItem1Click();
        QApplication::processEvents();
        server->observe = [this](Call& c) {
            c.progressVisible = progressShown();
            c.progressPosition = w->ProgressBar1->position();
        };
        app.clearShown();
        return *w;
    }
    // Selects the node of that department ("" = the root).
    bool selectNode(const QString& id)
    {
        for (QTreeWidgetItemIterator it(w->TreeView1); *it; ++it) {
            const bool root = (*it) == w->TreeView1->topLevelItem(0);
            if (id.isEmpty() ? root : (!root && (*it)->text(0).startsWith(id + QLatin1Char('_')))) {
                w->TreeView1->setCurrentItem(*it);
                QApplication::processEvents();
                return w->TreeView1->currentItem() == *it;
            }
        }
        return false;
    }
    void setPeriod(int year, int month)
    {
        w->yearEdit->setValue(year);
        w->monthEdit->setValue(month);
        QApplication::processEvents();
    }
    // Opens the window on a department and period; the record of calls starts afresh.
    TwqeditForm& openOn(const QString& dept, int year, int month)
    {
        open();
        EXPECT_TRUE(selectNode(dept));
        setPeriod(year, month);
        server->calls.clear();
        app.clearShown();
        return *w;
    }
    void selectColumn(const QString& field)
    {
        const int c = w->DBGridEh1->columnOfField(field);
        ASSERT_GE(c, 0) << field.toStdString();
        w->DBGridEh1->setCurrentColumn(c);
    }

    // Fixture rows behind the server's back.
    void sql(const QString& text)
    {
        QSqlQuery q(m_db);
        ASSERT_TRUE(q.exec(text)) << text.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // A salary row of a demo employee (staid) on the last day of the month.
    void addRow(const char* date, const char* dept, const char* bh, int staid, const char* name, const QString& amounts = {})
    {
        QString cols = QStringLiteral("ndate, deptid, bh, staid, name");
        QString vals = QStringLiteral("'%1 00:00:00', '%2', '%3', %4, '%5'").arg(U(date), U(dept), U(bh)).arg(staid).arg(U(name));
        // amounts: "f01=5000, f16=400"
        for (const QString& a : amounts.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList kv = a.split(QLatin1Char('='));
            cols += QStringLiteral(", ") + kv[0].trimmed();
            vals += QStringLiteral(", ") + kv[1].trimmed();
        }
        sql(QStringLiteral("INSERT INTO wq (%1) VALUES (%2)").arg(cols, vals));
    }

    // The loaded rows' values of one field, in grid order; amounts to the cent.
    QStringList column(const char* field) const
    {
        QStringList r;
        const int f = w->wq->fieldIndex(QString::fromLatin1(field));
        if (f < 0)
            return {QStringLiteral("<no field>")};
        for (int row = 0; row < w->wq->recordCount(); ++row) {
            const QVariant v = w->wq->valueAt(row, f);
            if (w->wq->fieldDefs()[f].isNumeric())
                r << (v.isNull() ? QStringLiteral("null") : QString::number(v.toDouble(), 'f', 2));
            else
                r << v.toString();
        }
        return r;
    }

    // The progress item as the bar shows it.
    bool progressShown() const
    {
        QAction* a = w->ProgressBar1->toolBarAction();
        return a ? a->isVisible() : w->ProgressBar1->isVisible();
    }

    bool shown(const char* text, const char* caption = nullptr) const
    {
        for (const pay::ShownMessage& m : app.shown())
            if (m.text == U(text) && (!caption || m.caption == U(caption)))
                return true;
        return false;
    }
    QStringList shownTexts() const
    {
        QStringList r;
        for (const pay::ShownMessage& m : app.shown())
            r << m.text;
        return r;
    }

    QTemporaryDir m_dir;
    QString m_name;
    QSqlDatabase m_db;
    pay::Application app{QStringLiteral("主程序")};
    std::unique_ptr<RecordingServer> server;
    TestHostRecord host{QStringLiteral("演示公司")};
    HostContext& ctx = host.ctx;
    std::unique_ptr<TwqeditForm> w;
};

} // namespace batchtest
