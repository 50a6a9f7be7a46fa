/*
 * Writes a download to its Desktop file and later checks that file before it is run. TargetFile
 * first claims the path in a set shared by the process, so two of its downloads never write the
 * same path at once. It then creates the file relative to the opened folder and hashes each byte
 * as it is written. VerifiedFile reopens the file, makes it executable by its owner and compares
 * its bytes with that digest. It also records the file's identity, so that isStillAt can tell
 * whether the path still names the same file.
 */
#include "targetfile.h"

#include "platform/descriptor.h"
#include "platform/failure.h"

#include <QFile>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex claimsGuard;
QSet<QString> claims; // targets being written right now

QString systemError(const QString &what, int error)
{
    return QStringLiteral("%1 (%2)").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}
} // namespace

TargetFile::Claim::Claim(const QString &path)
{
    QMutexLocker lock(&claimsGuard);
    // If this throws, the Claim is never constructed, so its destructor does not remove the other
    // download's entry.
    if (claims.contains(path))
        throw Failure(QStringLiteral("%1 is being written by another download").arg(path));
    claims.insert(path);
    claimed = path;
}

TargetFile::Claim::~Claim()
{
    QMutexLocker lock(&claimsGuard);
    claims.remove(claimed);
}

QString TargetFile::claimPath(const std::optional<DownloadTarget> &target)
{
    if (!target)
        throw Failure(QStringLiteral("no place on the Desktop for this file"));
    return target->path();
}

// claimPath throws when there is no target, before any file is touched, so target holds a value in
// the body.
TargetFile::TargetFile(const std::optional<DownloadTarget> &target)
    : claim(claimPath(target))
{
    const QString path = claim.path();

    const Descriptor folder(
        ::open(QFile::encodeName(target->folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        throw Failure(systemError(target->folder, error));
    }
    // O_NOFOLLOW: a link planted under the file's name must not lead elsewhere.
    fd = Descriptor(::openat(folder.get(), QFile::encodeName(target->fileName).constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.isOpen()) {
        const int error = errno;
        throw Failure(systemError(path, error));
    }
}

TargetFile::~TargetFile() = default;

void TargetFile::write(const char *data, qint64 size)
{
    // ::write may write fewer bytes than asked; the loop resumes after those bytes, retries on
    // EINTR and hashes only what reached the file.
    while (size > 0) {
        const ssize_t done = ::write(fd.get(), data, static_cast<size_t>(size));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(systemError(claim.path(), errno));
        }
        hash.addData(QByteArrayView(data, done));
        data += done;
        size -= done;
        written += done;
    }
}

void TargetFile::close()
{
    // A failing close throws just as a failing write does, so the download's result is not ok.
    if (!fd.close())
        throw Failure(systemError(claim.path(), errno));
}

VerifiedFile::VerifiedFile(const QString &path, const QByteArray &digest)
{
    // O_NONBLOCK: a pipe planted under the name must not hold the check.
    Descriptor file(::open(QFile::encodeName(path).constData(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const auto fail = [&path] {
        const int error = errno;
        return Failure(systemError(path, error));
    };
    struct stat status = {};
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0)
        throw fail();
    if (!S_ISREG(status.st_mode))
        throw Failure(QStringLiteral("%1 is not a regular file").arg(path));
    // Downloads are written without execute rights; grant them to the owner
    // only now that the user asks to run it. Done before the bytes are read,
    // so that the identity taken now changes with any later write.
    if (::fchmod(file.get(), (status.st_mode & 07777) | S_IXUSR) != 0
        || ::fstat(file.get(), &status) != 0)
        throw fail();
    checked = identityOf(status);

    const QByteArray found = descriptorDigest(file.get());
    // An empty digest is refused even when the expected one is empty too.
    if (found.isEmpty() || found != digest)
        throw Failure(QStringLiteral("%1 holds other bytes than were downloaded").arg(path));
    if (::fstat(file.get(), &status) != 0)
        throw fail();
    // Any write or mode change after the identity was taken moves the ctime or the size, so a
    // change made during the read is caught here.
    if (identityOf(status) != checked)
        throw Failure(QStringLiteral("%1 was changed while it was checked").arg(path));
    fd = std::move(file);
}

VerifiedFile::~VerifiedFile() = default;

VerifiedFile::Identity VerifiedFile::identityOf(const struct stat &status)
{
    // Device and inode say which file it is; size and ctime, to the nanosecond, say whether it
    // changed.
    return { static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
             static_cast<qint64>(status.st_size), static_cast<qint64>(status.st_ctim.tv_sec),
             static_cast<qint64>(status.st_ctim.tv_nsec) };
}

bool VerifiedFile::isStillAt(const QString &path) const
{
    struct stat status;
    // lstat does not follow a link, so a link put in place of the file compares as another file; a
    // path that no longer exists gives false.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return identityOf(status) == checked;
}
