/*
 * Hides the main window on request; its panels stay built.
 */
#include "hidewindowaction.h"

#include "gui.h"

HideWindowAction::HideWindowAction(GUI *window)
    : window(window)
{
}

void HideWindowAction::actionPerformed()
{
    window->hide();
}
