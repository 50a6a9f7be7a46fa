#pragma once

#include "platform/systeminfo.h"

#include <QMap>

// Plays a system of the test's choosing: its name, version, login and the
// home folder of that login. Installed for the lifetime of the object.
class TestSystemInfo : public SystemInfo
{
public:
    TestSystemInfo(const QString &osName, const QString &osVersion, const QString &user,
                   const QString &home)
        : values { { QStringLiteral("os.name"), osName },
                   { QStringLiteral("os.version"), osVersion },
                   { QStringLiteral("user.name"), user } }
        , login(user)
        , home(home)
    {
        SystemInfo::install(this);
    }
    ~TestSystemInfo() override { SystemInfo::install(nullptr); }

    QString property(const QString &name) const override { return values.value(name); }
    QString homeDirectory(const QString &name) const override
    {
        return name == login ? home : QString();
    }

private:
    QMap<QString, QString> values;
    QString login;
    QString home;
};
