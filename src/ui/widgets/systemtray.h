#pragma once

#include <QObject>
#include <QPixmap>

#include <memory>

class QAction;
class QMenu;
class QString;
class QSystemTrayIcon;
class QWidget;

// The program's tray icon with its menu. On a desktop without a tray it
// makes nothing: a balloon then shows nowhere and nothing is ever chosen.
// What a choice does is the window's business; this only reports it.
class SystemTray : public QObject
{
    Q_OBJECT

public:
    // The icon and the menu become the window's children, taking its look.
    explicit SystemTray(QWidget *window);
    ~SystemTray() override;

    bool exists() const { return icon != nullptr; }
    // A balloon with this caption and no body; escapes what a label would
    // take as markup.
    void showMessage(const QString &caption) const;
    // The tray's image for a dialog: the icon's own, or without a tray the
    // packaged image.
    QPixmap picture() const;

signals:
    void showChosen();
    void hideChosen();
    void exitChosen();
    // Any activation of the icon but the one that opens its menu.
    void iconActivated();

private:
    // The icon goes first, as the window would delete them.
    std::unique_ptr<QMenu> popup;
    std::unique_ptr<QSystemTrayIcon> icon;
    QAction *show = nullptr;
    QAction *hide = nullptr;
    QAction *exitItem = nullptr;
};
