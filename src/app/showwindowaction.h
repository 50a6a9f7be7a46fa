#pragma once

class GUI;

// "Show Window": brings the main window on screen.
class ShowWindowAction
{
public:
    explicit ShowWindowAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};
