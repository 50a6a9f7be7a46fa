/*
 * Locates and reads the INI file that holds the catalogue login. readConnectionSettings checks
 * that the file exists, is regular and is readable, then parses it with QSettings. It requires
 * host and user in [database] and refuses a password in a file that group or others can read.
 * Every failure clears the settings and sets an error naming the path.
 */
#include "connectionsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

QString connectionSettingsPath()
{
    // A variable that is set but empty counts as unset.
    const QString fromEnv = qEnvironmentVariable("PEBBLECREST_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(QStringLiteral("pebblecrest.conf"));
}

namespace {

// Like libpq's password file: a secret that others can read is not a secret.
bool readableByOthers(const QString &path)
{
    struct stat info {};
    // If stat fails, the file counts as private; the earlier checks already required it to exist.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace

SettingsResult readConnectionSettings(const QString &path)
{
    SettingsResult result;
    result.path = path;
    auto fail = [&result](const QString &what) {
        result.settings = {};
        result.error = QStringLiteral("Database settings %1: %2").arg(result.path, what);
        return result;
    };

    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("the file does not exist"));
    if (!info.isFile())
        return fail(QStringLiteral("not a regular file"));
    if (!info.isReadable())
        return fail(QStringLiteral("the file cannot be read"));

    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return fail(QStringLiteral("the file is not a valid settings file"));

    file.beginGroup(QStringLiteral("database"));
    const QVariant host = file.value(QStringLiteral("host"));
    const QVariant user = file.value(QStringLiteral("user"));
    const QVariant password = file.value(QStringLiteral("password"));
    file.endGroup();

    QStringList missing;
    // An empty value counts as missing; with both keys absent the error reads "has no host or
    // user".
    if (!host.isValid() || host.toString().isEmpty())
        missing << QStringLiteral("host");
    if (!user.isValid() || user.toString().isEmpty())
        missing << QStringLiteral("user");
    if (!missing.isEmpty())
        return fail(QStringLiteral("[database] has no %1").arg(missing.join(QStringLiteral(" or "))));

    // The read-permission check applies only when a password is present, and the password itself
    // stays optional.
    if (!password.toString().isEmpty() && readableByOthers(path))
        return fail(QStringLiteral("the file holds a password but group or others may read it; "
                                   "allow only its owner (chmod 600)"));

    result.settings = { host.toString(), user.toString(), password.toString() };
    return result;
}
