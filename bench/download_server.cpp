// The web server that bench_download fetches from, in a process of its own so
// that serving costs the measured process nothing. The body is the test
// pattern, made once in memory; each connection has its own thread and is
// kept open for the next request, as web servers do.
//
//   bench_download_server BYTES
//
// Prints the port it listens on (127.0.0.1) and serves GET /big.bin until
// its standard input closes.
#include "support/httpserver.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Body
{
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Answers requests on one connection until the client closes it.
void serve(int fd, const Body &body)
{
    std::string request;
    char incoming[4096];
    for (;;) {
        std::size_t end = 0;
        while ((end = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = ::recv(fd, incoming, sizeof incoming, 0);
            if (got <= 0) {
                ::close(fd);
                return;
            }
            request.append(incoming, static_cast<std::size_t>(got));
        }
        const bool found = std::string_view(request).starts_with("GET /big.bin ");
        request.erase(0, end + 4);
        const std::string head = found
            ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + std::to_string(body.size) + "\r\n\r\n"
            : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        if (!sendAll(fd, head.data(), head.size())
            || (found && !sendAll(fd, body.bytes.get(), body.size))) {
            ::close(fd);
            return;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const long long size = argc == 2 ? std::atoll(argv[1]) : -1;
    if (size < 0) {
        std::fprintf(stderr, "usage: %s BYTES\n", argv[0]);
        return 2;
    }
    // Made before the port is told, so that no download waits for it.
    static Body body;
    body.size = static_cast<std::size_t>(size);
    body.bytes.reset(new char[body.size]);
    TestHttpServer::fillPattern(0, body.bytes.get(), body.size);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror(argv[0]);
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    // The benchmark ends the server by closing its side of standard input,
    // or by going.
    std::thread([] {
        char ignored[64];
        while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
        }
        std::_Exit(0);
    }).detach();

    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread(serve, connection, std::cref(body)).detach();
    }
}
