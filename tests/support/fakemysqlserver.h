#pragma once

#include <QByteArray>
#include <QString>

#include <future>
#include <thread>

// A MySQL server that is no server: it greets one client with a protocol-10
// handshake offering mysql_native_password (and no TLS), reads the client's
// handshake response, answers with an auth switch request to the plugin it
// was given, and records the client's answer to that, if any, before it
// refuses the login. It never lets anyone in.
class FakeMySqlServer
{
public:
    struct Recording
    {
        QByteArray handshakeResponse; // empty when the client sent none
        QByteArray afterSwitch; // the answer to the auth switch request
        QString error; // what went wrong on the server's side
    };

    // Listens on address:port (loopback) and serves one connection on a
    // thread of its own.
    FakeMySqlServer(const char *address, int port, const QByteArray &switchToPlugin);
    ~FakeMySqlServer();
    FakeMySqlServer(const FakeMySqlServer &) = delete;
    FakeMySqlServer &operator=(const FakeMySqlServer &) = delete;

    bool isListening() const { return listener >= 0; }
    QString error() const { return listenError; }

    // Waits until the client has gone (at most a few seconds).
    Recording recording();

private:
    void serve();

    int listener = -1;
    QString listenError;
    QByteArray plugin;
    std::promise<Recording> done;
    std::future<Recording> result;
    std::thread thread;
};

// A database server that has gone silent: connections to address:port get
// through (the kernel takes them in), and nothing is ever said on them.
// They are reset when the server goes.
class SilentMySqlServer
{
public:
    SilentMySqlServer(const char *address, int port);
    ~SilentMySqlServer();
    SilentMySqlServer(const SilentMySqlServer &) = delete;
    SilentMySqlServer &operator=(const SilentMySqlServer &) = delete;

    bool isListening() const { return listener >= 0; }
    QString error() const { return listenError; }

private:
    int listener = -1;
    QString listenError;
};
