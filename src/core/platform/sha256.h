#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

// SHA-256 through OpenSSL, which uses the processor's SHA instructions.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView data);
    // The digest of everything added; the hash can go on afterwards.
    QByteArray result() const;

private:
    struct Free
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context;
};

// SHA-256 of what is left to read from an open descriptor; empty on a read
// error.
QByteArray descriptorDigest(int fd);

// SHA-256 of a file as it is now; empty when it cannot be read.
QByteArray fileDigest(const QString &path);
