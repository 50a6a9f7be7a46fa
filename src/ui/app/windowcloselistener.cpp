/*
 * Routes the main window's close event to GUI::exit.
 */
#include "windowcloselistener.h"

#include "gui.h"

#include <QCloseEvent>

WindowCloseListener::WindowCloseListener(GUI *window)
    : QObject(window)
    , window(window)
{
}

bool WindowCloseListener::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::Close) {
        // The event is ignored and consumed, so the window stays open and only exit decides the
        // end.
        event->ignore();
        window->exit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
