#pragma once
// The find dialog of the workspace: one name field, OK and Cancel.
#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TwqfindForm : public QDialog {
    Q_OBJECT
public:
    explicit TwqfindForm(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* BitBtn1; // OK
    QPushButton* BitBtn2; // Cancel
};
