#pragma once
// Replace a column from an external table: the dialog that names the file, the
// link columns and the source column, and lists the rows it could not match.
#include "ExchangeConnection.h"
#include "Form.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TwqeditForm;

namespace pay {
class FileEdit;
}

class TORrplaceForm : public pay::Form {
    Q_OBJECT
public:
    explicit TORrplaceForm(pay::Application* owner, QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Label1;                  // "[F05]基本工资": the target column
    pay::FileEdit* LMDFileOpenEdit1; // the external file
    QLineEdit* Edit2;                // source link column
    QLineEdit* Edit3;                // source column
    QComboBox* ComboBox1;            // target link field: staid or Name
    QListWidget* ListBox1;           // names of the rows not found
    QPushButton* BitBtn1;            // 替换
    QPushButton* BitBtn2;            // 退出
    pay::ExchangeDataSet ADOTable1;

    void BitBtn2Click();

protected:
    void FormCreate() override;
    void showEvent(QShowEvent* e) override;
};

void RunExternalReplace(TwqeditForm& w);
