#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

#include <functional>

// Encoded images for icon tests, made on the fly so no binary files are kept.

// A w x h PNG filled with one colour (alpha kept).
QByteArray pngBytes(int width, int height, const QColor &color);

// A real PNG cut in half: it starts with the PNG signature, so readers take
// it for PNG, but it cannot be decoded.
QByteArray truncatedPng();

// A w x h image filled with one colour.
QImage filledImage(int width, int height, const QColor &color);

// A large image, plain grey but for a patterned middle of 80 x 120 pixels,
// which holds all that an icon label shows of it.
QImage markedMiddleImage(const QSize &size, QImage::Format format = QImage::Format_ARGB32);

// The image saved as a file of the given format by Qt's own writer.
QByteArray encoded(const QImage &image, const char *format);

// Files written byte by byte, for the variants that Qt's writers do not
// make. A sample function gives the value of one channel of one pixel, in
// the file's own channel order.
using Samples = std::function<int(int x, int y, int channel)>;
// A palette pixel's index, or a direct pixel's colour.
using Pixels = std::function<QRgb(int x, int y)>;

// Any PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA)
// at any of its bit depths. A palette's alpha goes into tRNS when some entry
// is not opaque; `transparency` is the raw tRNS of grey and RGB images.
QByteArray pngFile(int width, int height, int bitDepth, int colorType, const Samples &sample,
                   const QList<QRgb> &palette = {}, const QByteArray &transparency = {});

// A BMP of 1, 4, 8 (pixels are palette indices), 16 (5-5-5), 24 or 32 bits
// per pixel; `alpha` gives a 32-bit BMP a version 5 header with an alpha mask.
QByteArray bmpFile(int width, int height, int bitsPerPixel, const Pixels &pixel,
                   const QList<QRgb> &palette = {}, bool alpha = false);

// An icon (or cursor) holding one BMP image of that kind, with the AND mask
// made transparent where `transparent` says so.
QByteArray icoFile(int width, int height, int bitsPerPixel, const Pixels &pixel,
                   const QList<QRgb> &palette, const std::function<bool(int, int)> &transparent,
                   bool cursor = false);

// A single-frame GIF with a global palette of 2 to 256 colours;
// `transparentIndex` >= 0 adds a graphic control block that makes it clear.
QByteArray gifFile(int width, int height, const QList<QRgb> &palette, const Pixels &index,
                   int transparentIndex = -1);

// A PBM, PGM or PPM file: `kind` '1' to '6' as in its magic number, with
// `maxValue` for grey and colour files.
QByteArray pnmFile(char kind, int width, int height, int maxValue, const Samples &sample);
