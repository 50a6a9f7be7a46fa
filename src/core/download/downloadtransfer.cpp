/*
 * Runs one download from start to end: it opens the address, names the file, tells the listener,
 * and copies the body in chunks into a TargetFile, whose digest the result carries. Any Failure on
 * the way, a missing Desktop target included, ends in the default result, which is not ok.
 */
#include "downloadtransfer.h"

#include "downloadtarget.h"
#include "platform/failure.h"
#include "platform/systeminfo.h"
#include "platform/timeouts.h"
#include "platform/urlaccess.h"
#include "targetfile.h"

#include <cmath>

DownloadResult runDownload(const OptionalText &address, DownloadListener &listener)
{
    try {
        const QUrl url = UrlConnection::parse(address);
        UrlConnection connection(url, Timeouts::current().download);
        connection.open();
        const double announced = static_cast<double>(connection.contentLength());

        const QString name = fileNameFromAddress(*address);
        if (name.isEmpty())
            throw Failure(QStringLiteral("the address names no file"));

        listener.transferStarting();
        const std::optional<DownloadTarget> target = desktopTarget(name, SystemInfo::current());
        const QString path = target ? target->path() : QString();
        listener.targetChosen(path);

        TargetFile file(target);
        char buffer[downloadChunkSize];
        qint64 count = 0;
        // Progress is reported before each write, so the first report is of 0 bytes and the last
        // is taken before the final chunk.
        while ((count = connection.read(buffer, downloadChunkSize)) > 0) {
            listener.progress(progressValue(file.length(), announced));
            file.write(buffer, count);
        }
        file.close();
        return { true, path, file.digest() };
    } catch (const Failure &) {
        return {};
    }
}

int progressValue(qint64 written, double announced)
{
    // 512 of 2048 gives 25; 0 of 0 is NaN and gives 0; any bytes against an announced 0 give
    // infinity and so 100.
    const double share = static_cast<double>(written) / announced * 100.0;
    if (std::isnan(share) || share <= 0.0)
        return 0;
    if (share >= 100.0)
        return 100;
    return static_cast<int>(share);
}
