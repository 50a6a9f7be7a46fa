// The hash computed off the writing thread: the same digest as one computed
// at once, however the stream is cut up, and a clean end whatever is pending;
// no memory for it is an ordinary failure.
#include "platform/backgroundsha256.h"
#include "platform/failure.h"
#include "support/httpserver.h"
#include "support/namedthreads.h"
#include "support/procstatus.h"

#include <QCryptographicHash>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qsizetype block = BackgroundSha256::blockSize;
// More full blocks than the queue holds, so the writer has to wait for the
// hashing thread at least once.
constexpr qsizetype severalBlocks = (qsizetype(BackgroundSha256::queuedBlocks) + 3) * block;

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Runs body in a child process of its own, where it may use up what the
// process is allowed, and gives its exit status; -1 when it did not exit.
int statusInChild(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(body());
    int status = -1;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class TestBackgroundSha256 : public QObject
{
    Q_OBJECT

private slots:
    void digestOfPieces_data();
    void digestOfPieces();
    void goesOnAfterResult();
    void endsWithBlocksPending();
    void hashesWithoutAThread();
    void noMemoryForBlocksIsAFailure();
};

void TestBackgroundSha256::digestOfPieces_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("piece"); // the writer's piece size

    QTest::newRow("nothing") << qsizetype(0) << qsizetype(1024);
    QTest::newRow("one byte") << qsizetype(1) << qsizetype(1024);
    QTest::newRow("1023") << qsizetype(1023) << qsizetype(1024);
    QTest::newRow("1024") << qsizetype(1024) << qsizetype(1024);
    QTest::newRow("block - 1") << block - 1 << qsizetype(1024);
    QTest::newRow("block") << block << qsizetype(1024);
    QTest::newRow("block + 1") << block + 1 << qsizetype(1024);
    QTest::newRow("several blocks, odd end") << severalBlocks + 17 << qsizetype(1024);
    // Pieces that straddle the blocks' edges.
    QTest::newRow("pieces of 1000") << 3 * block + 5 << qsizetype(1000);
    QTest::newRow("pieces larger than a block") << 3 * block + 5 << block + 3;
    QTest::newRow("single bytes across an edge") << block + 2 << qsizetype(1);
}

void TestBackgroundSha256::digestOfPieces()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, piece);
    const QByteArray data = TestHttpServer::pattern(0, std::size_t(size));

    BackgroundSha256 hash;
    for (qsizetype at = 0; at < size; at += piece)
        hash.addData(QByteArrayView(data).sliced(at, qMin(piece, size - at)));
    QCOMPARE(hash.result(), sha256(data));
}

// A digest taken midway leaves the hash as it was, partial block included.
void TestBackgroundSha256::goesOnAfterResult()
{
    const QByteArray first = TestHttpServer::pattern(0, std::size_t(block + 100));
    const QByteArray second = TestHttpServer::pattern(7, std::size_t(2 * block));

    BackgroundSha256 hash;
    hash.addData(first);
    QCOMPARE(hash.result(), sha256(first));
    QCOMPARE(hash.result(), sha256(first));
    hash.addData(second);
    QCOMPARE(hash.result(), sha256(first + second));
}

// A failed download drops its hash with full blocks still queued: that must
// neither hang nor leave the hashing thread behind.
void TestBackgroundSha256::endsWithBlocksPending()
{
    // A joined thread may stay listed by the kernel for a moment.
    QTRY_COMPARE(namedThreads("sha256"), 0);
    const QByteArray data = TestHttpServer::pattern(0, std::size_t(severalBlocks));
    {
        BackgroundSha256 hash;
        QCOMPARE(namedThreads("sha256"), 1);
        hash.addData(data);
        hash.addData("partial block");
    }
    QTRY_COMPARE(namedThreads("sha256"), 0);
}

// A process at its limit cannot start the hashing thread: the hash is made
// all the same, on the writing thread, and nothing is thrown.
void TestBackgroundSha256::hashesWithoutAThread()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer needs more address space than the limit leaves");
#else
    const QByteArray data = TestHttpServer::pattern(0, std::size_t(3 * block + 5));
    const QByteArray expected = sha256(data);
    const int status = statusInChild([&] {
        // Room for the heap as it is, and threads that wait for ever take up
        // what is left for thread stacks, the ones the C library keeps for
        // reuse included. They wait to the end of the child, so they are
        // never destroyed (a joinable thread ends the process when it is).
        auto &holders = *new std::vector<std::thread>;
        holders.reserve(4096);
        rlimit limit {};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(statusKiB("VmSize") + 1024) * 1024;
        int status = 3;
        if (::setrlimit(RLIMIT_AS, &limit) == 0) {
            bool full = false;
            while (!full && holders.size() < holders.capacity()) {
                try {
                    holders.emplace_back([] { ::pause(); });
                } catch (const std::system_error &) {
                    full = true;
                }
            }
            try {
                const int threads = namedThreads("sha256");
                BackgroundSha256 hash;
                hash.addData(data);
                if (!full)
                    status = 7;
                else if (namedThreads("sha256") != threads)
                    status = 4;
                else
                    status = hash.result() == expected ? 0 : 5;
            } catch (...) {
                status = 6;
            }
        }
        return status;
    });
    QCOMPARE(status, 0);
#endif
}

// The download that hashes fails as any other download does when no block
// can be had, rather than end the program with an exception of its own.
void TestBackgroundSha256::noMemoryForBlocksIsAFailure()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's allocator does not give way to an address-space limit");
#else
    const int status = statusInChild([] {
        int status = 3;
        BackgroundSha256 hash; // its thread runs
        const QByteArray data = TestHttpServer::pattern(0, std::size_t(2 * block));
        std::vector<void *> taken;
        taken.reserve(65536);
        rlimit limit {};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(statusKiB("VmSize")) * 1024;
        if (::setrlimit(RLIMIT_AS, &limit) == 0) {
            // Whatever room for a block the heap still has is taken up.
            while (taken.size() < taken.capacity()) {
                void *room = std::malloc(std::size_t(block));
                if (!room)
                    break;
                taken.push_back(room);
            }
            try {
                hash.addData(data);
                status = taken.size() < taken.capacity() ? 4 : 7;
            } catch (const Failure &) {
                status = 0;
            } catch (...) {
                status = 5;
            }
        }
        return status;
    });
    QCOMPARE(status, 0);
#endif
}

QTEST_GUILESS_MAIN(TestBackgroundSha256)
#include "tst_backgroundsha256.moc"
