// The data grid: column sets over a model's fields, frozen columns, titles,
// footers fed by the model's header roles, pick lists, check boxes, the options menu.
#include "Application.h"
#include "DataGrid.h"
#include "DataGridColumnsModel.h"
#include "Errors.h"
#include "FooterModel.h"
#include "ModelRoles.h"

#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using pay::DataGrid;
using pay::GridColumn;
namespace roles = pay::roles;

namespace {

// A small row set model: the header roles of the real one, sums kept
// incrementally, and a count of cell reads to prove the footer reads none.
class FakeRows : public QAbstractTableModel {
public:
    // Declared type decides how a column behaves: a Double field is summed and shown with two
    // decimals, anything else passes through as it is. readOnly has a default, so an initialiser
    // of just name and type makes a writable field.
    struct Field {
        QString name;
        QMetaType::Type type;
        bool readOnly = false;
    };

    // m_sums takes its size from m_fields, since the parameter has already been moved from by the
    // time the body runs. Text fields get a slot too, which lets a column number index m_sums
    // directly.
    explicit FakeRows(QVector<Field> fields) : m_fields(std::move(fields)) { m_sums.fill(0.0, m_fields.size()); }

    // The sums are brought up to date between the begin and end calls, so whoever reacts to the
    // insertion or to headerDataChanged already reads the new totals. A list shorter than the
    // fields counts as 0 for the missing amounts, because value(c) then yields an invalid
    // QVariant.
    void addRow(const QVariantList& values)
    {
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
        m_rows << values;
        for (int c = 0; c < m_fields.size(); ++c)
            if (isNumeric(c))
                m_sums[c] += values.value(c).toDouble();
        endInsertRows();
        // The whole range is announced, not just the numeric columns, because a new row changes
        // the row count that headerData gives for every field.
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }
    // Announces a reset while rows and sums stay as they were, so a test can tell what the grid
    // itself keeps or loses across a reset.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

    // A flat table has no children, so a valid parent must give 0 here and in columnCount; the
    // model tester checks this.
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(m_fields.size()); }
    QVariant data(const QModelIndex& i, int role) const override
    {
        // Counted before the role is looked at, so even a request answered with an empty QVariant
        // is a read. The counter is mutable because data() is const.
        ++dataCalls;
        const QVariant v = m_rows[i.row()].value(i.column());
        if (role == Qt::EditRole)
            return v;
        // Display text and edit value differ on purpose: 1000.5 is edited as 1000.5 but shown as
        // "1000.50". The C locale keeps the text the same on any machine and puts in no group
        // separators.
        if (role == Qt::DisplayRole)
            return isNumeric(i.column()) ? QVariant(QLocale::c().toString(v.toDouble(), 'f', 2)) : v;
        return {};
    }
    bool setData(const QModelIndex& i, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole)
            return false;
        // The throw comes before anything is touched, so a refused write leaves both the cell and
        // its sum as they were. The comparison is on text, so the string "666" and the number 666
        // both trigger it.
        if (value.toString() == throwOn)
            throw pay::EDatabaseError(QStringLiteral("数据不能修改"));
        QVariant& cell = m_rows[i.row()][i.column()];
        if (isNumeric(i.column())) {
            // Adds only the difference, so it must run before the cell is overwritten. With F01 at
            // 1234.5 in total, changing 234 to 4000 adds 3766 and gives 5000.5 without visiting
            // the other rows.
            m_sums[i.column()] += value.toDouble() - cell.toDouble();
            // Stored as a double even when the value arrives as text, so later comparisons with a
            // double QVariant hold.
            cell = value.toDouble();
        } else {
            cell = value;
        }
        emit dataChanged(i, i);
        // The sum reaches listeners through the header, so a cell change has to announce its
        // column's header as well; dataChanged alone says nothing about the footer roles.
        emit headerDataChanged(Qt::Horizontal, i.column(), i.column());
        return true;
    }
    // Each cell is reported as editable, even in a field marked readOnly. That mark is given only
    // through the FieldReadOnly header role, so a grid that refuses such edits must have consulted
    // the role.
    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        return QAbstractTableModel::flags(i) | Qt::ItemIsEditable;
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override
    {
        // The range check has to come before the switch, whose cases index m_fields and m_sums
        // with s unchecked.
        if (o != Qt::Horizontal || s < 0 || s >= m_fields.size())
            return QAbstractTableModel::headerData(s, o, role);
        switch (role) {
        case roles::FieldName:
            return m_fields[s].name;
        case roles::FooterSum:
            // An invalid QVariant means the field has no sum, which keeps it apart from a numeric
            // field whose sum happens to be 0.
            return isNumeric(s) ? QVariant(m_sums[s]) : QVariant();
        case roles::FooterCount:
            return int(m_rows.size());
        case roles::FieldReadOnly:
            return m_fields[s].readOnly;
        case roles::FieldNumeric:
            return isNumeric(s);
        case Qt::DisplayRole:
            return m_fields[s].name;
        }
        return {};
    }

    bool isNumeric(int c) const { return m_fields[c].type == QMetaType::Double; }
    // The slow reference for the running sums. It walks m_rows directly instead of calling data(),
    // so using it in a check does not raise dataCalls.
    double freshSum(int c) const
    {
        double s = 0;
        for (const auto& r : m_rows)
            s += r.value(c).toDouble();
        return s;
    }

    mutable int dataCalls = 0;
    QString throwOn = QStringLiteral("666");

private:
    QVector<Field> m_fields;
    QVector<QVariantList> m_rows;
    QVector<double> m_sums;
};

// The order must match the field list in salaryRows(), as these values serve as source column
// numbers. payrollColumns() lists the first five fields in the same order, so BH to F03 also work
// as grid columns there; in other layouts the two numberings part.
enum Field { BH, Name, F01, F02, F03, Class, Flag, Locked };

// Tests rely on the totals of these three rows: F01 is 1000.5 + 234 + 0 = 1234.5, and F02 is 200 +
// 0.25 + 0 = 200.25. Changing a row means changing the expected footers.
std::unique_ptr<FakeRows> salaryRows()
{
    auto m = std::make_unique<FakeRows>(QVector<FakeRows::Field>{
        {"BH", QMetaType::QString},
        {"name", QMetaType::QString},
        {"F01", QMetaType::Double},
        {"F02", QMetaType::Double},
        {"F03", QMetaType::Double},
        {"class", QMetaType::QString},
        {"flag", QMetaType::Bool},
        {"locked", QMetaType::Double, true},
    });
    m->addRow({"001", "李四", 1000.5, 200.0, 0.0, "发放项", true, 1.0});
    m->addRow({"002", "张三", 234.0, 0.25, 10.0, "扣除项", false, 2.0});
    m->addRow({"003", "张丽", 0.0, 0.0, 5.5, "辅助项", false, 3.0});
    return m;
}

// Sets only what most layouts need; the other settings of the column keep their defaults and are
// assigned by the tests that want them.
GridColumn col(const QString& field, const QString& title, int width, GridColumn::Footer footer = GridColumn::None)
{
    GridColumn c;
    c.field = field;
    c.title = title;
    c.width = width;
    c.footer = footer;
    return c;
}

// The payroll layout: the two fixed columns, then amount columns.
QVector<GridColumn> payrollColumns()
{
    GridColumn bh = col("BH", "编号", 48, GridColumn::Text);
    bh.footerText = QStringLiteral("合计");
    bh.footerAlign = Qt::AlignCenter;
    GridColumn name = col("name", "姓名", 72, GridColumn::Count);
    name.footerAlign = Qt::AlignCenter;
    GridColumn f01 = col("F01", "基本工资", 70, GridColumn::Sum);
    f01.titleColor = QColor(0, 0, 128);
    GridColumn f02 = col("F02", "扣款", 70, GridColumn::Sum);
    f02.titleColor = QColor(128, 0, 0);
    GridColumn f03 = col("F03", "备用", 70, GridColumn::Sum);
    return {bh, name, f01, f02, f03};
}

// Members are destroyed in reverse order, so the grid goes before the rows it shows, and both go
// before the application object.
struct GridFixture : ::testing::Test {
    pay::Application app{QStringLiteral("工资")};
    std::unique_ptr<FakeRows> rows = salaryRows();
    DataGrid grid;

    void SetUp() override
    {
        app.setScripted(true);
        grid.setModel(rows.get());
        grid.setColumns(payrollColumns());
        grid.setFrozenCount(2);
        // The five payroll columns take 48 + 72 + 3 * 70 = 330 pixels, which is less than this
        // width. Tests that scroll sideways therefore add wide columns first.
        grid.resize(420, 240);
    }
    // Detaches the model while the grid and the rows both still exist.
    void TearDown() override { grid.setModel(nullptr); }
    // A failed ASSERT leaves only this helper, not the test that called it, so the test body still
    // runs on.
    void showGrid()
    {
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    // Takes a grid column and goes through the column model, whereas value() below takes a source
    // field and asks the rows directly. A test can write through one and check through the other,
    // but must not mix the two numberings.
    QModelIndex at(int row, int column) const { return grid.columnsModel()->index(row, column); }
    // Goes through data(), so each call raises dataCalls; don't use it between resetting that
    // counter and checking it.
    QVariant value(int row, Field f) const { return rows->data(rows->index(row, f), Qt::EditRole); }
    // The view holding the cell (frozen cells live in the overlay).
    QTableView* viewOf(int column) { return column < grid.frozenCount() ? grid.frozenView() : &grid; }
    // The point is relative to the viewport of the view that viewOf() picks. A mouse event for a
    // frozen column must therefore be sent to the overlay's viewport, not to the grid's.
    QPoint cellCentre(int row, int column) { return viewOf(column)->visualRect(at(row, column)).center(); }
    // Returns null when no editor of that type is open. A closed editor still waiting for its
    // deferred deletion is found as well, so tests that edit repeatedly have to flush those events
    // between rounds.
    template <class Editor> Editor* editor(int column)
    {
        Editor* e = viewOf(column)->viewport()->findChild<Editor*>();
        return e;
    }
};

} // namespace

TEST(DataGridColumns, ColumnsFollowFieldsAndUnlistedFieldsAreHidden)
{
    auto rows = salaryRows();
    DataGrid grid;
    grid.setModel(rows.get());
    GridColumn unknown = col("F99", "无此列", 40);
    // Width 0 is not the same as being hidden or unknown: the column still counts, maps to its
    // field and gives its data.
    GridColumn zero = col("F02", "零宽", 0);
    grid.setColumns({col("name", "姓名", 72), col("F01", "基本工资", 70), unknown, zero});

    struct Case {
        int column;
        int sourceColumn;
        int width;
        QVariant display; // row 1
    };
    const Case cases[] = {
        {0, Name, 72, QStringLiteral("张三")},
        {1, F01, 70, QStringLiteral("234.00")},
        {2, -1, 40, QVariant()}, // a field the model lacks shows nothing
        {3, F02, 0, QStringLiteral("0.25")},
    };
    ASSERT_EQ(grid.columnsModel()->columnCount(), 4); // BH, F03, class... are not shown
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(grid.columnsModel()->sourceColumn(c.column), c.sourceColumn);
        EXPECT_EQ(grid.columnWidth(c.column), c.width);
        EXPECT_EQ(grid.columnsModel()->index(1, c.column).data(), c.display);
    }
    // With no source field behind it, the column must refuse edits both in its flags and in
    // setData(), since a caller may skip the flags.
    EXPECT_FALSE(grid.columnsModel()->index(0, 2).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.columnsModel()->setData(grid.columnsModel()->index(0, 2), "x"));
    // The lookup ignores case: "f01" finds the column declared as "F01".
    EXPECT_EQ(grid.columnOfField("f01"), 1);
    EXPECT_EQ(grid.column(2).title, QStringLiteral("无此列"));

    // The new column goes to the end, making 4 into 5; the unknown and zero-width columns are part
    // of that count.
    grid.addColumn(col("BH", "编号", 48));
    EXPECT_EQ(grid.columnCount(), 5);
    EXPECT_EQ(grid.columnWidth(0), 72); // the columns already there keep their settings
    grid.clearColumns();
    EXPECT_EQ(grid.columnsModel()->columnCount(), 0);
    EXPECT_EQ(grid.frozenCount(), 0);
}

// The testers are attached while both models are still empty, so they watch each change from there
// on: getting a source, new columns, a cell write, an inserted row, a reset and fewer columns. In
// Fatal mode a broken model rule aborts the run at once.
TEST(DataGridColumns, ModelsPassTheModelTester)
{
    auto rows = salaryRows();
    pay::DataGridColumnsModel columns;
    pay::FooterModel footer;
    QAbstractItemModelTester t1(&columns, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&footer, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The footer is linked before the columns have a source or any entries, so it must pick both
    // up from signals.
    footer.setGridModel(&columns);
    columns.setSourceModel(rows.get());
    columns.setColumns(payrollColumns() << col("nothing", "无", 10));
    rows->setData(rows->index(0, F01), 99.0, Qt::EditRole);
    rows->addRow({"004", "王五", 1.0, 2.0, 3.0, "", false, 0.0});
    rows->reload();
    columns.setColumns({col("F02", "扣款", 70, GridColumn::Sum)});
    EXPECT_EQ(footer.columnCount(), 1);
    // The sum includes the row added above: 200 + 0.25 + 0 + 2 = 202.25. The reload must not
    // disturb it.
    EXPECT_EQ(footer.text(0), QStringLiteral("202.25"));
}

// Covers both sources of read-only: F02 is locked by its column setting although the field is
// writable, while "locked" is refused because of the model's header role. Column 5 is where
// "locked" lands after the five payroll columns.
TEST_F(GridFixture, ReadOnlyColumnsRefuseEdits)
{
    QVector<GridColumn> cols = payrollColumns();
    cols[F02].readOnly = true;
    cols << col("locked", "只读字段", 50); // read-only in the model itself
    grid.setColumns(cols);
    showGrid();

    for (int c : {int(F02), 5}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(at(0, c).flags() & Qt::ItemIsEditable);
        grid.setCurrentIndex(at(0, c));
        // On an editable cell a typed character would open an editor, so finding no line edit
        // shows that the key was refused.
        QTest::keyClicks(&grid, "7");
        EXPECT_EQ(grid.findChild<QLineEdit*>(), nullptr);
        EXPECT_FALSE(grid.columnsModel()->setData(at(0, c), 7.0));
    }
    EXPECT_EQ(value(0, F02), QVariant(200.0));
    EXPECT_EQ(value(0, Locked), QVariant(1.0));
}

// Goes up through the column counts on one visible grid, so the overlay has to appear when the
// count passes two and stay away before that.
TEST_F(GridFixture, FrozenColumnsOnlyWithMoreThanTwoColumns)
{
    showGrid();
    // The window's rule: the first two columns are frozen when there are more than two.
    for (int n : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(n);
        grid.setColumns(payrollColumns().mid(0, n));
        grid.setFrozenCount(n > 2 ? 2 : 0);
        EXPECT_EQ(grid.frozenCount(), n > 2 ? 2 : 0);
        EXPECT_EQ(grid.frozenView()->isVisible(), n > 2);
        if (n > 2) {
            // The overlay carries the same columns as the grid and hides those from index 2 on, so
            // its width is just the two frozen ones, 48 + 72 = 120.
            for (int c = 0; c < n; ++c)
                EXPECT_EQ(grid.frozenView()->isColumnHidden(c), c >= 2) << c;
            EXPECT_EQ(grid.frozenView()->width(), 48 + 72);
        }
    }
}

// The two extra columns bring the total to 330 + 400 = 730 pixels in a grid 420 wide, which leaves
// room to scroll by 150.
TEST_F(GridFixture, FrozenColumnsStayInViewWhenScrolling)
{
    grid.setColumns(payrollColumns() + QVector<GridColumn>{col("class", "类别", 200), col("flag", "标志", 200)});
    grid.setFrozenCount(2);
    showGrid();
    const QPoint before = grid.frozenView()->pos();
    grid.horizontalScrollBar()->setValue(150);
    EXPECT_EQ(grid.frozenView()->pos(), before);
    // Moving the cursor onto a column under the overlay scrolls it out from under.
    grid.setCurrentIndex(at(0, F01));
    // F01 starts at 120, so scrolling by 150 puts its left edge at -30, behind the overlay. Being
    // merely inside the viewport is not enough; it has to clear the 120 frozen pixels.
    EXPECT_GE(grid.visualRect(at(0, F01)).left(), 48 + 72);
    // A title dragged in front of the frozen ones goes back behind them.
    grid.moveColumn(F03, 0);
    EXPECT_EQ(grid.visualPosition(BH), 0);
    EXPECT_EQ(grid.visualPosition(Name), 1);
}

TEST_F(GridFixture, TitlesAreCentredAndColoured)
{
    struct Case {
        int column;
        QColor colour;
    };
    // An invalid QColor stands for a column without a title colour. The header must then give no
    // foreground at all, so the view falls back to its own.
    const Case cases[] = {{BH, QColor()}, {F01, QColor(0, 0, 128)}, {F02, QColor(128, 0, 0)}, {F03, QColor()}};
    auto* m = grid.columnsModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(m->headerData(c.column, Qt::Horizontal).toString(), payrollColumns()[c.column].title);
        EXPECT_EQ(m->headerData(c.column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                  Qt::Alignment(Qt::AlignCenter));
        const QVariant fg = m->headerData(c.column, Qt::Horizontal, Qt::ForegroundRole);
        EXPECT_EQ(fg.isValid(), c.colour.isValid());
        if (c.colour.isValid()) {
            EXPECT_EQ(fg.value<QBrush>().color(), c.colour);
        }
    }
}

// The grid is never shown here, because painting would read cells and spoil the counts.
TEST_F(GridFixture, FootersFollowChangesWithoutReadingCells)
{
    EXPECT_EQ(grid.footerText(BH), QStringLiteral("合计"));
    EXPECT_EQ(grid.footerText(Name), QStringLiteral("3"));
    EXPECT_EQ(grid.footerText(F01), QStringLiteral("1,234.5"));
    EXPECT_EQ(grid.footerText(F02), QStringLiteral("200.25"));

    struct Step {
        int row;
        Field field;
        double value;
        QString footer;
    };
    // The steps build on each other. F01 goes from 1234.5 to 5000.5, then loses 1000.5, then 4000,
    // ending at zero. F02 becomes 200 + 0.25 + 0.005 = 200.255, shown rounded as 200.26.
    const Step steps[] = {
        {1, F01, 4000.0, QStringLiteral("5,000.5")},
        {0, F01, 0.0, QStringLiteral("4,000")},
        {1, F01, 0.0, QString()}, // a zero sum shows empty
        {2, F02, 0.005, QStringLiteral("200.26")},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.footer.toStdString());
        rows->dataCalls = 0;
        ASSERT_TRUE(grid.columnsModel()->setData(at(s.row, s.field), s.value));
        // Taken after the write, as the write itself may read cells; the check below is only about
        // what footerText() adds.
        const int afterWrite = rows->dataCalls;
        EXPECT_EQ(grid.footerText(s.field), s.footer);
        EXPECT_EQ(rows->dataCalls, afterWrite) << "the footer read cells";
        // Guards against drift: the running sum must give the same text as a full addition over
        // the rows.
        EXPECT_EQ(pay::FooterModel::defaultSumText(rows->freshSum(s.field)), s.footer);
    }
    rows->dataCalls = 0;
    rows->addRow({"004", "王五", 1.0, 0.0, 0.0, "", false, 0.0});
    EXPECT_EQ(grid.footerText(Name), QStringLiteral("4"));
    EXPECT_EQ(rows->dataCalls, 0);

    // Replaces the default text form, so the grouping and the trimmed decimals go. F01 stood at 0
    // after the steps and the added row brings 1, giving "1.00".
    grid.setSumFormatter([](double v) { return QString::number(v, 'f', 2); });
    EXPECT_EQ(grid.footerText(F01), QStringLiteral("1.00"));
}

TEST_F(GridFixture, FooterStaysAlignedWithTheColumns)
{
    grid.setColumns(payrollColumns() + QVector<GridColumn>{col("class", "类别", 200), col("flag", "标志", 200)});
    grid.setFrozenCount(2);
    showGrid();
    // Compares each footer cell with the header section above it. Columns are addressed by logical
    // index, so the same check holds after one has been moved.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const QHeaderView* h = grid.horizontalHeader();
        for (int c = 0; c < grid.columnCount(); ++c) {
            const QRect r = grid.footerRect(c);
            EXPECT_EQ(r.width(), h->sectionSize(c)) << c;
            // Frozen columns ignore scrolling, so their plain section position counts; the others
            // use the position less the scroll offset. Scrolled by 90, F01 at 120 moves to 30,
            // while BH stays at 0.
            const int x = c < 2 ? h->sectionPosition(c) : h->sectionViewportPosition(c);
            EXPECT_EQ(r.left(), grid.viewport()->x() + x) << c;
            // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first pixel
            // line below the viewport, where the footer begins.
            EXPECT_EQ(r.top(), grid.viewport()->geometry().bottom() + 1);
        }
    };
    check("start");
    grid.setColumnWidth(F01, 120);
    check("resized");
    grid.horizontalScrollBar()->setValue(90);
    check("scrolled");
    EXPECT_EQ(grid.footerRect(BH).left(), grid.viewport()->x());
    grid.moveColumn(F03, 2);
    check("moved");
    grid.resize(300, 200);
    check("grid resized");
    grid.setColumnVisible(F02, false);
    // A hidden column has no footer cell, and hiding the footer empties the rectangle of a column
    // that is still visible.
    EXPECT_TRUE(grid.footerRect(F02).isEmpty());
    grid.setFooterVisible(false);
    EXPECT_TRUE(grid.footerRect(F01).isEmpty());
}

// A double click moves to the next entry of the list, and a value that isn't in the list goes to
// the first one. Row 2 is given such a value before the cases run.
TEST_F(GridFixture, PickListDoubleClickSteps)
{
    GridColumn cls = col("class", "列类别", 78);
    cls.pickList = QStringList{"发放项", "扣除项", "奖励项", "辅助项"};
    grid.setColumns({col("BH", "编号", 48), cls});
    showGrid();
    struct Case {
        int row;
        QString before, after;
    };
    rows->setData(rows->index(2, Class), "其它", Qt::EditRole);
    const Case cases[] = {{0, "发放项", "扣除项"}, {1, "扣除项", "奖励项"}, {2, "其它", "发放项"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(value(c.row, Class).toString(), c.before);
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(c.row, 1));
        EXPECT_EQ(value(c.row, Class).toString(), c.after);
    }
    // From the last value back to the first.
    rows->setData(rows->index(0, Class), "辅助项", Qt::EditRole);
    // Calls the step directly, without the mouse, to check the wrap from the fourth entry to the
    // first.
    EXPECT_TRUE(grid.stepPickValue(at(0, 1)));
    EXPECT_EQ(value(0, Class).toString(), QStringLiteral("发放项"));
    EXPECT_EQ(grid.findChild<QComboBox*>(), nullptr); // stepping opens no editor
}

TEST_F(GridFixture, PickListRefusesValuesOutsideTheList)
{
    GridColumn cls = col("class", "列类别", 78);
    cls.pickList = QStringList{"发放项", "扣除项", "奖励项", "辅助项"};
    cls.autoDropDown = true;
    grid.setColumns({col("BH", "编号", 48), cls});
    showGrid();
    QSignalSpy started(&grid, &DataGrid::editingStarted);

    struct Case {
        QString typed;
        QString stored;
        bool refused;
    };
    // Both rounds edit the same cell. The refused text leaves "发放项" in place, and the second round
    // then stores a listed value with no message.
    const Case cases[] = {{"其它", "发放项", true}, {"奖励项", "奖励项", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        app.clearShown();
        grid.setCurrentIndex(at(0, 1));
        grid.edit(at(0, 1));
        auto* combo = editor<QComboBox>(1);
        ASSERT_NE(combo, nullptr);
        QTest::qWait(20); // the list drops down by itself
        EXPECT_TRUE(combo->view()->isVisible());
        // The list is closed before typing, so that Return is handled by the line edit and commits
        // the typed text.
        combo->hidePopup();
        combo->setEditText(c.typed);
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits queued
        QCoreApplication::processEvents(); // its message follows once the editor is gone
        EXPECT_EQ(value(0, Class).toString(), c.stored);
        ASSERT_EQ(app.shown().size(), c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(app.shown()[0].text, QStringLiteral("请从列表中选择"));
        }
        // processEvents() does not reliably carry out deferred deletions. Without this the next
        // round's editor() could find the old combo box instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor
    }
    EXPECT_EQ(started.count(), 2);
    // The second signal argument is the column, here grid column 1.
    EXPECT_EQ(started[0][1].toInt(), 1);
}

TEST_F(GridFixture, PickListEditorShowsItsLongestEntryWhole)
{
    GridColumn fname = col("class", "列号", 39);
    // Padding to two digits gives F01 to F30, so the entries are equally long and any of them,
    // such as F30, can stand for the longest.
    for (int i = 1; i <= 30; ++i)
        fname.pickList << QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0'));
    grid.setColumns({col("BH", "编号", 48), fname});
    showGrid();
    grid.setCurrentIndex(at(0, 1));
    grid.edit(at(0, 1));
    auto* combo = editor<QComboBox>(1);
    ASSERT_NE(combo, nullptr);
    combo->setEditText(QStringLiteral("F30"));
    // The column is only 39 pixels wide, so the editor has to grow beyond its cell to fit the text
    // and the drop-down button.
    EXPECT_GE(combo->width(), combo->sizeHint().width());
    EXPECT_GE(combo->lineEdit()->width(), combo->fontMetrics().horizontalAdvance(QStringLiteral("F30")));
    combo->hidePopup();
    grid.cancelEditor();
}

TEST_F(GridFixture, EditingShowsThePlainValueAndAnErrorRevertsTheCell)
{
    showGrid();
    QSignalSpy started(&grid, &DataGrid::editingStarted);
    // The refusal is told once the view is done with the editor, never from inside its commit.
    int boxesOverEditors = 0;
    // isEditing() adds 1 for each message box that opens while an editor is still there, so the
    // count must end at 0.
    QObject::connect(&app, &pay::Application::modalRunning, &grid, [&] { boxesOverEditors += grid.isEditing(); });
    struct Case {
        QString shown; // in the editor: the plain value, not the display text
        QString typed;
        double stored;
        bool error;
    };
    // Each round starts from what the last one stored: after 1234.5 is accepted, both refused
    // inputs must find and leave that value.
    const Case cases[] = {
        {"1000.5", "1234.5", 1234.5, false},
        {"1234.5", "666", 1234.5, true}, // the model throws
        {"1234.5", "abc", 1234.5, true}, // no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        app.clearShown();
        grid.setCurrentIndex(at(0, F01));
        grid.edit(at(0, F01));
        auto* edit = editor<QLineEdit>(F01);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), c.shown);
        edit->setText(c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits queued
        QCoreApplication::processEvents(); // its message follows once the editor is gone
        EXPECT_EQ(value(0, F01), QVariant(c.stored));
        EXPECT_EQ(at(0, F01).data().toString(), QStringLiteral("1234.50")); // the model's display
        EXPECT_EQ(app.shown().size(), c.error ? 1 : 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The messages are cleared at the start of each round, so only the one from "abc" is left
    // here.
    EXPECT_EQ(app.shown()[0].text, QStringLiteral("\"abc\"不是有效的数值"));
    EXPECT_EQ(started.count(), 3);
    EXPECT_EQ(boxesOverEditors, 0);
}

// The column model must catch the exception the rows throw, show its text and return false; the
// ASSERT_EQ guards the indexing that follows. Row 1 keeps its 0.25.
TEST_F(GridFixture, ModelErrorsAreShownThroughTheApplication)
{
    app.clearShown();
    EXPECT_FALSE(grid.columnsModel()->setData(at(1, F02), QStringLiteral("666")));
    ASSERT_EQ(app.shown().size(), 1);
    EXPECT_EQ(app.shown()[0].kind, pay::ShownMessage::Kind::Error);
    EXPECT_EQ(app.shown()[0].text, QStringLiteral("数据不能修改"));
    EXPECT_EQ(value(1, F02), QVariant(0.25));
}

TEST_F(GridFixture, FrozenCellsAreEditedInTheOverlay)
{
    showGrid();
    grid.setFocus();
    grid.setCurrentIndex(at(1, Name));
    // The key goes to the grid although the cell is frozen, yet the editor has to open inside the
    // overlay; one in the grid itself would lie hidden beneath it.
    QTest::keyClicks(&grid, "w");
    auto* edit = grid.frozenView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisible());
    edit->setText(QStringLiteral("王五"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(value(1, Name).toString(), QStringLiteral("王五"));
}

TEST_F(GridFixture, CheckBoxColumnsToggle)
{
    GridColumn flag = col("flag", "免税项", 47);
    flag.checkBox = true;
    flag.alignment = Qt::AlignCenter;
    // Two columns on one field: this one is read-only by its own setting while the field stays
    // writable through column 1.
    GridColumn locked = flag;
    locked.readOnly = true;
    grid.setColumns({col("BH", "编号", 48), flag, locked});
    showGrid();

    EXPECT_EQ(at(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // No display text, or the raw true or false would be drawn beside the box.
    EXPECT_FALSE(at(0, 1).data(Qt::DisplayRole).isValid());
    EXPECT_EQ(at(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::Alignment(Qt::AlignCenter));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    EXPECT_EQ(value(0, Flag), QVariant(false));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    EXPECT_EQ(value(0, Flag), QVariant(true));
    grid.setCurrentIndex(at(1, 1));
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_EQ(value(1, Flag), QVariant(true));
    // Double-clicking a check box must not open a text editor on the cell.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(1, 1));
    EXPECT_EQ(grid.findChild<QLineEdit*>(), nullptr);
    // Read-only: a click changes nothing.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellCentre(2, 2));
    EXPECT_EQ(value(2, Flag), QVariant(false));
}

TEST_F(GridFixture, AppendAndDeleteAreAskedFor)
{
    showGrid();
    grid.setFocus();
    QSignalSpy append(&grid, &DataGrid::appendRequested);
    QSignalSpy del(&grid, &DataGrid::deleteRequested);
    struct Case {
        int row;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int appends, deletes;
    };
    const Case cases[] = {
        {0, Qt::Key_Down, {}, 0, 0},          // not the last row: just moves
        {2, Qt::Key_Down, {}, 1, 0},          // last row: asks for a new row
        {1, Qt::Key_Insert, {}, 1, 0},        // never inserted in the middle: appended at the end
        {1, Qt::Key_Delete, Qt::ControlModifier, 0, 1},
        {1, Qt::Key_Delete, {}, 0, 0},
    };
    // Nothing is connected to the requests yet, so the grid only asks and the row count stays 3.
    // Row 2 therefore remains the last row through all the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        append.clear();
        del.clear();
        grid.setCurrentIndex(at(c.row, F01));
        QTest::keyClick(&grid, c.key, c.mods);
        EXPECT_EQ(append.count(), c.appends);
        EXPECT_EQ(del.count(), c.deletes);
    }
    // When the window appends, the cursor goes to the new row.
    QObject::connect(&grid, &DataGrid::appendRequested, rows.get(),
            [this] { rows->addRow({"004", "", 0.0, 0.0, 0.0, "", false, 0.0}); });
    grid.setCurrentIndex(at(2, F01));
    QTest::keyClick(&grid, Qt::Key_Down);
    // The slot adds the row during the signal, so the grid can move from row 2 to row 3 within the
    // same key press, staying in the F01 column.
    EXPECT_EQ(grid.currentRow(), 3);
    EXPECT_EQ(grid.currentColumn(), int(F01));
    EXPECT_EQ(grid.currentField(), QStringLiteral("F01"));
}

TEST_F(GridFixture, CurrentColumnIsAGridColumn)
{
    QSignalSpy changed(&grid, &DataGrid::currentColumnChanged);
    EXPECT_EQ(grid.currentColumn(), -1);
    EXPECT_EQ(grid.currentField(), QString());
    // With no current cell yet, choosing a column also settles on row 0, and the change is
    // signalled once.
    grid.setCurrentColumn(F02);
    EXPECT_EQ(grid.currentColumn(), int(F02));
    EXPECT_EQ(grid.currentRow(), 0);
    EXPECT_EQ(grid.currentField(), QStringLiteral("F02"));
    EXPECT_EQ(changed.count(), 1);
    // A column out of range is ignored and the current one stays.
    grid.setCurrentColumn(99);
    EXPECT_EQ(grid.currentColumn(), int(F02));
}

// Width, order and visibility belong to the grid, not to the model, so a model reset must leave
// them alone.
TEST_F(GridFixture, ReloadKeepsTheUsersLayout)
{
    grid.setColumnWidth(F01, 111);
    grid.moveColumn(F03, 2);
    grid.setColumnVisible(F02, false);
    rows->reload();
    EXPECT_EQ(grid.columnWidth(F01), 111);
    EXPECT_EQ(grid.visualPosition(F03), 2);
    EXPECT_FALSE(grid.isColumnVisible(F02));
    EXPECT_TRUE(grid.frozenView()->isColumnHidden(F02));
}

TEST_F(GridFixture, OptionsMenuHidesAndShowsColumns)
{
    grid.optionsMenu()->popup(QPoint(0, 0)); // filled when shown
    grid.optionsMenu()->hide();
    const QList<QAction*> entries = grid.columnsMenu()->actions();
    // One entry for each column in grid order, frozen ones included, which is why the field values
    // can index the list.
    ASSERT_EQ(entries.size(), grid.columnCount());
    EXPECT_EQ(entries[F01]->text(), QStringLiteral("基本工资"));
    EXPECT_TRUE(entries[F01]->isChecked());
    entries[F01]->trigger();
    EXPECT_FALSE(grid.isColumnVisible(F01));
    entries[Name]->trigger(); // a frozen column too
    EXPECT_TRUE(grid.frozenView()->isColumnHidden(Name));
    entries[F01]->trigger();
    EXPECT_TRUE(grid.isColumnVisible(F01));
    // Showing the column again brings back the width it had before it was hidden.
    EXPECT_EQ(grid.columnWidth(F01), 70);
    const QStringList names{grid.restoreFormatAction()->text(), grid.saveFormatAction()->text()};
    EXPECT_EQ(names, (QStringList{"恢复格式", "保存格式"}));
}

TEST_F(GridFixture, FormatRoundTrips)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("grids.ini");
    grid.setFormatStore(ini, "wq");
    grid.setColumnWidth(F01, 90);
    grid.moveColumn(F03, 2);
    grid.setColumnVisible(F02, false);
    grid.saveFormatAction()->trigger();
    EXPECT_TRUE(QFile::exists(ini));

    // Setting the columns again discards the changes, and the width of 70 confirms it; what comes
    // back afterwards can only be from the saved format.
    grid.setColumns(payrollColumns()); // as built afresh
    grid.setFrozenCount(2);
    ASSERT_EQ(grid.columnWidth(F01), 70);
    grid.restoreFormatAction()->trigger();
    EXPECT_EQ(grid.columnWidth(F01), 90);
    EXPECT_EQ(grid.visualPosition(F03), 2);
    // Moving F03 to position 2 pushes F01 from 2 to 3.
    EXPECT_EQ(grid.visualPosition(F01), 3);
    EXPECT_FALSE(grid.isColumnVisible(F02));
    grid.setColumnVisible(F02, true);
    // The format keeps the real width of a hidden column, so it does not come back with width 0.
    EXPECT_EQ(grid.columnWidth(F02), 70);

    // The same through a settings group; fields the format doesn't know keep their settings.
    QSettings s(dir.filePath("other.ini"), QSettings::IniFormat);
    grid.saveFormat(s, "g");
    DataGrid other;
    other.setModel(rows.get());
    // "class" is not among the saved columns. It lands at index 5, outside the loop over the five
    // columns of grid, and is checked on its own to have kept its 33.
    other.setColumns(payrollColumns() << col("class", "类别", 33));
    other.restoreFormat(s, "g");
    for (int c = 0; c < grid.columnCount(); ++c) {
        EXPECT_EQ(other.columnWidth(c), grid.columnWidth(c)) << c;
        EXPECT_EQ(other.visualPosition(c), grid.visualPosition(c)) << c;
        EXPECT_EQ(other.isColumnVisible(c), grid.isColumnVisible(c)) << c;
    }
    EXPECT_EQ(other.columnWidth(5), 33);
    other.setModel(nullptr);
}

TEST_F(GridFixture, StretchedColumnsFillTheWidth)
{
    grid.setStretchColumns(true);
    showGrid();
    int total = 0;
    for (int c = 0; c < grid.columnCount(); ++c)
        total += grid.columnWidth(c);
    // The match is exact, so pixels lost in rounding the proportional widths must be given to some
    // column.
    EXPECT_EQ(total, grid.viewport()->width());
    EXPECT_GT(grid.columnWidth(Name), grid.columnWidth(BH)); // in proportion
    grid.setStretchColumns(false);
    // Stretching must not overwrite the set widths, as turning it off returns to them.
    EXPECT_EQ(grid.columnWidth(Name), 72);
}

TEST_F(GridFixture, SettingsOfTheLook)
{
    grid.setRowHeight(22);
    grid.setTitleHeight(24);
    EXPECT_EQ(grid.rowHeight(0), 22);
    EXPECT_EQ(grid.horizontalHeader()->height(), 24);
    EXPECT_EQ(grid.frozenView()->horizontalHeader()->height(), 24);
    // This and the font are not set by the test or the fixture, so the checks hold the grid's
    // defaults. family() gives the requested name, which need not be an installed font.
    EXPECT_EQ(grid.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(grid.font().pixelSize(), 13);
    EXPECT_EQ(grid.font().family(), QStringLiteral("宋体"));
}

TEST_F(GridFixture, Screenshot)
{
    grid.resize(460, 200);
    showGrid();
    // With the first three this makes 15 rows, more than a height of 200 can show. Numbering from
    // i + 4 continues after "003".
    for (int i = 0; i < 12; ++i)
        rows->addRow({QString::asprintf("%03d", i + 4), QStringLiteral("职员%1").arg(i), 1.5 * i, 2.0, 0.0, "", false, 0.0});
    // F01 appears twice, each time with its own title, width and footer. The extra 300 pixels make
    // 630 in a grid 460 wide, so scrolling by 150 is possible.
    grid.setColumns(payrollColumns() + QVector<GridColumn>{col("F01", "应发合计", 300, GridColumn::Sum)});
    grid.setFrozenCount(2);
    QCoreApplication::processEvents(); // delayed layout of the new columns
    grid.horizontalScrollBar()->setValue(150); // the frozen part and its footer stay
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid.verticalScrollBar()->isVisible());
    // The fixed name in the temporary directory means each run replaces the picture of the last
    // one, and it stays there to be looked at.
    const QString file = QDir::temp().filePath("pay_datagrid.png");
    ASSERT_TRUE(grid.grab().save(file));
    EXPECT_TRUE(QFile::exists(file));
}
