#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

// Whole-file helpers for checking what the program wrote.

// The file's bytes, or "<unreadable>" so that a comparison shows why it failed.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Replaces the file's content; with a mode, also sets its permission bits
// (chmod, so the umask does not interfere).
inline bool writeFile(const QString &path, const QByteArray &data, int mode = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return mode < 0 || ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// A fresh home folder with a Desktop in it, gone with the object.
class TestHome
{
public:
    TestHome() { valid = rootDir.isValid() && QDir().mkpath(desktop()); }

    bool isValid() const { return valid; }
    // The folder that holds home/ and anything else the test plants beside it.
    QString root() const { return rootDir.path(); }
    QString home() const { return rootDir.filePath(QStringLiteral("home")); }
    QString desktop() const { return home() + QStringLiteral("/Desktop"); }
    QString onDesktop(const QString &name) const { return desktop() + QLatin1Char('/') + name; }

private:
    QTemporaryDir rootDir;
    bool valid = false;
};
