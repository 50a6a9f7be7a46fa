/*
 * One process-wide Timeouts, copied in and out under a mutex.
 */
#include "timeouts.h"

#include <mutex>

namespace {
std::mutex guard;
Timeouts active;
} // namespace

Timeouts Timeouts::current()
{
    std::lock_guard lock(guard);
    return active;
}

void Timeouts::set(const Timeouts &timeouts)
{
    std::lock_guard lock(guard);
    active = timeouts;
}
