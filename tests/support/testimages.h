#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

// Encoded images for icon tests, made on the fly so no binary files are kept.

// A w x h PNG filled with one colour (alpha kept).
QByteArray pngBytes(int width, int height, const QColor &color);

// A real PNG cut in half: it starts with the PNG signature, so readers take
// it for PNG, but it cannot be decoded.
QByteArray truncatedPng();

// A w x h image filled with one colour.
QImage filledImage(int width, int height, const QColor &color);
