/*
 * Passes the tray's exit choice straight to the window's exit.
 */
#include "exittrayaction.h"

#include "gui.h"

ExitTrayAction::ExitTrayAction(GUI *window)
    : window(window)
{
}

void ExitTrayAction::actionPerformed()
{
    window->exit();
}
