#include "trayiconaction.h"

#include "gui.h"

TrayIconAction::TrayIconAction(GUI *window)
    : window(window)
{
}

void TrayIconAction::actionPerformed()
{
    if (!window->isExiting())
        window->show();
}
