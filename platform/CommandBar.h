#pragma once
#include "PayGlobal.h"

#include <QStringList>
#include <QToolBar>
#include <QToolButton>

class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QSpinBox;

namespace pay {

// A button bound to a command action. It shows its own caption when given one
// (a button may be worded differently from its action), otherwise the action's
// text, and follows the action's enabled and visible state.
class PAY_PLATFORM_EXPORT CommandButton : public QToolButton {
    Q_OBJECT
public:
    CommandButton(QAction* action, const QString& caption, QWidget* parent = nullptr);
    QAction* command() const { return m_action; }
    void setCaption(const QString& caption);

private:
    void follow();
    QAction* m_action;
    QString m_caption;
};

// A drop-down list with a check mark at its current entry. Choosing an entry
// makes it current first, then emits clicked(index).
class PAY_PLATFORM_EXPORT CheckListItem : public QToolButton {
    Q_OBJECT
public:
    CheckListItem(const QString& caption, const QStringList& entries, QWidget* parent = nullptr);
    int currentIndex() const;
    void setCurrentIndex(int index); // no signal
    int count() const;
    QAction* entry(int index) const;
    QStringList entries() const;

signals:
    void clicked(int index);

private:
    QMenu* m_menu;
    QActionGroup* m_group;
};

// The progress item: a caption and a bar, hidden except while a long command
// runs. Each setPosition repaints at once, so the bar is seen while the command
// blocks the event loop.
class PAY_PLATFORM_EXPORT ProgressItem : public QWidget {
    Q_OBJECT
public:
    explicit ProgressItem(const QString& caption, QWidget* parent = nullptr);
    void begin(int maximum = 100);
    void setPosition(int position);
    void end();
    int position() const;
    int maximum() const;
    bool running() const { return m_running; }
    QProgressBar* bar() const { return m_bar; }
    // The bar's own action for this item (a toolbar shows or hides the item through it).
    void setToolBarAction(QAction* action) { m_barAction = action; }
    QAction* toolBarAction() const { return m_barAction; }

private:
    void show(bool on);
    QLabel* m_label;
    QProgressBar* m_bar;
    QAction* m_barAction = nullptr;
    bool m_running = false;
};

// Shows the progress item for one command and hides it however the command ends.
class PAY_PLATFORM_EXPORT ProgressScope {
public:
    explicit ProgressScope(ProgressItem* item, int maximum = 100);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    void setPosition(int position);

private:
    ProgressItem* m_item;
};

// A command bar of the windows: a whole row of flat buttons (caption under the
// glyph), group separators, spin boxes, list and submenu items and a progress
// item; the user cannot move, float or close it. It works in a QMainWindow and
// in a plain layout of a dialog (the windows are QDialogs).
//
// Function keys: each button's action gets its key with Qt::WindowShortcut and
// is attached to the button. A disabled button's key does nothing: disable the
// action (the button follows it); Qt does not fire shortcuts of disabled
// actions, nor of actions whose only widgets are hidden or disabled.
class PAY_PLATFORM_EXPORT CommandBar : public QToolBar {
    Q_OBJECT
public:
    explicit CommandBar(const QString& title, QWidget* parent = nullptr);

    // A button for the action; key (when given) becomes the action's window-wide shortcut.
    CommandButton* addButton(QAction* action, const QString& caption = QString(),
                             const QKeySequence& key = QKeySequence());
    // Creates the action too (owned by the bar).
    CommandButton* addButton(const QString& caption, const QKeySequence& key = QKeySequence());
    void addGroupSeparator();
    // Pushes the following items to the right end.
    void addStretch();

    // A spin box with a caption label before it.
    QSpinBox* addSpinBox(const QString& caption, int minimum, int maximum, int width);
    CheckListItem* addCheckList(const QString& caption, const QStringList& entries, int current = 0);
    // A submenu button; fill the menu with actions and separators.
    QMenu* addSubMenu(const QString& caption);
    // A button whose caption alternates between two texts on every click,
    // before its action's triggered() is handled; the hint stays.
    CommandButton* addToggleButton(const QString& first, const QString& second, const QString& hint = QString());
    // The progress item at the right end of the bar.
    ProgressItem* addProgress(const QString& caption);

    CommandButton* buttonOf(QAction* action) const;
};

} // namespace pay
