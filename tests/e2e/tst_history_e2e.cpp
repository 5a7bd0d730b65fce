// "修改记录" tried as a new clerk does, in a real X window under a window
// manager with real input, on SQLite and on PostgreSQL: an amount typed into
// the grid, the income tax asked for before saving (refused), F5, the tax run
// from the menu 工资数据操作 and confirmed, then 修改记录 of that row from the
// same menu. The scenario reads what the dialog shows (both changes, with old
// and new values, the signed-in user and workstation and the source), switches
// it to the department's month by a click, and checks the stored row and the
// history through the server's own calls.
#include "E2eFixture.h"
#include "E2eHost.h"

#include "Application.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "DataPacket.h"
#include "Server.h"
#include "TestHost.h"
#include "wqEditFrm.h"
#include "wqEditTexts.h"
#include "wqHistoryFrm.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const char* const kClerk = "李会计";
const char* const kWorkstation = "E2E-PC";

// The dialog's columns as it builds them.
enum { ColTime, ColUser, ColBh, ColName, ColField, ColOld, ColNew, ColSource };

struct ShownRow {
    QString time, user, bh, name, field, old, now, source;
    QString brief() const { return QStringList{field, old, now, user, source}.join(u'|'); }
};

QVector<ShownRow> shownRows(const TwqHistoryForm& d)
{
    QVector<ShownRow> rows;
    auto cell = [&](int r, int c) { return d.Grid1->item(r, c) ? d.Grid1->item(r, c)->text() : QString(); };
    for (int r = 0; r < d.Grid1->rowCount(); ++r)
        rows.push_back({cell(r, ColTime), cell(r, ColUser), cell(r, ColBh), cell(r, ColName), cell(r, ColField), cell(r, ColOld),
                        cell(r, ColNew), cell(r, ColSource)});
    return rows;
}

QString listed(const QVector<ShownRow>& rows)
{
    QStringList l;
    for (const ShownRow& r : rows)
        l << r.time + u' ' + r.bh + u' ' + r.brief();
    return l.join(u'\n');
}

qsizetype indexOf(const QVector<ShownRow>& rows, const QString& brief)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].brief() == brief)
            return i;
    return -1;
}

// A stored amount as the history shows it.
QString amountText(double v) { return QString::number(v, 'g', 15); }

class HistoryWindow : public e2e::DemoCompanyOnBackend {
protected:
    void TearDown() override
    {
        if (w) {
            w->hide();
            w.reset();
        }
        server.reset();
    }
    TwqeditForm& open()
    {
        server = payserver::openConnection(url, payserver::ConnectionUser{true, QString(), U(kClerk), QString::fromLatin1(kWorkstation)});
        host.attach(&app, server.get());
        w = std::make_unique<TwqeditForm>(&app, host.ctx);
        w->create();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get(), 10000));
        QTest::qWait(100); // the manager's frame and the first paint
        return *w;
    }
    // The grid's field of the column with this caption.
    QString fieldOf(const char* title) const
    {
        for (int c = 0; c < w->DBGridEh1->columnCount(); ++c)
            if (w->DBGridEh1->column(c).title == U(title))
                return w->DBGridEh1->column(c).field;
        return QString();
    }
    double amount(int row, const QString& field) const { return w->wq->valueAt(row, w->wq->fieldIndex(field)).toDouble(); }
    void clickCell(int row, const QString& field)
    {
        const QModelIndex i = w->DBGridEh1->columnsModel()->index(row, w->DBGridEh1->columnOfField(field));
        ASSERT_TRUE(i.isValid()) << field.toStdString();
        static_cast<QAbstractItemView*>(w->DBGridEh1)->scrollTo(i);
        QTest::qWait(20);
        e2e::click(w->DBGridEh1->viewport(), w->DBGridEh1->visualRect(i).center());
    }
    // A click on the bar item 工资数据操作, then on the entry in the menu it drops
    // (the menu runs its own loop from the press: the entry is clicked from there,
    // once the menu is on the screen). Returns when the entry's command has run.
    void chooseFromMenu(QAction* entry)
    {
        QMenu* menu = w->dxBarSubItem1;
        QWidget* button = menu->parentWidget(); // the bar item that drops the menu
        ASSERT_NE(button, nullptr);
        bool chosen = false;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [&, menu, entry] {
            QTimer::singleShot(0, menu, [&, menu, entry] {
                if (QTest::qWaitForWindowExposed(menu, 10000) && QTest::qWaitFor([&] { return !menu->actionGeometry(entry).isEmpty(); }, 10000))
                    e2e::clickDetached(menu, menu->actionGeometry(entry).center());
            });
        }, Qt::SingleShotConnection);
        QObject::connect(entry, &QAction::triggered, menu, [&] { chosen = true; }, Qt::SingleShotConnection);
        e2e::click(button, button->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return chosen; }, 15000)) << entry->text().toStdString();
    }
    static QVariant value(const pay::DataPacket& p, int row, const QString& field)
    {
        const int f = p.fieldIndex(field);
        return f < 0 || row < 0 || row >= p.rowCount() ? QVariant() : p.columns[size_t(f)].value(row);
    }
    static int rowOf(const pay::DataPacket& p, const QString& bh)
    {
        for (int r = 0; r < p.rowCount(); ++r)
            if (value(p, r, QStringLiteral("bh")).toString() == bh)
                return r;
        return -1;
    }

    std::unique_ptr<pay::ServerConnection> server;
    TestHostRecord host{QStringLiteral("测试公司"), U(kClerk)};
    std::unique_ptr<TwqeditForm> w;
};

TEST_P(HistoryWindow, AClerkReadsTheTypedAmountAndTheTaxRunOfTheRowThenTheMonth)
{
    TwqeditForm& f = open();
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    const QDate today = QDate::currentDate();
    const QString dept = f.SelectedDeptId();
    ASSERT_FALSE(dept.isEmpty());
    ASSERT_GT(f.wq->recordCount(), 1);
    // The deduction the tax is computed after (tax-exempt), and the tax column.
    const QString pension = fieldOf("养老保险");
    const QString tax = fieldOf("个人所得税");
    ASSERT_FALSE(pension.isEmpty());
    ASSERT_FALSE(tax.isEmpty());
    const QString bh = f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("bh"))).toString();
    const QString name = f.wq->valueAt(0, f.wq->fieldIndex(QStringLiteral("name"))).toString();
    const qint64 key = f.wq->valueAt(0, f.wq->fieldIndex(QString::fromLatin1(pay::kKeyField))).toLongLong();
    const double pensionBefore = amount(0, pension);
    const double taxBefore = amount(0, tax);
    ASSERT_GT(pensionBefore, 100);

    // 100 typed over the amount, Enter.
    clickCell(0, pension);
    e2e::type(QStringLiteral("100"));
    e2e::key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return amount(0, pension) == 100; }, 10000));

    // The tax with the cursor in its column: refused while the amount is not saved.
    clickCell(0, tax);
    app.queueAnswer(pay::Answer::Ok);
    chooseFromMenu(f.dxBarButton5);
    ASSERT_TRUE(waitShown(U(wqtext::kSaveFirst)));
    EXPECT_EQ(amount(0, pension), 100);
    ASSERT_TRUE(f.ActSave->isEnabled());

    // F5, then the tax again, confirmed in its own box.
    e2e::key(QStringLiteral("F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.ActSave->isEnabled(); }, 10000));
    clickCell(0, tax);
    app.clearShown();
    app.queueAnswer(pay::Answer::Yes);
    chooseFromMenu(f.dxBarButton5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.shown().isEmpty(); }, 10000));
    EXPECT_EQ(app.shown().front().text, U("是否确定计算个人所得税填入〖个人所得税〗列中？"));
    EXPECT_EQ(app.pendingAnswers(), 0);
    ASSERT_TRUE(f.wq->locate(QStringLiteral("bh"), bh));
    const int row = f.wq->recNo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return amount(row, tax) != taxBefore; }, 10000)) << "a lower deduction raises the tax";
    const double taxAfter = amount(row, tax);

    // What the database holds, read afresh.
    {
        const pay::DataPacket p = stored(dept, today.year(), today.month());
        const int r = rowOf(p, bh);
        ASSERT_GE(r, 0);
        EXPECT_EQ(value(p, r, pension).toDouble(), 100);
        EXPECT_EQ(amountText(value(p, r, tax).toDouble()), amountText(taxAfter));
    }

    // 修改记录 of the row the clerk clicks.
    clickCell(row, QStringLiteral("bh"));
    ASSERT_EQ(f.wq->recNo(), row);
    QString title, rowLabel, monthLabel;
    QVector<ShownRow> rowView, monthView;
    bool bhHiddenOnRow = false, closed = false;
    app.clearShown();
    app.queueModal([&](QDialog* d) {
        auto* h = qobject_cast<TwqHistoryForm*>(d);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(h, 10000));
        title = h->windowTitle();
        rowLabel = h->Label1->text();
        rowView = shownRows(*h);
        bhHiddenOnRow = h->Grid1->isColumnHidden(ColBh) && h->Grid1->isColumnHidden(ColName);
        // The switch, clicked on its box.
        e2e::click(h->CheckBox1, QPoint(h->CheckBox1->height() / 2, h->CheckBox1->height() / 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h->Grid1->isColumnHidden(ColBh); }, 10000));
        monthLabel = h->Label1->text();
        monthView = shownRows(*h);
        e2e::click(h->BitBtn1, h->BitBtn1->rect().center());
        closed = QTest::qWaitFor([&] { return !h->isVisible(); }, 10000);
    });
    chooseFromMenu(f.dxBarButton10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 15000)) << "关闭 ends the dialog";
    EXPECT_EQ(app.pendingModals(), 0);
    EXPECT_TRUE(app.shown().isEmpty()) << app.shown().front().text.toStdString();
    const QDateTime ended = QDateTime::currentDateTime().addSecs(1);

    // The row's history, newest first: the tax run, then the save, then the demo's.
    EXPECT_EQ(title, U("修改记录"));
    EXPECT_EQ(rowLabel, U("%1 %2 的修改记录（最新的在前）").arg(bh, name));
    EXPECT_TRUE(bhHiddenOnRow);
    const QString user = U("%1（%2）").arg(U(kClerk), QString::fromLatin1(kWorkstation));
    const QString taxRow = U("个人所得税|%1|%2|%3|计算所得税（Wq_CountTax）").arg(amountText(taxBefore), amountText(taxAfter), user);
    const QString saveRow = U("养老保险|%1|100|%2|保存").arg(amountText(pensionBefore), user);
    // One write is listed alike on both backends: the changed amount first, then
    // the totals its formulas moved, in column order.
    ASSERT_GE(rowView.size(), 7) << listed(rowView).toStdString();
    QStringList fields, sources;
    for (qsizetype i = 0; i < 6; ++i) {
        fields << rowView[i].field;
        sources << rowView[i].source;
        EXPECT_EQ(rowView[i].user, user);
    }
    EXPECT_EQ(fields.join(u','), U("个人所得税,扣款合计,实发工资,养老保险,扣款合计,实发工资")) << listed(rowView).toStdString();
    EXPECT_EQ(sources.join(u','), U("计算所得税（Wq_CountTax）,计算所得税（Wq_CountTax）,计算所得税（Wq_CountTax）,保存,保存,保存"));
    const qsizetype taxAt = 0, saveAt = 3;
    EXPECT_EQ(rowView[taxAt].brief(), taxRow) << listed(rowView).toStdString();
    EXPECT_EQ(rowView[saveAt].brief(), saveRow) << listed(rowView).toStdString();
    // The net pay moved by what the deduction and the tax moved, to the cent.
    auto moved = [&](qsizetype i) { return QString::number(rowView[i].now.toDouble() - rowView[i].old.toDouble(), 'f', 2); };
    EXPECT_EQ(moved(1), QString::number(taxAfter - taxBefore, 'f', 2));
    EXPECT_EQ(moved(2), QString::number(taxBefore - taxAfter, 'f', 2));
    EXPECT_EQ(moved(4), QString::number(100 - pensionBefore, 'f', 2));
    EXPECT_EQ(moved(5), QString::number(pensionBefore - 100, 'f', 2));
    EXPECT_EQ(rowView[2].old, rowView[5].now) << "the tax run starts from the saved net pay";
    EXPECT_GE(rowView[taxAt].time, rowView[saveAt].time);
    for (qsizetype i : {taxAt, saveAt}) {
        const QDateTime at = QDateTime::fromString(rowView[i].time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        EXPECT_TRUE(at.isValid() && at >= started.addMSecs(-started.time().msec()) && at <= ended)
            << rowView[i].time.toStdString() << " lies outside the scenario's run";
    }
    // Older than the clerk's work: only what the demo did before.
    for (qsizetype i = 6; i < rowView.size(); ++i)
        EXPECT_NE(rowView[i].user, user) << listed(rowView).toStdString();

    // The whole department and month: the same two changes among the other rows'.
    EXPECT_EQ(monthLabel, U("%1 %2年%3月的修改记录（最新的在前）").arg(f.SelectedNodeText()).arg(today.year()).arg(today.month()));
    EXPECT_GT(monthView.size(), rowView.size());
    const qsizetype monthTax = indexOf(monthView, taxRow);
    ASSERT_GE(monthTax, 0);
    EXPECT_EQ(monthView[monthTax].bh, bh);
    EXPECT_EQ(monthView[monthTax].name, name);
    EXPECT_GE(indexOf(monthView, saveRow), 0);
    {
        const pay::DataPacket p = stored(dept, today.year(), today.month());
        QSet<QString> inDept, seen;
        for (int r = 0; r < p.rowCount(); ++r)
            inDept << value(p, r, QStringLiteral("bh")).toString();
        for (const ShownRow& r : monthView) {
            EXPECT_TRUE(inDept.contains(r.bh)) << r.bh.toStdString() << " is not a row of " << dept.toStdString();
            seen << r.bh;
        }
        EXPECT_GT(seen.size(), 1);
    }

    // The server's own read of the row's history holds what the dialog showed:
    // six changes by the clerk at this workstation, the typed one and the tax among them.
    {
        auto reader = payserver::openConnection(url);
        const pay::DataPacket h = reader->open(QStringLiteral("SQLProvider"), HistoryRowCommand(key));
        ASSERT_EQ(h.rowCount(), rowView.size());
        QStringList clerks;
        for (int r = 0; r < h.rowCount(); ++r) {
            auto text = [&](const char* field) { return value(h, r, QString::fromLatin1(field)).toString(); };
            if (text("user_name") != U(kClerk))
                continue;
            EXPECT_EQ(text("workstation"), QString::fromLatin1(kWorkstation));
            EXPECT_EQ(text("key").toLongLong(), key);
            clerks << QStringList{text("field").toLower(), text("old_value"), text("new_value"), text("source")}.join(u'|');
        }
        EXPECT_EQ(clerks.size(), 6) << clerks.join(u'\n').toStdString();
        EXPECT_TRUE(clerks.contains(QStringList{tax.toLower(), amountText(taxBefore), amountText(taxAfter), QStringLiteral("Wq_CountTax")}.join(u'|')))
            << clerks.join(u'\n').toStdString();
        EXPECT_TRUE(clerks.contains(QStringList{pension.toLower(), amountText(pensionBefore), QStringLiteral("100"), U("保存")}.join(u'|')))
            << clerks.join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryWindow, e2e::kBackends, e2e::backendName);

} // namespace
