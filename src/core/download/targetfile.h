#pragma once

#include "downloadtarget.h"
#include "platform/backgroundsha256.h"
#include "platform/descriptor.h"

#include <QByteArray>

#include <optional>

struct stat;

// The file a download writes, created or truncated directly inside an
// existing Desktop folder, never through a symbolic link, and never by two
// downloads at once. Every write goes straight to the file.
class TargetFile
{
public:
    // Throws Failure: no target, no Desktop folder, a refused name, or the
    // same file already being written by another download.
    explicit TargetFile(const std::optional<DownloadTarget> &target);
    ~TargetFile();
    TargetFile(const TargetFile &) = delete;
    TargetFile &operator=(const TargetFile &) = delete;

    void write(const char *data, qint64 size);
    // Bytes written so far, which is the file's length since it was truncated.
    qint64 length() const { return written; }
    void close();

    // SHA-256 of everything written, once it is hashed.
    QByteArray digest() { return hash.result(); }

private:
    // Marks a target as being written; released however construction ends.
    class Claim
    {
    public:
        explicit Claim(const QString &path);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        const QString &path() const { return claimed; }

    private:
        QString claimed;
    };

    static QString claimPath(const std::optional<DownloadTarget> &target);

    Claim claim;
    Descriptor fd;
    qint64 written = 0;
    BackgroundSha256 hash; // off the copying thread, which only hands it the bytes
};

// A downloaded file checked before it is started: opened once without
// following a link, hashed and made executable for its owner through that
// one descriptor. The descriptor stays open until the check is gone, so the
// file's inode cannot pass to another file meanwhile.
class VerifiedFile
{
public:
    // Throws Failure when the file is missing, is a link, cannot be read or
    // made executable, or holds other bytes than `digest` says.
    VerifiedFile(const QString &path, const QByteArray &digest);
    ~VerifiedFile();
    VerifiedFile(const VerifiedFile &) = delete;
    VerifiedFile &operator=(const VerifiedFile &) = delete;

    // Whether the path still names the very file that was checked, as it was
    // then: same device, inode, size and change time.
    bool isStillAt(const QString &path) const;

private:
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 changeSeconds = 0;
        qint64 changeNanoseconds = 0;
        bool operator==(const Identity &) const = default;
    };
    static Identity identityOf(const struct stat &status);

    Descriptor fd;
    Identity checked;
};
