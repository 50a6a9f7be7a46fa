#include "iconfetch.h"

#include "platform/imagedecoder.h"
#include "platform/timeouts.h"
#include "platform/urlaccess.h"

namespace {
// An icon is small; a larger body is a wrong address, not an icon.
constexpr qint64 maximumIconBytes = 32 * 1024 * 1024;
} // namespace

QImage fetchIcon(const OptionalText &address)
{
    UrlConnection connection(UrlConnection::parse(address), Timeouts::current().icon);
    connection.open();
    return decodeImage(connection.readAll(maximumIconBytes));
}
