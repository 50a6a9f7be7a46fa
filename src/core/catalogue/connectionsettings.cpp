#include "connectionsettings.h"

#include "platform/descriptor.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString connectionSettingsPath()
{
    const QString fromEnv = qEnvironmentVariable("PEBBLECREST_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(QStringLiteral("pebblecrest.conf"));
}

namespace {

// One line of the file without its line end (\n or \r\n).
QByteArrayList linesOf(const QByteArray &content)
{
    QByteArrayList lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

bool isSkipped(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    return text.isEmpty() || text.startsWith(';') || text.startsWith('#');
}

// Any line password=<something>, in whatever group: decides the read
// permission check before the rest of the file is looked at.
bool holdsPassword(const QByteArrayList &lines)
{
    for (const QByteArray &line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && !isSkipped(line) && line.left(eq).trimmed() == "password"
            && eq + 1 < line.size())
            return true;
    }
    return false;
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

    // Mode and owner come from the open file itself, so the file checked is
    // the file read. O_NONBLOCK keeps a FIFO from stalling the open.
    const Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return fail(QStringLiteral("the file does not exist"));
        return fail(QStringLiteral("the file cannot be read"));
    }
    struct stat info = {};
    if (::fstat(file.get(), &info) != 0)
        return fail(QStringLiteral("the file cannot be read"));
    if (!S_ISREG(info.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // Whoever can change the file can send the login to a server of theirs.
    if (info.st_uid != ::geteuid())
        return fail(QStringLiteral("the file belongs to user %1, not to the user running the "
                                   "program (%2); it must be the user's own file")
                        .arg(info.st_uid)
                        .arg(::geteuid()));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(QStringLiteral("group or others may write the file; allow writing only by "
                                   "its owner (chmod go-w)"));

    QByteArray content;
    for (;;) {
        char buffer[4096];
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(QStringLiteral("the file cannot be read"));
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    const QByteArrayList lines = linesOf(content);

    // Like libpq's password file: a secret that others can read is not a secret.
    if (holdsPassword(lines) && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return fail(QStringLiteral("the file holds a password but group or others may read it; "
                                   "allow only its owner (chmod 600)"));

    QHash<QByteArray, QString> values;
    bool inDatabase = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray &line = lines.at(n);
        if (isSkipped(line))
            continue;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            inDatabase = trimmed == "[database]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inDatabase || eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        if (values.contains(key))
            return fail(QStringLiteral("[database] gives %1 more than once (line %2)")
                            .arg(QString::fromUtf8(key))
                            .arg(n + 1));
        values.insert(key, QString::fromUtf8(line.mid(eq + 1)));
    }

    const QString host = values.value("host");
    const QString user = values.value("user");
    QStringList missing;
    if (host.isEmpty())
        missing << QStringLiteral("host");
    if (user.isEmpty())
        missing << QStringLiteral("user");
    if (!missing.isEmpty())
        return fail(
            QStringLiteral("[database] has no %1").arg(missing.join(QStringLiteral(" or "))));

    result.settings = { host, user, values.value("password"), values.value("ssl_ca") };
    return result;
}
