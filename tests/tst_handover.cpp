// A worker thread's wait for the event thread: it gets its result, gives way
// to a cancel whether its task is queued or running, and a task that was
// cancelled or dropped never runs and strands nobody.
#include "platform/handover.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class TestHandover : public QObject
{
    Q_OBJECT

private slots:
    void waitBringsResultFromEventThread();
    void cancelReleasesQueuedWait();
    void cancelReleasesRunningWait();
    void droppedHandOverReleasesWait();

private:
    // Starts a thread that waits for a hand-over of f to the context.
    template<typename F>
    static std::unique_ptr<QThread> waiter(QObject *context, const Handover::Cancel &cancel, F f,
                                           std::atomic<int> *result)
    {
        std::unique_ptr<QThread> thread(
            QThread::create([=] { result->store(Handover::wait(context, cancel, f)); }));
        thread->start();
        return thread;
    }
};

void TestHandover::waitBringsResultFromEventThread()
{
    QObject context;
    Handover::Cancel cancel;
    QThread *ranOn = nullptr;
    std::atomic<int> result { 0 };
    const auto thread = waiter(
        &context, cancel,
        [&ranOn] {
            ranOn = QThread::currentThread();
            return 42;
        },
        &result);
    QTRY_VERIFY(thread->isFinished());
    QCOMPARE(result.load(), 42);
    QCOMPARE(ranOn, QThread::currentThread());
}

void TestHandover::cancelReleasesQueuedWait()
{
    QObject context;
    Handover::Cancel cancel;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> result { -1 };
    const auto thread = waiter(
        &context, cancel,
        [ran] {
            ran->store(true);
            return 42;
        },
        &result);
    // This thread does not come back to the queue: only the cancel frees it.
    QTest::qSleep(100);
    cancel.cancel();
    QVERIFY(thread->wait(QDeadlineTimer(60000)));
    QCOMPARE(result.load(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!ran->load());
}

void TestHandover::cancelReleasesRunningWait()
{
    QObject context;
    Handover::Cancel cancel;
    QEventLoop box; // stands in for a modal box that the task opens
    bool released = false;
    bool closed = false;
    std::atomic<int> result { -1 };
    std::unique_ptr<QThread> thread;
    thread = waiter(
        &context, cancel,
        [&] {
            QTimer::singleShot(0, [&] {
                cancel.cancel();
                // The waiter goes while the task still runs.
                released = thread->wait(QDeadlineTimer(60000));
                box.quit();
            });
            box.exec();
            closed = true;
            return 42;
        },
        &result);
    QTRY_VERIFY(closed);
    QVERIFY(released);
    QCOMPARE(result.load(), 0);
}

void TestHandover::droppedHandOverReleasesWait()
{
    QObject context;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> result { -1 };
    const auto thread = waiter(
        &context, Handover::Cancel(),
        [ran] {
            ran->store(true);
            return 42;
        },
        &result);
    // Qt drops what is queued for a context that goes, as here.
    QElapsedTimer clock;
    clock.start();
    while (!thread->isFinished() && clock.elapsed() < 60000) {
        QCoreApplication::removePostedEvents(&context);
        QThread::msleep(10);
    }
    QVERIFY(thread->wait(QDeadlineTimer(60000)));
    QCOMPARE(result.load(), 0);
    QVERIFY(!ran->load());
}

QTEST_GUILESS_MAIN(TestHandover)
#include "tst_handover.moc"
