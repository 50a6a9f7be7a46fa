#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A real HTTP/1.1 server on 127.0.0.1 for tests: one accept thread, one thread
// per connection. As web servers do, it keeps a connection open for the next
// request after a response whose end the client can tell from its length;
// a response without a correct length, or one that breaks off or stalls,
// ends its connection ("Connection: close").
class TestHttpServer
{
public:
    enum class LengthMode {
        Correct, // Content-Length matches the body
        Wrong, // Content-Length is Response::wrongLength, the body is unchanged
        None, // no Content-Length; the body ends when the connection closes
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;

        // In-memory body, used unless generatedSize is set.
        QByteArray body;
        // Body of this many bytes from pattern(), never held in memory.
        std::optional<std::uint64_t> generatedSize;

        LengthMode lengthMode = LengthMode::Correct;
        std::uint64_t wrongLength = 0;

        // Close the connection after this many body bytes.
        std::optional<std::uint64_t> breakAfter;
        // With breakAfter: send a TCP reset instead of a normal close.
        bool resetOnBreak = false;
        // Send nothing more after this many body bytes, until the client
        // disconnects or the server stops.
        std::optional<std::uint64_t> stallAfter;
        // Wait this long before sending the status line.
        std::chrono::milliseconds headerDelay { 0 };
        // Send the body dripBytes at a time, waiting this long before each piece.
        std::optional<std::chrono::milliseconds> dripInterval;
        std::size_t dripBytes = 1;

        static Response bytes(const QByteArray &body,
                              const QByteArray &contentType = "application/octet-stream");
        static Response generated(std::uint64_t size);
        static Response error(int status);
        static Response redirect(const QByteArray &location, int status = 302);
        static Response drip(const QByteArray &body, std::chrono::milliseconds interval,
                             std::size_t bytes = 1);
    };

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray version; // "HTTP/1.1"
        QList<QPair<QByteArray, QByteArray>> headers;

        // Value of the first header with this name (case-insensitive), or empty.
        QByteArray header(const QByteArray &name) const;
    };

    TestHttpServer();
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Binds 127.0.0.1 on a free port. False (with a reason) if that fails.
    bool start(QString *error = nullptr);
    // Ends all connections, stalled ones included, and joins every thread.
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QString url(const QString &path) const; // "http://127.0.0.1:PORT" + path

    // Exact match on the request target; unknown targets get 404.
    void setRoute(const QString &target, const Response &response);
    void removeRoute(const QString &target);
    void clearRoutes();

    // Requests received for a target, 404s included.
    int requestCount(const QString &target) const;
    int totalRequestCount() const;
    // Connections accepted since start() or resetCounts(); one carries many
    // requests while it is kept open.
    int connectionCount() const;
    std::optional<Request> lastRequest(const QString &target) const;
    void resetCounts();

    // The generated body: byte i is byte (i % 8) of splitmix64(i / 8), so
    // dropped, repeated or shifted blocks are all detected.
    static char patternByte(std::uint64_t index);
    static void fillPattern(std::uint64_t offset, char *destination, std::size_t size);
    static QByteArray pattern(std::uint64_t offset, std::size_t size);
    // Index of the first byte that differs from the pattern, or -1.
    static qint64 firstPatternMismatch(std::uint64_t offset, const char *data, std::size_t size);
    // Checks size and content of a downloaded file; reason in *error.
    static bool fileMatchesPattern(const QString &path, std::uint64_t expectedSize,
                                   QString *error = nullptr);

private:
    class Fd
    {
    public:
        Fd() = default;
        explicit Fd(int fd)
            : value(fd)
        {
        }
        ~Fd() { reset(); }
        Fd(Fd &&other) noexcept
            : value(other.release())
        {
        }
        Fd &operator=(Fd &&other) noexcept
        {
            if (this != &other)
                reset(other.release());
            return *this;
        }
        Fd(const Fd &) = delete;
        Fd &operator=(const Fd &) = delete;

        int get() const { return value; }
        int release()
        {
            const int fd = value;
            value = -1;
            return fd;
        }
        void reset(int fd = -1);
        explicit operator bool() const { return value >= 0; }

    private:
        int value = -1;
    };

    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void acceptLoop();
    void serve(int fd);
    // Answers one request; false when the connection is to end.
    bool serveRequest(int fd, QByteArray &input);
    void reapFinishedConnections();

    mutable std::mutex mutex; // guards routes, counts, lastRequests, accepted, connections
    std::map<QByteArray, Response> routes;
    std::map<QByteArray, int> counts;
    std::map<QByteArray, Request> lastRequests;
    int total = 0;
    int accepted = 0;
    std::list<Connection> connections;

    Fd listener;
    Fd wakeRead; // readable once stop() begins; every wait also polls it
    Fd wakeWrite;
    std::thread acceptThread;
    std::atomic<bool> running { false };
    quint16 boundPort = 0;
};
