#include "imagedecoder.h"

#include "failure.h"

#include <QBuffer>
#include <QImageReader>

#include <utility>

QImage decodeImage(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);

    // Recognise by content only: an address's suffix proves nothing.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (reader.format().isEmpty())
        return {};

    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        const QString why = reader.errorString();
        throw Failure(why.isEmpty() ? QStringLiteral("the image cannot be decoded") : why);
    }
    return image;
}

QImage centredCut(const QImage &image, const QSize &area)
{
    if (image.width() <= area.width() && image.height() <= area.height())
        return image;
    // A scaled image is placed by its logical size; decoded ones never are.
    if (image.devicePixelRatio() != 1.0)
        return image;
    // The item starts at room / 2 - length / 2, each half rounded down on its
    // own; where it is the longer, the area sees `room` pixels from there.
    const auto visible = [](int length, int room) {
        return length <= room ? std::pair { 0, length } : std::pair { length / 2 - room / 2, room };
    };
    const auto [x, width] = visible(image.width(), area.width());
    const auto [y, height] = visible(image.height(), area.height());
    return image.copy(x, y, width, height);
}
