#pragma once
// The department tree as data: nodes nested by id prefix, built in one pass
// over the department rows in id order. The window only mirrors it in a view.
#include <QString>
#include <QVector>

struct DeptRow {
    QString id;
    QString name;
};

struct DeptNode {
    QString text;    // "所有部门" for the root, else id + "_" + name
    int parent = -1; // index into the node list; -1 for the root
    int level = 0;   // the root has level 0
};

// The node list: the root first, then one node per row, in row order.
QVector<DeptNode> BuildDeptNodes(const QVector<DeptRow>& rows);

// A node's department id: its text up to the first "_"; empty for the root.
QString DeptIdOfNodeText(const QString& text);

// The command text that loads the salary rows of a month, for all departments
// (root) or for a department id prefix (quotes in the value doubled).
QString SalaryRowsCommand(int year, int month, bool allDepartments, const QString& deptId);
