/*
 * Shows the main window, unless the window has begun exiting.
 */
#include "showwindowaction.h"

#include "gui.h"

ShowWindowAction::ShowWindowAction(GUI *window)
    : window(window)
{
}

void ShowWindowAction::actionPerformed()
{
    if (!window->isExiting())
        window->show();
}
