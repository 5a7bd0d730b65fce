#pragma once
#include <QWidget>
#include <array>

class QToolButton;

namespace pay {
class Application;
class ClientRowSet;
}

// The data navigator of the structure editor: eight tool buttons on one row set
// (first, prior, next, last, insert, delete, edit, cancel). There is no post or
// refresh button: a row is posted by moving off it or by saving. The buttons
// follow the row set's state, cursor and rows.
class DbNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Cancel, ButtonCount };

    explicit DbNavigator(QWidget* parent = nullptr);

    // Errors of a button go to this application object's error display
    // (the process-wide one when none is set).
    void setApplication(pay::Application* app) { m_app = app; }
    void setRowSet(pay::ClientRowSet* rowSet);
    pay::ClientRowSet* rowSet() const { return m_set; }
    QToolButton* button(Button b) const { return m_buttons[size_t(b)]; }
    // Runs what a click on a button does (through the application's error display).
    void click(Button b);
    // Re-reads the row set's state into the buttons.
    void updateButtons();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void run(Button b);
    void layoutButtons();

    pay::Application* m_app = nullptr;
    pay::ClientRowSet* m_set = nullptr;
    std::array<QToolButton*, ButtonCount> m_buttons{};
    QList<QMetaObject::Connection> m_conns;
};
