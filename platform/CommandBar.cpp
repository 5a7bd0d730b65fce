/*
 * Builds a toolbar from action-driven buttons, check lists, submenus, captioned spin boxes and a
 * progress item. State flows from a QAction to its CommandButton through QAction::changed, and a
 * click goes back through trigger(), so handlers belong on the action while the button mirrors it.
 * Items enter the bar through QToolBar::addWidget, and the action it returns is what shows or
 * hides an item afterwards. A ProgressScope brackets a blocking command: construction calls begin,
 * destruction calls end, and setPosition paints each step in between.
 */
#include "CommandBar.h"

#include "Fonts.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionToolButton>

namespace {
// A drop-down item draws its arrow in its bottom-right corner over the
// centred caption; widen it so the arrow gets a margin of its own.
void roomForMenuArrow(QToolButton* b)
{
    QStyleOptionToolButton opt;
    opt.initFrom(b);
    const int arrow = b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
    // The hint is measured from the caption the button has now, so the caption must be set before
    // this call. A hint of 60 and an arrow of 12 give a minimum width of 72.
    b->setMinimumWidth(b->sizeHint().width() + arrow);
}
} // namespace

namespace pay {

CommandButton::CommandButton(QAction* action, const QString& caption, QWidget* parent)
    : QToolButton(parent), m_action(action), m_caption(caption)
{
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    // The key lives on the button: Qt fires a window shortcut only while one of
    // its widgets is visible and enabled, and only while the action is enabled.
    // It sits on an empty child rather than on the button itself, since a tool
    // button with actions of its own grows a menu arrow and a long-press menu.
    auto* keyHolder = new QWidget(this);
    keyHolder->setFixedSize(0, 0);
    keyHolder->addAction(action);
    // With the action as context object the connection ends when either side is destroyed. A
    // checkable button has already toggled itself when clicked arrives; trigger() then toggles the
    // action, and follow() finds both in the same state.
    connect(this, &QToolButton::clicked, action, [this] { m_action->trigger(); });
    connect(action, &QAction::changed, this, &CommandButton::follow);
    follow();
}

void CommandButton::setCaption(const QString& caption)
{
    m_caption = caption;
    follow();
}

void CommandButton::follow()
{
    // An empty caption means the action's own text. The toggle button relies on this: it changes
    // the action's text, and the change arrives here through QAction::changed.
    setText(m_caption.isEmpty() ? m_action->text() : m_caption);
    setIcon(m_action->icon());
    setToolTip(m_action->toolTip());
    setEnabled(m_action->isEnabled());
    // Must come before setChecked, which a button that is not checkable ignores.
    setCheckable(m_action->isCheckable());
    setChecked(m_action->isChecked());
}

CheckListItem::CheckListItem(const QString& caption, const QStringList& entries, QWidget* parent)
    : QToolButton(parent), m_menu(new QMenu(this)), m_group(new QActionGroup(this))
{
    setText(caption);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setMenu(m_menu);
    m_group->setExclusive(true);
    for (int i = 0; i < entries.size(); ++i) {
        QAction* a = m_menu->addAction(entries[i]);
        a->setCheckable(true);
        m_group->addAction(a);
        // The entry is already checked (the exclusive group did it) when clicked is emitted.
        connect(a, &QAction::triggered, this, [this, i] { emit clicked(i); });
    }
    // With no entries -1 is passed, which setCurrentIndex ignores, and currentIndex() then reports
    // -1.
    setCurrentIndex(entries.isEmpty() ? -1 : 0);
}

int CheckListItem::currentIndex() const
{
    const QList<QAction*> list = m_group->actions();
    for (int i = 0; i < list.size(); ++i)
        if (list[i]->isChecked())
            return i;
    return -1;
}

// An index out of range keeps the present entry. setChecked raises toggled but not triggered, so
// clicked(index) is not emitted for a change made by code.
void CheckListItem::setCurrentIndex(int index)
{
    const QList<QAction*> list = m_group->actions();
    if (index >= 0 && index < list.size())
        list[index]->setChecked(true);
}

int CheckListItem::count() const
{
    return int(m_group->actions().size());
}

QAction* CheckListItem::entry(int index) const
{
    // value() yields a null pointer for an index out of range, so callers must check the result.
    return m_group->actions().value(index);
}

QStringList CheckListItem::entries() const
{
    QStringList out;
    for (QAction* a : m_group->actions())
        out << a->text();
    return out;
}

ProgressItem::ProgressItem(const QString& caption, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(caption, this)), m_bar(new QProgressBar(this))
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 0, 4, 0);
    lay->setSpacing(4);
    lay->addWidget(m_label);
    lay->addWidget(m_bar);
    m_bar->setFixedWidth(150);
    m_bar->setTextVisible(false);
    setToolTip(caption);
    // No toolbar action is set yet, so this hides the widget itself. Once setToolBarAction has
    // been called, show() works through that action, because a toolbar decides the visibility of
    // its widgets by their actions.
    show(false);
}

void ProgressItem::show(bool on)
{
    if (m_barAction)
        m_barAction->setVisible(on);
    else
        setVisible(on);
}

void ProgressItem::begin(int maximum)
{
    m_running = true;
    // At least 1, because QProgressBar treats the range 0 to 0 as a busy indicator without a
    // position.
    m_bar->setRange(0, qMax(1, maximum));
    m_bar->setValue(0);
    show(true);
    setPosition(0);
}

void ProgressItem::setPosition(int position)
{
    // QProgressBar ignores a value outside its range, so the position is clamped: with a maximum
    // of 10, a position of 12 shows a full bar.
    m_bar->setValue(qBound(m_bar->minimum(), position, m_bar->maximum()));
    // The command blocks the event loop: paint now so the step is seen.
    if (QWidget* w = window(); w && w->isVisible())
        w->repaint();
    // Keys and clicks stay queued, so the user cannot start another command from here. Timers and
    // other events are still delivered and may run code in the middle of the command.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ProgressItem::end()
{
    m_running = false;
    show(false);
}

int ProgressItem::position() const
{
    return m_bar->value();
}

int ProgressItem::maximum() const
{
    return m_bar->maximum();
}

ProgressScope::ProgressScope(ProgressItem* item, int maximum) : m_item(item)
{
    if (m_item)
        m_item->begin(maximum);
}

ProgressScope::~ProgressScope()
{
    if (m_item)
        m_item->end();
}

void ProgressScope::setPosition(int position)
{
    if (m_item)
        m_item->setPosition(position);
}

CommandBar::CommandBar(const QString& title, QWidget* parent) : QToolBar(title, parent)
{
    setMovable(false);
    setFloatable(false);
    setAllowedAreas(Qt::TopToolBarArea);
    setContextMenuPolicy(Qt::PreventContextMenu);
    toggleViewAction()->setVisible(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setFont(songTi(13));
}

CommandButton* CommandBar::addButton(QAction* action, const QString& caption, const QKeySequence& key)
{
    // Without a key the action keeps whatever shortcut it already has.
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    auto* b = new CommandButton(action, caption, this);
    QAction* slot = addWidget(b);
    // Hiding the action hides the button in the bar (and with it its key).
    connect(action, &QAction::changed, slot, [slot, action] { slot->setVisible(action->isVisible()); });
    slot->setVisible(action->isVisible());
    return b;
}

CommandButton* CommandBar::addButton(const QString& caption, const QKeySequence& key)
{
    auto* a = new QAction(caption, this);
    return addButton(a, QString(), key);
}

void CommandBar::addGroupSeparator()
{
    addSeparator();
}

void CommandBar::addStretch()
{
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
}

QSpinBox* CommandBar::addSpinBox(const QString& caption, int minimum, int maximum, int width)
{
    auto* box = new QWidget(this);
    auto* lay = new QHBoxLayout(box);
    lay->setContentsMargins(4, 0, 4, 0);
    lay->setSpacing(3);
    auto* label = new QLabel(caption, box);
    auto* spin = new QSpinBox(box);
    spin->setRange(minimum, maximum);
    spin->setFixedWidth(width);
    label->setBuddy(spin);
    lay->addWidget(label);
    lay->addWidget(spin);
    addWidget(box);
    return spin;
}

CheckListItem* CommandBar::addCheckList(const QString& caption, const QStringList& entries, int current)
{
    auto* item = new CheckListItem(caption, entries, this);
    item->setCurrentIndex(current);
    roomForMenuArrow(item);
    addWidget(item);
    return item;
}

QMenu* CommandBar::addSubMenu(const QString& caption)
{
    auto* b = new QToolButton(this);
    b->setText(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(b);
    b->setMenu(menu);
    roomForMenuArrow(b);
    addWidget(b);
    return menu;
}

CommandButton* CommandBar::addToggleButton(const QString& first, const QString& second, const QString& hint)
{
    auto* a = new QAction(first, this);
    a->setToolTip(hint.isEmpty() ? first : hint);
    auto* b = new CommandButton(a, QString(), this);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addWidget(b);
    // Connected before any handler of the window, so the handler reads the new caption.
    connect(a, &QAction::triggered, a, [a, first, second, hint] {
        // With the texts A and B the first click turns A into B and the next one turns B back into
        // A. The new text reaches the button through follow(), as its own caption is empty.
        a->setText(a->text() == first ? second : first);
        a->setToolTip(hint.isEmpty() ? first : hint);
    });
    return b;
}

ProgressItem* CommandBar::addProgress(const QString& caption)
{
    addStretch();
    auto* item = new ProgressItem(caption, this);
    // The action must be known before end() is called, so that the item is hidden through its
    // place in the bar and a later begin() can show it the same way.
    item->setToolBarAction(addWidget(item));
    item->end();
    return item;
}

CommandButton* CommandBar::buttonOf(QAction* action) const
{
    // The search covers nested children too and gives the first button bound to the action.
    for (CommandButton* b : findChildren<CommandButton*>())
        if (b->command() == action)
            return b;
    return nullptr;
}

} // namespace pay
