/*
 * Answers a few system questions from uname and the password database, and lets a test substitute
 * its own SystemInfo through a process-wide pointer that current() prefers over the built-in real
 * instance.
 */
#include "systeminfo.h"

#include <QFile>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

const SystemInfo *installed = nullptr;

// getpw*_r with a buffer that grows as the system asks.
template<typename Lookup>
const passwd *lookupLogin(Lookup lookup, passwd &entry, std::vector<char> &buffer)
{
    // Starts at 1024 bytes and doubles on each ERANGE, 1024, 2048 and so on up to 1048576; an
    // ERANGE at that size is returned as not found.
    buffer.resize(1024);
    for (;;) {
        passwd *found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // With error 0 but no matching entry, found stays null, which also means not found.
        return error == 0 ? found : nullptr;
    }
}

} // namespace

QString SystemInfo::property(const QString &name) const
{
    if (name == QLatin1String("os.name") || name == QLatin1String("os.version")) {
        utsname system {};
        if (::uname(&system) != 0)
            return {};
        return QString::fromLocal8Bit(name == QLatin1String("os.name") ? system.sysname
                                                                       : system.release);
    }
    if (name == QLatin1String("user.name")) {
        passwd entry {};
        std::vector<char> buffer;
        // The effective uid, not the real one, picks the login.
        const uid_t uid = ::geteuid();
        const passwd *found = lookupLogin(
            [uid](passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(uid, e, b, n, r); },
            entry, buffer);
        return found ? QString::fromLocal8Bit(found->pw_name) : QString();
    }
    return {};
}

QString SystemInfo::homeDirectory(const QString &login) const
{
    const QByteArray name = login.toLocal8Bit();
    // An empty name, or one with an embedded NUL that could not pass whole as a C string, counts
    // as no login.
    if (name.isEmpty() || name.contains('\0'))
        return {};
    passwd entry {};
    std::vector<char> buffer;
    const passwd *found
        = lookupLogin([&name](passwd *e, char *b, size_t n,
                              passwd **r) { return getpwnam_r(name.constData(), e, b, n, r); },
                      entry, buffer);
    return found ? QFile::decodeName(found->pw_dir) : QString();
}

const SystemInfo &SystemInfo::current()
{
    static const SystemInfo real;
    return installed ? *installed : real;
}

void SystemInfo::install(const SystemInfo *info)
{
    installed = info;
}
