#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// A null image when the data is in no format we recognise; a Failure with
// the decoder's message when it is in one but cannot be decoded.
QImage decodeImage(const QByteArray &data);

// What an area of the given size shows of the image when it centres the
// image at its own size and cuts off whatever overhangs its edges: the image
// itself when it fits, else a copy of the part inside, in the image's own
// format. The part is found as QStyle::alignedRect places a centred item.
QImage centredCut(const QImage &image, const QSize &area);
