#include "iconfetch.h"

#include "platform/failure.h"
#include "platform/imagedecoder.h"
#include "platform/timeouts.h"
#include "platform/urlaccess.h"

namespace {
// An icon is small; a larger body is a wrong address, not an icon.
constexpr qint64 maximumIconBytes = 32 * 1024 * 1024;
} // namespace

QImage fetchIcon(const OptionalText &address, UrlSession &session)
{
    const QUrl url = UrlConnection::parse(address);
    // Several icons may fail in one load: each message says which it is.
    const auto failure = [&url](const QString &what) {
        return Failure(url.toDisplayString(QUrl::RemovePassword) + QStringLiteral(": ") + what);
    };
    try {
        UrlConnection connection(url, Timeouts::current().icon, session);
        connection.open();
        // Failures of the transfer name the address already.
        const QByteArray data = connection.readAll(maximumIconBytes);
        QImage image;
        try {
            image = decodeImage(data);
        } catch (const Failure &undecodable) {
            throw failure(undecodable.message());
        }
        if (image.isNull())
            throw failure(QStringLiteral("the data at this address is no image in a known format"));
        return image;
    } catch (...) {
        // Whatever went wrong may have left the connection mid-answer.
        session.discard();
        throw;
    }
}
