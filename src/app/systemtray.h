#pragma once

#include <QPixmap>

#include <memory>

class GUI;
class QAction;
class QMenu;
class QString;
class QSystemTrayIcon;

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

// The program's tray icon with its menu and their actions. On a desktop
// without a tray it makes nothing, and a balloon then shows nowhere.
class SystemTray
{
public:
    explicit SystemTray(GUI *window);
    ~SystemTray();

    bool exists() const { return icon != nullptr; }
    // A balloon with this caption and no body; escapes what a label would
    // take as markup.
    void showMessage(const QString &caption) const;
    // The tray's image for a dialog: the icon's own, or without a tray the
    // packaged image.
    QPixmap picture() const;

    // The icon itself, or none, for what still takes it directly.
    QSystemTrayIcon *trayIcon() const { return icon.get(); }

private:
    // Both are the window's children, so they take its look; the icon goes
    // first, as the window would delete them.
    std::unique_ptr<QMenu> popup;
    std::unique_ptr<QSystemTrayIcon> icon;
    QAction *show = nullptr;
    QAction *hide = nullptr;
    QAction *exitItem = nullptr;

    ShowWindowAction showAction;
    HideWindowAction hideAction;
    ExitTrayAction exitAction;
    TrayIconAction iconAction;
};
