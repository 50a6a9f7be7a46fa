#include "markupdocument.h"

#include <QImage>

namespace {

// What Qt's text layout draws for a picture it cannot load. Never null: on a
// null answer the layout would open the named file itself.
const QImage &missingImage()
{
    static const QImage image = [] {
        QImage missing(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png"));
        if (missing.isNull()) {
            missing = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
            missing.fill(Qt::transparent);
        }
        return missing;
    }();
    return image;
}

} // namespace

QVariant MarkupDocument::loadResource(int type, const QUrl &name)
{
    // Answered here and never passed on: QTextDocument's own loading opens
    // any local path (a device or a pipe too) on the event thread.
    if (type != ImageResource)
        return QByteArray();

    QImage image;
    if (name.scheme() == QLatin1String("qrc"))
        image.load(QLatin1Char(':') + name.path());
    if (image.isNull())
        image = missingImage();
    addResource(type, name, image);
    return image;
}
