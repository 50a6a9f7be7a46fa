#pragma once

#include "catalogue/app.h"

#include <QByteArray>
#include <QUrl>

#include <memory>

// Reads http, https, ftp and file addresses through libcurl, as a stream.
// Every failure (malformed address, refused connection, an HTTP error
// status, a broken or stalled transfer) is thrown as a Failure.
class UrlConnection
{
public:
    // An absolute URL with a scheme; anything else (empty, absent) fails.
    static QUrl parse(const OptionalText &text);

    explicit UrlConnection(const QUrl &url);
    ~UrlConnection();
    UrlConnection(const UrlConnection &) = delete;
    UrlConnection &operator=(const UrlConnection &) = delete;

    // Sends the request and waits for the response's headers.
    void open();

    // The length the response announces, -1 when it announces none.
    qint64 contentLength() const;

    // Up to `size` bytes of the body; 0 at its end.
    qint64 read(char *buffer, qint64 size);

    // The whole body, failing once it grows beyond maxBytes.
    QByteArray readAll(qint64 maxBytes);

private:
    class Transfer;
    std::unique_ptr<Transfer> transfer;
};
