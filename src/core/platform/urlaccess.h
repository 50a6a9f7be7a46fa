#pragma once

#include "optionaltext.h"
#include "timeouts.h"

#include <QByteArray>
#include <QUrl>

#include <memory>

// Reads http, https, ftp and file addresses through libcurl, as a stream.
// HTTP redirects are followed, to http and https only. Every failure
// (malformed address, refused connection, a final status other than 2xx, a
// refused redirect, a broken or too slow transfer) is thrown as a Failure.
class UrlConnection
{
public:
    // An absolute URL with a scheme; anything else (empty, absent) fails.
    // Characters a URL may not hold, such as a blank, are percent-encoded.
    static QUrl parse(const OptionalText &text);

    UrlConnection(const QUrl &url, const TransferLimits &limits);
    ~UrlConnection();
    UrlConnection(const UrlConnection &) = delete;
    UrlConnection &operator=(const UrlConnection &) = delete;

    // Sends the request and returns once the final response, after any
    // redirects, is known to be a success; throws otherwise.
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
