/*
 * Builds image files byte by byte for image-loading tests. Small helpers write little- and
 * big-endian integers, a CRC-32 and PNG chunks, and BitWriter packs sub-byte samples most
 * significant first. pngFile, bmpFile, icoFile, gifFile and pnmFile take callbacks that give a
 * sample, index or colour per coordinate, so a test fixes every stored value. bmpFile and icoFile
 * share dib for the header, palette and padded bottom-up rows, and icoFile adds a mask and a
 * directory. filledImage, markedMiddleImage and truncatedPng go through QImage and its own PNG
 * writer instead.
 */
#include "testimages.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <array>

QImage filledImage(int width, int height, const QColor &color)
{
    // ARGB32 keeps the fill colour's alpha.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

QImage markedMiddleImage(const QSize &size, QImage::Format format)
{
    QImage image(size, format);
    image.fill(QColor(90, 90, 90));
    // An 80x120 block centred on the image; for 640x480 it covers x 280..359 and y 180..299.
    const QRect middle(size.width() / 2 - 40, size.height() / 2 - 60, 80, 120);
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x)
            image.setPixelColor(x, y, QColor((x * 7) & 0xff, (y * 5) & 0xff, (x + y) & 0xff));
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If saving fails, the returned bytes are empty.
    image.save(&buffer, format);
    return bytes;
}

QByteArray pngBytes(int width, int height, const QColor &color)
{
    return encoded(filledImage(width, height, color), "PNG");
}

QByteArray truncatedPng()
{
    // Varied pixels give a large image-data chunk, so the cut lands inside it.
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) * 4 & 0xff));
    }
    const QByteArray bytes = encoded(image, "PNG");
    // Keeps the first half of the bytes; for example, 10000 bytes become 5000.
    return bytes.left(bytes.size() / 2);
}

namespace {

void put8(QByteArray &out, int value)
{
    // Only the low eight bits of value are kept.
    out.append(char(value & 0xff));
}

void put16le(QByteArray &out, int value)
{
    put8(out, value);
    put8(out, value >> 8);
}

void put32le(QByteArray &out, quint32 value)
{
    put16le(out, int(value & 0xffff));
    put16le(out, int(value >> 16));
}

void put16be(QByteArray &out, int value)
{
    put8(out, value >> 8);
    put8(out, value);
}

// For example, 0x01020304 is written as bytes 01 02 03 04, whereas put32le writes 04 03 02 01.
void put32be(QByteArray &out, quint32 value)
{
    put16be(out, int(value >> 16));
    put16be(out, int(value & 0xffff));
}

// The CRC-32 that PNG chunks carry: the reflected polynomial 0xedb88320, started and finished with
// all-ones. The table is built once, on the first call.
quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char byte : data)
        c = table[(c ^ quint8(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// The length counts the data only, while the CRC covers the type and the data but not the length.
void pngChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    put32be(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    out.append(typed);
    put32be(out, crc32(typed));
}

// Packs samples of `bits` bits each, most significant first, into whole
// bytes; a row ends on a byte boundary.
class BitWriter
{
public:
    BitWriter(QByteArray &out, int bits)
        : out(out)
        , bits(bits)
    {
    }
    void write(int value)
    {
        // 16-bit samples go out whole and big-endian, as PNG and binary PNM store them; 8-bit
        // samples go out directly.
        if (bits == 16) {
            put16be(out, value);
            return;
        }
        if (bits == 8) {
            put8(out, value);
            return;
        }
        // Narrower samples accumulate. With bits 2, writing 1, 2, 3, 0 gives pending 0b01101100,
        // emitted as 0x6C on the fourth write.
        pending = (pending << bits) | (value & ((1 << bits) - 1));
        used += bits;
        if (used == 8)
            flush();
    }
    void flush()
    {
        if (used == 0)
            return;
        // Left-aligns a partial byte with zero low bits. With bits 1, writing 1, 0, 1 then
        // flushing gives 0b10100000.
        put8(out, pending << (8 - used));
        pending = 0;
        used = 0;
    }

private:
    QByteArray &out;
    int bits;
    int pending = 0;
    int used = 0;
};

// A DIB as BMP and ICO files hold it: header, palette and bottom-up rows,
// each padded to four bytes.
QByteArray dib(int width, int height, int headerHeight, int bitsPerPixel, const Pixels &pixel,
               const QList<QRgb> &palette, bool alpha)
{
    QByteArray out;
    // The 124-byte V5 header with bitfield masks is used only for 32-bit images with alpha;
    // everything else gets the 40-byte header.
    const bool v5 = alpha && bitsPerPixel == 32;
    put32le(out, v5 ? 124 : 40);
    put32le(out, quint32(width));
    // headerHeight is separate because an ICO image records twice its height, covering the colour
    // rows and the mask.
    put32le(out, quint32(headerHeight));
    put16le(out, 1);
    put16le(out, bitsPerPixel);
    put32le(out, v5 ? 3 : 0); // BI_BITFIELDS with the masks below, else BI_RGB
    // Rows round up to whole 32-bit words. At 24 bpp, width 3 needs 72 bits, so (72 + 31) / 32 * 4
    // = 12 bytes.
    const int rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    put32le(out, quint32(rowBytes * height));
    put32le(out, 2835);
    put32le(out, 2835);
    put32le(out, quint32(bitsPerPixel <= 8 ? palette.size() : 0));
    put32le(out, 0);
    if (v5) {
        put32le(out, 0x00ff0000);
        put32le(out, 0x0000ff00);
        put32le(out, 0x000000ff);
        put32le(out, 0xff000000);
        put32le(out, 0x73524742); // 'sRGB'
        // 40 bytes, plus four masks and the colour-space tag (20 bytes), plus these 64 zero bytes,
        // make the 124-byte header.
        out.append(QByteArray(36 + 12 + 16, '\0'));
    }
    if (bitsPerPixel <= 8) {
        for (const QRgb color : palette) {
            // Each palette entry is stored blue, green, red, then a zero byte.
            put8(out, qBlue(color));
            put8(out, qGreen(color));
            put8(out, qRed(color));
            put8(out, 0);
        }
    }
    for (int y = height - 1; y >= 0; --y) {
        const qsizetype start = out.size();
        // Only 1, 2, 4 and 8 bpp rows go through BitWriter; for deeper formats it writes nothing
        // and its flush does nothing.
        BitWriter bits(out, qMin(bitsPerPixel, 8));
        for (int x = 0; x < width; ++x) {
            const QRgb value = pixel(x, y);
            switch (bitsPerPixel) {
            case 16:
                // 5-5-5 packing: red 255 becomes 31 << 10, or 0x7C00.
                put16le(out,
                        ((qRed(value) >> 3) << 10) | ((qGreen(value) >> 3) << 5)
                            | (qBlue(value) >> 3));
                break;
            case 24:
            case 32:
                put8(out, qBlue(value));
                put8(out, qGreen(value));
                put8(out, qRed(value));
                if (bitsPerPixel == 32)
                    put8(out, alpha ? qAlpha(value) : 0);
                break;
            default:
                // For palette formats, the callback returns the palette index rather than a
                // colour.
                bits.write(int(value));
            }
        }
        bits.flush();
        // Pads the row to rowBytes, counting from where the row started.
        out.append(QByteArray(rowBytes - (out.size() - start), '\0'));
    }
    return out;
}

} // namespace

QByteArray pngFile(int width, int height, int bitDepth, int colorType, const Samples &sample,
                   const QList<QRgb> &palette, const QByteArray &transparency)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put32be(header, quint32(width));
    put32be(header, quint32(height));
    put8(header, bitDepth);
    put8(header, colorType);
    header.append(QByteArray(3, '\0')); // deflate, adaptive filters, no interlace
    pngChunk(out, "IHDR", header);

    // For indexed colour, PLTE holds every entry. tRNS is added, with an alpha for each entry,
    // only when some entry is not fully opaque.
    if (colorType == 3) {
        QByteArray colors;
        QByteArray alphas;
        bool clear = false;
        for (const QRgb color : palette) {
            put8(colors, qRed(color));
            put8(colors, qGreen(color));
            put8(colors, qBlue(color));
            put8(alphas, qAlpha(color));
            clear = clear || qAlpha(color) != 255;
        }
        pngChunk(out, "PLTE", colors);
        if (clear)
            pngChunk(out, "tRNS", alphas);
    } else if (!transparency.isEmpty()) {
        // Other colour types copy the caller's tRNS bytes unchanged.
        pngChunk(out, "tRNS", transparency);
    }

    // Samples per pixel, indexed by PNG colour type: grey 1, RGB 3, indexed 1, grey+alpha 2, RGBA
    // 4. The unused types 1 and 5 get 0.
    static const int channelsOf[] = { 1, 0, 3, 1, 2, 0, 4 };
    const int channels = channelsOf[colorType];
    QByteArray rows;
    for (int y = 0; y < height; ++y) {
        put8(rows, 0); // no filter
        // Each row starts on a fresh byte, so a row's sub-byte samples never share a byte with the
        // next row.
        BitWriter bits(rows, bitDepth);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                bits.write(sample(x, y, c));
        }
        bits.flush();
    }
    // qCompress gives a zlib stream behind a four-byte length.
    pngChunk(out, "IDAT", qCompress(rows).mid(4));
    pngChunk(out, "IEND", {});
    return out;
}

QByteArray bmpFile(int width, int height, int bitsPerPixel, const Pixels &pixel,
                   const QList<QRgb> &palette, bool alpha)
{
    const QByteArray image = dib(width, height, height, bitsPerPixel, pixel, palette, alpha);
    // These sizes must match dib's choices. For 8 bpp with 16 colours, the pixel offset is 14 + 40
    // + 64 = 118.
    const int headerBytes = alpha && bitsPerPixel == 32 ? 124 : 40;
    const int paletteBytes = bitsPerPixel <= 8 ? int(palette.size()) * 4 : 0;
    QByteArray out("BM");
    put32le(out, quint32(14 + image.size()));
    put32le(out, 0);
    put32le(out, quint32(14 + headerBytes + paletteBytes));
    return out + image;
}

QByteArray icoFile(int width, int height, int bitsPerPixel, const Pixels &pixel,
                   const QList<QRgb> &palette, const std::function<bool(int, int)> &transparent,
                   bool cursor)
{
    QByteArray image = dib(width, height, height * 2, bitsPerPixel, pixel, palette, false);
    // One mask bit per pixel, with 1 for transparent, padded to four bytes per row: width 16 needs
    // 4 bytes. The mask rows are bottom-up like the colour rows.
    const int maskRowBytes = (width + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        const qsizetype start = image.size();
        BitWriter bits(image, 1);
        for (int x = 0; x < width; ++x)
            bits.write(transparent(x, y) ? 1 : 0);
        bits.flush();
        image.append(QByteArray(maskRowBytes - (image.size() - start), '\0'));
    }

    QByteArray out;
    put16le(out, 0);
    // Type 1 makes an icon and type 2 a cursor; the directory holds a single image.
    put16le(out, cursor ? 2 : 1);
    put16le(out, 1);
    // put8 keeps the low byte, so a width or height of 256 is written as 0.
    put8(out, width);
    put8(out, height);
    // The colour count stays 0 for direct colour or for 256 or more entries.
    put8(out, bitsPerPixel <= 8 && palette.size() < 256 ? int(palette.size()) : 0);
    put8(out, 0);
    put16le(out, cursor ? 0 : 1); // planes, or a cursor's hot spot
    put16le(out, cursor ? 0 : bitsPerPixel);
    put32le(out, quint32(image.size()));
    // The image follows the 6-byte header and one 16-byte directory entry.
    put32le(out, 6 + 16);
    return out + image;
}

QByteArray gifFile(int width, int height, const QList<QRgb> &palette, const Pixels &index,
                   int transparentIndex)
{
    // The smallest table with at least one bit that holds the palette: 5 colours give 3 bits, and
    // entries 5 to 7 are filled with black.
    int tableBits = 1;
    while ((1 << tableBits) < palette.size())
        ++tableBits;

    QByteArray out("GIF89a");
    put16le(out, width);
    put16le(out, height);
    // Marks a global colour table of 2^tableBits entries.
    put8(out, 0x80 | 0x70 | (tableBits - 1));
    put8(out, 0);
    put8(out, 0);
    for (int i = 0; i < (1 << tableBits); ++i) {
        const QRgb color = i < palette.size() ? palette.at(i) : qRgb(0, 0, 0);
        put8(out, qRed(color));
        put8(out, qGreen(color));
        put8(out, qBlue(color));
    }
    if (transparentIndex >= 0) {
        // An extension block that names transparentIndex as the transparent colour.
        out.append("\x21\xf9\x04\x01\x00\x00", 6);
        put8(out, transparentIndex);
        put8(out, 0);
    }
    // One image at 0,0 covering the whole screen, with no local table.
    out.append('\x2c');
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, width);
    put16le(out, height);
    put8(out, 0);

    // Every pixel goes out as its own code, with a clear code often enough
    // that the code size never grows: valid data without any compressing.
    const int minimumCodeSize = qMax(2, tableBits);
    // For example, a minimum code size of 2 gives clear code 4, end code 5, 3-bit codes and 2
    // pixels between clears.
    const int clear = 1 << minimumCodeSize;
    const int codeSize = minimumCodeSize + 1;
    // qMax keeps at least one pixel between clears.
    const int perClear = qMax(1, clear - 2);
    QByteArray data;
    quint32 pending = 0;
    int used = 0;
    // Packs codes least significant bit first, the reverse of BitWriter's order.
    const auto put = [&](int code) {
        pending |= quint32(code) << used;
        used += codeSize;
        while (used >= 8) {
            put8(data, int(pending & 0xff));
            pending >>= 8;
            used -= 8;
        }
    };
    // sinceClear starts full, so the stream opens with a clear code.
    int sinceClear = perClear;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (sinceClear == perClear) {
                put(clear);
                sinceClear = 0;
            }
            put(int(index(x, y)));
            ++sinceClear;
        }
    }
    // The end-of-information code, followed by any leftover bits as a final byte.
    put(clear + 1);
    if (used > 0)
        put8(data, int(pending & 0xff));

    put8(out, minimumCodeSize);
    // The data goes out in sub-blocks of at most 255 bytes, each behind its length byte. A zero
    // byte then ends the blocks and 0x3b ends the file.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        put8(out, int(block.size()));
        out.append(block);
    }
    put8(out, 0);
    out.append('\x3b');
    return out;
}

QByteArray pnmFile(char kind, int width, int height, int maxValue, const Samples &sample)
{
    // Kinds '1' and '4' are bitmaps, '1' to '3' are ASCII, and '3' and '6' carry three channels
    // per pixel.
    const bool bitmap = kind == '1' || kind == '4';
    const bool ascii = kind <= '3';
    const int channels = (kind == '3' || kind == '6') ? 3 : 1;
    QByteArray out = QByteArray("P") + kind + '\n' + QByteArray::number(width) + ' '
        + QByteArray::number(height) + '\n';
    // Bitmaps have no maximum-value line.
    if (!bitmap)
        out += QByteArray::number(maxValue) + '\n';
    for (int y = 0; y < height; ++y) {
        // Binary rows use 1-bit packing for bitmaps, and 16-bit big-endian samples once maxValue
        // exceeds 255; each row ends on a byte boundary.
        BitWriter bits(out, bitmap ? 1 : (maxValue > 255 ? 16 : 8));
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // ASCII output writes each sample followed by a space and ends each row with a
                // newline.
                if (ascii)
                    out += QByteArray::number(sample(x, y, c)) + ' ';
                else
                    bits.write(sample(x, y, c));
            }
        }
        if (ascii)
            out += '\n';
        else
            bits.flush();
    }
    return out;
}
