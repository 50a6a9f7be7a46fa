/*
 * Installs the windowsvista style where the platform offers it; otherwise it lists the available
 * styles on stderr.
 */
#include "windowslook.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

void installWindowsLook()
{
    const QString name = QStringLiteral("windowsvista");
    // create returns null for an unknown name; setStyle then takes ownership of the style.
    if (QStyle *style = QStyleFactory::create(name)) {
        QApplication::setStyle(style);
        return;
    }
    std::fprintf(stderr,
                 "StyleNotFound: the style \"%s\" does not exist on this system "
                 "(available: %s); keeping the default look\n",
                 qPrintable(name), qPrintable(QStyleFactory::keys().join(QStringLiteral(", "))));
}
