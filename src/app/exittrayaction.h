#pragma once

class GUI;

// "Exit Tray": ends the program as the close button does.
class ExitTrayAction
{
public:
    explicit ExitTrayAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};
