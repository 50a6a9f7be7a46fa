#include "app/gui.h"
#include "app/windowslook.h"

#include <QApplication>

int main(int, char *argv[])
{
    // The program reads no arguments: Qt is given the program name alone, so
    // that its own options (-platform, -style, -reverse, ...) change nothing.
    int argumentCount = 1;
    char *programOnly[] = { argv[0], nullptr };
    QApplication application(argumentCount, programOnly);
    // Hiding the window keeps the program in the tray; only the window's own
    // end (GUI::exit, or a quit from outside, which the window takes to the
    // same end) finishes it, and that ends the process before exec returns.
    QApplication::setQuitOnLastWindowClosed(false);
    installWindowsLook();
    GUI window;
    return QApplication::exec();
}
