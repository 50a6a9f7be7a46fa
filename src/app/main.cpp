#include "app/gui.h"
#include "app/windowslook.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Hiding the window keeps the program in the tray; only GUI::exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    installWindowsLook();
    GUI window;
    return QApplication::exec();
}
