#pragma once

class GUI;

// "Hide Window": takes the main window off screen; it keeps its content.
class HideWindowAction
{
public:
    explicit HideWindowAction(GUI *window);

    void actionPerformed();

private:
    GUI *window;
};
