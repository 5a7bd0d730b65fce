// Commands that sit on the workspace's bars but belong to later work. Until a
// command is built its item stays on the bar, disabled. Whoever builds one
// defines its handler in the owning folder (batch/, expr/, exchange/, print/),
// deletes the empty body here and its line in unavailableCommands().
#include "wqEditFrm.h"

#include <QAction>

QList<QAction*> TwqeditForm::unavailableCommands() const
{
    return {};
}
