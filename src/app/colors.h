#pragma once

#include <QColor>
#include <QSystemTrayIcon>

// The program's few fixed colours.
namespace Colors {
inline const QColor baseColor { 255, 255, 255 };
inline const QColor borderColor { 192, 192, 192 };
inline const QColor progressColor { 57, 179, 39 };
inline const QColor labelColor { 64, 64, 64 };
} // namespace Colors

// The one kind of balloon the tray shows.
inline constexpr QSystemTrayIcon::MessageIcon trayMessageType = QSystemTrayIcon::Information;
