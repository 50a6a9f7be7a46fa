#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <type_traits>
#include <utility>

// The one road from a worker thread to the thread that owns a QObject
// (in practice the event thread). Hand-overs to one context run there in
// the order they were made. Once the program starts ending, nothing handed
// over any more takes effect.
class Handover
{
public:
    // Runs f later on the context's thread; returns at once.
    template<typename F>
    static void post(QObject *context, F &&f)
    {
        QMetaObject::invokeMethod(
            context,
            [fn = std::forward<F>(f)]() mutable {
                if (!stopped()) {
                    delivered().fetch_add(1, std::memory_order_relaxed);
                    fn();
                }
            },
            Qt::QueuedConnection);
    }

    // Runs f on the context's thread and waits for its result. After stop()
    // f does not run and a default value comes back.
    template<typename F>
    static auto wait(QObject *context, F &&f) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (QThread::currentThread() == context->thread()) {
            if constexpr (std::is_void_v<Result>) {
                if (!stopped())
                    f();
                return;
            } else {
                return stopped() ? Result {} : f();
            }
        }
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                context,
                [&f]() {
                    if (!stopped())
                        f();
                },
                Qt::BlockingQueuedConnection);
        } else {
            Result result {};
            QMetaObject::invokeMethod(
                context,
                [&f, &result]() {
                    if (!stopped())
                        result = f();
                },
                Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // From now on no hand-over takes effect.
    static void stop() { stoppedFlag().store(true, std::memory_order_release); }
    static bool stopped() { return stoppedFlag().load(std::memory_order_acquire); }

    // How many posted hand-overs have taken effect so far.
    static quint64 deliveredCount() { return delivered().load(std::memory_order_relaxed); }

private:
    static std::atomic<quint64> &delivered()
    {
        static std::atomic<quint64> count { 0 };
        return count;
    }

    static std::atomic<bool> &stoppedFlag()
    {
        static std::atomic<bool> flag { false };
        return flag;
    }
};
