// The least a download can do: the same reads of the same connection as a
// download, one write(2) per 1024 bytes, a byte counter for the length, and
// nothing else. bench_download measures the download task against it. As in
// the program, the main thread starts the download on a worker of the shared
// pool and waits for it.
//
//   bench_download_floor URL FILE
//
// Prints the milliseconds from parsing the address to closing the file, and
// the bytes written.
#include "platform/descriptor.h"
#include "platform/failure.h"
#include "platform/timeouts.h"
#include "platform/urlaccess.h"

#include <QElapsedTimer>
#include <QString>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Outcome
{
    double ms = -1;
    qint64 written = 0;
    QString failure;
};

Outcome download(const char *address, const char *path)
{
    Outcome outcome;
    try {
        QElapsedTimer clock;
        clock.start();
        UrlConnection connection(UrlConnection::parse(QString::fromLocal8Bit(address)),
                                 Timeouts::current().download);
        connection.open();
        (void)connection.contentLength();

        Descriptor file(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file.isOpen())
            throw Failure(QString::fromLocal8Bit(std::strerror(errno)));
        char buffer[1024];
        qint64 count = 0;
        while ((count = connection.read(buffer, sizeof buffer)) > 0) {
            if (::write(file.get(), buffer, static_cast<size_t>(count)) != count)
                throw Failure(QStringLiteral("short write"));
            outcome.written += count;
        }
        if (!file.close())
            throw Failure(QString::fromLocal8Bit(std::strerror(errno)));
        outcome.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    } catch (const Failure &failure) {
        outcome.failure = failure.message();
    }
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    Outcome outcome;
    QThreadPool::globalInstance()->start([&] { outcome = download(argv[1], argv[2]); });
    QThreadPool::globalInstance()->waitForDone();
    if (outcome.ms < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(outcome.failure));
        return 1;
    }
    std::printf("%.3f %lld\n", outcome.ms, static_cast<long long>(outcome.written));
    return 0;
}
