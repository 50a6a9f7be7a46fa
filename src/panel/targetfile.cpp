/*
 * Creates a download's target file and hashes every byte as it is written, while a process-wide
 * set of paths keeps two downloads from writing the same path at once. Claim adds the path under a
 * mutex when made and removes it when destroyed; TargetFile takes its claim first, then opens the
 * folder and creates the file relative to that folder. write loops until every byte is out, close
 * reports an error from closing, and fileDigest hashes a file read back from disk.
 */
#include "targetfile.h"

#include "platform/failure.h"

#include <QFile>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QMutex claimsGuard;
QSet<QString> claims; // targets being written right now

QString systemError(const QString &what, int error)
{
    return QStringLiteral("%1 (%2)").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

class Descriptor
{
public:
    explicit Descriptor(int value)
        : fd(value)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

} // namespace

TargetFile::Claim::Claim(const QString &path)
{
    QMutexLocker lock(&claimsGuard);
    // On a duplicate the throw comes before claimed is set, and the destructor of a Claim whose
    // constructor threw does not run, so the other download's entry stays in the set.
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

// Called from the member initialiser, so an absent target fails before any claim or file exists,
// and the constructor body may then dereference target.
QString TargetFile::claimPath(const std::optional<DownloadTarget> &target)
{
    if (!target)
        throw Failure(QStringLiteral("no place on the Desktop for this file"));
    return target->path();
}

TargetFile::TargetFile(const std::optional<DownloadTarget> &target)
    : claim(claimPath(target))
{
    const QString path = claim.path();

    // The file is created relative to this open folder descriptor; O_DIRECTORY makes a folder path
    // that names anything else fail.
    const Descriptor folder(
        ::open(QFile::encodeName(target->folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // errno is saved first, since building the message may change it.
        const int error = errno;
        throw Failure(systemError(target->folder, error));
    }
    // O_NOFOLLOW: a link planted under the file's name must not lead elsewhere.
    fd = ::openat(folder.get(), QFile::encodeName(target->fileName).constData(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw Failure(systemError(path, error));
    }
}

TargetFile::~TargetFile()
{
    if (fd >= 0)
        ::close(fd);
}

void TargetFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped, and an
        // interrupted call is simply retried.
        const ssize_t done = ::write(fd, data, static_cast<size_t>(size));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(systemError(claim.path(), errno));
        }
        // Only the bytes actually written are hashed, so the digest matches what is on disk.
        hash.addData(QByteArrayView(data, done));
        data += done;
        size -= done;
        written += done;
    }
}

void TargetFile::close()
{
    // The descriptor is cleared before closing, so the destructor never closes it a second time,
    // even when close fails.
    const int descriptor = fd;
    fd = -1;
    if (::close(descriptor) != 0)
        throw Failure(systemError(claim.path(), errno));
}

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    char buffer[64 * 1024];
    qint64 count = 0;
    while ((count = file.read(buffer, sizeof buffer)) > 0)
        hash.addData(QByteArrayView(buffer, count));
    // A failed open or a read error both give an empty array instead of a digest.
    return count < 0 ? QByteArray() : hash.result();
}
