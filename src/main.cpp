#include "app/gui.h"
#include "app/windowslook.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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
    const int status = QApplication::exec();
    // Only a quit from outside (the session ending, say) gets here. Downloads
    // and counts may still run on pool threads: leave as GUI::exit does,
    // without tearing down what they use.
    std::fflush(nullptr);
    std::_Exit(status);
}
