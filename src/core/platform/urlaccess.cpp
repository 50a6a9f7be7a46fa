#include "urlaccess.h"

#include "failure.h"
#include "timeouts.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <vector>

namespace {

// libcurl wants one global initialisation before any thread uses it.
void ensureCurlInitialised()
{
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

// An icon's failure is shown in a box among others: it says which address
// failed.
template<typename Step>
decltype(auto) naming(const QString &address, Step &&step)
{
    try {
        return step();
    } catch (const Failure &failure) {
        throw Failure(QStringLiteral("%1: %2").arg(address, failure.message()));
    }
}

// For a text that is no URL, so that QUrl cannot take its password out.
QString withoutPassword(const QString &text)
{
    static const QRegularExpression userInfo(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*:)?//([^/?#@:]*):[^/?#@]*@"));
    QString shown = text;
    return shown.replace(userInfo, QStringLiteral("\\1//\\2@"));
}

} // namespace

// The multi handle holds the connection cache: the easy handle finds a kept
// connection there as long as both live.
struct UrlSession::Handles
{
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
};

UrlSession::UrlSession() = default;

UrlSession::~UrlSession() = default;

void UrlSession::discard()
{
    handles.reset();
}

UrlSession::Handles &UrlSession::borrow()
{
    if (handles) {
        // Forgets the last transfer's options, keeps its connections.
        curl_easy_reset(handles->easy.get());
        return *handles;
    }
    ensureCurlInitialised();
    auto made = std::make_unique<Handles>();
    made->multi.reset(curl_multi_init());
    made->easy.reset(curl_easy_init());
    if (!made->multi || !made->easy)
        throw Failure(QStringLiteral("cannot start a transfer"));
    handles = std::move(made);
    return *handles;
}

class UrlConnection::Transfer
{
public:
    Transfer(const QUrl &url, const TransferLimits &limits, CURL *easy, CURLM *multi)
        : limits(limits)
        , http(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        , easy(easy)
        , multi(multi)
    {
        // curl wants file:///path where a URL may say file:/path.
        const bool localFile = url.scheme() == QLatin1String("file") && url.host().isEmpty();
        address = localFile ? QUrl::fromLocalFile(url.path()).toEncoded() : url.toEncoded();
        curl_easy_setopt(easy, CURLOPT_URL, address.constData());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maximumRedirects);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
        // A redirect leads to the web only: never to a local file or a service.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(Timeouts::current().urlConnect.count()));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pebblecrest");
    }

    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
    }

    void open()
    {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw Failure(QStringLiteral("cannot start a transfer"));
        added = true;
        started = Clock::now();
        while (!answered && !finished)
            step();
        // Once a response has begun, its body is delivered as far as it got,
        // and a later failure is reported by read().
        if (answered)
            return;
        throwIfFailed();
        if (http)
            throw Failure(QStringLiteral("no final answer (HTTP status %1)").arg(status()));
    }

    qint64 contentLength() const
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return -1;
        return length < 0 ? -1 : static_cast<qint64>(length);
    }

    qint64 read(char *out, qint64 size)
    {
        while (unread() == 0 && !finished)
            step();
        if (unread() == 0) {
            throwIfFailed();
            return 0;
        }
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
    using Clock = std::chrono::steady_clock;
    static constexpr long maximumRedirects = 10;

    size_t unread() const { return pending.size() - offset; }

    long status() const
    {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Only time spent in here counts against the pace: between calls the
    // transfer waits for our reader, not for the network.
    void step()
    {
        if (paused && unread() < pauseThreshold) {
            paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
        const Clock::time_point began = Clock::now();
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code == CURLM_OK && running > 0 && unread() == 0)
            code = curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        if (code != CURLM_OK)
            throw Failure(QString::fromUtf8(curl_multi_strerror(code)));

        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
        if (!finished)
            checkPace(Clock::now() - began);
    }

    // Ends a transfer that is too slow; what it brought so far is still read.
    void checkPace(Clock::duration waited)
    {
        if (limits.total && Clock::now() - started > *limits.total) {
            stop(QStringLiteral("the transfer took longer than %1 s").arg(seconds(*limits.total)));
            return;
        }
        waitedInWindow += waited;
        if (waitedInWindow < limits.window)
            return;
        if (bytesInWindow < limits.minimumBytes) {
            stop(QStringLiteral("the transfer brought fewer than %1 bytes in %2 s")
                     .arg(limits.minimumBytes)
                     .arg(seconds(limits.window)));
            return;
        }
        waitedInWindow = {};
        bytesInWindow = 0;
    }

    static QString seconds(std::chrono::milliseconds duration)
    {
        return QString::number(static_cast<double>(duration.count()) / 1000.0);
    }

    void stop(const QString &message)
    {
        finished = true;
        result = CURLE_OPERATION_TIMEDOUT;
        failure = message;
    }

    void throwIfFailed() const
    {
        if (!finished || result == CURLE_OK)
            return;
        if (!failure.isEmpty())
            throw Failure(failure);
        QString message = QString::fromUtf8(errorText);
        if (message.isEmpty())
            message = QString::fromUtf8(curl_easy_strerror(result));
        throw Failure(message);
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        const size_t bytes = size * count;
        // Over HTTP only a success's body is ours; what a final redirect that
        // was not followed carries is dropped.
        if (transfer->http && !transfer->answered) {
            transfer->bytesInWindow += static_cast<qint64>(bytes);
            return bytes;
        }
        if (transfer->unread() >= pauseThreshold) {
            transfer->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        transfer->bytesInWindow += static_cast<qint64>(bytes);
        transfer->pending.insert(transfer->pending.end(), data, data + bytes);
        transfer->answered = true;
        return bytes;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        const size_t bytes = size * count;
        transfer->bytesInWindow += static_cast<qint64>(bytes);
        // The blank line that ends a header block. An interim response or a
        // redirect that is followed brings another; an error status fails
        // the transfer.
        if (transfer->http && bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n')) {
            const long status = transfer->status();
            if (status >= 200 && status < 300)
                transfer->answered = true;
        }
        return bytes;
    }

    const TransferLimits limits;
    const bool http;
    CURL *const easy;
    CURLM *const multi;
    QByteArray address;
    char errorText[CURL_ERROR_SIZE] = {};
    std::vector<char> pending;
    size_t offset = 0;
    bool added = false;
    bool paused = false;
    // The final response is known to be a success: its body is the body.
    bool answered = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    QString failure;
    Clock::time_point started;
    Clock::duration waitedInWindow {};
    qint64 bytesInWindow = 0;
};

QUrl UrlConnection::parse(const OptionalText &text)
{
    if (!text)
        throw Failure(QStringLiteral("no address (none given)"));
    if (text->isEmpty())
        throw Failure(QStringLiteral("no address (the text is empty)"));
    const QUrl url(*text, QUrl::TolerantMode);
    if (!url.isValid()) {
        // QUrl's message repeats the whole text, password included.
        const QString why = url.errorString().section(QStringLiteral("; source was"), 0, 0);
        throw Failure(QStringLiteral("%1: malformed address: %2").arg(withoutPassword(*text), why));
    }
    if (url.isRelative())
        throw Failure(QStringLiteral("%1: not an absolute address (no protocol)")
                          .arg(url.toDisplayString(QUrl::RemovePassword)));
    return url;
}

UrlConnection::UrlConnection(const QUrl &url, const TransferLimits &limits)
    : shown(url.toDisplayString(QUrl::RemovePassword))
    , ownSession(std::make_unique<UrlSession>())
{
    UrlSession::Handles &handles = naming(
        shown, [this]() -> auto & { return ownSession->borrow(); });
    transfer = std::make_unique<Transfer>(url, limits, handles.easy.get(), handles.multi.get());
}

UrlConnection::UrlConnection(const QUrl &url, const TransferLimits &limits, UrlSession &session)
    : shown(url.toDisplayString(QUrl::RemovePassword))
{
    UrlSession::Handles &handles = naming(
        shown, [&session]() -> auto & { return session.borrow(); });
    transfer = std::make_unique<Transfer>(url, limits, handles.easy.get(), handles.multi.get());
}

UrlConnection::~UrlConnection() = default;

void UrlConnection::open()
{
    naming(shown, [this] { transfer->open(); });
}

qint64 UrlConnection::contentLength() const
{
    return transfer->contentLength();
}

qint64 UrlConnection::read(char *buffer, qint64 size)
{
    return naming(shown, [&] { return transfer->read(buffer, size); });
}

QByteArray UrlConnection::readAll(qint64 maxBytes)
{
    return naming(shown, [&] {
        QByteArray data;
        char chunk[16 * 1024];
        while (const qint64 count = transfer->read(chunk, sizeof chunk)) {
            if (data.size() + count > maxBytes)
                throw Failure(QStringLiteral("more than %1 bytes").arg(maxBytes));
            data.append(chunk, count);
        }
        return data;
    });
}
