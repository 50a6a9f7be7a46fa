#include "iconfetch.h"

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
    try {
        UrlConnection connection(url, Timeouts::current().icon, session);
        connection.open();
        return decodeImage(connection.readAll(maximumIconBytes));
    } catch (...) {
        // Whatever went wrong may have left the connection mid-answer.
        session.discard();
        throw;
    }
}
