#pragma once
// The department tree's view: labels are not editable, and a selected node is
// highlighted across the whole row, indentation included, so the chosen
// department reads at a glance wherever it sits in the hierarchy.
#include <QTreeWidget>

class DeptTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit DeptTreeWidget(QWidget* parent = nullptr);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
