#pragma once
// The change history of the salary rows ("修改记录"): a read-only dialog listing
// who changed which amount of the selected row, when, and through what; a
// switch shows the whole department and month instead.
#include <QDialog>
#include <QHash>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace pay {
class ClientRowSet;
class ServerConnection;
} // namespace pay

// The command texts of the history read, as the server recognizes them. A
// department id is quoted with its quotes doubled; empty reads every department.
QString HistoryRowCommand(qint64 key);
QString HistoryMonthCommand(int year, int month, const QString& deptId);

// What the dialog shows and asks for.
struct HistoryRequest {
    qint64 key = -1;      // the selected row's key; -1 without a saved row
    QString rowText;      // "编号 姓名" of that row
    QString deptId;       // the selected department ("" for the root)
    QString deptText;     // its node text
    int year = 0;
    int month = 0;
    QHash<QString, QString> captions; // field name (upper case) to column caption
};

class TwqHistoryForm : public QDialog {
    Q_OBJECT
public:
    TwqHistoryForm(pay::ServerConnection* server, HistoryRequest request, QWidget* parent = nullptr);
    ~TwqHistoryForm() override;

    QLabel* Label1;         // what is shown
    QCheckBox* CheckBox1;   // "显示本部门本月的全部修改记录"
    QTableWidget* Grid1;    // time, user, (编号, 姓名), field, old, new, source
    QPushButton* BitBtn1;   // "关闭"
    pay::ClientRowSet* History;

    // Reads the history again for the state of the switch.
    void LoadHistory();
    // The caption a history row's field is shown with.
    QString fieldCaption(const QString& field, const QString& action) const;
    static QString sourceText(const QString& source);

private:
    HistoryRequest m_request;
};
