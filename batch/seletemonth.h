#pragma once
// The select-month dialog: a year and a month, OK and Cancel.
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

namespace pay {
class Application;
}

class TselectmonthForm : public QDialog {
    Q_OBJECT
public:
    explicit TselectmonthForm(QWidget* parent = nullptr);

    // The boxes' values as read on OK: a text that is no whole number reads as
    // the lower bound, any other value is kept inside the range.
    int chosenYear() const { return m_year; }
    int chosenMonth() const { return m_month; }
    void accept() override;

    // The question, whole: a window manager cuts a long caption.
    QLabel* LabelPrompt = nullptr;
    void setPrompt(const QString& prompt);

    QFrame* Panel1 = nullptr;
    QSpinBox* SpinEdit1 = nullptr; // year, 2000 to 3000
    QLabel* Label1 = nullptr;      // "年"
    QSpinBox* SpinEdit2 = nullptr; // month, 1 to 12
    QLabel* Label2 = nullptr;      // "月"
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Cancel

private:
    void layOut();
    int m_year = 0;
    int m_month = 0;
};

// Shows the dialog modally through the application object (the current one
// when none is given) with `prompt` as its caption and the boxes preset to
// year and month. On OK writes the chosen values back and returns true; on
// Cancel or close returns false and leaves both as they were. The dialog lives
// for this call only and sits over the centre of `owner`.
bool SelectMonth(const QString& prompt, int& year, int& month, QWidget* owner = nullptr,
                 pay::Application* app = nullptr);
