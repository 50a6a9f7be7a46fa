/*
 * Runs a loopback HTTP/1.1 server for tests. start() creates a non-blocking wake pipe and a
 * listening socket on a kernel-chosen port, then runs acceptLoop on its own thread. Each accepted
 * socket gets a thread that loops serveRequest until the connection ends or running turns false.
 * Routes, counters and last requests sit in maps guarded by one mutex, and each request copies its
 * Response out under that lock before sending. stop() writes one byte to the pipe that every poll
 * also watches, so all blocking waits return, and then it joins every thread.
 */
#include "httpserver.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Size of each body send when not dripping, and of the scratch buffer for generated bodies, so
// even a very large generatedSize needs only this much memory per connection.
constexpr std::size_t sendChunk = 256 * 1024;
// Once buffered input passes this size without a blank line, the connection is dropped with no
// reply.
constexpr qsizetype maxRequestHead = 64 * 1024;
// Longest silence allowed while a request head is still arriving; it also ends idle kept-open
// connections.
constexpr int requestTimeoutMs = 10000;
// How long a closing connection drains client input after its response, before the socket is
// closed.
constexpr int lingerTimeoutMs = 2000;

// Mixes a 64-bit counter into a scrambled word; the pattern helpers call it with index / 8, so
// each group of 8 body bytes comes from one call.
std::uint64_t splitmix64(std::uint64_t x)
{
    std::uint64_t z = x + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Outcome of waitFor; Woken means the wake pipe became readable, that is, stop() has begun.
enum class Wait { Ready, Woken, TimedOut, Failed };

// Waits for `events` on fd (ignored when fd < 0) or for the stop signal.
Wait waitFor(int fd, short events, int wakeFd, int timeoutMs)
{
    // poll skips entries with a negative fd, so waitFor(-1, 0, wake, ms) is a sleep that stop()
    // cuts short: TimedOut means the full time passed.
    pollfd fds[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (ready == 0)
            return Wait::TimedOut;
        // Checked before the socket, so a stop wins even when data arrived in the same poll.
        if (fds[1].revents != 0)
            return Wait::Woken;
        // Errors and hang-ups count as ready: the next recv/send reports them.
        return Wait::Ready;
    }
}

// Pushes every byte through a non-blocking socket and waits for POLLOUT whenever the kernel buffer
// is full. It returns false on a send error or when stop() wakes the wait, and callers then end
// the connection.
bool sendAll(int fd, int wakeFd, const char *data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE
        // in the test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No timeout here: a client that stops reading holds this thread until it reads again
            // or stop() is called.
            if (waitFor(fd, POLLOUT, wakeFd, -1) != Wait::Ready)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads and drops input until the peer closes, the stop signal, or timeoutMs
// (-1: no limit). Closing with unread input would make the kernel send a
// reset, which can destroy response data the client has not read yet.
void drainUntilClosed(int fd, int wakeFd, int timeoutMs)
{
    char buffer[4096];
    for (;;) {
        if (waitFor(fd, POLLIN, wakeFd, timeoutMs) != Wait::Ready)
            return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0)
            return;
        // EAGAIN after a spurious wake-up just polls again; other errors end the drain.
        if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return;
    }
}

// Text after the code in the status line and the body of error(). Unlisted codes get "Status",
// which still gives a well-formed status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Takes the bytes before the blank line. Splitting on '\n' and trimming also strips each '\r'. The
// request line must have exactly three space-separated parts, and the third must start with
// "HTTP/"; for example "GET /a b HTTP/1.1" has four parts and yields false, which leads to a 400.
// Header lines with no colon, or with the colon first, are skipped, and duplicate headers are kept
// in order.
bool parseRequestHead(const QByteArray &head, TestHttpServer::Request *request)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/"))
        return false;
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    request->version = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request->headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return true;
}

} // namespace

// Closes the descriptor held now, if any, then takes fd; the default -1 leaves the Fd empty.
void TestHttpServer::Fd::reset(int fd)
{
    if (value >= 0)
        ::close(value);
    value = fd;
}

// Status 200 with the given Content-Type; the Content-Length is computed from the body when the
// response is sent.
TestHttpServer::Response TestHttpServer::Response::bytes(const QByteArray &body,
                                                         const QByteArray &contentType)
{
    Response response;
    response.body = body;
    response.headers.emplaceBack("Content-Type", contentType);
    return response;
}

// Leaves body empty; serveRequest streams size bytes of pattern() starting at index 0.
TestHttpServer::Response TestHttpServer::Response::generated(std::uint64_t size)
{
    Response response;
    response.generatedSize = size;
    response.headers.emplaceBack("Content-Type", "application/octet-stream");
    return response;
}

// The body is the reason phrase plus a newline; for example, 404 sends "Not Found\n", 10 bytes
// with a matching Content-Length.
TestHttpServer::Response TestHttpServer::Response::error(int status)
{
    Response response;
    response.status = status;
    response.body = reasonPhrase(status) + '\n';
    response.headers.emplaceBack("Content-Type", "text/plain");
    return response;
}

// No body. Since 3xx codes other than 304 count as having a body, the reply carries
// "Content-Length: 0" and can keep the connection open.
TestHttpServer::Response TestHttpServer::Response::redirect(const QByteArray &location, int status)
{
    Response response;
    response.status = status;
    response.headers.emplaceBack("Location", location);
    return response;
}

TestHttpServer::Response TestHttpServer::Response::drip(const QByteArray &body,
                                                        std::chrono::milliseconds interval,
                                                        std::size_t bytes)
{
    Response response = Response::bytes(body);
    response.dripInterval = interval;
    // A piece of 0 bytes would never advance the send loop, so the size is raised to at least 1.
    response.dripBytes = std::max<std::size_t>(bytes, 1);
    return response;
}

// Linear scan that returns the first match. A missing header and an empty one both give an empty
// array.
QByteArray TestHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServer::start(QString *error)
{
    // Reads errno when called, so each use must come right after the failing call.
    const auto fail = [error](const QString &what) {
        if (error)
            *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    if (running) {
        if (error)
            *error = QStringLiteral("already running");
        return false;
    }

    int pipeFds[2];
    // The pipe exists before the accept thread starts, so stop() can always wake it; O_NONBLOCK
    // keeps stop()'s write from blocking.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("pipe2"));
    wakeRead.reset(pipeFds[0]);
    wakeWrite.reset(pipeFds[1]);

    // Non-blocking, so accept4 after a poll wake-up with nothing to accept returns at once instead
    // of hanging.
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener)
        return fail(QStringLiteral("socket"));
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail(QStringLiteral("bind 127.0.0.1"));
    if (::listen(listener.get(), 128) != 0)
        return fail(QStringLiteral("listen"));
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail(QStringLiteral("getsockname"));
    boundPort = ntohs(address.sin_port);

    // Set before the thread starts, or acceptLoop would see false and return at once.
    running = true;
    acceptThread = std::thread(&TestHttpServer::acceptLoop, this);
    return true;
}

// Works on a server that never started: nothing to write, nothing joinable, an empty list. The
// accept thread is joined first so that no new connection can be added after the list is taken.
void TestHttpServer::stop()
{
    running = false;
    if (wakeWrite) {
        const char byte = 1;
        // Never read back, so every poll() on wakeRead sees it from now on.
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite.get(), &byte, 1);
    }
    if (acceptThread.joinable())
        acceptThread.join();

    // Threads are joined outside the lock because a connection thread may be waiting in
    // serveRequest for this same mutex to record its request.
    std::list<Connection> remaining;
    {
        std::lock_guard lock(mutex);
        remaining.swap(connections);
    }
    for (Connection &connection : remaining)
        connection.thread.join();

    // Descriptors close only after every thread that polls them has exited.
    listener.reset();
    wakeRead.reset();
    wakeWrite.reset();
}

bool TestHttpServer::isRunning() const
{
    return running;
}

quint16 TestHttpServer::port() const
{
    return boundPort;
}

QString TestHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(boundPort) + path;
}

// The target is matched byte for byte against the raw request target, query included, so "/a" does
// not answer "/a?x=1". Each request copies the stored Response, so a change affects only later
// requests.
void TestHttpServer::setRoute(const QString &target, const Response &response)
{
    std::lock_guard lock(mutex);
    routes.insert_or_assign(target.toUtf8(), response);
}

void TestHttpServer::removeRoute(const QString &target)
{
    std::lock_guard lock(mutex);
    routes.erase(target.toUtf8());
}

void TestHttpServer::clearRoutes()
{
    std::lock_guard lock(mutex);
    routes.clear();
}

int TestHttpServer::requestCount(const QString &target) const
{
    std::lock_guard lock(mutex);
    const auto it = counts.find(target.toUtf8());
    return it == counts.end() ? 0 : it->second;
}

int TestHttpServer::totalRequestCount() const
{
    std::lock_guard lock(mutex);
    return total;
}

int TestHttpServer::connectionCount() const
{
    std::lock_guard lock(mutex);
    return accepted;
}

std::optional<TestHttpServer::Request> TestHttpServer::lastRequest(const QString &target) const
{
    std::lock_guard lock(mutex);
    const auto it = lastRequests.find(target.toUtf8());
    if (it == lastRequests.end())
        return std::nullopt;
    return it->second;
}

// Routes and open connections are untouched; connectionCount starts again from zero.
void TestHttpServer::resetCounts()
{
    std::lock_guard lock(mutex);
    counts.clear();
    lastRequests.clear();
    total = 0;
    accepted = 0;
}

// Returns when stop() wakes the poll or poll fails. A failed accept is skipped and the loop waits
// again.
void TestHttpServer::acceptLoop()
{
    while (running) {
        const Wait wait = waitFor(listener.get(), POLLIN, wakeRead.get(), -1);
        if (wait == Wait::Woken || wait == Wait::Failed)
            return;
        // SOCK_NONBLOCK is required: every recv and send in the connection thread goes through
        // waitFor, which is how stop() interrupts it.
        Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client)
            continue; // EAGAIN, ECONNABORTED and friends: just wait again
        const int on = 1;
        // Small headers and bodies must not sit waiting for delayed ACKs.
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        // Joins threads that have ended, so the list does not keep one entry for every past
        // connection.
        reapFinishedConnections();
        // Shared with the thread, which sets it as its last step, so the reaper can tell that join
        // will not block.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex);
        ++accepted;
        // The lambda owns the client Fd by move, so each socket is closed by its own thread.
        connections.push_back({ std::thread([this, finished, fd = std::move(client)]() mutable {
                                    serve(fd.get());
                                    if (!running) {
                                        // A stopped server must not keep feeding queued data to
                                        // slow readers; a reset ends the transfer at once.
                                        const linger hardClose { 1, 0 };
                                        ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hardClose,
                                                     sizeof hardClose);
                                    }
                                    // Closed before finished is set, so a reaped connection never
                                    // still holds its socket.
                                    fd.reset();
                                    *finished = true;
                                }),
                                finished });
    }
}

void TestHttpServer::reapFinishedConnections()
{
    std::lock_guard lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
        if (*it->finished) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

// input lives across requests, so bytes received after one head become the start of the next
// request.
void TestHttpServer::serve(int fd)
{
    QByteArray input; // what arrived and is not yet answered
    while (running && serveRequest(fd, input)) {
    }
}

bool TestHttpServer::serveRequest(int fd, QByteArray &input)
{
    const int wake = wakeRead.get();

    // An idle kept-open connection waits here too, and ends as a web
    // server's does once the client has sent nothing for a while.
    char buffer[8192];
    qsizetype headEnd = -1;
    // Rescans from the start after each read until the blank line that ends the head appears.
    while ((headEnd = input.indexOf("\r\n\r\n")) < 0) {
        if (input.size() > maxRequestHead)
            return false;
        // Ten seconds without data, or a stop, ends the connection silently.
        if (waitFor(fd, POLLIN, wake, requestTimeoutMs) != Wait::Ready)
            return false;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0)
            input.append(buffer, got);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
    }
    const QByteArray head = input.left(headEnd);
    // Only the head and its blank line are consumed; whatever follows stays in input as the next
    // request.
    input.remove(0, headEnd + 4);

    Request request;
    Response response;
    // Only heads that parse are counted and stored; a 400 reply leaves every counter unchanged.
    const bool parsed = parseRequestHead(head, &request);
    if (!parsed) {
        response = Response::error(400);
    } else {
        std::lock_guard lock(mutex);
        ++counts[request.target];
        ++total;
        lastRequests.insert_or_assign(request.target, request);
        const auto it = routes.find(request.target);
        // Copied under the lock, so later setRoute calls cannot change a response already being
        // sent.
        response = it == routes.end() ? Response::error(404) : it->second;
    }

    if (response.headerDelay.count() > 0) {
        const auto delay = static_cast<int>(response.headerDelay.count());
        // A stop during the delay ends the connection before anything is sent.
        if (waitFor(-1, 0, wake, delay) != Wait::TimedOut)
            return false;
    }

    const std::uint64_t bodySize = response.generatedSize
        ? *response.generatedSize
        : static_cast<std::uint64_t>(response.body.size());
    const int status = response.status;
    // 1xx, 204 and 304 replies never carry a body or a Content-Length.
    const bool statusHasBody = status / 100 != 1 && status != 204 && status != 304;
    // HEAD still gets the Content-Length of the full body, but no body bytes.
    const bool sendBody = statusHasBody && request.method != "HEAD";
    // Only an HTTP/1.1 client that did not ask for the close gets the
    // connection kept, and only when the response's length tells it where
    // the next one begins.
    const bool keepOpen = parsed && request.version == "HTTP/1.1"
        && !request.header("Connection").toLower().contains("close")
        && (!statusHasBody || response.lengthMode == LengthMode::Correct) && !response.breakAfter
        && !response.stallAfter;

    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // With Wrong, the header announces wrongLength while bodySize bytes are still sent.
    if (statusHasBody && response.lengthMode != LengthMode::None) {
        const std::uint64_t announced
            = response.lengthMode == LengthMode::Correct ? bodySize : response.wrongLength;
        out += "Content-Length: " + QByteArray::number(static_cast<qulonglong>(announced)) + "\r\n";
    }
    // Route headers are written as given, after the Content-Length line.
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += keepOpen ? "\r\n" : "Connection: close\r\n\r\n";
    if (!sendAll(fd, wake, out.constData(), static_cast<std::size_t>(out.size())))
        return false;

    std::uint64_t sent = 0;
    if (sendBody) {
        // Example: bodySize 1000 with breakAfter 300 sends 300 bytes; with stallAfter 50 as well,
        // it sends 50.
        std::uint64_t limit = bodySize;
        if (response.breakAfter)
            limit = std::min(limit, *response.breakAfter);
        if (response.stallAfter)
            limit = std::min(limit, *response.stallAfter);

        // A scratch buffer is allocated only for generated bodies; in-memory bodies are sent
        // straight from body.
        std::vector<char> generated(response.generatedSize ? sendChunk : 0);
        while (sent < limit) {
            if (!running)
                return false;
            // Example: a 10-byte drip body with dripBytes 3 goes out as 3, 3, 3 and 1 bytes, with
            // a wait before each piece.
            const std::size_t piece = response.dripInterval ? response.dripBytes : sendChunk;
            const std::size_t chunk
                = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
            if (response.dripInterval) {
                const auto interval = static_cast<int>(response.dripInterval->count());
                if (waitFor(-1, 0, wake, interval) != Wait::TimedOut)
                    return false;
            }
            const char *data = nullptr;
            if (response.generatedSize) {
                // Filling from offset sent makes body byte i equal patternByte(i) across all
                // chunks.
                fillPattern(sent, generated.data(), chunk);
                data = generated.data();
            } else {
                data = response.body.constData() + sent;
            }
            if (!sendAll(fd, wake, data, chunk))
                return false;
            sent += chunk;
        }

        // Only taken when the limit was really reached; if breakAfter is 2000 and the body is 1000
        // bytes, the full body is sent and the response ends normally.
        if (response.breakAfter && sent == *response.breakAfter) {
            if (response.resetOnBreak) {
                // A zero linger timeout makes the coming close send a reset instead of a normal
                // close.
                const linger hardClose { 1, 0 };
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
            }
            return false; // the caller closes mid-body
        }
        if (response.stallAfter && sent == *response.stallAfter) {
            // Waits with no limit until the client disconnects or stop() wakes the wait; the
            // thread then closes with a reset because running is false.
            drainUntilClosed(fd, wake, -1);
            return false;
        }
    }

    if (keepOpen)
        return true;
    ::shutdown(fd, SHUT_WR);
    drainUntilClosed(fd, wake, lingerTimeoutMs);
    return false;
}

char TestHttpServer::patternByte(std::uint64_t index)
{
    // Example: index 11 takes splitmix64(1) and keeps bits 24 to 31, its byte 3.
    return static_cast<char>(splitmix64(index >> 3) >> (8 * (index & 7)));
}

// Writes single bytes until the absolute index is a multiple of 8, then whole words, then single
// bytes for the tail. Example: offset 5 and size 20 give single bytes for indexes 5 to 7, words
// for 8 and 16, and a single byte for index 24.
void TestHttpServer::fillPattern(std::uint64_t offset, char *destination, std::size_t size)
{
    std::size_t pos = 0;
    for (; pos < size && ((offset + pos) & 7) != 0; ++pos)
        destination[pos] = patternByte(offset + pos);
    for (; size - pos >= 8; pos += 8) {
        const std::uint64_t word = splitmix64((offset + pos) >> 3);
        for (int byte = 0; byte < 8; ++byte)
            destination[pos + byte] = static_cast<char>(word >> (8 * byte));
    }
    for (; pos < size; ++pos)
        destination[pos] = patternByte(offset + pos);
}

QByteArray TestHttpServer::pattern(std::uint64_t offset, std::size_t size)
{
    // Left uninitialized because fillPattern writes every byte.
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    fillPattern(offset, bytes.data(), size);
    return bytes;
}

// offset is the absolute pattern index of data[0]; the result is relative to data. Each 64 KiB
// block is compared with memcmp, and only a block that differs is scanned byte by byte.
qint64 TestHttpServer::firstPatternMismatch(std::uint64_t offset, const char *data,
                                            std::size_t size)
{
    constexpr std::size_t block = 64 * 1024;
    std::vector<char> expected(block);
    for (std::size_t pos = 0; pos < size; pos += block) {
        const std::size_t n = std::min(block, size - pos);
        fillPattern(offset + pos, expected.data(), n);
        if (std::memcmp(expected.data(), data + pos, n) == 0)
            continue;
        for (std::size_t i = 0; i < n; ++i) {
            if (expected[i] != data[pos + i])
                return static_cast<qint64>(pos + i);
        }
    }
    return -1;
}

bool TestHttpServer::fileMatchesPattern(const QString &path, std::uint64_t expectedSize,
                                        QString *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const auto actualSize = static_cast<std::uint64_t>(file.size());
    // The size is checked first, so a truncated file reports its length rather than a content
    // mismatch.
    if (actualSize != expectedSize) {
        return fail(QStringLiteral("%1 has %2 bytes, expected %3")
                        .arg(path)
                        .arg(actualSize)
                        .arg(expectedSize));
    }
    constexpr qint64 block = 1024 * 1024;
    std::vector<char> buffer(block);
    std::uint64_t offset = 0;
    while (offset < expectedSize) {
        const qint64 got = file.read(buffer.data(), block);
        // A read that returns nothing before expectedSize is reached means the file shrank or
        // could not be read.
        if (got <= 0)
            return fail(QStringLiteral("read error in %1 at byte %2").arg(path).arg(offset));
        const qint64 bad
            = firstPatternMismatch(offset, buffer.data(), static_cast<std::size_t>(got));
        if (bad >= 0) {
            // bad is relative to this block, so offset is added to report the absolute byte index.
            return fail(QStringLiteral("%1 differs from the pattern at byte %2")
                            .arg(path)
                            .arg(offset + static_cast<std::uint64_t>(bad)));
        }
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}
