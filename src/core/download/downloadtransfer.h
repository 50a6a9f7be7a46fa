#pragma once

#include "catalogue/app.h"

#include <QByteArray>
#include <QString>

// Told, on the downloading thread, how a transfer moves on.
class DownloadListener
{
public:
    virtual ~DownloadListener() = default;
    // The connection is open and its length known: the download runs.
    virtual void transferStarting() = 0;
    // The file that will be written (empty when there is no place for it).
    virtual void targetChosen(const QString &path) = 0;
    // The bar's value before the next chunk is written.
    virtual void progress(int percent) = 0;
};

struct DownloadResult
{
    bool ok = false;
    QString file;
    QByteArray digest; // SHA-256 of what was written
};

// Size of one copied chunk.
constexpr qint64 downloadChunkSize = 1024;

// Fetches `address` into the Desktop folder in chunks of 1024 bytes. Every
// ordinary failure ends in a result that is not ok; a partly written file
// stays where it is.
DownloadResult runDownload(const OptionalText &address, DownloadListener &listener);

// The bar's value before a chunk: the share written so far, in per cent,
// truncated; 0 for 0/0. Clamped to the bar's range 0..100.
int progressValue(qint64 written, double announced);
