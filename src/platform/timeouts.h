#pragma once

#include <chrono>

// Bounds on waiting for the network and the database, so that nothing
// hangs for ever. Tests shorten them; set them before any work starts.
struct Timeouts
{
    std::chrono::milliseconds urlConnect { 20'000 };
    // A transfer that delivers no byte for this long fails (checked about
    // once a second).
    std::chrono::seconds urlStall { 30 };
    std::chrono::seconds databaseConnect { 10 };
    std::chrono::seconds databaseRead { 30 };

    static Timeouts current();
    static void set(const Timeouts &timeouts);
};
