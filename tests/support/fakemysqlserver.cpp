/*
 * Runs a scripted MySQL login on a thread of its own and hands what the client sent back through a
 * promise; it also offers a listener that never accepts. The constructor binds the socket and
 * starts serve. Serve waits for one client, writes the greeting, reads the handshake response,
 * then sends the auth switch and reads the answer. Each exit path of serve sets the promise
 * exactly once, and recording waits on its future. Socket frames each payload behind a three-byte
 * little-endian length and a sequence number.
 */
#include "fakemysqlserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Applies to each wait for bytes in readSome, so a silent client ends the exchange after five
// seconds on one read.
constexpr int ioTimeoutMs = 5000;

// Capabilities of a plain 4.1+ server with plugin authentication, no TLS.
constexpr std::uint32_t capabilities = 0x00000001 // LONG_PASSWORD
    | 0x00000004 // LONG_FLAG
    | 0x00000008 // CONNECT_WITH_DB
    | 0x00000200 // PROTOCOL_41
    | 0x00002000 // TRANSACTIONS
    | 0x00008000 // SECURE_CONNECTION
    | 0x00010000 // MULTI_STATEMENTS
    | 0x00020000 // MULTI_RESULTS
    | 0x00080000; // PLUGIN_AUTH

// Reads errno when it is called, so it must directly follow the call that failed.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

class Socket
{
public:
    explicit Socket(int fd)
        : fd(fd)
    {
    }
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    bool waitReadable() const
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll(&p, 1, ioTimeoutMs) == 1;
    }

    // What has arrived; false at end of stream, error or time-out.
    bool readSome(QByteArray &into) const
    {
        if (!waitReadable())
            return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        into.append(buffer, got);
        return true;
    }

    // One whole packet's payload, or an empty array.
    QByteArray readPacket(QByteArray &raw) const
    {
        // Bytes left in raw by an earlier read count first, and whatever lies past this packet
        // stays there for the next call.
        while (raw.size() < 4) {
            if (!readSome(raw))
                return {};
        }
        // Three bytes, low byte first: 0x2c 0x01 0x00 gives 300. The fourth header byte, the
        // sequence number, is not checked.
        const auto length = static_cast<qsizetype>(static_cast<std::uint8_t>(raw[0])
                                                   | static_cast<std::uint8_t>(raw[1]) << 8
                                                   | static_cast<std::uint8_t>(raw[2]) << 16);
        while (raw.size() < 4 + length) {
            if (!readSome(raw))
                return {};
        }
        const QByteArray payload = raw.mid(4, length);
        raw.remove(0, 4 + length);
        return payload;
    }

    bool writePacket(std::uint8_t sequence, const QByteArray &payload) const
    {
        QByteArray packet;
        const auto length = static_cast<std::uint32_t>(payload.size());
        packet.append(static_cast<char>(length & 0xff));
        packet.append(static_cast<char>((length >> 8) & 0xff));
        packet.append(static_cast<char>((length >> 16) & 0xff));
        packet.append(static_cast<char>(sequence));
        packet.append(payload);
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the test process. A short send counts as failure, just as a failed one does.
        return ::send(fd, packet.constData(), static_cast<size_t>(packet.size()), MSG_NOSIGNAL)
            == packet.size();
    }

    int fd;
};

void appendLittleEndian(QByteArray &to, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The greeting's fields in protocol order: version byte, server version, connection id, the first
// 8 nonce bytes, the low half of the capabilities, charset, status, the high half, the auth data
// length, then the rest of the nonce and the plugin name.
QByteArray greeting()
{
    QByteArray p;
    p.append(char(10));
    p.append("8.0.36-fake");
    p.append('\0');
    appendLittleEndian(p, 4711, 4); // connection id
    p.append("abcdefgh"); // nonce, first part
    p.append('\0');
    appendLittleEndian(p, capabilities & 0xffff, 2);
    p.append(char(45)); // utf8mb4_general_ci
    appendLittleEndian(p, 0x0002, 2); // autocommit
    appendLittleEndian(p, capabilities >> 16, 2);
    // 8 nonce bytes before, 12 after and the terminator give 21.
    p.append(char(21)); // nonce length with its terminator
    p.append(QByteArray(10, '\0'));
    p.append("ijklmnopqrst"); // nonce, second part
    p.append('\0');
    p.append("mysql_native_password");
    p.append('\0');
    return p;
}

// A socket listening on address:port, or -1 with the reason in `error`.
int listenOn(const char *address, int port, QString &error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    const int on = 1;
    // SO_REUSEADDR lets a test bind a port whose last connection is still in TIME_WAIT.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::inet_pton(AF_INET, address, &where.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0
        || ::listen(fd, 16) != 0) {
        error = systemError("listen");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FakeMySqlServer::FakeMySqlServer(const char *address, int port, const QByteArray &switchToPlugin)
    : plugin(switchToPlugin)
    , result(done.get_future())
{
    // On failure the promise is set at once, so no thread starts and recording returns the listen
    // error without waiting.
    listener = listenOn(address, port, listenError);
    if (listener < 0) {
        done.set_value({ {}, {}, listenError });
        return;
    }
    thread = std::thread([this] { serve(); });
}

FakeMySqlServer::~FakeMySqlServer()
{
    // Joined before the listener closes, because serve polls and accepts on it.
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

FakeMySqlServer::Recording FakeMySqlServer::recording()
{
    // This waits longer than serve's own 10-second wait for a client. The future gives its value
    // only once, so call this once.
    if (result.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
        return { {}, {}, QStringLiteral("the fake server did not finish") };
    return result.get();
}

void FakeMySqlServer::serve()
{
    Recording recorded;
    pollfd p { listener, POLLIN, 0 };
    if (::poll(&p, 1, 10'000) != 1) {
        recorded.error = QStringLiteral("no client came");
        done.set_value(recorded);
        return;
    }
    // The client's connection closes when this Socket goes out of scope as serve returns.
    const Socket client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.fd < 0) {
        recorded.error = systemError("accept");
        done.set_value(recorded);
        return;
    }
    QByteArray raw;
    if (!client.writePacket(0, greeting())) {
        recorded.error = systemError("send greeting");
        done.set_value(recorded);
        return;
    }
    // The client sends this as sequence 1. An empty result means the client closed, timed out or
    // sent a zero-length packet, and then no switch is sent.
    recorded.handshakeResponse = client.readPacket(raw);
    if (!recorded.handshakeResponse.isEmpty()) {
        QByteArray request;
        request.append(char(0xfe));
        request.append(plugin);
        request.append('\0');
        // A fresh nonce, of the size the method wants.
        if (plugin == "client_ed25519") {
            // client_ed25519 gets 32 bytes with no terminator; every other plugin gets 20 bytes
            // and a zero byte.
            request.append("uvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        } else {
            request.append("uvwxyzABCDEFGHIJKLMN");
            request.append('\0');
        }
        // Sequence 2 follows the client's 1; the client's answer is 3 and the refusal 4.
        if (client.writePacket(2, request)) {
            recorded.afterSwitch = client.readPacket(raw);
            // An answer gets a refusal, so that the client ends at once.
            if (!recorded.afterSwitch.isEmpty()) {
                QByteArray refusal;
                refusal.append(char(0xff));
                // An error packet: 0xff, a two-byte error code, then '#' and a five-character SQL
                // state before the message.
                appendLittleEndian(refusal, 1045, 2);
                refusal.append("#28000Access denied by the fake server");
                client.writePacket(4, refusal);
            }
        }
    }
    done.set_value(recorded);
}

// The kernel completes incoming connections into the listen backlog, and nothing ever accepts
// them.
SilentMySqlServer::SilentMySqlServer(const char *address, int port)
    : listener(listenOn(address, port, listenError))
{
}

SilentMySqlServer::~SilentMySqlServer()
{
    if (listener >= 0)
        ::close(listener);
}
