#include "imagedecoder.h"

#include "failure.h"

#include <QBuffer>
#include <QImageReader>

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
