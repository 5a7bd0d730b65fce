#pragma once
// The report component: a template (pages, bands, objects), its variables in
// categories, the data sets it reads, and the file it was loaded from.
#include "ReportDataSet.h"
#include "ReportModel.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace payreport {

class Report {
public:
    // The designer's defaults for a new page: A4 portrait, 10 mm margins.
    static PageSpec defaultPage();

    // Empties pages and variables and forgets the file name.
    void clear();
    // Empties the report, then loads the file when it exists and remembers its
    // name. A missing file leaves the report empty and returns false, without
    // an error; a file that is no template raises ReportError.
    bool loadFromFile(const QString& fileName);
    // Writes the template (whole or not at all) and remembers the name.
    void saveToFile(const QString& fileName);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& f) { m_fileName = f; }

    // The template as XML text, and back (ReportError on a malformed text).
    QByteArray toXml() const;
    void fromXml(const QByteArray& xml);

    QVector<PageSpec>& pages() { return m_pages; }
    const QVector<PageSpec>& pages() const { return m_pages; }
    bool isEmpty() const { return m_pages.isEmpty(); }

    // --- variables: a category entry is " name" with an empty value.
    const QVector<Variable>& variables() const { return m_variables; }
    QVector<Variable>& variables() { return m_variables; }
    // Sets the value of the variable of that name (the last one), adding it at the end when missing.
    void setVariable(const QString& name, const QString& value);
    // Adds a variable to a category (created when missing), after the category's
    // variables, those of the same name included.
    void addVariable(const QString& category, const QString& name, const QString& value);
    // The expression of a variable (the last of that name); no category entries.
    bool hasVariable(const QString& name) const;
    QString variableExpression(const QString& name) const;
    // The categories with their variables, in list order.
    QVector<QPair<QString, QStringList>> variableTree() const;

    // --- data sets, by user name (case-insensitive); not owned.
    void registerDataSet(ReportDataSet* set);
    void unregisterDataSet(ReportDataSet* set);
    ReportDataSet* dataSet(const QString& userName) const;
    QVector<ReportDataSet*> dataSets() const { return m_dataSets; }
    // The report's main data set name (the default of new master data bands).
    QString mainDataSet() const { return m_mainDataSet; }
    void setMainDataSet(const QString& name) { m_mainDataSet = name; }

private:
    QVector<PageSpec> m_pages;
    QVector<Variable> m_variables;
    QVector<ReportDataSet*> m_dataSets;
    QString m_fileName;
    QString m_mainDataSet;
};

} // namespace payreport
