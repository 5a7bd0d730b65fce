// Export, import and replace from a file through the real window on the real
// server, the dialogs answered from inside their modal loops.
#include "batch/BatchFixture.h"

#include "Dbf.h"
#include "ExchangeColumns.h"
#include "FileEdit.h"
#include "Oreplace.h"
#include "Xls.h"
#include "backup.h"
#include "exchangeTexts.h"
#include "loadWq.h"
#include "FormulaColumns.h"

#include "DataGridColumnsModel.h"

#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace batchtest;

namespace {

class ExchangeTest : public BatchTest {
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        // The templates lie beside the test programs, in the folder the host's SubDir names.
        hostctx::SetField(ctx.SubDir, hostctx::kSubDirCapacity, QStringLiteral("report/"));
        ASSERT_TRUE(files.isValid());
        addRow("2006-01-31", "0102", "001", 11, "王小明", QStringLiteral("f01=3500.25, f02=120.5, f10=0.01"));
        addRow("2006-01-31", "0102", "002", 12, "赵六", QStringLiteral("f01=4200, f03=99.99"));
        addRow("2006-01-31", "010201", "003", 13, "孙七", QStringLiteral("f01=1000.1"));
        addRow("2006-01-31", "0103", "004", 14, "周八", QStringLiteral("f01=1"));
    }
    void TearDown() override
    {
        SetImportToday({});
        BatchTest::TearDown();
    }

    QString file(const char* name) const { return files.filePath(QString::fromUtf8(name)); }

    // Runs the export with the dialog answered; true when it ended without an error.
    bool exportTo(const QString& name, int type)
    {
        app.queueModal([name, type](QDialog* d) {
            auto* f = qobject_cast<TBackUpForm*>(d);
            ASSERT_NE(f, nullptr);
            f->ComboBox1->setCurrentIndex(type);
            f->edit1->setFileName(name);
            f->BitBtn1->click();
        });
        app.clearShown();
        w->ActExport->trigger();
        EXPECT_EQ(app.pendingModals(), 0);
        return !hasError();
    }
    // Runs the import; answers queued before are used by its question box.
    bool importFrom(const QString& name, bool deleteFirst)
    {
        app.queueModal([name, deleteFirst](QDialog* d) {
            auto* f = qobject_cast<TLoadWqForm*>(d);
            ASSERT_NE(f, nullptr);
            f->Edit1->setFileName(name);
            f->CheckBox1->setChecked(deleteFirst);
            f->BitBtn1->click();
        });
        app.clearShown();
        w->BtnGathering->click();
        EXPECT_EQ(app.pendingModals(), 0);
        return !hasError();
    }
    struct ReplaceChoice {
        QString file;
        QString sourceLink = QStringLiteral("staid");
        QString sourceField;
        int targetLink = 0; // 0 staid, 1 Name
    };
    // Runs the replace; returns the names listed as not found in the reporting dialog.
    QStringList replaceFrom(const ReplaceChoice& c, QString* label = nullptr)
    {
        auto listed = std::make_shared<QStringList>();
        app.queueModal([c, label](QDialog* d) {
            auto* f = qobject_cast<TORrplaceForm*>(d);
            ASSERT_NE(f, nullptr);
            if (label)
                *label = f->Label1->text();
            f->LMDFileOpenEdit1->setFileName(c.file);
            f->Edit2->setText(c.sourceLink);
            f->Edit3->setText(c.sourceField);
            f->ComboBox1->setCurrentIndex(c.targetLink);
            f->BitBtn1->click();
        });
        app.queueModal([listed](QDialog* d) {
            auto* f = qobject_cast<TORrplaceForm*>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_FALSE(f->BitBtn1->isEnabled());
            for (int i = 0; i < f->ListBox1->count(); ++i)
                *listed << f->ListBox1->item(i)->text();
            f->BitBtn2->click();
        });
        app.clearShown();
        w->dxBarButton3->trigger();
        return *listed;
    }
    bool hasError() const
    {
        for (const pay::ShownMessage& m : app.shown())
            if (m.kind == pay::ShownMessage::Kind::Error || m.caption == U("错误"))
                return true;
        return false;
    }
    QString errorText() const
    {
        for (const pay::ShownMessage& m : app.shown())
            if (m.kind == pay::ShownMessage::Kind::Error || m.caption == U("错误"))
                return m.text;
        return QString();
    }
    // The folder's entries: no temporary file may stay behind.
    QStringList entries() const { return QDir(files.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir files;
};

QString readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toHex()) : QString();
}

class ExportImport : public ExchangeTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExportImport, MonthToFileAndBackIntoAnotherMonthGivesTheSameAmounts)
{
    const int type = GetParam();
    const QString path = file(type == 0 ? "五月.dbf" : "五月.xls");
    openOn(QStringLiteral("0102"), 2006, 1);
    ASSERT_EQ(w->wq->recordCount(), 3);
    const QStringList f01 = column("f01"), f02 = column("f02"), f10 = column("f10"), names = column("name");

    ASSERT_TRUE(exportTo(path, type)) << errorText().toStdString();
    EXPECT_TRUE(shown("数据导出结束"));
    EXPECT_EQ(w->wq->changeCount(), 0); // the export changes nothing
    EXPECT_EQ(w->wq->recNo(), 2);       // the cursor ends on the last row
    EXPECT_EQ(entries(), QStringList{QFileInfo(path).fileName()});

    // Another program reads the file with the Chinese names intact.
    QProcess p;
    const QString script = type == 0
        ? QStringLiteral("import sys,json,dbfread\n"
                         "print(json.dumps([[r['NAME'], r['F01'], r['F02'], str(r['NDATE'])] for r in dbfread.DBF(sys.argv[1])]))")
        : QStringLiteral("import sys,json,xlrd\nb=xlrd.open_workbook(sys.argv[1]); s=b.sheet_by_name('数据库')\n"
                         "print(json.dumps([[s.cell_value(r,4), s.cell_value(r,5), s.cell_value(r,6),"
                         " str(xlrd.xldate.xldate_as_datetime(s.cell_value(r,0), b.datemode).date())] for r in range(1, s.nrows)]))");
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QJsonArray peer = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    ASSERT_EQ(peer.size(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(peer[r].toArray()[0].toString(), names[r]);
        EXPECT_EQ(QString::number(peer[r].toArray()[1].toDouble(), 'f', 2), f01[r]);
        EXPECT_EQ(peer[r].toArray()[3].toString(), QStringLiteral("2006-01-31"));
    }
    if (type == 0)
        EXPECT_TRUE(peer[2].toArray()[2].isNull()); // a null amount exports as a null, not 0
    else
        EXPECT_EQ(peer[2].toArray()[2].toString(), QString());

    SetImportToday([] { return QDate(2024, 7, 15); });
    setPeriod(2006, 2);
    ASSERT_EQ(w->wq->recordCount(), 0);
    ASSERT_TRUE(importFrom(path, false)) << errorText().toStdString();
    EXPECT_TRUE(shown("数据导入结束"));
    EXPECT_EQ(w->wq->recordCount(), 3);
    EXPECT_EQ(w->wq->changeCount(), 3);
    EXPECT_TRUE(w->ActSave->isEnabled()); // the caller refreshed the buttons
    EXPECT_EQ(column("f01"), f01);
    EXPECT_EQ(column("f02"), f02);
    EXPECT_EQ(column("f10"), f10);
    EXPECT_EQ(column("name"), names);
    EXPECT_EQ(column("ndate").value(0).left(10), QStringLiteral("2006-02-15"));
    w->ActSave->trigger();
    EXPECT_EQ(w->wq->changeCount(), 0);
    setPeriod(2006, 1);
    setPeriod(2006, 2);
    EXPECT_EQ(column("f01"), f01); // saved and loaded again
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportImport, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Dbf" : "Xls"; });

TEST_F(ExchangeTest, TypeListWinsOverTheName)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    const QString path = file("pay.dbf");
    ASSERT_TRUE(exportTo(path, 1)) << errorText().toStdString();
    const pay::XlsWorkbook b = pay::XlsWorkbook::read(path); // a workbook, whatever the name says
    EXPECT_EQ(b.sheets[b.tableArea(U("数据库")).sheet].rows.size(), 4);
    EXPECT_THROW(pay::DbfTable::open(path), pay::EDatabaseError);
}

TEST_F(ExchangeTest, ChoosingATypeReplacesTheName)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    app.queueModal([](QDialog* d) {
        auto* f = qobject_cast<TBackUpForm*>(d);
        EXPECT_EQ(f->windowTitle(), U("工资数据导出"));
        EXPECT_EQ(f->edit1->fileName(), QDir::homePath() + QStringLiteral("/BMWQ.DBF"));
        EXPECT_EQ(f->ComboBox1->currentIndex(), 0);
        EXPECT_EQ(f->ComboBox1->itemText(1), U("MicroSoft Excel格式(*.XLS)"));
        f->edit1->setFileName(QStringLiteral("/tmp/typed.dbf"));
        f->ComboBox1->setCurrentIndex(1);
        emit f->ComboBox1->activated(1);
        EXPECT_EQ(f->edit1->fileName(), QDir::homePath() + QStringLiteral("/bmwq.xls")); // the typed name is lost
        f->ComboBox1->setCurrentIndex(0);
        emit f->ComboBox1->activated(0);
        EXPECT_EQ(f->edit1->fileName(), QDir::homePath() + QStringLiteral("/bmwq.dbf"));
        f->BitBtn2->click();
    });
    w->ActExport->trigger();
    EXPECT_TRUE(app.shown().isEmpty()); // Cancel: nothing else happens
}

TEST_F(ExchangeTest, AFailureKeepsTheEarlierFile)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    const QString path = file("old.dbf");
    ASSERT_TRUE(exportTo(path, 0));
    const QString before = readBytes(path);

    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    QTemporaryDir templates;
    const QString rel = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(templates.path()) + QLatin1Char('/');
    auto useTemplates = [&] { hostctx::SetField(ctx.SubDir, hostctx::kSubDirCapacity, rel); };
    const Case cases[] = {
        {"template missing", useTemplates},
        {"table without a column", [&] {
             useTemplates();
             QVector<pay::DbfFieldSpec> f = pay::exchangeDbfFields();
             f.removeLast(); // no f30
             pay::createDbf(templates.filePath(QStringLiteral("backup.dat")), f);
         }},
        {"a row the table refuses, after rows were written", [&] {
             useTemplates();
             QVector<pay::DbfFieldSpec> f = pay::exchangeDbfFields();
             f[5].length = 7; // f01 N(7,2): 4200.00 fits, 3500.25 too, but not 10000.00
             pay::createDbf(templates.filePath(QStringLiteral("backup.dat")), f);
             sql(QStringLiteral("UPDATE wq SET f01 = 12345.5 WHERE bh = '003'"));
             setPeriod(2006, 2);
             setPeriod(2006, 1);
         }},
    };
    ASSERT_TRUE(rel.startsWith(QLatin1String("..")) || !rel.startsWith(QLatin1Char('/')));
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_FALSE(exportTo(path, 0)) << c.what;
        EXPECT_FALSE(shown("数据导出结束")) << c.what;
        EXPECT_EQ(readBytes(path), before) << c.what;
        EXPECT_EQ(entries(), QStringList{QStringLiteral("old.dbf")}) << c.what; // no temporary file left
    }
    // The target's folder is missing: nothing is written anywhere.
    hostctx::SetField(ctx.SubDir, hostctx::kSubDirCapacity, QStringLiteral("report/"));
    EXPECT_FALSE(exportTo(file("nosuch/x.dbf"), 0));
    EXPECT_TRUE(errorText().contains(file("nosuch/x.dbf"))) << errorText().toStdString();
}

TEST_F(ExchangeTest, AnEmptyMonthExportsTheTemplateItself)
{
    openOn(QStringLiteral("0102"), 2006, 3);
    ASSERT_EQ(w->wq->recordCount(), 0);
    ASSERT_TRUE(exportTo(file("empty.dbf"), 0));
    EXPECT_TRUE(shown("数据导出结束"));
    EXPECT_EQ(readBytes(file("empty.dbf")),
              readBytes(QCoreApplication::applicationDirPath() + QStringLiteral("/report/backup.dat")));
}

TEST_F(ExchangeTest, TheOpenCellEditorIsCommittedFirst)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    const int col = w->DBGridEh1->columnOfField(QStringLiteral("F02"));
    ASSERT_GE(col, 0);
    w->DBGridEh1->setCurrentIndex(w->DBGridEh1->columnsModel()->index(0, col));
    QTest::keyClick(w->DBGridEh1, Qt::Key_7); // the editor opens with the first digit
    ASSERT_NE(QApplication::focusWidget(), w->DBGridEh1);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("77"));
    // The first keystroke is an edit: the export is not offered until it is saved,
    // and the save takes what the open editor holds.
    EXPECT_FALSE(w->ActExport->isEnabled());
    w->ActSave->trigger();
    ASSERT_TRUE(exportTo(file("typed.dbf"), 0)) << errorText().toStdString();
    const pay::DbfTable t = pay::DbfTable::open(file("typed.dbf"));
    EXPECT_DOUBLE_EQ(t.value(0, t.fieldIndex(QStringLiteral("f02"))).toDouble(), 777);
}

// A source of the department cases as another program writes it. The last
// row's deptid is null in a workbook (no cell) and blank in a DBF table, which
// holds no nulls in a text field: blank is empty text there.
// amount1: F01 of the second row (dept 010201), when given.
QString departmentSource(const QString& path, bool xls = true, QVariant amount1 = {}, QVariant staid1 = {})
{
    const char* depts[] = {"0102", "010201", "0102A", "01", " 0102", xls ? nullptr : ""};
    QVector<QVector<QVariant>> rows;
    int i = 0;
    for (const char* d : depts) {
        QVector<QVariant> row(35);
        row[0] = QDateTime(QDate(2001, 1, 1), QTime(0, 0));
        row[1] = d ? QVariant(QString::fromUtf8(d)) : QVariant();
        row[2] = QStringLiteral(" 9%1 ").arg(i);
        row[3] = i == 1 && staid1.isValid() ? staid1 : QVariant(500.0 + i);
        row[4] = U("职员") + QString::number(i);
        row[5] = i == 1 && amount1.isValid() ? amount1 : QVariant(100.0 + i);
        rows << row;
        ++i;
    }
    if (xls) {
        pay::XlsWorkbook b = pay::exchangeTemplateWorkbook();
        b.sheets[0].rows << rows;
        b.names[0].lastRow = int(rows.size());
        b.write(path);
    } else {
        pay::createDbf(path, pay::exchangeDbfFields());
        pay::DbfAppender a(path);
        for (const auto& r : rows)
            a.append(r);
        a.close();
    }
    return path;
}

TEST_F(ExchangeTest, ImportTakesTheRowsOfTheSelectedDepartment)
{
    const QStringList dept0102{QStringLiteral("90"), QStringLiteral("91"), QStringLiteral("92")};
    struct Case {
        bool xls;
        const char* node;
        QStringList bhs;
        QStringList depts;
    } cases[] = {
        // 0101 and 01 are not below 0102, " 0102" has a leading blank, a null is never taken
        {true, "0102", dept0102, {QStringLiteral("0102"), QStringLiteral("010201"), QStringLiteral("0102A")}},
        {false, "0102", dept0102, {QStringLiteral("0102"), QStringLiteral("010201"), QStringLiteral("0102A")}},
        {true, "", dept0102 + QStringList{QStringLiteral("93"), QStringLiteral("94")},
         {QStringLiteral("0102"), QStringLiteral("010201"), QStringLiteral("0102A"), QStringLiteral("01"), QStringLiteral("0102")}},
        // empty text passes the root's empty prefix and is stored empty
        {false, "", dept0102 + QStringList{QStringLiteral("93"), QStringLiteral("94"), QStringLiteral("95")},
         {QStringLiteral("0102"), QStringLiteral("010201"), QStringLiteral("0102A"), QStringLiteral("01"), QStringLiteral("0102"),
          QString()}},
    };
    for (const Case& c : cases) {
        const QString path = departmentSource(file(c.xls ? "src.xls" : "src.dbf"), c.xls);
        openOn(U(c.node), 2006, 3); // an empty month
        ASSERT_TRUE(importFrom(path, false)) << c.node << errorText().toStdString();
        EXPECT_EQ(column("bh"), c.bhs) << c.node << c.xls;
        EXPECT_EQ(column("deptid"), c.depts) << c.node << c.xls;
        EXPECT_EQ(column("staid").value(0), QStringLiteral("500"));
        EXPECT_EQ(column("f01").value(1), QStringLiteral("101.00"));
        w->ActUndo->trigger();
        w.reset();
    }
}

TEST_F(ExchangeTest, ImportWithDeletionDeclinedOrAccepted)
{
    const QString path = departmentSource(file("src.xls"));
    openOn(QStringLiteral("0102"), 2006, 1);
    const QStringList loaded = column("bh");
    ASSERT_EQ(loaded.size(), 3);

    app.queueAnswer(pay::Answer::No);
    importFrom(path, true);
    ASSERT_GE(app.shown().size(), 2);
    EXPECT_EQ(app.shown()[0].text, U("本次操作将删除本月本部门工资数据,是否继续?"));
    EXPECT_EQ(app.shown()[0].caption, U("提示"));
    EXPECT_EQ(app.shown()[0].buttons, pay::Buttons::YesNo);
    EXPECT_EQ(app.shown()[1].text, U("数据导入操作取消"));
    EXPECT_EQ(column("bh"), loaded);
    EXPECT_EQ(w->wq->changeCount(), 0);

    app.queueAnswer(pay::Answer::Yes);
    ASSERT_TRUE(importFrom(path, true));
    EXPECT_EQ(column("bh"), (QStringList{QStringLiteral("90"), QStringLiteral("91"), QStringLiteral("92")}));
    EXPECT_EQ(w->wq->changeCount(), 6); // three deletions, three insertions
    EXPECT_TRUE(shown("数据导入结束"));

    // Without the check box the loaded rows stay and the new ones join them.
    w->ActUndo->trigger();
    ASSERT_TRUE(importFrom(path, false));
    EXPECT_EQ(column("bh").size(), 6);
}

TEST_F(ExchangeTest, ImportDayIsClampedToTheMonth)
{
    struct Case {
        QDate today;
        int year, month;
        QDate expect;
    } cases[] = {
        {QDate(2024, 1, 31), 2006, 4, QDate(2006, 4, 30)}, {QDate(2024, 1, 30), 2006, 2, QDate(2006, 2, 28)},
        {QDate(2024, 1, 29), 2008, 2, QDate(2008, 2, 29)}, {QDate(2024, 3, 15), 2006, 2, QDate(2006, 2, 15)},
        {QDate(2024, 1, 31), 2006, 12, QDate(2006, 12, 31)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportRowDate(c.year, c.month, c.today), c.expect);

    // Through the window: on the 31st into April every row is imported, dated the 30th.
    const QString path = departmentSource(file("src.xls"));
    SetImportToday([] { return QDate(2024, 1, 31); });
    openOn(QStringLiteral("0102"), 2006, 4);
    ASSERT_TRUE(importFrom(path, false)) << errorText().toStdString();
    EXPECT_EQ(w->wq->recordCount(), 3);
    EXPECT_EQ(column("ndate").value(0).left(10), QStringLiteral("2006-04-30"));
}

TEST_F(ExchangeTest, ImportFailuresAreShownUnderError)
{
    openOn(QStringLiteral("0102"), 2006, 3);
    struct Case {
        const char* what;
        QString file;
        const char* says;
    } cases[] = {
        {"no file", file("none.dbf"), "none.dbf"},
        {"no such table in the workbook", QString(), "数据库"},
        {"a missing column", QString(), "f30"},
    };
    {
        pay::XlsWorkbook b;
        b.sheets = {{QStringLiteral("Sheet1"), {{QStringLiteral("a")}}}};
        b.write(file("book.XLS"));
        cases[1].file = file("book.XLS");
        QVector<pay::DbfFieldSpec> f = pay::exchangeDbfFields();
        f.removeLast();
        pay::createDbf(file("short.dbf"), f);
        pay::DbfAppender a(file("short.dbf"));
        a.append({QDate(2001, 1, 1), QStringLiteral("0102")});
        a.close();
        cases[2].file = file("short.dbf");
    }
    for (const Case& c : cases) {
        importFrom(c.file, false);
        ASSERT_FALSE(app.shown().isEmpty()) << c.what;
        EXPECT_EQ(app.shown()[0].caption, U("错误")) << c.what;
        EXPECT_TRUE(app.shown()[0].text.contains(U(c.says))) << c.what << ": " << app.shown()[0].text.toStdString();
        EXPECT_FALSE(shown("数据导入结束")) << c.what;
        EXPECT_EQ(w->wq->changeCount(), 0) << c.what;
    }
}

// An amount the server could not store refuses the whole import, naming the
// external row and the column, before the department's rows are deleted.
TEST_F(ExchangeTest, ImportOfAnUnstorableAmountChangesNothing)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    const QStringList loaded = column("bh");
    ASSERT_EQ(loaded.size(), 3);
    for (const bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst);
        const QString path = departmentSource(file("big.xls"), true, 2e13);
        if (deleteFirst)
            app.queueAnswer(pay::Answer::Yes);
        EXPECT_FALSE(importFrom(path, deleteFirst));
        const QString text = errorText();
        EXPECT_TRUE(text.contains(U("第 2 行"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("F01"), Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_TRUE(text.contains(U("超出可保存的范围"))) << text.toStdString();
        EXPECT_FALSE(shown("数据导入结束"));
        EXPECT_EQ(column("bh"), loaded);
        EXPECT_EQ(w->wq->changeCount(), 0);
    }
}

// A staff number the row set refuses is found before anything changes too: the
// department's rows are not deleted for an import that cannot finish.
TEST_F(ExchangeTest, ImportOfARefusedStaffNumberChangesNothing)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    const QStringList loaded = column("bh");
    ASSERT_EQ(loaded.size(), 3);
    for (const bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst);
        const QString path = departmentSource(file("staid.xls"), true, {}, QStringLiteral("abc"));
        if (deleteFirst)
            app.queueAnswer(pay::Answer::Yes);
        EXPECT_FALSE(importFrom(path, deleteFirst));
        EXPECT_TRUE(errorText().contains(QStringLiteral("abc"))) << errorText().toStdString();
        EXPECT_FALSE(shown("数据导入结束"));
        EXPECT_EQ(column("bh"), loaded);
        EXPECT_EQ(w->wq->changeCount(), 0);
    }
}

// A workbook whose cells come out of row order (as some programs write them)
// is read as the whole workbook reads it: the last of two cells for one place
// wins even where it comes after the later rows. Here the second row's F01 is
// written storable first and unstorable at the end of the sheet; the import
// reads the rows as a stream, meets the late cell after its check has passed
// that row, and checks every row again: the import is refused, nothing changes.
TEST_F(ExchangeTest, ImportOfAWorkbookWithACellOutOfRowOrderChecksWhatTheWorkbookHolds)
{
    openOn(QStringLiteral("0102"), 2006, 1);
    const QStringList loaded = column("bh");
    ASSERT_EQ(loaded.size(), 3);
    const QString path = departmentSource(file("late.xls"), true, 101.0);
    QByteArray stream = pay::xlsWorkbookStream(pay::XlsWorkbook::read(path));
    // The XF of the second row's F01 (sheet row 2, column 5), then that cell
    // again before the sheet's EOF, the last EOF record of the stream.
    int xf = -1;
    qsizetype eof = -1;
    for (qsizetype p = 0; p + 4 <= stream.size();) {
        const auto* h = reinterpret_cast<const uchar*>(stream.constData() + p);
        const int type = h[0] | h[1] << 8, len = h[2] | h[3] << 8;
        if (type == 0x0203 && (h[4] | h[5] << 8) == 2 && (h[6] | h[7] << 8) == 5)
            xf = h[8] | h[9] << 8;
        if (type == 0x000A)
            eof = p;
        p += 4 + len;
    }
    ASSERT_GE(xf, 0);
    ASSERT_GT(eof, 0);
    QByteArray late("\x03\x02\x0E\x00\x02\x00\x05\x00", 8);
    late.append(char(xf & 0xFF)).append(char(xf >> 8));
    const double amount = 2e13;
    late.append(reinterpret_cast<const char*>(&amount), 8);
    stream.insert(eof, late);
    pay::writeOle2Workbook(path, stream);
    ASSERT_EQ(pay::XlsWorkbook::read(path).sheets[0].rows[2][5].toDouble(), 2e13); // the last wins
    for (const bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst);
        if (deleteFirst)
            app.queueAnswer(pay::Answer::Yes);
        EXPECT_FALSE(importFrom(path, deleteFirst));
        const QString text = errorText();
        EXPECT_TRUE(text.contains(U("第 2 行"))) << text.toStdString();
        EXPECT_TRUE(text.contains(U("超出可保存的范围"))) << text.toStdString();
        EXPECT_FALSE(shown("数据导入结束"));
        EXPECT_EQ(column("bh"), loaded);
        EXPECT_EQ(w->wq->changeCount(), 0);
    }
}

// An external table of staid, name and an amount, in either kind.
QString externalTable(const QString& path, bool xls)
{
    const QVector<QVector<QVariant>> rows = {
        {QStringLiteral("staid"), QStringLiteral("name"), QStringLiteral("bonus")},
        {11.0, U("王小明"), 88.5},
        {12.0, U("赵六"), 77.0},
        {11.0, U("王小明"), 1.0}, // a second row of a value: the first wins
        {99.0, U("孙七"), 66.25},
    };
    if (xls) {
        pay::XlsWorkbook b;
        b.sheets = {{U("数据库"), rows}};
        b.write(path);
    } else {
        pay::createDbf(path, {{QStringLiteral("staid"), 'N', 10, 0}, {QStringLiteral("name"), 'C', 20, 0},
                              {QStringLiteral("bonus"), 'N', 12, 2}});
        pay::DbfAppender a(path);
        for (int r = 1; r < rows.size(); ++r)
            a.append(rows[r]);
        a.close();
    }
    return path;
}

class ReplaceFromFile : public ExchangeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplaceFromFile, ByStaidAndByName)
{
    const QString path = externalTable(file(GetParam() ? "ext.xls" : "ext.dbf"), GetParam());
    openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F12"));
    QString label;
    QStringList missing = replaceFrom({path, QStringLiteral("staid"), QStringLiteral("bonus"), 0}, &label);
    EXPECT_EQ(label, U("[F12]绩效奖金"));
    EXPECT_EQ(column("f12"), (QStringList{QStringLiteral("88.50"), QStringLiteral("77.00"), QStringLiteral("null")}));
    EXPECT_EQ(missing, QStringList{U("孙七")}); // staid 13 is not in the file
    EXPECT_EQ(w->wq->changeCount(), 2);
    EXPECT_FALSE(w->ProgressBar1->running());
    EXPECT_EQ(w->wq->recNo(), 2);

    w->ActUndo->trigger();
    missing = replaceFrom({path, QStringLiteral("NAME"), QStringLiteral("Bonus"), 1});
    EXPECT_EQ(column("f12"), (QStringList{QStringLiteral("88.50"), QStringLiteral("77.00"), QStringLiteral("66.25")}));
    EXPECT_TRUE(missing.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplaceFromFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xls" : "Dbf"; });

TEST_F(ExchangeTest, ReplaceRefusals)
{
    const QString path = externalTable(file("ext.dbf"), false);
    openOn(QStringLiteral("0102"), 2006, 1);

    // A read-only column is refused before the dialog appears.
    selectColumn(QStringLiteral("F24"));
    app.clearShown();
    w->dxBarButton3->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].text, U("  该列为只读状态  "));
    EXPECT_EQ(app.shown()[0].caption, U("警告"));
    EXPECT_EQ(app.pendingModals(), 0);

    // The file cannot be opened: its name and the error under 打开外部数据表错误.
    selectColumn(QStringLiteral("F12"));
    app.queueModal([&](QDialog* d) {
        auto* f = qobject_cast<TORrplaceForm*>(d);
        f->LMDFileOpenEdit1->setFileName(file("none.dbf"));
        f->Edit3->setText(QStringLiteral("bonus"));
        f->BitBtn1->click();
    });
    app.clearShown();
    w->dxBarButton3->trigger();
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].caption, U("打开外部数据表错误"));
    EXPECT_TRUE(app.shown()[0].text.startsWith(QLatin1Char('[') + file("none.dbf") + QLatin1Char(']')));
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_FALSE(w->ProgressBar1->running());

    // A source column the table lacks fails at the first match, by the standard error display.
    app.queueModal([&](QDialog* d) {
        auto* f = qobject_cast<TORrplaceForm*>(d);
        f->LMDFileOpenEdit1->setFileName(path);
        f->Edit3->setText(QStringLiteral("nosuch"));
        f->BitBtn1->click();
    });
    app.clearShown();
    w->dxBarButton3->trigger();
    EXPECT_TRUE(errorText().contains(QStringLiteral("nosuch"))) << errorText().toStdString();
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_EQ(w->wq->state(), pay::ClientRowSet::State::Browse);
    EXPECT_EQ(app.pendingModals(), 0);
}

// A value the server could not store refuses the whole replace, naming the row and
// the column; the rows before it keep their values.
TEST_F(ExchangeTest, ReplaceFromFileWithAnUnstorableAmountChangesNothing)
{
    pay::XlsWorkbook b;
    b.sheets = {{U("数据库"),
                 {{QStringLiteral("staid"), QStringLiteral("bonus")}, {11.0, 88.5}, {12.0, 2e13}, {13.0, 1.0}}}};
    b.write(file("big.xls"));
    openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F12"));
    const QStringList before = column("f12");
    app.queueModal([&](QDialog* d) {
        auto* f = qobject_cast<TORrplaceForm*>(d);
        ASSERT_NE(f, nullptr);
        f->LMDFileOpenEdit1->setFileName(file("big.xls"));
        f->Edit3->setText(QStringLiteral("bonus"));
        f->BitBtn1->click();
    });
    app.clearShown();
    w->dxBarButton3->trigger();
    EXPECT_EQ(app.pendingModals(), 0);
    ASSERT_EQ(app.shown().size(), 1);
    const QString text = app.shown()[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("002")) && text.contains(U("赵六"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("F12"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(text.contains(U("超出可保存的范围"))) << text.toStdString();
    EXPECT_EQ(column("f12"), before);
    EXPECT_EQ(w->wq->changeCount(), 0);
    EXPECT_EQ(w->wq->state(), pay::ClientRowSet::State::Browse);
    EXPECT_FALSE(w->ProgressBar1->running());
}

TEST_F(ExchangeTest, ReplaceOverAnEmptyMonthChangesNothing)
{
    const QString path = externalTable(file("ext.dbf"), false);
    openOn(QStringLiteral("0102"), 2006, 3);
    selectColumn(QStringLiteral("F12"));
    EXPECT_TRUE(replaceFrom({path, QStringLiteral("staid"), QStringLiteral("bonus"), 0}).isEmpty());
    EXPECT_EQ(w->wq->changeCount(), 0);
}

} // namespace

namespace {

// 应发合计 F24 = F01…F15, 扣款合计 F25 = F16…F23, 实发工资 F26 = F24 − F25 (the demo structure).
QString wrongTotalsCondition()
{
    auto sum = [](int from, int to) {
        QStringList l;
        for (int i = from; i <= to; ++i)
            l << QStringLiteral("COALESCE(f%1, 0)").arg(i, 2, 10, QLatin1Char('0'));
        return l.join(QStringLiteral(" + "));
    };
    return QStringLiteral("(f24 IS NULL OR f25 IS NULL OR f26 IS NULL OR ABS(f24 - (%1)) > 0.005"
                          " OR ABS(f25 - (%2)) > 0.005 OR ABS(f26 - (f24 - f25)) > 0.005)")
        .arg(sum(1, 15), sum(16, 23));
}

TEST_F(ExchangeTest, ImportedAndReplacedRowsCarryTrueTotals)
{
    auto count = [this](const QString& where) {
        QSqlQuery q(m_db);
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM wq WHERE ") + where) && q.next() ? q.value(0).toInt() : -1;
    };
    // Imported rows: their totals with them in the grid, then in the database.
    openOn(QStringLiteral("0102"), 2006, 3);
    ASSERT_TRUE(importFrom(departmentSource(file("src.dbf"), false), false)) << errorText().toStdString();
    ASSERT_EQ(column("f01"), (QStringList{QStringLiteral("100.00"), QStringLiteral("101.00"), QStringLiteral("102.00")}));
    EXPECT_EQ(column("f24"), column("f01"));
    EXPECT_EQ(column("f26"), column("f01"));
    w->ActSave->trigger();
    ASSERT_EQ(w->wq->changeCount(), 0) << shownTexts().join(u'\n').toStdString();
    const QString march = QStringLiteral("ndate >= '2006-03-01 00:00:00' AND ndate < '2006-04-01 00:00:00'");
    EXPECT_EQ(count(march), 3);
    EXPECT_EQ(count(march + QStringLiteral(" AND ") + wrongTotalsCondition()), 0);

    // A column filled from a file: 绩效奖金 is part of 应发合计.
    openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F12"));
    replaceFrom({externalTable(file("ext.dbf"), false), QStringLiteral("staid"), QStringLiteral("bonus"), 0});
    ASSERT_EQ(w->wq->changeCount(), 2);
    EXPECT_EQ(column("f24").mid(0, 2), (QStringList{QStringLiteral("3709.26"), QStringLiteral("4376.99")}));
    w->ActSave->trigger();
    ASSERT_EQ(w->wq->changeCount(), 0);
    EXPECT_EQ(count(QStringLiteral("staid IN (11, 12) AND ndate < '2006-02-01 00:00:00' AND ") + wrongTotalsCondition()), 0);
}

// The replace repaints between rows; a formula failing on its rows is still told once, at the end.
TEST_F(ExchangeTest, ReplaceFromFileTellsFailingFormulasOnce)
{
    sql(QStringLiteral("UPDATE wqstru SET readonly = 1, expressions = '[F01]/[F27]' WHERE fname = 'F30'"));
    openOn(QStringLiteral("0102"), 2006, 1);
    selectColumn(QStringLiteral("F12"));
    replaceFrom({externalTable(file("ext.dbf"), false), QStringLiteral("staid"), QStringLiteral("bonus"), 0});
    EXPECT_EQ(w->wq->changeCount(), 2);
    int reports = 0;
    for (const pay::ShownMessage& m : app.shown())
        if (m.text == FormulaFailureReport({QStringLiteral("001"), QStringLiteral("002")}))
            ++reports;
    EXPECT_EQ(reports, 1) << shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(column("f30").mid(0, 2), (QStringList{QStringLiteral("null"), QStringLiteral("null")}));
}

} // namespace
