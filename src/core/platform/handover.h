#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// The one road from a worker thread to the thread that owns a QObject
// (in practice the event thread). Hand-overs to one context run there in
// the order they were made. Once the program starts ending, nothing handed
// over any more takes effect.
class Handover
{
    // What a waiting thread and the hand-overs made with one Cancel share.
    struct Waiting
    {
        std::mutex mutex;
        std::condition_variable woken;
        bool cancelled = false;
    };

public:
    // Lets a worker that waits for the event thread give way, for instance
    // when its window goes: once cancelled, a wait made with it returns at
    // once, and a hand-over made with it that has not begun never runs.
    class Cancel
    {
    public:
        // Any thread.
        void cancel()
        {
            const std::lock_guard lock(waiting->mutex);
            waiting->cancelled = true;
            waiting->woken.notify_all();
        }

        bool cancelled() const { return isCancelled(*waiting); }

    private:
        friend class Handover;
        std::shared_ptr<Waiting> waiting = std::make_shared<Waiting>();
    };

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

    // As above; f does not run once the cancel has come.
    template<typename F>
    static void post(QObject *context, const Cancel &cancel, F &&f)
    {
        QMetaObject::invokeMethod(
            context,
            [waiting = cancel.waiting, fn = std::forward<F>(f)]() mutable {
                if (!stopped() && !isCancelled(*waiting)) {
                    delivered().fetch_add(1, std::memory_order_relaxed);
                    fn();
                }
            },
            Qt::QueuedConnection);
    }

    // Runs f on the context's thread and waits for its result. f is kept
    // by the hand-over itself, so it must hold copies of what it uses, never
    // references into the waiting thread. After stop() f does not run and a
    // default value comes back.
    template<typename F>
    static auto wait(QObject *context, F &&f) -> std::invoke_result_t<F>
    {
        return wait(context, Cancel(), std::forward<F>(f));
    }

    // As above, and once the cancel has come the wait returns a default value
    // at once, even while f still runs (a modal box, say); f that has not
    // begun then never runs.
    template<typename F>
    static auto wait(QObject *context, const Cancel &cancel, F &&f) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (QThread::currentThread() == context->thread()) {
            if (stopped() || cancel.cancelled())
                return Result();
            return f();
        }

        const std::shared_ptr<Waiting> waiting = cancel.waiting;
        auto task = std::make_shared<Task<std::decay_t<F>>>(std::forward<F>(f));
        if (cancel.cancelled())
            return Result();
        QMetaObject::invokeMethod(context, Delivery<std::decay_t<F>>(waiting, task),
                                  Qt::QueuedConnection);

        std::unique_lock lock(waiting->mutex);
        waiting->woken.wait(lock, [&] { return task->over || waiting->cancelled; });
        if constexpr (!std::is_void_v<Result>) {
            if (task->over && task->result)
                return std::move(*task->result);
            return Result();
        }
    }

    // From now on no hand-over takes effect.
    static void stop() { stoppedFlag().store(true, std::memory_order_release); }
    static bool stopped() { return stoppedFlag().load(std::memory_order_acquire); }

    // How many posted hand-overs have taken effect so far.
    static quint64 deliveredCount() { return delivered().load(std::memory_order_relaxed); }

private:
    // A waited-for function with its result, shared by the waiting thread
    // and the hand-over, so that neither depends on the other's lifetime.
    template<typename F>
    struct Task
    {
        using Result = std::invoke_result_t<F &>;
        using Kept = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

        explicit Task(F &&f)
            : fn(std::move(f))
        {
        }
        explicit Task(const F &f)
            : fn(f)
        {
        }

        void run()
        {
            if constexpr (std::is_void_v<Result>) {
                fn();
                result.emplace();
            } else {
                result.emplace(fn());
            }
        }

        F fn;
        std::optional<Kept> result; // written before over is set
        bool over = false; // under the Waiting's mutex
    };

    // The hand-over of a wait. Whether it ran or Qt dropped it with its
    // context, its end wakes the waiting thread.
    template<typename F>
    class Delivery
    {
    public:
        Delivery(std::shared_ptr<Waiting> waiting, std::shared_ptr<Task<F>> task)
            : waiting(std::move(waiting))
            , task(std::move(task))
        {
        }
        Delivery(Delivery &&) = default;
        Delivery &operator=(Delivery &&) = default;
        Delivery(const Delivery &) = delete;
        Delivery &operator=(const Delivery &) = delete;

        ~Delivery()
        {
            if (!waiting)
                return; // moved from
            const std::lock_guard lock(waiting->mutex);
            task->over = true;
            waiting->woken.notify_all();
        }

        void operator()()
        {
            // Unlocked while it runs: f may open a modal box, during which
            // the cancel must get through.
            if (!stopped() && !isCancelled(*waiting))
                task->run();
        }

    private:
        std::shared_ptr<Waiting> waiting;
        std::shared_ptr<Task<F>> task;
    };

    static bool isCancelled(Waiting &waiting)
    {
        const std::lock_guard lock(waiting.mutex);
        return waiting.cancelled;
    }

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
