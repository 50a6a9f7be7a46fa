#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// How slow one transfer may be. It fails when it brings fewer than
// minimumBytes within one window of waiting for the network (time spent
// waiting for our own reader does not count), or, with a total, when the
// whole transfer lasts longer than that.
struct TransferLimits
{
    qint64 minimumBytes = 0;
    std::chrono::milliseconds window {};
    std::optional<std::chrono::milliseconds> total;
};

// Bounds on waiting for the network and the database, so that nothing
// hangs for ever. Tests shorten them; set them before any work starts.
struct Timeouts
{
    std::chrono::milliseconds urlConnect { 20'000 };
    // A download may take as long as it likes while it keeps moving.
    TransferLimits download { 1024, std::chrono::seconds(60), std::nullopt };
    // An icon holds up the splash, so its whole fetch is bounded too.
    TransferLimits icon { 1024, std::chrono::seconds(10), std::chrono::seconds(30) };
    std::chrono::seconds databaseConnect { 10 };
    std::chrono::seconds databaseRead { 30 };

    static Timeouts current();
    static void set(const Timeouts &timeouts);
};
