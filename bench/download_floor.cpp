// The least a download can do: the same reads of the same connection as a
// download, one write(2) per 1024 bytes, a byte counter for the length, and
// nothing else. bench_download measures the download task against it.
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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    try {
        QElapsedTimer clock;
        clock.start();
        UrlConnection connection(UrlConnection::parse(QString::fromLocal8Bit(argv[1])),
                                 Timeouts::current().download);
        connection.open();
        (void)connection.contentLength();

        Descriptor file(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file.isOpen())
            throw Failure(QString::fromLocal8Bit(std::strerror(errno)));
        char buffer[1024];
        qint64 written = 0;
        qint64 count = 0;
        while ((count = connection.read(buffer, sizeof buffer)) > 0) {
            if (::write(file.get(), buffer, static_cast<size_t>(count)) != count)
                throw Failure(QStringLiteral("short write"));
            written += count;
        }
        if (!file.close())
            throw Failure(QString::fromLocal8Bit(std::strerror(errno)));
        std::printf("%.3f %lld\n", static_cast<double>(clock.nsecsElapsed()) / 1e6,
                    static_cast<long long>(written));
        return 0;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(failure.message()));
        return 1;
    }
}
