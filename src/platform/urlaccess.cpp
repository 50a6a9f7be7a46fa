/*
 * Runs one libcurl transfer per UrlConnection through a multi handle that is driven on the calling
 * thread. Transfer configures the easy handle; open adds it and steps until the final response's
 * headers are in, body bytes are buffered, or the transfer ends. read serves bytes from the
 * pending buffer and steps again only once it is empty; onBody fills that buffer and pauses the
 * transfer past pauseThreshold, and step resumes it once the reader has drained it below that.
 * onProgress aborts a transfer that delivered nothing for the stall limit, and throwIfFailed turns
 * a failed result into a Failure.
 */
#include "urlaccess.h"

#include "failure.h"
#include "timeouts.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// libcurl wants one global initialisation before any thread uses it.
void ensureCurlInitialised()
{
    // A static local is initialised exactly once even when several threads reach it together, so
    // the first Transfer on any thread does the global initialisation.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct EasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};

// Beyond this much unread data the transfer pauses, so memory stays flat.
constexpr size_t pauseThreshold = 256 * 1024;

} // namespace

class UrlConnection::Transfer
{
public:
    explicit Transfer(const QUrl &url)
    {
        ensureCurlInitialised();
        easy.reset(curl_easy_init());
        multi.reset(curl_multi_init());
        if (!easy || !multi)
            throw Failure(QStringLiteral("cannot start a transfer"));

        const Timeouts limits = Timeouts::current();
        // curl wants file:///path where a URL may say file:/path.
        const bool localFile = url.scheme() == QLatin1String("file") && url.host().isEmpty();
        address = localFile ? QUrl::fromLocalFile(url.path()).toEncoded() : url.toEncoded();
        curl_easy_setopt(easy.get(), CURLOPT_URL, address.constData());
        // Keeps libcurl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
        // A redirect may never lead to a local file.
        curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
        // Makes an HTTP status of 400 or more end the transfer with an error result instead of
        // delivering the error page as a body.
        curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.urlConnect.count()));
        stallLimit = limits.urlStall;
        lastByte = std::chrono::steady_clock::now();
        // Progress callbacks stay off unless this is cleared, and the stall check depends on them.
        curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, this);
        // libcurl writes a detailed message here on failure; throwIfFailed prefers it to the
        // generic text for the result code.
        curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Pebblecrest");
    }

    // The body runs before the members are destroyed, so the easy handle leaves the multi handle
    // while both still exist; multi, declared after easy, is cleaned up first.
    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle(multi.get(), easy.get());
    }

    void open()
    {
        if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
            throw Failure(QStringLiteral("cannot start a transfer"));
        added = true;
        // Stops at whichever comes first: the final headers, the end of the transfer, or buffered
        // body bytes.
        while (!headersDone && !finished && unread() == 0)
            step();
        // Once a response has begun, its body is delivered as far as it got,
        // and a later failure is reported by read().
        if (!headersDone)
            throwIfFailed();
    }

    qint64 contentLength() const
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return -1;
        return length < 0 ? -1 : static_cast<qint64>(length);
    }

    qint64 read(char *out, qint64 size)
    {
        // Blocks by stepping until bytes are buffered or the transfer has ended; at the end it
        // returns 0, or throws when the result was a failure.
        while (unread() == 0 && !finished)
            step();
        if (unread() == 0) {
            throwIfFailed();
            return 0;
        }
        // With 300 bytes unread and a request for 16384, 300 are copied and the buffer is emptied.
        const size_t count = std::min(unread(), static_cast<size_t>(size));
        std::memcpy(out, pending.data() + offset, count);
        offset += count;
        if (offset == pending.size()) {
            pending.clear(); // keeps its capacity
            offset = 0;
        }
        return static_cast<qint64>(count);
    }

private:
    size_t unread() const { return pending.size() - offset; }

    void step()
    {
        // onBody refused the last chunk with a pause; after CURLPAUSE_CONT libcurl delivers that
        // same chunk again, so nothing is lost.
        if (paused && unread() < pauseThreshold) {
            paused = false;
            curl_easy_pause(easy.get(), CURLPAUSE_CONT);
        }
        int running = 0;
        CURLMcode code = curl_multi_perform(multi.get(), &running);
        // Waiting up to 100 ms for socket activity happens only while the transfer runs and
        // nothing is buffered, so the loops do not spin.
        if (code == CURLM_OK && running > 0 && unread() == 0)
            code = curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        if (code != CURLM_OK)
            throw Failure(QString::fromUtf8(curl_multi_strerror(code)));

        int queued = 0;
        // Every queued message is drained; the one for this easy handle marks the end and carries
        // its result.
        while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
    }

    void throwIfFailed() const
    {
        if (!finished || result == CURLE_OK)
            return;
        // A transfer aborted by onProgress is named by its limit; with urlStall at 30 the message
        // is "no data for 30 seconds".
        if (stalled)
            throw Failure(QStringLiteral("no data for %1 seconds")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(stallLimit).count()));
        QString message = QString::fromUtf8(errorText);
        if (message.isEmpty())
            message = QString::fromUtf8(curl_easy_strerror(result));
        throw Failure(message);
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        // Returning the pause code consumes none of the chunk, so it is not appended now.
        if (transfer->unread() >= pauseThreshold) {
            transfer->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const size_t bytes = size * count;
        transfer->lastByte = std::chrono::steady_clock::now();
        transfer->pending.insert(transfer->pending.end(), data, data + bytes);
        // Body bytes also mark the headers as done, which covers ftp and file transfers, where no
        // HTTP header block comes.
        transfer->headersDone = true;
        return bytes;
    }

    // Called about once a second and on every transfer step: ends a transfer
    // that has delivered nothing for the stall limit (paused ones excepted,
    // since they wait for us).
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto *transfer = static_cast<Transfer *>(self);
        if (transfer->paused)
            transfer->lastByte = std::chrono::steady_clock::now();
        // A non-zero return makes libcurl abort the transfer.
        if (std::chrono::steady_clock::now() - transfer->lastByte < transfer->stallLimit)
            return 0;
        transfer->stalled = true;
        return 1;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        const size_t bytes = size * count;
        transfer->lastByte = std::chrono::steady_clock::now();
        // The blank line that ends a header block; a redirect or an interim
        // response is followed by another block.
        if (bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n')) {
            long status = 0;
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            char *location = nullptr;
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_REDIRECT_URL, &location);
            const bool interim = status >= 100 && status < 200;
            // A 3xx without a Location is treated as final, because libcurl has nowhere to follow
            // it.
            const bool redirect = status >= 300 && status < 400 && location != nullptr;
            // An error status fails the transfer: no body follows.
            if (!interim && !redirect && status < 400)
                transfer->headersDone = true;
        }
        return bytes;
    }

    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    QByteArray address;
    char errorText[CURL_ERROR_SIZE] = {};
    std::vector<char> pending;
    size_t offset = 0;
    bool added = false;
    bool paused = false;
    bool headersDone = false;
    bool finished = false;
    bool stalled = false;
    std::chrono::steady_clock::duration stallLimit {};
    std::chrono::steady_clock::time_point lastByte;
    CURLcode result = CURLE_OK;
};

QUrl UrlConnection::parse(const OptionalText &text)
{
    if (!text || text->isEmpty())
        throw Failure(QStringLiteral("no address"));
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        throw Failure(QStringLiteral("malformed address: %1").arg(url.errorString()));
    // An address without a scheme, such as example.org/file, is relative and fails here.
    if (url.isRelative())
        throw Failure(QStringLiteral("no protocol: %1").arg(*text));
    return url;
}

UrlConnection::UrlConnection(const QUrl &url)
    : transfer(std::make_unique<Transfer>(url))
{
}

UrlConnection::~UrlConnection() = default;

void UrlConnection::open()
{
    transfer->open();
}

qint64 UrlConnection::contentLength() const
{
    return transfer->contentLength();
}

qint64 UrlConnection::read(char *buffer, qint64 size)
{
    return transfer->read(buffer, size);
}

QByteArray UrlConnection::readAll(qint64 maxBytes)
{
    QByteArray data;
    char chunk[16 * 1024];
    // read returns 0 only at the end, which ends the loop; the size is checked before appending,
    // so with maxBytes 20000 the second 16384-byte chunk (total 32768) throws.
    while (const qint64 count = read(chunk, sizeof chunk)) {
        if (data.size() + count > maxBytes)
            throw Failure(QStringLiteral("more than %1 bytes").arg(maxBytes));
        data.append(chunk, count);
    }
    return data;
}
