#pragma once

#include <QString>

// The few facts about the running system that decide where a download goes.
// Tests install their own to play other systems.
class SystemInfo
{
public:
    virtual ~SystemInfo() = default;

    // "os.name", "os.version" or "user.name"; empty for anything else.
    virtual QString property(const QString &name) const;

    // The home folder of a login, empty when there is no such login.
    virtual QString homeDirectory(const QString &login) const;

    static const SystemInfo &current();
    // Pass nullptr to go back to the real system. Not thread-safe: swap only
    // while no download runs.
    static void install(const SystemInfo *info);
};
