/*
 * Lets the report engine read a client row set: hidden fields are kept out of the names and
 * look-ups, and a missing or closed set counts as having no rows.
 */
#include "ReportDataSet.h"

#include "ClientRowSet.h"

namespace payreport {

QStringList RowSetDataSet::fieldNames() const
{
    QStringList names;
    if (!m_set)
        return names;
    for (const pay::FieldDef& f : m_set->fieldDefs())
        if (!f.hidden)
            names << f.name;
    return names;
}

int RowSetDataSet::fieldIndex(const QString& name) const
{
    if (!m_set || !m_set->active())
        return -1;
    const int i = m_set->fieldIndex(name);
    return i >= 0 && !m_set->fieldDefs()[i].hidden ? i : -1;
}

int RowSetDataSet::recordCount() const { return m_set && m_set->active() ? m_set->recordCount() : 0; }

// Precondition for value() and number(): a row set is in place, as a recordCount above zero shows.
QVariant RowSetDataSet::value(int row, int field) const { return m_set->valueAt(row, field); }

double RowSetDataSet::number(int row, int field) const
{
    if (m_set->fieldDefs()[field].type == pay::FieldType::Float)
        return m_set->floatAt(row, field);
    return m_set->valueAt(row, field).toDouble();
}

} // namespace payreport
