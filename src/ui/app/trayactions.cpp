/*
 * Each tray choice is passed on to the main window: it shows the window, hides it, or asks it to
 * exit.
 */
#include "trayactions.h"

#include "gui.h"

ShowWindowAction::ShowWindowAction(GUI *window)
    : window(window)
{
}

void ShowWindowAction::actionPerformed()
{
    // Once leave has begun, the tray cannot bring the window back.
    if (!window->isExiting())
        window->show();
}

HideWindowAction::HideWindowAction(GUI *window)
    : window(window)
{
}

void HideWindowAction::actionPerformed()
{
    window->hide();
}

ExitTrayAction::ExitTrayAction(GUI *window)
    : window(window)
{
}

void ExitTrayAction::actionPerformed()
{
    window->exit();
}
