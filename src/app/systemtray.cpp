/*
 * Builds the tray icon and its context menu, and routes each menu item and icon click to a small
 * action object that calls back into the main window. The constructor does all the setup. When the
 * desktop has no tray it returns early and leaves icon and menu null, and showMessage and picture
 * then fall back. The actions are plain members built in the initializer list, before any lambda
 * that captures this can run.
 */
#include "systemtray.h"

#include "balloon.h"
#include "gui.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const QString trayImage = QStringLiteral(":/resource/trayicon.png");

} // namespace

ShowWindowAction::ShowWindowAction(GUI *window)
    : window(window)
{
}

void ShowWindowAction::actionPerformed()
{
    if (!window->isExiting())
        window->show();
}

HideWindowAction::HideWindowAction(GUI *window)
    : window(window)
{
}

void HideWindowAction::actionPerformed()
{
    window->hide();
}

ExitTrayAction::ExitTrayAction(GUI *window)
    : window(window)
{
}

void ExitTrayAction::actionPerformed()
{
    window->exit();
}

SystemTray::SystemTray(GUI *window)
    : showAction(window)
    , hideAction(window)
    , exitAction(window)
    , iconAction(window)
{
    // Without a tray, icon stays null, which exists() reports and the later methods check.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;

    icon = std::make_unique<QSystemTrayIcon>(QIcon(trayImage), window);
    popup = std::make_unique<QMenu>(window);
    show = new QAction(QStringLiteral("Show Window"), popup.get());
    hide = new QAction(QStringLiteral("Hide Window"), popup.get());
    exitItem = new QAction(QStringLiteral("Exit Tray"), popup.get());
    icon->setContextMenu(popup.get());
    // A plain entry with nothing connected, so choosing it does nothing.
    popup->addAction(QStringLiteral("Thank You\n"));
    popup->addSeparator();
    popup->addAction(show);
    popup->addAction(hide);
    popup->addSeparator();
    popup->addAction(exitItem);
    // Qt's tray scales the image to the tray's own icon size by itself.
    icon->show();

    QObject::connect(show, &QAction::triggered, show, [this] { showAction.actionPerformed(); });
    QObject::connect(hide, &QAction::triggered, hide, [this] { hideAction.actionPerformed(); });
    QObject::connect(
        exitItem, &QAction::triggered, exitItem, [this] { exitAction.actionPerformed(); });
    QObject::connect(icon.get(), &QSystemTrayIcon::activated, icon.get(),
        [this](QSystemTrayIcon::ActivationReason why) {
            // Context is the right-click that opens the menu; every other activation shows the
            // window.
            if (why != QSystemTrayIcon::Context)
                iconAction.actionPerformed();
        });
}

SystemTray::~SystemTray() = default;

void SystemTray::showMessage(const QString &caption) const
{
    if (icon)
        icon->showMessage(balloonCaption(caption), QString(), trayMessageType);
}

QPixmap SystemTray::picture() const
{
    // A fixed 36x36 image from the icon; without a tray, the packaged file at its own size.
    if (icon)
        return icon->icon().pixmap(QSize(36, 36));
    return QPixmap(trayImage);
}
