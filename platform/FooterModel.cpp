/*
 * Caches one footer text per grid column and brings it up to date when the grid model signals a
 * change. Header and row changes go to refresh(), a model reset goes to rebuild(), and both take
 * each text from compute(). data() serves the cached texts, so painting computes no sums, while
 * the alignment is read from the column definition at each request.
 */
#include "FooterModel.h"

#include "DataGridColumnsModel.h"
#include "ModelRoles.h"
#include "Money.h"

#include <QLocale>
#include <cmath>

namespace pay {

FooterModel::FooterModel(QObject* parent) : QAbstractTableModel(parent), m_format(&FooterModel::defaultSumText) {}

void FooterModel::setGridModel(DataGridColumnsModel* model)
{
    // The old model's connections go first; otherwise it would still trigger refreshes of a footer
    // that now shows another grid.
    for (const auto& c : m_conns)
        disconnect(c);
    m_conns.clear();
    m_grid = model;
    if (model) {
        m_conns << connect(model, &QAbstractItemModel::headerDataChanged, this,
                           [this](Qt::Orientation o, int f, int l) {
                               if (o == Qt::Horizontal)
                                   refresh(f, l, true);
                           });
        // Counts follow rows coming and going; the values still come from the header roles.
        auto all = [this] { refresh(0, columnCount() - 1, true); };
        m_conns << connect(model, &QAbstractItemModel::rowsInserted, this, all);
        m_conns << connect(model, &QAbstractItemModel::rowsRemoved, this, all);
        m_conns << connect(model, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    }
    rebuild();
}

void FooterModel::setSumFormatter(std::function<QString(double)> formatter)
{
    // An empty function falls back to the default, so m_format can be called in compute() without
    // a check.
    m_format = formatter ? std::move(formatter) : std::function<QString(double)>(&FooterModel::defaultSumText);
    // Counts do not pass through the formatter, but the range spans every column anyway, so no
    // extra pass is needed.
    refresh(0, columnCount() - 1, false);
}

QString FooterModel::defaultSumText(double v)
{
    if (!std::isfinite(v))
        return QString::number(v);
    std::string ip, dp;
    roundedDecimal(v, 2, ip, dp);
    while (!dp.empty() && dp.back() == '0')
        dp.pop_back();
    // This tests the rounded digits, not v, so -0.004 gives an empty text instead of "-0".
    // Trailing zeros are already gone: 12.50 becomes "12.5" and 3.00 becomes "3".
    if (ip == "0" && dp.empty())
        return QString();
    QString s;
    if (v < 0)
        s += u'-';
    for (size_t i = 0; i < ip.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits left, itself
        // included: in 1234567 that is at i = 1 and i = 4, giving 1,234,567.
        if (i > 0 && (ip.size() - i) % 3 == 0)
            s += u',';
        s += QLatin1Char(ip[i]);
    }
    if (!dp.empty())
        s += u'.' + QString::fromLatin1(dp.data(), qsizetype(dp.size()));
    return s;
}

int FooterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

int FooterModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_texts.size());
}

QVariant FooterModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return m_texts[index.column()];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(alignment(index.column()));
    return {};
}

QString FooterModel::text(int column) const
{
    // value() returns an empty string for a column out of range.
    return m_texts.value(column);
}

Qt::Alignment FooterModel::alignment(int column) const
{
    if (!m_grid || column < 0 || column >= m_grid->columns().size())
        return Qt::AlignRight | Qt::AlignVCenter;
    Qt::Alignment a = m_grid->columns()[column].footerAlign;
    // A column may set only its horizontal alignment; the text is then centred vertically.
    if (!(a & Qt::AlignVertical_Mask))
        a |= Qt::AlignVCenter;
    return a;
}

void FooterModel::rebuild()
{
    // A full reset is needed because the number of columns may differ from before.
    beginResetModel();
    m_texts.clear();
    const int n = m_grid ? int(m_grid->columns().size()) : 0;
    for (int c = 0; c < n; ++c)
        m_texts << compute(c);
    endResetModel();
}

void FooterModel::refresh(int first, int last, bool countsToo)
{
    if (!m_grid)
        return;
    const auto& cols = m_grid->columns();
    auto update = [this](int c) {
        const QString t = compute(c);
        // Unchanged texts emit nothing, which spares views a repaint when a broad refresh alters
        // few columns.
        if (t != m_texts[c]) {
            m_texts[c] = t;
            emit dataChanged(index(0, c), index(0, c));
        }
    };
    for (int c = qMax(0, first); c <= last && c < m_texts.size(); ++c)
        update(c);
    // A header change may name only the summed column, yet the row count may have moved too. Count
    // columns outside first..last are updated here; those inside were done above.
    if (countsToo)
        for (int c = 0; c < m_texts.size() && c < cols.size(); ++c)
            if (cols[c].footer == GridColumn::Count && (c < first || c > last))
                update(c);
}

QString FooterModel::compute(int c) const
{
    const GridColumn& col = m_grid->columns()[c];
    switch (col.footer) {
    case GridColumn::None:
        return QString();
    case GridColumn::Text:
        return col.footerText;
    case GridColumn::Count: {
        // Every column of the row set model reports the same count; a column
        // without a field of its own asks the first mapped one.
        int s = m_grid->sourceColumn(c);
        // The loop runs only while s is negative, so a column with its own source keeps it and
        // others take the first mapped one.
        for (int i = 0; s < 0 && i < int(m_grid->columns().size()); ++i)
            s = m_grid->sourceColumn(i);
        if (s < 0 || !m_grid->sourceModel())
            return QString();
        return QString::number(m_grid->sourceModel()->headerData(s, Qt::Horizontal, roles::FooterCount).toInt());
    }
    case GridColumn::Sum: {
        // An invalid value means there is no sum to show, which differs from a zero handed to the
        // formatter.
        const QVariant v = m_grid->headerData(c, Qt::Horizontal, roles::FooterSum);
        return v.isValid() ? m_format(v.toDouble()) : QString();
    }
    }
    return QString();
}

} // namespace pay
