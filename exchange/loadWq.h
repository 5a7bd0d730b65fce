#pragma once
// The import: the dialog that asks for the source file and whether to delete
// the loaded rows first, and the command that appends the source's rows.
#include "ExchangeConnection.h"
#include "Form.h"

#include <QDate>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class TwqeditForm;

namespace pay {
class FileEdit;
}

class TLoadWqForm : public pay::Form {
    Q_OBJECT
public:
    explicit TLoadWqForm(pay::Application* owner, QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Label1;       // 导入文件:
    pay::FileEdit* Edit1; // the source file
    QCheckBox* CheckBox1; // 同时删除原部门数据
    QPushButton* BitBtn1; // OK
    QPushButton* BitBtn2; // Cancel
    pay::ExchangeDataSet ADOQuery1;

protected:
    void FormCreate() override;
    void showEvent(QShowEvent* e) override;
};

void RunImport(TwqeditForm& w);
// Appends the taken rows of the source; true when the whole source was read,
// false after a failure it showed itself.
bool ImportRows(TLoadWqForm& dialog, bool deleteFirst, TwqeditForm& w);
// The date of imported rows: today's day in the chosen month, clamped to the
// month's last day (the 31st into a 30-day month gives the 30th).
QDate ImportRowDate(int year, int month, const QDate& today);
// Today, as the import sees it (tests set a fixed day; an empty function restores the clock).
void SetImportToday(std::function<QDate()> today);
