#pragma once

#include <QByteArray>
#include <QImage>

// A null image when the data is in no format we recognise; a Failure with
// the decoder's message when it is in one but cannot be decoded.
QImage decodeImage(const QByteArray &data);
