#pragma once

#include "platform/timeouts.h"

// Sets the time-outs for one scope and puts the earlier ones back after it.
class ScopedTimeouts
{
public:
    explicit ScopedTimeouts(const Timeouts &changed)
        : saved(Timeouts::current())
    {
        Timeouts::set(changed);
    }
    ~ScopedTimeouts() { Timeouts::set(saved); }
    ScopedTimeouts(const ScopedTimeouts &) = delete;
    ScopedTimeouts &operator=(const ScopedTimeouts &) = delete;

private:
    Timeouts saved;
};
