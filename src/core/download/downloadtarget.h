#pragma once

#include "platform/systeminfo.h"

#include <QString>

#include <optional>

// Where a download lands: a file directly inside the Desktop folder.
struct DownloadTarget
{
    QString folder;
    QString fileName;
    QChar separator = QLatin1Char('/');

    QString path() const { return folder + separator + fileName; }
};

// The last non-empty "/"-separated segment of the whole address text, query
// part included; empty when there is none.
QString fileNameFromAddress(const QString &address);

// The Desktop target for a file name on the system that `system` describes;
// none when no rule gives one or the name does not name a file directly
// inside the Desktop folder. Throws Failure when a Windows version is no
// number.
std::optional<DownloadTarget> desktopTarget(const QString &fileName, const SystemInfo &system);
