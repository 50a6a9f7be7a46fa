#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// A worker thread's wait for a function run on the thread that owns a QObject
// (in practice the event thread), which the owner can call off: Qt's own
// blocking hand-over cannot be cancelled while it waits.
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

    // Runs f on the context's thread and waits for its result. f is kept by
    // the hand-over itself, so it must hold copies of what it uses, never
    // references into the waiting thread. Once the cancel has come the wait
    // returns a default value at once, even while f still runs (a modal box,
    // say); f that has not begun then never runs. So does a hand-over that
    // Qt drops with its context.
    template<typename F>
    static auto wait(QObject *context, const Cancel &cancel, F &&f) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (QThread::currentThread() == context->thread()) {
            if (cancel.cancelled())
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
            if (!isCancelled(*waiting))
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
};
