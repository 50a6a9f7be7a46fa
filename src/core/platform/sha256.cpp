/*
 * Wraps an OpenSSL digest context for SHA-256, and builds on it digests of a descriptor's
 * remaining bytes, read in 64 KiB pieces, and of a file opened by path.
 */
#include "sha256.h"

#include "descriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <unistd.h>

void Sha256::Free::operator()(evp_md_ctx_st *ctx) const
{
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256()
    : context(EVP_MD_CTX_new())
{
    // A context that cannot be made or set up for SHA-256 throws bad_alloc.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView data)
{
    EVP_DigestUpdate(context.get(), data.data(), static_cast<size_t>(data.size()));
}

QByteArray Sha256::result() const
{
    // The digest is finished on a copy of the context, so the running hash stays open for more
    // data; any OpenSSL failure yields an empty array.
    std::unique_ptr<EVP_MD_CTX, Free> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length));
}

QByteArray descriptorDigest(int fd)
{
    Sha256 hash;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return hash.result();
        if (count < 0) {
            // A read interrupted by a signal is retried; any other error gives an empty digest.
            if (errno == EINTR)
                continue;
            return {};
        }
        hash.addData(QByteArrayView(buffer, count));
    }
}

QByteArray fileDigest(const QString &path)
{
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return file.isOpen() ? descriptorDigest(file.get()) : QByteArray();
}
