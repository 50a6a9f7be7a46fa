/*
 * Works out where a download is written. fileNameFromAddress takes the name from the address, and
 * desktopTarget checks that name and builds the Desktop folder path from the system's properties,
 * with the separator that system uses.
 */
#include "downloadtarget.h"

#include "platform/failure.h"

#include <QStringList>

#include <cmath>

QString fileNameFromAddress(const QString &address)
{
    QStringList segments = address.split(QLatin1Char('/'));
    while (!segments.isEmpty() && segments.last().isEmpty())
        segments.removeLast();
    return segments.isEmpty() ? QString() : segments.last();
}

namespace {

bool namesFileInside(const QString &name, QStringView forbidden)
{
    // Empty, "." and ".." name no file inside the folder; they name the folder itself or its
    // parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // No system takes a NUL in a name; passing one on would cut the name short.
    if (name.contains(QChar(u'\0')))
        return false;
    for (const QChar c : forbidden)
        if (name.contains(c))
            return false;
    return true;
}

} // namespace

std::optional<DownloadTarget> desktopTarget(const QString &fileName, const SystemInfo &system)
{
    const QString osName = system.property(QStringLiteral("os.name"));
    if (osName.contains(QLatin1String("dow"))) {
        bool isNumber = false;
        const double version = system.property(QStringLiteral("os.version")).toDouble(&isNumber);
        // A text such as "nan" may convert with ok set, so NaN is refused separately; NaN < 6.0 is
        // false, so it would otherwise pass the version check below.
        if (!isNumber || std::isnan(version))
            throw Failure(QStringLiteral("os.version is not a number"));
        if (version < 6.0 || !namesFileInside(fileName, u"\\/:"))
            return std::nullopt;
        const QString user = system.property(QStringLiteral("user.name"));
        return DownloadTarget { QStringLiteral("C:\\Users\\") + user + QStringLiteral("\\Desktop"),
                                fileName, QLatin1Char('\\') };
    }
    if (osName.contains(QLatin1String("nux")) || osName.contains(QLatin1String("nix"))) {
        if (!namesFileInside(fileName, u"/"))
            return std::nullopt;
        const QString home = system.homeDirectory(system.property(QStringLiteral("user.name")));
        if (home.isEmpty())
            return std::nullopt;
        // "/home/u" becomes "/home/u/Desktop"; a home of "/" becomes "/Desktop" without a doubled
        // slash.
        QString folder = home;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        return DownloadTarget { folder + QStringLiteral("Desktop"), fileName, QLatin1Char('/') };
    }
    return std::nullopt;
}
