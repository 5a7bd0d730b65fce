#pragma once
// The column data replace dialog: target field, formula, range and an
// optional condition. It only collects the choices; the command of the
// workspace window (wqReplace.cpp) reads them after OK.
#include "Form.h"
#include "wqEditTexts.h"

#include <QStringList>

class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace freplacetext {
using wqtext::kCancel;
using wqtext::kHint;
using wqtext::kOk;
using wqtext::kWarning;
using wqtext::kReadOnlyColumn;
using wqtext::kRowAmountOutOfRange;
inline constexpr const char* kCaption = "数据替换";
inline constexpr const char* kFieldLabel = "字段名:";
inline constexpr const char* kFormulaLabel = "表达式:";
inline constexpr const char* kRangeLabel = "范  围:";
inline constexpr const char* kConditionLabel = "条  件:";
inline constexpr const char* kStaffLabel = "职员编号";
inline constexpr const char* kRangeAll = "全部";
inline constexpr const char* kRangeDown = "向下至";
inline constexpr const char* kOperators[] = {"=", ">=", "<="};
inline constexpr const char* kBhEntry = "[BH]职员编号";

// Messages of the command
inline constexpr const char* kFormulaError = "表达式错误";
inline constexpr const char* kFormulaEmpty = "表达式为空";
inline constexpr const char* kNoSuchField = "%1 不是工资数据的字段";
// %1 the number of rows, %2 their employee numbers
inline constexpr const char* kRowsSkipped = "有 %1 行的表达式无法计算, 这些行未作修改:\n职员编号 %2";
} // namespace freplacetext

// Which rows the walk covers.
enum class ReplaceRange { All = 0, DownTo = 1 };
enum class ReplaceOperator { Equal = 0, AtLeast = 1, AtMost = 2 };

class TFReplaceForm : public pay::Form {
    Q_OBJECT
public:
    explicit TFReplaceForm(pay::Application* owner, QWidget* parent = nullptr);

    // Fills the target list and, unselected, the condition list.
    void setFieldEntries(const QStringList& entries, int preselected);

    QFrame* Panel1;
    QLabel* Label1; // 字段名:
    QLabel* Label2; // 表达式:
    QLabel* Label3; // 范  围:
    QLabel* Label4; // 职员编号, beside the range
    QLabel* Label5; // 条  件:
    QComboBox* FlatComboBox1; // target field
    QLineEdit* FlatEdit1;     // formula
    QComboBox* FlatComboBox2; // range
    QLineEdit* FlatEdit2;     // employee id where a "向下至" walk stops
    QComboBox* FlatComboBox3; // condition field
    QComboBox* FlatComboBox4; // condition operator
    QLineEdit* FlatEdit3;     // condition value; empty = no condition
    QPushButton* BitBtn1;     // OK
    QPushButton* BitBtn2;     // Cancel

    ReplaceRange range() const;
    ReplaceOperator conditionOperator() const;

    void FlatComboBox2Change();

protected:
    void FormCreate() override;
    bool FormKeyPress(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
};
