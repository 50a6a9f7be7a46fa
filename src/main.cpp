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
    // Hiding the window keeps the program in the tray; only GUI::exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    installWindowsLook();
    GUI window;
    return QApplication::exec();
}
