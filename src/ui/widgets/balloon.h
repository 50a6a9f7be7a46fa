#pragma once

#include <QString>
#include <QSystemTrayIcon>
#include <QTextDocument>

// The one kind of balloon the tray shows.
inline constexpr QSystemTrayIcon::MessageIcon trayMessageType = QSystemTrayIcon::Information;

// A balloon's caption is plain text, but where the desktop has no
// notification service Qt draws the balloon itself, with a label that takes
// text that looks like markup as markup and loads whatever images it names.
// Escaped and marked as markup, such a caption shows exactly its own
// characters there; any other caption is left as it is.
inline QString balloonCaption(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<html>") + text.toHtmlEscaped() + QStringLiteral("</html>");
}
