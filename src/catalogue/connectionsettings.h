#pragma once

#include <QString>

// Where the catalogue database is and who logs in. The schema is fixed.
struct ConnectionSettings
{
    QString host;
    QString user;
    QString password;
};

// Outcome of reading the settings file; on failure `error` names the file
// and what is wrong with it, and never the password.
struct SettingsResult
{
    ConnectionSettings settings;
    QString path;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The file named by PEBBLECREST_CONFIG, else pebblecrest.conf in the
// user's configuration folder.
QString connectionSettingsPath();

SettingsResult readConnectionSettings(const QString &path);
