/*
 * Creates the tray icon and its menu only when the platform has a tray, and passes on the menu's
 * three choices and the icon's activations as signals of its own. Without a tray, icon stays null,
 * and showMessage and picture both test it before use. The actions are children of the menu, so
 * they are deleted with it.
 */
#include "systemtray.h"

#include "balloon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

const QString trayImage = QStringLiteral(":/resource/trayicon.png");

} // namespace

SystemTray::SystemTray(QWidget *window)
{
    // Returning here leaves icon null, which exists(), showMessage and picture all check.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;

    icon = std::make_unique<QSystemTrayIcon>(QIcon(trayImage), window);
    popup = std::make_unique<QMenu>(window);
    show = new QAction(QStringLiteral("Show Window"), popup.get());
    hide = new QAction(QStringLiteral("Hide Window"), popup.get());
    exitItem = new QAction(QStringLiteral("Exit Tray"), popup.get());
    icon->setContextMenu(popup.get());
    // A bare entry with no slot connected: choosing it emits nothing.
    popup->addAction(QStringLiteral("Thank You\n"));
    popup->addSeparator();
    popup->addAction(show);
    popup->addAction(hide);
    popup->addSeparator();
    popup->addAction(exitItem);
    // Qt's tray scales the image to the tray's own icon size by itself.
    icon->show();

    connect(show, &QAction::triggered, this, &SystemTray::showChosen);
    connect(hide, &QAction::triggered, this, &SystemTray::hideChosen);
    connect(exitItem, &QAction::triggered, this, &SystemTray::exitChosen);
    connect(icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why != QSystemTrayIcon::Context)
                    emit iconActivated();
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
    // QIcon gives at most 36 by 36 pixels, and fewer when its image is smaller.
    if (icon)
        return icon->icon().pixmap(QSize(36, 36));
    return QPixmap(trayImage);
}
