// The one edit path between a grid and a row set: typed numbers, footers that
// are never cut, and lifetimes tied together.
#include "Application.h"
#include "ClientRowSet.h"
#include "DataGrid.h"
#include "DataPacket.h"
#include "Errors.h"
#include "RegionalSettings.h"
#include "RowSetBinding.h"
#include "RowSetModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

pay::DataPacket amounts(const QVector<double>& values)
{
    pay::DataPacket p;
    pay::FieldDef bh;
    bh.name = QStringLiteral("bh");
    bh.type = pay::FieldType::String;
    bh.size = 10;
    p.addField(bh);
    pay::FieldDef f;
    f.name = QStringLiteral("f01");
    f.type = pay::FieldType::Float;
    p.addField(f);
    for (int i = 0; i < values.size(); ++i) {
        p.columns[0].append(QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')));
        p.columns[1].append(values[i]);
    }
    return p;
}

TEST(RowSetBinding, TypedNumbersAsTheClerkTypesThem)
{
    struct Case {
        const char* text;
        double value; // NaN: refused
    } cases[] = {
        {"1200", 1200}, {"1,200", 1200}, {"12,345,678.25", 12345678.25}, {"-1,000", -1000}, {"+7", 7},
        {"５０００", 5000}, {"－３", -3}, {"１，２００．５", 1200.5}, {" 12 ", 12}, {"0.5", 0.5},
        {"1,2", NAN}, {"1,2345", NAN}, {",100", NAN}, {"1,000,0", NAN}, {"1.5,000", NAN}, {"abc", NAN}, {"", NAN},
        {"1e3", 1000}, {"--3", NAN},
    };
    for (const Case& c : cases) {
        double v = 0;
        const bool ok = pay::RowSetBinding::parseTypedNumber(U(c.text), &v);
        EXPECT_EQ(ok, !std::isnan(c.value)) << c.text;
        if (ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    // With a decimal comma the grid groups with points, and so does the clerk.
    pay::RegionalSettings& rs = pay::RegionalSettings::instance();
    const QChar decimal = rs.decimalSeparator();
    rs.setDecimalSeparator(QLatin1Char(','));
    double v = 0;
    EXPECT_TRUE(pay::RowSetBinding::parseTypedNumber(QStringLiteral("1.200,5"), &v));
    EXPECT_DOUBLE_EQ(v, 1200.5);
    EXPECT_FALSE(pay::RowSetBinding::parseTypedNumber(QStringLiteral("1,200.5"), &v));
    rs.setDecimalSeparator(decimal);
}

class BindingGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.setScripted(true);
        set.loadPacket(amounts({106000.25, 137}));
        grid = std::make_unique<pay::DataGrid>();
        binding = std::make_unique<pay::RowSetBinding>(&set, grid.get());
        pay::GridColumn bh;
        bh.field = QStringLiteral("bh");
        bh.width = 48;
        bh.footer = pay::GridColumn::Text;
        bh.footerText = U("合计");
        pay::GridColumn f01;
        f01.field = QStringLiteral("f01");
        f01.width = 70;
        f01.footer = pay::GridColumn::Sum;
        grid->setColumns({bh, f01});
        grid->resize(400, 300);
        grid->show();
        QApplication::processEvents();
    }
    bool footerFits(int column) const
    {
        const QFontMetrics fm(grid->footerBar()->font());
        return fm.horizontalAdvance(grid->footerText(column)) <= grid->footerRect(column).width() - 5;
    }
    pay::Application app{QStringLiteral("工资")};
    pay::ClientRowSet set;
    std::unique_ptr<pay::DataGrid> grid;
    std::unique_ptr<pay::RowSetBinding> binding;
};

// A footer sum is shown whole: its column widens to it, as the sum grows.
TEST_F(BindingGrid, FooterSumsAreNeverCut)
{
    EXPECT_EQ(grid->footerText(1), QStringLiteral("106,137.25"));
    EXPECT_TRUE(footerFits(1)) << grid->footerRect(1).width();
    set.first();
    set.setValue(1, 12345678901.5);
    set.post();
    QApplication::processEvents();
    EXPECT_EQ(grid->footerText(1), QStringLiteral("12,345,679,038.5"));
    EXPECT_TRUE(footerFits(1)) << grid->footerRect(1).width();
    EXPECT_TRUE(footerFits(0));
}

// The grid's model and the row set's hooks go with the binding; the grid may go first.
TEST_F(BindingGrid, LifetimesAreTiedTogether)
{
    EXPECT_EQ(grid->sourceModel(), binding->model());
    binding.reset();
    EXPECT_EQ(grid->sourceModel(), nullptr);
    EXPECT_FALSE(bool(set.onReconcileError));
    QApplication::processEvents();
    binding = std::make_unique<pay::RowSetBinding>(&set, grid.get());
    grid.reset();
    EXPECT_FALSE(binding->editing());
    EXPECT_TRUE(binding->commitEditor());
    binding.reset();
}

// The guard before an editor opens: a refusing before-edit hook keeps it closed.
TEST_F(BindingGrid, RefusedRowOpensNoEditor)
{
    set.beforeEdit = [](pay::ClientRowSet&) { throw pay::EAbort(); };
    const QModelIndex cell = grid->model()->index(0, 1);
    grid->setCurrentIndex(cell);
    static_cast<QAbstractItemView*>(grid.get())->edit(cell);
    EXPECT_FALSE(grid->isEditing());
    EXPECT_EQ(set.state(), pay::ClientRowSet::State::Browse);
    set.beforeEdit = nullptr;
    static_cast<QAbstractItemView*>(grid.get())->edit(cell);
    EXPECT_TRUE(grid->isEditing());
    EXPECT_EQ(set.state(), pay::ClientRowSet::State::Edit);
    EXPECT_TRUE(binding->editing());
    // Left without a change: the row the editor put into editing leaves it again.
    grid->cancelEditor();
    EXPECT_FALSE(grid->isEditing());
    EXPECT_EQ(set.state(), pay::ClientRowSet::State::Browse);
    EXPECT_FALSE(binding->hasPendingChanges());
}

} // namespace
