#pragma once

#include "optionaltext.h"
#include "timeouts.h"

#include <QByteArray>
#include <QUrl>

#include <memory>

// Lends its libcurl handles to one transfer after another, on one thread, and
// keeps their connections open in between, so that the next transfer to the
// same server needs no new one. Its owner discards it after a failed
// transfer: a connection left in an unknown state is never used again.
class UrlSession
{
public:
    UrlSession();
    ~UrlSession();
    UrlSession(const UrlSession &) = delete;
    UrlSession &operator=(const UrlSession &) = delete;

    // Closes every connection it keeps.
    void discard();

private:
    friend class UrlConnection;
    struct Handles;
    // Ready for one more transfer: made afresh, or reset with its
    // connections kept. Throws Failure when libcurl cannot provide them.
    Handles &borrow();

    std::unique_ptr<Handles> handles;
};

// Reads http, https, ftp and file addresses through libcurl, as a stream.
// HTTP redirects are followed, to http and https only. Every failure
// (malformed address, refused connection, a final status other than 2xx, a
// refused redirect, a broken or too slow transfer) is thrown as a Failure
// whose message begins with the address it concerns, "<address>: ...",
// shown without its password.
class UrlConnection
{
public:
    // An absolute URL with a scheme; anything else (empty, absent) fails,
    // naming the text given.
    // Characters a URL may not hold, such as a blank, are percent-encoded.
    static QUrl parse(const OptionalText &text);

    // On a connection of its own, closed with it.
    UrlConnection(const QUrl &url, const TransferLimits &limits);
    // On the session's connection, which it leaves open for the session's
    // next transfer; the session must outlive it.
    UrlConnection(const QUrl &url, const TransferLimits &limits, UrlSession &session);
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
    // The address as failures name it.
    QString shown;
    std::unique_ptr<UrlSession> ownSession;
    std::unique_ptr<Transfer> transfer;
};
