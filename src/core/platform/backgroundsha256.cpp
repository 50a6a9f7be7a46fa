#include "backgroundsha256.h"

#include "failure.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <pthread.h>
#include <system_error>

namespace {

// Memory for the hash's blocks, its queue or its thread ran out: the download
// fails like any other, rather than the program.
[[noreturn]] void noMemory()
{
    throw Failure(QStringLiteral("no memory for the download's checksum"));
}

} // namespace

BackgroundSha256::BackgroundSha256()
{
    try {
        // Every block there can be at once: the hashing thread never has to
        // allocate to give one back.
        spare.reserve(queuedBlocks + 2);
        hasher = std::thread([this] { hashLoop(); });
    } catch (const std::bad_alloc &) {
        noMemory();
    } catch (const std::system_error &) {
        // No thread to be had (a limit of the process or the user): the
        // writer hashes as it goes, slower, rather than fail the download.
        return;
    }
    // For profilers and the tests.
    pthread_setname_np(hasher.native_handle(), "sha256");
}

BackgroundSha256::~BackgroundSha256()
{
    if (!hasher.joinable())
        return;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    hasher.join();
}

void BackgroundSha256::addData(QByteArrayView data)
{
    try {
        add(data);
    } catch (const std::bad_alloc &) {
        noMemory();
    }
}

void BackgroundSha256::add(QByteArrayView data)
{
    if (!hasher.joinable()) {
        hash.addData(data);
        return;
    }
    const char *from = data.data();
    std::size_t left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        if (filling.empty()) {
            const std::lock_guard lock(mutex);
            if (!spare.empty()) {
                filling = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (filling.empty())
            filling.resize(blockSize);
        const std::size_t count = std::min(left, filling.size() - used);
        std::memcpy(filling.data() + used, from, count);
        used += count;
        from += count;
        left -= count;
        if (used == filling.size())
            hand(std::move(filling));
    }
}

QByteArray BackgroundSha256::result()
{
    if (!hasher.joinable())
        return hash.result();
    if (used > 0) {
        filling.resize(used);
        try {
            hand(std::move(filling));
        } catch (const std::bad_alloc &) {
            noMemory();
        }
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !hashing; });
    return hash.result();
}

void BackgroundSha256::hand(Block &&full)
{
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return queue.size() < queuedBlocks; });
        queue.push_back(std::move(full));
    }
    changed.notify_all();
    filling = Block();
    used = 0;
}

void BackgroundSha256::hashLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        Block block = std::move(queue.front());
        queue.pop_front();
        hashing = true;
        lock.unlock();
        changed.notify_all();

        hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())));

        lock.lock();
        hashing = false;
        // A shortened last block goes; full ones are filled again.
        if (block.size() == static_cast<std::size_t>(blockSize))
            spare.push_back(std::move(block));
        changed.notify_all();
    }
}
