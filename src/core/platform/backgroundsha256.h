#pragma once

#include "sha256.h"

#include <QByteArray>
#include <QByteArrayView>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// SHA-256 of a stream that one thread writes in small pieces, computed on a
// thread of its own so that the writer only copies bytes into a block. Full
// blocks go to the hashing thread; the writer waits only when that thread
// lags by a whole queue, so memory stays bounded. Joined on destruction.
// Where no thread can be started, the writer hashes as it writes. Where
// memory runs out for it, it throws a Failure.
class BackgroundSha256
{
public:
    static constexpr qsizetype blockSize = 512 * 1024;
    // Full blocks waiting for the hashing thread, besides the one it hashes.
    static constexpr std::size_t queuedBlocks = 3;

    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256 &) = delete;
    BackgroundSha256 &operator=(const BackgroundSha256 &) = delete;

    // The writing thread.
    void addData(QByteArrayView data);
    // The digest of everything added so far, once the hashing thread has
    // caught up; the hash can go on afterwards. The writing thread.
    QByteArray result();

private:
    using Block = std::vector<char>;

    void add(QByteArrayView data);
    void hand(Block &&full);
    void hashLoop();

    Block filling; // the writer's own: no lock
    std::size_t used = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> queue; // under mutex
    std::vector<Block> spare; // emptied blocks to fill again, under mutex
    bool hashing = false; // a block is out of the queue and being hashed
    bool stopping = false;
    Sha256 hash; // the hashing thread's, except while it is idle

    std::thread hasher; // last: starts once everything above exists; none without a thread
};
