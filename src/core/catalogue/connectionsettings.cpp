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

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

constexpr QLatin1String noBlanksAdvice("write key=value with no blank around '='");

// Names and file names never begin or end with a blank; a password may.
bool isName(const QByteArray &key)
{
    return key == "host" || key == "user" || key == "ssl_ca";
}

// Without this check a CA file that is not there shows only as a failed
// certificate check, once the server has been reached.
QString caFileProblem(const QString &path)
{
    // Qt hands the connection options over as "key=value;..." and trims them.
    if (path.contains(QLatin1Char(';')))
        return QStringLiteral("the CA file name (ssl_ca) cannot contain ';'");
    const QString named = QStringLiteral("the CA file %1 (ssl_ca)").arg(path);
    const Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    int error = file.get() < 0 ? errno : 0;
    if (error == ENOENT)
        return named + QStringLiteral(" does not exist");
    if (error == 0) {
        // A folder opens, but gives nothing to read.
        char byte = 0;
        ssize_t got = 0;
        do
            got = ::read(file.get(), &byte, 1);
        while (got < 0 && errno == EINTR);
        error = got < 0 ? errno : 0;
    }
    if (error != 0)
        return named + QStringLiteral(" cannot be read: ") + qt_error_string(error);
    return {};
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

    // Each key's value and the line it was given on.
    struct Given
    {
        QString value;
        qsizetype line = 0;
    };
    QHash<QByteArray, Given> values;
    bool inDatabase = false;
    bool hasDatabase = false;
    // A line that was meant as [database] but is not, such as [Database].
    qsizetype nearMiss = 0;
    QByteArray nearMissText;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray &line = lines.at(n);
        if (isSkipped(line))
            continue;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            inDatabase = trimmed == "[database]";
            hasDatabase = hasDatabase || inDatabase;
            if (!inDatabase && nearMiss == 0
                && trimmed.mid(1, trimmed.size() - 2).trimmed().toLower() == "database") {
                nearMiss = n + 1;
                nearMissText = trimmed;
            }
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inDatabase || eq <= 0)
            continue;
        // Other INI readers drop blanks around '='; this one keeps values as
        // written, so "host = x" would look for the host " x". Said here, with
        // the line, rather than as a failure to connect later.
        const QByteArray key = line.left(eq).trimmed();
        if (isBlank(line.at(eq - 1)))
            return fail(QStringLiteral("line %1: a blank before the '=' of %2; %3")
                            .arg(n + 1)
                            .arg(QString::fromUtf8(key), noBlanksAdvice));
        if (values.contains(key))
            return fail(QStringLiteral("[database] gives %1 more than once (line %2)")
                            .arg(QString::fromUtf8(key))
                            .arg(n + 1));
        const QByteArray value = line.mid(eq + 1);
        if (isName(key) && !value.isEmpty() && isBlank(value.front()))
            return fail(QStringLiteral("line %1: the value of %2 begins with a blank; %3")
                            .arg(n + 1)
                            .arg(QString::fromUtf8(key), noBlanksAdvice));
        if (isName(key) && !value.isEmpty() && isBlank(value.back()))
            return fail(QStringLiteral("line %1: the value of %2 ends with a blank; %3 or at "
                                       "the end of the line")
                            .arg(n + 1)
                            .arg(QString::fromUtf8(key), noBlanksAdvice));
        values.insert(key, { QString::fromUtf8(value), n + 1 });
    }

    if (!hasDatabase) {
        QString what = QStringLiteral("the [database] group is missing: host, user and password "
                                      "go below a line that reads [database]");
        if (nearMiss > 0)
            what += QStringLiteral(" (line %1 reads %2; group names are lower case)")
                        .arg(nearMiss)
                        .arg(QString::fromUtf8(nearMissText));
        return fail(what);
    }

    const QString host = values.value("host").value;
    const QString user = values.value("user").value;
    QStringList missing;
    if (host.isEmpty())
        missing << QStringLiteral("host");
    if (user.isEmpty())
        missing << QStringLiteral("user");
    if (!missing.isEmpty())
        return fail(
            QStringLiteral("[database] has no %1").arg(missing.join(QStringLiteral(" or "))));

    const Given sslCa = values.value("ssl_ca");
    if (!sslCa.value.isEmpty()) {
        const QString problem = caFileProblem(sslCa.value);
        if (!problem.isEmpty())
            return fail(QStringLiteral("line %1: %2").arg(sslCa.line).arg(problem));
    }

    result.settings = { host, user, values.value("password").value, sslCa.value };
    return result;
}
