// The binding's ties of lifetime: whichever of row set, binding and grid goes
// first, the others go on without pointing at it.
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "RowSetBinding.h"
#include "RowSetModel.h"
#include "platform/FakeServerConnection.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>

using namespace pay;
using paytest::wqPacket;

TEST(RowSetBinding, RowSetGoingFirstLeavesAnEmptyGridAndAQuietBinding)
{
    DataGrid grid;
    auto set = std::make_unique<ClientRowSet>();
    set->loadPacket(wqPacket(3, 2));
    RowSetBinding binding(set.get(), &grid);
    QAbstractItemModelTester tester(binding.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    grid.show();
    ASSERT_EQ(binding.model()->rowCount(), 3);
    grid.setCurrentIndex(binding.model()->index(1, 0));

    set.reset();
    QCoreApplication::processEvents(); // the grid repaints on its own model
    EXPECT_EQ(binding.rowSet(), nullptr);
    EXPECT_EQ(binding.model()->rowSet(), nullptr);
    EXPECT_EQ(binding.model()->rowCount(), 0);
    EXPECT_EQ(binding.model()->columnCount(), 0);
    EXPECT_FALSE(binding.editing());
    EXPECT_FALSE(binding.hasPendingChanges());
    EXPECT_TRUE(binding.commitEditor());
    binding.dropUntouchedEdit();
    emit grid.appendRequested(); // the keys find nothing to act on
    emit grid.deleteRequested();
}

TEST(RowSetBinding, BindingGoingFirstLeavesTheGridWithoutAModel)
{
    DataGrid grid;
    ClientRowSet set;
    set.loadPacket(wqPacket(2, 1));
    auto binding = std::make_unique<RowSetBinding>(&set, &grid);
    QPointer<RowSetModel> model = binding->model();
    EXPECT_EQ(grid.sourceModel(), model.data());
    binding.reset();
    EXPECT_TRUE(model.isNull());
    EXPECT_EQ(grid.sourceModel(), nullptr);
    set.append(); // the set goes on alone
    EXPECT_EQ(set.recordCount(), 3);
}

// A row appended below the visible rows (the navigator's insert, the grid's
// append key) becomes the current row and is scrolled into view at once: the
// clerk sees the row being typed, not the unchanged last page.
TEST(RowSetBinding, AppendedRowIsScrolledIntoView)
{
    DataGrid grid;
    GridColumn name;
    name.field = QStringLiteral("name");
    name.title = QStringLiteral("姓名");
    name.width = 80;
    grid.setColumns({name});
    ClientRowSet set;
    set.loadPacket(wqPacket(40, 1));
    RowSetBinding binding(&set, &grid);
    grid.setRowHeight(22);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid.resize(200, 220);
    grid.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        if (i == 0)
            set.first(); // from the top, as the window opens
        else if (i == 1)
            set.last();
        set.append();
        QCoreApplication::processEvents();
        const QModelIndex current = grid.currentIndex();
        ASSERT_EQ(current.row(), set.recordCount() - 1) << i;
        EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(current)))
            << i << ": the new row is out of view " << grid.verticalScrollBar()->value() << "/" << grid.verticalScrollBar()->maximum() << " " << grid.visualRect(current).y();
        set.post();
    }
}
