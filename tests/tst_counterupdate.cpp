// Counting a download in the real MariaDB server: the statements, the
// outcome of each step, failures, and many clients counting at once.
#include "download/counterupdate.h"
#include "platform/timeouts.h"
#include "support/scopedtimeouts.h"
#include "support/testdatabase.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Counts downloads against the live MariaDB server. Each test checks one of these: the exact
// UPDATE and read-back statement texts, the stored count and table after counting, failures that
// leave the table as it was, two rows sharing an ID, eight threads counting one row, or a server
// that accepts and then stays silent. init rebuilds the same five rows before every test and data
// row, so each expected table string follows those rows in ID order. tableState takes a snapshot
// of every row, so a test can compare the table before and after. `largest` is the qint32 maximum,
// used both as the counter that can no longer rise and as an edge-case ID.
constexpr qint32 largest = std::numeric_limits<qint32>::max();

// A TCP port that completes the connection and then says nothing: the
// kernel accepts into the backlog, nobody ever writes.
class SilentListener
{
public:
    // If the socket, address parse, bind or listen step fails, error holds the strerror text of
    // the first step that failed, and isListening is false. A descriptor opened before a later
    // step failed is still closed by the destructor.
    SilentListener(const char *address, int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        // Short-circuit order matters: nothing runs after a failed step, so errno still belongs to
        // that step. With a backlog of 8 the kernel completes the handshake even though accept is
        // never called.
        if (fd < 0 || ::inet_pton(AF_INET, address, &where.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0
            || ::listen(fd, 8) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    bool isListening() const { return error.isEmpty(); }
    QString error;

private:
    // Stays -1 when socket fails, and the destructor closes only non-negative descriptors.
    int fd = -1;
};

} // namespace

class TestCounterUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statementTexts_data();
    void statementTexts();
    void countsOneDownload_data();
    void countsOneDownload();
    void failedCountChangesNothing_data();
    void failedCountChangesNothing();
    void rowsSharingAnIdEachRise_data();
    void rowsSharingAnIdEachRise();
    void concurrentCountsLoseNothing();
    void silentServerDoesNotHang();

private:
    // A fresh login to the test server; tests change the host or password on a copy.
    ConnectionSettings settings() const { return { db.host(), db.user(), db.password() }; }
    // Every row as "ID:Name:Counter:Download_URL", in ID order, to see what else changed.
    QString tableState() const;
    void insert(qint32 id, const QString &name, const QVariant &counter, const QString &download);

    TestDatabase db;
};

void TestCounterUpdate::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
}

// Only the columns counting touches are set; the others stay NULL.
void TestCounterUpdate::insert(qint32 id, const QString &name, const QVariant &counter,
                               const QString &download)
{
    // A failing QVERIFY2 here marks the test failed but returns only from insert, so the caller
    // carries on and its later comparisons fail too.
    QString error;
    QVERIFY2(db.insertEntry({ .id = id,
                              .icon = {},
                              .name = name,
                              .version = {},
                              .detail = {},
                              .size = {},
                              .counter = counter,
                              .downloadUrl = download,
                              .webpage = {} },
                            &error),
             qPrintable(error));
}

// Every test and data row starts from the same rows: 41 with a NULL counter, 42 at 7, 43 at 100,
// ID -3 at 5, and ID 7 already at the largest counter.
void TestCounterUpdate::init()
{
    QString error;
    QVERIFY2(db.recreateAppList(&error), qPrintable(error));
    insert(41, QStringLiteral("Null count"), QVariant(), QStringLiteral("http://h/n.zip"));
    insert(42, QStringLiteral("Seven"), 7, QStringLiteral("http://h/s.zip"));
    insert(43, QStringLiteral("Neighbour"), 100, QStringLiteral("http://h/m.zip"));
    insert(-3, QStringLiteral("Negative id"), 5, QStringLiteral("http://h/neg.zip"));
    insert(7, QStringLiteral("Full"), largest, QStringLiteral("http://h/f.zip"));
}

// CONCAT_WS would skip NULL columns, so IFNULL prints them as the word NULL. GROUP_CONCAT orders
// by ID, so the init rows read "-3:… | 7:… | 41:… | 42:… | 43:…". If the query fails, the error
// comes back in angle brackets, so a comparison prints it.
QString TestCounterUpdate::tableState() const
{
    QString error;
    const QVariant state = db.scalar(
        QStringLiteral("SELECT GROUP_CONCAT(CONCAT_WS(':', `ID`, IFNULL(`Name`, 'NULL'), "
                       "IFNULL(`Counter`, 'NULL'), IFNULL(`Download_URL`, 'NULL')) "
                       "ORDER BY `ID` SEPARATOR ' | ') FROM `AppList`"),
        &error);
    return state.isValid() ? state.toString() : QStringLiteral("<%1>").arg(error);
}

void TestCounterUpdate::statementTexts_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("update");

    // LAST_INSERT_ID(expr) keeps the new count on the connection, and the read-back SELECT returns
    // it. COALESCE counts NULL as 0. The WHERE guard leaves a row at 2147483647 unmatched, so it
    // never wraps.
    const QString head
        = QStringLiteral("UPDATE `pebblecrest`.`AppList` SET `Counter` = "
                         "CAST(LAST_INSERT_ID(COALESCE(`Counter`, 0) + 1) AS SIGNED) "
                         "WHERE `AppList`.`ID` =");
    const QString tail = QStringLiteral(" AND COALESCE(`Counter`, 0) < 2147483647;");

    // The ID goes into the text as plain decimal; the smallest row checks that INT_MIN keeps its
    // minus sign.
    QTest::newRow("positive id") << 42 << head + "42" + tail;
    QTest::newRow("negative id") << -3 << head + "-3" + tail;
    QTest::newRow("largest id") << largest << head + "2147483647" + tail;
    QTest::newRow("smallest id") << std::numeric_limits<qint32>::min()
                                 << head + "-2147483648" + tail;
}

void TestCounterUpdate::statementTexts()
{
    QFETCH(qint32, id);
    QFETCH(QString, update);
    QCOMPARE(counterUpdateText(id), update);
    // The read-back text is the same whatever the ID.
    QCOMPARE(counterReadBackText(), QStringLiteral("SELECT CAST(LAST_INSERT_ID() AS SIGNED)"));
}

void TestCounterUpdate::countsOneDownload_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<qint32>("newCount");
    QTest::addColumn<QString>("stateAfter");

    // Each template is one row's expected text, and %1 takes the count that changes.
    const QString n = QStringLiteral("41:Null count:%1:http://h/n.zip");
    const QString s = QStringLiteral("42:Seven:%1:http://h/s.zip");
    const QString m = QStringLiteral("43:Neighbour:100:http://h/m.zip");
    const QString neg = QStringLiteral("-3:Negative id:%1:http://h/neg.zip");
    const QString f = QStringLiteral("7:Full:2147483647:http://h/f.zip");
    // The arguments follow ID order: -3, 7, 41, 42, 43. For example, state(5, "NULL", 8) is the
    // table after counting 42 once: only Seven goes from 7 to 8.
    const auto state = [&](int negCount, const QString &nullCount, int sevenCount) {
        return QStringList { neg.arg(negCount), f, n.arg(nullCount), s.arg(sevenCount), m }.join(
            QStringLiteral(" | "));
    };

    QTest::newRow("seven becomes eight") << 42 << 8 << state(5, QStringLiteral("NULL"), 8);
    QTest::newRow("null counts as zero") << 41 << 1 << state(5, QStringLiteral("1"), 7);
    QTest::newRow("negative id") << -3 << 6 << state(6, QStringLiteral("NULL"), 7);
}

void TestCounterUpdate::countsOneDownload()
{
    QFETCH(qint32, id);
    QFETCH(qint32, newCount);
    QFETCH(QString, stateAfter);

    // For 41 the NULL counter becomes COALESCE 0 plus 1, which is 1, and no other row moves.
    const CountOutcome outcome = countDownload(settings(), id);

    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QVERIFY(outcome.stored);
    QVERIFY(outcome.newCount.has_value());
    QCOMPARE(*outcome.newCount, newCount);
    QCOMPARE(tableState(), stateAfter);

    // A second count builds on the first.
    const CountOutcome again = countDownload(settings(), id);
    QVERIFY(again.stored);
    QCOMPARE(again.newCount.value_or(-1), newCount + 1);
    // counterOf reads the stored value directly, not the outcome the call reported.
    QCOMPARE(db.counterOf(id).toInt(), newCount + 1);
}

void TestCounterUpdate::failedCountChangesNothing_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("host"); // empty: the test server
    QTest::addColumn<QString>("password"); // empty: the right one
    QTest::addColumn<bool>("dropTable");

    // Each row fails in a different way. 99 matches no row. Row 7 is stopped by the guard. The
    // password is wrong. Nothing listens on 127.0.0.2. The table has been dropped.
    QTest::newRow("no such row") << 99 << QString() << QString() << false;
    QTest::newRow("counter at its largest") << 7 << QString() << QString() << false;
    QTest::newRow("wrong password")
        << 42 << QString() << QStringLiteral("Wr0ng-pass-8127") << false;
    QTest::newRow("nobody at that address")
        << 42 << QStringLiteral("127.0.0.2") << QString() << false;
    QTest::newRow("no table") << 42 << QString() << QString() << true;
}

void TestCounterUpdate::failedCountChangesNothing()
{
    QFETCH(qint32, id);
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(bool, dropTable);

    // Only non-empty columns replace the login's host or password.
    ConnectionSettings login = settings();
    if (!host.isEmpty())
        login.host = host;
    if (!password.isEmpty())
        login.password = password;
    QString error;
    if (dropTable)
        QVERIFY2(db.exec(QStringLiteral("DROP TABLE `AppList`"), &error), qPrintable(error));
    // The snapshot is taken after any drop, so the no-table row compares the two error strings
    // tableState returns.
    const QString before = tableState();

    const CountOutcome outcome = countDownload(login, id);

    // A failure must have all three: nothing stored, no count, and an error text.
    QVERIFY(!outcome.stored);
    QVERIFY(!outcome.newCount.has_value());
    QVERIFY(!outcome.error.isEmpty());
    // The error text must not contain the password used for the login.
    QVERIFY2(!outcome.error.contains(login.password), qPrintable(outcome.error));
    QCOMPARE(tableState(), before);
}

// Each row raises its own count; none takes another's.
void TestCounterUpdate::rowsSharingAnIdEachRise_data()
{
    QTest::addColumn<QVariant>("second"); // the other row's Counter; invalid: NULL
    QTest::addColumn<QString>("stateAfter");
    QTest::addColumn<qint32>("newCount"); // the row counted last

    // Seven's and Twin's counts go into %1 and %2, in that order.
    const QString rows = QStringLiteral("-3:Negative id:5:http://h/neg.zip | "
                                        "7:Full:2147483647:http://h/f.zip | "
                                        "41:Null count:NULL:http://h/n.zip | "
                                        "42:Seven:%1:http://h/s.zip | 42:Twin:%2:http://h/t.zip | "
                                        "43:Neighbour:100:http://h/m.zip");

    // Seven always goes from 7 to 8. Twin goes 20→21, NULL→1 and -10→-9, and in those rows
    // newCount is Twin's. A Twin at largest is skipped by the guard, so newCount is Seven's 8.
    QTest::newRow("seven and twenty") << QVariant(20) << rows.arg(8).arg(21) << 21;
    QTest::newRow("seven and null") << QVariant() << rows.arg(8).arg(1) << 1;
    QTest::newRow("seven and negative") << QVariant(-10) << rows.arg(8).arg(-9) << -9;
    QTest::newRow("seven and full") << QVariant(largest) << rows.arg(8).arg(largest) << 8;
}

void TestCounterUpdate::rowsSharingAnIdEachRise()
{
    QFETCH(QVariant, second);
    QFETCH(QString, stateAfter);
    QFETCH(qint32, newCount);
    // A second row with ID 42 is added beside Seven before counting.
    insert(42, QStringLiteral("Twin"), second, QStringLiteral("http://h/t.zip"));

    const CountOutcome outcome = countDownload(settings(), 42);

    QVERIFY2(outcome.stored, qPrintable(outcome.error));
    QCOMPARE(outcome.newCount.value_or(-1), newCount);
    // Sorts on ID and then on whether Name is 'Twin', so the two rows with ID 42 always come Seven
    // first, then Twin.
    const QString state
        = db.scalar(QStringLiteral("SELECT GROUP_CONCAT(CONCAT_WS(':', `ID`, `Name`, "
                                   "IFNULL(`Counter`, 'NULL'), `Download_URL`) ORDER BY `ID`, "
                                   "`Name` = 'Twin' SEPARATOR ' | ') FROM `AppList`"))
              .toString();
    QCOMPARE(state, stateAfter);
}

// Many clients counting the same row at once: every count is stored, no two
// read the same old value, and the table ends exactly that much higher.
void TestCounterUpdate::concurrentCountsLoseNothing()
{
    // 8 threads making 10 counts each is 80 counts on row 42, starting from 7, so the results must
    // be exactly 8 through 87, each once.
    constexpr int threads = 8;
    constexpr int countsPerThread = 10;
    constexpr qint32 start = 7;
    const ConnectionSettings login = settings();

    // Each worker pushes only into its own vector, so no lock is needed. The inner block joins
    // every thread before anything is read.
    std::vector<std::vector<CountOutcome>> outcomes(threads);
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // login is shared by reference and only read; results is bound to this thread's own
            // vector.
            workers.emplace_back([&login, &results = outcomes[static_cast<std::size_t>(t)]] {
                for (int i = 0; i < countsPerThread; ++i)
                    results.push_back(countDownload(login, 42));
            });
        }
        for (std::thread &worker : workers)
            worker.join();
    }

    QList<qint32> counts;
    for (const std::vector<CountOutcome> &results : outcomes) {
        for (const CountOutcome &outcome : results) {
            QVERIFY2(outcome.stored, qPrintable(outcome.error));
            QVERIFY(outcome.newCount.has_value());
            counts << *outcome.newCount;
        }
    }
    // Sorting and then comparing with 8..87 shows that no count is missing and no two are the
    // same.
    std::sort(counts.begin(), counts.end());
    QList<qint32> expected;
    for (qint32 c = start + 1; c <= start + threads * countsPerThread; ++c)
        expected << c;
    QCOMPARE(counts, expected);
    QCOMPARE(db.counterOf(42).toInt(), start + threads * countsPerThread);
    // Row 43, which is never counted, must still be at 100.
    QCOMPARE(db.counterOf(43).toInt(), 100);
}

// The program names no port, so the silent listener takes the test server's
// port on another loopback address.
void TestCounterUpdate::silentServerDoesNotHang()
{
    // The listener lives to the end of the test, so connecting to it keeps succeeding while
    // nothing is ever sent back.
    const SilentListener silent("127.0.0.3", db.port());
    QVERIFY2(silent.isListening(), qPrintable(silent.error));
    // Both limits drop to 2 s while scoped lives.
    Timeouts limits = Timeouts::current();
    limits.databaseConnect = std::chrono::seconds(2);
    limits.databaseRead = std::chrono::seconds(2);
    const ScopedTimeouts scoped(limits);
    const QString before = tableState();

    ConnectionSettings login = settings();
    login.host = QStringLiteral("127.0.0.3");
    // Only the one countDownload call is timed.
    QElapsedTimer clock;
    clock.start();
    const CountOutcome outcome = countDownload(login, 42);
    // The accepted window is 1.5 to 8 s: a little under the 2 s limit, to allow slack, and well
    // under the 10 s default.
    const qint64 elapsed = clock.elapsed();

    QVERIFY(!outcome.stored);
    QVERIFY(!outcome.error.isEmpty());
    // A refusal would come at once: the wait shows the listener was reached,
    // its end that the shortened limits hold, not the 10 s default.
    QVERIFY2(elapsed >= 1'500 && elapsed < 8'000,
             qPrintable(QStringLiteral("took %1 ms: %2").arg(elapsed).arg(outcome.error)));
    QCOMPARE(tableState(), before);
}

QTEST_GUILESS_MAIN(TestCounterUpdate)
#include "tst_counterupdate.moc"
