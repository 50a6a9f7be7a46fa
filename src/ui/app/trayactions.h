#pragma once

class GUI;

// What the tray's choices do to the main window.

// "Show Window": brings the main window on screen.
class ShowWindowAction
{
public:
    explicit ShowWindowAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};

// "Hide Window": takes the main window off screen; it keeps its content.
class HideWindowAction
{
public:
    explicit HideWindowAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};

// "Exit Tray": ends the program as the close button does.
class ExitTrayAction
{
public:
    explicit ExitTrayAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};

// Activating the tray icon does what "Show Window" does.
class TrayIconAction : public ShowWindowAction
{
public:
    using ShowWindowAction::ShowWindowAction;
};
