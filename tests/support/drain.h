#pragma once

#include <QCoreApplication>
#include <QThreadPool>

#include <initializer_list>

// Shows that nothing (more) happens without waiting for an arbitrary time:
// every task of the pools has ended, and what they and the event loop
// posted has been delivered.
inline void drainPools(std::initializer_list<QThreadPool *> pools = {})
{
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        for (QThreadPool *pool : pools)
            pool->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // What deleted itself from another thread, or outside any loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
