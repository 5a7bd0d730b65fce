// Wq_CountTax: income tax into the chosen column from the bracket table
// (schema/002_income_tax.sql holds the brackets and the threshold).
#include "ProcedureSupport.h"

namespace payserver {

using pay::roundCents;

int Connection::countTax(const QString& field, const QString& dept, const QString& period)
{
    const int target = amountIndex(field.trimmed());
    if (target < 0)
        throw pay::EServerError(QStringLiteral("“%1”不是金额列（F01 到 F30），不能计算个人所得税").arg(field));
    const QDate e = periodDate(period);
    checkDepartment(dept);
    const MonthRange r = monthRange(e.year(), e.month());

    // taxable = Σ non-exempt 发放项 and 奖励项 columns
    //         − Σ exemption-flagged 扣除项 columns (social insurance, housing fund)
    //         − the monthly threshold,
    // never counting the target column itself; rounded to cents before the bracket
    // is chosen. tax = taxable × rate − quick deduction of the first bracket whose
    // upper bound (inclusive) holds it; none when taxable ≤ 0; rounded to cents.
    QVector<int> income, exempt;
    QSet<int> counted;
    for (auto cur = m_driver->select(QStringLiteral("SELECT fname, class, exemption FROM wqstru ORDER BY fname"), {}); cur->next();) {
        // Names compare as the unique index compares them; a column counts once.
        const int idx = amountIndex(structureNameKey(cur->toString(0)));
        if (idx < 0 || idx == target || counted.contains(idx))
            continue;
        counted.insert(idx);
        const QString cls = cur->toString(1);
        const bool isExempt = cur->toInt(2) != 0;
        if ((cls == kClassPayment || cls == kClassReward) && !isExempt)
            income << idx;
        else if (cls == kClassDeduction && isExempt)
            exempt << idx;
    }
    double threshold = 0;
    {
        auto cur = m_driver->select(QStringLiteral("SELECT threshold FROM tax_settings WHERE id = 1"), {});
        if (!cur->next())
            throw pay::EServerError(QStringLiteral("数据库中没有个人所得税起征点"));
        threshold = cur->toDouble(0);
    }
    struct Bracket {
        bool open;
        double upper, rate, quick;
    };
    std::vector<Bracket> brackets;
    for (auto cur = m_driver->select(QStringLiteral("SELECT upper_bound, rate, quick_deduction FROM tax_brackets ORDER BY seq"), {});
         cur->next();)
        brackets.push_back({cur->isNull(0), cur->isNull(0) ? 0 : cur->toDouble(0), cur->toDouble(1), cur->toDouble(2)});
    if (brackets.empty())
        throw pay::EServerError(QStringLiteral("数据库中没有个人所得税税率表"));

    if (formulaColumns()->isFormulaColumn(target))
        throw pay::EServerError(QStringLiteral("“%1”是公式列，不能填入个人所得税").arg(field));
    return inTransaction(*m_driver, "Wq_CountTax", [&] {
        QString where = QStringLiteral("ndate >= ? AND ndate < ?");
        QVariantList params{r.from, r.to};
        addDeptCondition(where, params, {dept, true});
        // The tax is computed from the row as it stands (its formula columns
        // true first), written, then the totals that depend on it recomputed.
        const AmountUpdate u = updateAmounts(where, params, {target},
                                             [&](FormulaRow& row, const StoredRow& info, const FormulaColumns& rules) {
            rules.recompute(row);
            auto amount = [&](int idx) { return row.amount(idx).value_or(0.0); };
            double gross = 0;
            for (int idx : income)
                gross += amount(idx);
            for (int idx : exempt)
                gross -= amount(idx);
            const double taxable = roundCents(gross - threshold);
            double tax = 0;
            if (taxable > 0) {
                const Bracket* b = &brackets.back();
                for (const Bracket& x : brackets)
                    if (x.open || taxable <= x.upper) {
                        b = &x;
                        break;
                    }
                tax = roundCents(taxable * b->rate - b->quick);
            }
            // Amounts near the limits make the tax infinite or too large to store.
            if (!pay::isStorableAmount(tax) || !std::isfinite(taxable))
                refuseAmount(rowLabel(info.bh, info.name), amountColumn(target), std::isfinite(taxable) ? tax : taxable,
                             QStringLiteral("所得税"));
            row.setAmount(target, tax);
        });
        return u.rows;
    });
}

} // namespace payserver
