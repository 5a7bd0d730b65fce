#pragma once
// Real input for the scenarios in a real X window: xdotool moves the pointer,
// clicks and types through the X server, so the window manager, focus and the
// widgets see what they see from the clerk's mouse and keyboard.
#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace e2e {

// An X display with a window manager is there (scripts/test starts Xvfb and openbox).
bool haveDisplay();
// Runs xdotool with these arguments; true when it succeeded.
bool xdo(const QStringList& args);
// A left click at a point of a widget, then the events it caused.
void click(QWidget* widget, const QPoint& local);
// The same click given while the program sits in a nested loop (a menu that
// drops on press): xdotool runs on its own and the loop sees the click.
void clickDetached(QWidget* widget, const QPoint& local);
// Types text into the focused window, then the events it caused.
void type(const QString& text);
// One key by its X name ("Return", "F5", "ctrl+a").
void key(const QString& name);
// Lets the events of the input arrive and run.
void settle(int ms = 120);

} // namespace e2e
