#pragma once

class GUI;

// Activating the tray icon brings the main window on screen.
class TrayIconAction
{
public:
    explicit TrayIconAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};
