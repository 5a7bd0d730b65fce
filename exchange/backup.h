#pragma once
// The export: the dialog that asks for the target file and its type, and the
// command that copies the template and writes the loaded rows into it.
#include "ExchangeConnection.h"
#include "Form.h"
#include "exchange.h"

#include <tuple>
#include <utility>

class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class TwqeditForm;

namespace pay {
class FileEdit;
}

class TBackUpForm : public pay::Form {
    Q_OBJECT
public:
    explicit TBackUpForm(pay::Application* owner, QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Label1;        // 导出到:
    pay::FileEdit* edit1;  // the target file
    QLabel* Label2;        // 导出类型:
    QComboBox* ComboBox1;  // 0: DBF, 1: workbook
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel
    pay::ExchangeDataSet ADOQuery1; // the insert statement, the table on its second line

    void ComboBox1Change();

protected:
    void FormCreate() override;
    void showEvent(QShowEvent* e) override;
};

// The whole command: dialog, rows, end message.
void RunExport(TwqeditForm& w);
// Writes every loaded row into the chosen file; true, or it raises. The rows go
// into a copy of the template beside the target, which replaces the target
// only once every row is written: a failure leaves the earlier file as it was.
bool ExportRows(TBackUpForm& dialog, TExchangeKind kind, TwqeditForm& w);
// The template of a kind: the host program's folder, SubDir, backup.dat or .dax.
QString ExportTemplatePath(const TwqeditForm& w, TExchangeKind kind);
// The 35-column insert statement, table alone on its second line.
QStringList ExportInsertStatement(const QString& table);
// Commits the text of a grid cell editor that is still open, so that commands
// reading the rows see what the clerk typed.
void CommitOpenCellEditor(TwqeditForm& w);
// Centres a dialog on its screen's desktop.
void CentreOnDesktop(QWidget* dialog);

// What the export and the import dialog share: a panel whose first row is a
// label and a file field, and OK and Cancel under the panel (made separately,
// after the panel's own rows, so that Tab goes through the panel first).
struct ExchangeFilePanel {
    QFrame* panel;
    QLabel* label;
    pay::FileEdit* file;
};
ExchangeFilePanel BuildExchangeFilePanel(QDialog* dialog, const QString& label, bool save, const QString& chooserCaption,
                                         const QString& defaultName);
// OK (the default button) and Cancel, closing the dialog with their result.
std::pair<QPushButton*, QPushButton*> BuildExchangeButtons(QDialog* dialog);
// The fixed size both dialogs take at creation: twice the panel's left offset
// plus its width plus 5, and the OK button's bottom plus the panel's top plus 26.
void FitExchangeFileDialog(QDialog* dialog, const QFrame* panel, const QPushButton* ok);
