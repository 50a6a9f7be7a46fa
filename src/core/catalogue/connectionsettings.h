#pragma once

#include <QString>

// Where the catalogue database is and who logs in. The schema is fixed.
struct ConnectionSettings
{
    QString host;
    QString user;
    QString password;
    // CA file that the server's certificate must chain to; set, the
    // connection uses TLS and checks the server's host name too.
    QString sslCa {};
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

// Reads the [database] group: lines key=value, each value taken as written
// (everything after the first '=' up to the line end, no quoting, no
// escapes). Lines starting with ';' or '#' and blank lines are skipped;
// a key given twice in [database] makes the file invalid.
// The file is refused when it belongs to another user, when group or others
// may write it, or when it holds a password that group or others may read;
// when it has no [database] group; when a key in it has a blank before its
// '=', or host, user or ssl_ca a blank at either end of its value; and when
// ssl_ca names a file that does not exist or cannot be read.
SettingsResult readConnectionSettings(const QString &path);
