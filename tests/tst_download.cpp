// A panel's download from the press to the counted completion, and the start
// of the downloaded file, against the real HTTP and MariaDB servers and real
// files in a temporary home.
#include "catalogue/connectionsettings.h"
#include "download/downloadworker.h"
#include "panel/apppanel.h"
#include "platform/timeouts.h"
#include "support/boxwatcher.h"
#include "support/drain.h"
#include "support/faultresponses.h"
#include "support/httpserver.h"
#include "support/rowlock.h"
#include "support/scopedtimeouts.h"
#include "support/testdatabase.h"
#include "support/testfiles.h"
#include "support/testimages.h"
#include "support/testsysteminfo.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {

// Runs a step once, just before the next hand-over to an object takes
// effect: for a panel pressed on "Install", between the check of the file
// and its start.
class BeforeHandover : public QObject
{
public:
    // Runs an AppPanel's whole download against a local HTTP server, the MariaDB server and a
    // temporary home whose Desktop receives the files: the button texts "Download", "Downloading"
    // and "Install", the progress bar, the count stored after a success, failures, redirects,
    // speed limits, a file that changes before Install starts it, and a panel destroyed midway.
    // The panels vector owns every panel. cleanup waits on both DownloadWorker pools and delivers
    // posted events before dropping the panels, then drains the pools again. initTestCase sets a
    // download limit for the whole case, and some tests replace it within their own scope.
    // BeforeHandover installs itself as an event filter on a target and runs its step once, on the
    // first queued meta-call delivered there, so a test can act in the gap between the file check
    // and the start.
    BeforeHandover(QObject *target, std::function<void()> step)
        : step(std::move(step))
    {
        target->installEventFilter(this);
    }

    // QEvent::MetaCall is how a queued call reaches the target. exchange clears step before
    // calling it, so it runs only once even if it re-enters the event loop. Returning false lets
    // the event go on to the target.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && step)
            std::exchange(step, nullptr)();
        return false;
    }

    // True once the step has run.
    bool ran() const { return !step; }

private:
    std::function<void()> step;
};

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void successIsCountedOnce();
    void countFollowsTheTableNotTheLabel();
    void progressReachesTheBarInOrder();
    void pressesWhileOutstandingDoNothing();
    void failedDownloadReturnsToReady_data();
    void failedDownloadReturnsToReady();
    void sameFileNameIsNeverWrittenTwiceAtOnce();
    void missingDesktopFailsUntilItExists();
    void countingFailureKeepsInstall_data();
    void countingFailureKeepsInstall();
    void installStartsTheDownloadedFile();
    void installRefusesAChangedOrMissingFile_data();
    void installRefusesAChangedOrMissingFile();
    void installAndCountingNeverWaitForDownloads();
    void redirectedDownload_data();
    void redirectedDownload();
    void slowDownload_data();
    void slowDownload();
    void panelGoesMidway_data();
    void panelGoesMidway();

private:
    AppPanel *makePanel(int id, const QString &path, const ConnectionSettings &settings);
    AppPanel *makePanel(int id, const QString &path) { return makePanel(id, path, settings); }
    void waitUntilDone(AppPanel *panel);
    void dropPanel(AppPanel *panel);

    TestDatabase db;
    TestHttpServer http;
    TestHome home;
    // Created in initTestCase once home is valid, with home.home() as its last argument.
    std::unique_ptr<TestSystemInfo> system;
    // An optional, so initTestCase can build it from the current limits and cleanupTestCase can
    // end it explicitly.
    std::optional<ScopedTimeouts> shortened;
    ConnectionSettings settings;
    // Owns each panel; dropPanel destroys one early.
    std::vector<std::unique_ptr<AppPanel>> panels;
};

void TestDownload::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
    QVERIFY(http.start());
    QVERIFY(home.isValid());
    system = std::make_unique<TestSystemInfo>(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                              QStringLiteral("tester"), home.home());
    settings = { db.host(), db.user(), db.password() };
    Timeouts limits = Timeouts::current();
    // Per slowDownload's own comment, the first two fields are an amount of bytes per waiting
    // interval, so here 1 byte per second for the whole case.
    limits.download = { 1, std::chrono::seconds(1), std::nullopt };
    shortened.emplace(limits);
}

void TestDownload::cleanupTestCase()
{
    shortened.reset();
}

// Each test gets a fresh table and an empty Desktop, so counts and file names start over.
void TestDownload::init()
{
    QVERIFY(db.recreateAppList());
    QDir(home.desktop()).removeRecursively();
    QVERIFY(QDir().mkpath(home.desktop()));
}

void TestDownload::cleanup()
{
    // The pools are waited on and posted reports delivered while the panels still exist, and only
    // then are the panels destroyed. The final drain lets work that outlives its panel end before
    // the next test rebuilds the table.
    DownloadWorker::pool().waitForDone();
    DownloadWorker::followUpPool().waitForDone();
    QCoreApplication::sendPostedEvents();
    panels.clear();
    // The downloads own themselves: let them end.
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
}

AppPanel *TestDownload::makePanel(int id, const QString &path, const ConnectionSettings &with)
{
    // The lambda exists because QVERIFY2 returns void, which makePanel cannot. A failed insert
    // leaves only the lambda, and the test continues already marked failed.
    [&] {
        QString error;
        QVERIFY2(db.insertEntry({ .id = id,
                                  .icon = QStringLiteral("icon"),
                                  .name = QStringLiteral("Entry %1").arg(id),
                                  .version = QStringLiteral("1.0"),
                                  .detail = QStringLiteral("d"),
                                  .size = QStringLiteral("s"),
                                  .counter = 7,
                                  .downloadUrl = http.url(path),
                                  .webpage = QStringLiteral("w") },
                                &error),
                 qPrintable(error));
    }();
    // The panel's App mirrors the row: same ID, name, counter 7 and URL, so one completed count
    // takes it to 8.
    App app;
    app.setID(id);
    app.setName(QStringLiteral("Entry %1").arg(id));
    app.setCounter(7);
    app.setIcon(QImage(8, 8, QImage::Format_ARGB32));
    app.setDownloadURL(http.url(path));
    panels.push_back(std::make_unique<AppPanel>(app, nullptr, with));
    return panels.back().get();
}

// QVERIFY fails if the panel is not held here; erase destroys it at once.
void TestDownload::dropPanel(AppPanel *panel)
{
    const auto found = std::find_if(panels.begin(), panels.end(),
                                    [panel](const auto &held) { return held.get() == panel; });
    QVERIFY(found != panels.end());
    panels.erase(found);
}

// A download is the panel's current one until its last report (the outcome,
// or after a success the count) has taken effect.
void TestDownload::waitUntilDone(AppPanel *panel)
{
    // A download is waited on for up to 20 s. After it, the button must have left "Downloading"
    // and the panel must be inactive.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->currentDownload(), 20000);
    QVERIFY(panel->button()->text() != QLatin1String("Downloading"));
    QVERIFY(!panel->isActive());
}

void TestDownload::successIsCountedOnce()
{
    // 40 000 bytes of the server's pattern; the counter goes from 7 to 8.
    const QByteArray body = TestHttpServer::pattern(0, 40'000);
    http.setRoute(QStringLiteral("/files/tool.bin"), TestHttpServer::Response::bytes(body));
    AppPanel *panel = makePanel(42, QStringLiteral("/files/tool.bin"));

    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        panel->amountLabel()->text(),
        QStringLiteral("<html><center><p>Total</p><p>Downloads</p><p>8</p></center></html>"),
        20000);
    QCOMPARE(panel->button()->text(), QStringLiteral("Install"));
    QVERIFY(!panel->isActive());
    QCOMPARE(db.counterOf(42).toInt(), 8);
    QCOMPARE(panel->record().getCounter(), 8);
    QCOMPARE(panel->shownCount(), 8);
    // The Desktop file takes the last segment of the URL path: /files/tool.bin becomes tool.bin.
    QCOMPARE(panel->downloadedFile(),
             std::optional<QString>(home.onDesktop(QStringLiteral("tool.bin"))));
    QCOMPARE(readFile(home.onDesktop(QStringLiteral("tool.bin"))), body);
    // Set before each chunk, never after the last one.
    QCOMPARE(panel->progressBar()->value(), 99);

    // A second download counts again, on a connection of its own.
    panel->button()->setText(QStringLiteral("Download"));
    // Setting the text back to "Download" makes the press download again instead of starting the
    // file.
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->shownCount(), 9, 20000);
    QCOMPARE(db.counterOf(42).toInt(), 9);
}

void TestDownload::countFollowsTheTableNotTheLabel()
{
    http.setRoute(QStringLiteral("/a.bin"), TestHttpServer::Response::bytes("abc"));
    AppPanel *panel = makePanel(5, QStringLiteral("/a.bin"));
    // Other clients counted three downloads meanwhile.
    QVERIFY(db.exec(QStringLiteral("UPDATE `AppList` SET `Counter` = 10 WHERE `ID` = 5")));
    panel->button()->click();
    // The row was set to 10 behind the panel's back, so the table and the record take the stored
    // 11, while shownCount reads 8, the panel's own 7 plus one.
    QTRY_COMPARE_WITH_TIMEOUT(panel->shownCount(), 8, 20000);
    QCOMPARE(db.counterOf(5).toInt(), 11);
    QCOMPARE(panel->record().getCounter(), 11);
}

void TestDownload::progressReachesTheBarInOrder()
{
    // 100 KiB with a correct length: 100 chunks, so every value 0..99 once.
    http.setRoute(QStringLiteral("/p.bin"), TestHttpServer::Response::generated(100 * 1024));
    // 100 × 1024 generated bytes with a correct length.
    AppPanel *panel = makePanel(8, QStringLiteral("/p.bin"));
    QList<int> values;
    QStringList textsAtProgress;
    // Noting the button text at every value shows that no progress arrives once the text is
    // "Install".
    connect(panel->progressBar(), &QProgressBar::valueChanged, this, [&](int v) {
        values << v;
        textsAtProgress << panel->button()->text();
    });
    panel->button()->click();
    waitUntilDone(panel);
    QCOMPARE(panel->button()->text(), QStringLiteral("Install"));
    // "Downloading" came first, and every value arrived before the completion.
    QVERIFY(!textsAtProgress.isEmpty());
    // Every recorded text is "Downloading": its count equals the number of values.
    QCOMPARE(textsAtProgress.count(QStringLiteral("Downloading")), textsAtProgress.size());
    // One value per 1% step, strictly rising (0 is what the bar already
    // shows; the share is divided first and then scaled, so 28.999... stays 28).
    QVERIFY2(values.size() >= 95, qPrintable(QString::number(values.size())));
    // With at least 95 values rising strictly from 1 to 99, at most four steps may be missing and
    // none repeats.
    for (int i = 1; i < values.size(); ++i)
        QVERIFY(values[i] > values[i - 1]);
    QCOMPARE(values.first(), 1);
    QCOMPARE(values.last(), 99);
    QCOMPARE(panel->progressBar()->value(), 99);
}

void TestDownload::pressesWhileOutstandingDoNothing()
{
    // A 600 ms header delay keeps the download outstanding while the two extra presses land.
    TestHttpServer::Response slow = TestHttpServer::Response::bytes("payload");
    slow.headerDelay = std::chrono::milliseconds(600);
    http.setRoute(QStringLiteral("/slow.bin"), slow);
    AppPanel *panel = makePanel(1, QStringLiteral("/slow.bin"));

    panel->button()->click();
    // A QPointer turns null if the worker is deleted, so the comparison below shows the very same
    // worker stayed current.
    const QPointer<DownloadWorker> first = panel->currentDownload();
    QVERIFY(first);
    // Until the connection is open nothing shows the download.
    QCOMPARE(panel->button()->text(), QStringLiteral("Download"));
    QVERIFY(!panel->isActive());
    // Both presses find a download already outstanding and start nothing.
    panel->button()->click();
    panel->button()->click();
    QCOMPARE(panel->currentDownload(), first.data());
    waitUntilDone(panel);
    QTRY_COMPARE_WITH_TIMEOUT(panel->shownCount(), 8, 20000);
    // The server saw one request, so only one download ran.
    QCOMPARE(http.requestCount(QStringLiteral("/slow.bin")), 1);
    QCOMPARE(db.counterOf(1).toInt(), 8);

    // Texts that are neither "Download" nor "Install" start nothing.
    for (const QString &text : { QStringLiteral("download"), QStringLiteral("Install "),
                                 QStringLiteral("Downloading") }) {
        // Only the exact texts act; a different case, a trailing space or "Downloading" start
        // nothing, and the request count stays 1 after draining.
        panel->button()->setText(text);
        panel->button()->click();
    }
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
    QCOMPARE(http.requestCount(QStringLiteral("/slow.bin")), 1);
}

void TestDownload::failedDownloadReturnsToReady_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<bool>("partialFile");

    // Each fault row supplies its name, a path with ".bin" added, its response, and whether bytes
    // reach the disk before it fails.
    for (const FaultResponse &fault :
         faultResponses(TestHttpServer::Response::generated(100'000), 20'000))
        QTest::newRow(fault.name) << fault.path + QStringLiteral(".bin") << fault.response
                                  << fault.midway;
}

void TestDownload::failedDownloadReturnsToReady()
{
    QFETCH(QString, path);
    QFETCH(TestHttpServer::Response, response);
    QFETCH(bool, partialFile);
    http.setRoute(path, response);
    AppPanel *panel = makePanel(3, path);

    // The spy shows that a partial file came with progress reports.
    QSignalSpy values(panel->progressBar(), &QProgressBar::valueChanged);
    panel->button()->click();
    waitUntilDone(panel);
    QCOMPARE(panel->button()->text(), QStringLiteral("Download"));
    QCOMPARE(panel->progressBar()->value(), 0);
    QCOMPARE(panel->shownCount(), 7);
    // The counter is read only after draining, so a late count would show up.
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
    QCOMPARE(db.counterOf(3).toInt(), 7);
    // The Desktop name is the path without its leading slash.
    const QString target = home.onDesktop(path.mid(1));
    QCOMPARE(QFile::exists(target), partialFile);
    if (partialFile) {
        QVERIFY(QFileInfo(target).size() > 0);
        // A partial file has some bytes but fewer than the 100 000 served in full.
        QVERIFY(QFileInfo(target).size() < 100'000);
        QVERIFY(!values.isEmpty());
    }
    // Ready again: the next press downloads anew.
    http.setRoute(path, TestHttpServer::Response::bytes("whole"));
    // The same panel reaching "Install" with a whole body shows the failure left nothing behind.
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
}

void TestDownload::sameFileNameIsNeverWrittenTwiceAtOnce()
{
    // The first response stalls after 10 000 of its 50 000 bytes, so a's download stays open on
    // setup.exe.
    TestHttpServer::Response first = TestHttpServer::Response::generated(50'000);
    first.stallAfter = 10'000;
    http.setRoute(QStringLiteral("/one/setup.exe"), first);
    http.setRoute(QStringLiteral("/two/setup.exe"), TestHttpServer::Response::bytes("second"));
    AppPanel *a = makePanel(1, QStringLiteral("/one/setup.exe"));
    AppPanel *b = makePanel(2, QStringLiteral("/two/setup.exe"));

    a->button()->click();
    QTRY_VERIFY(a->isActive());
    // b is pressed only after at least 1 KiB is on disk, so it starts while a is still writing the
    // same name.
    QTRY_VERIFY(QFileInfo(home.onDesktop(QStringLiteral("setup.exe"))).size() >= 1024);
    b->button()->click();
    // b must fall back to "Download". Draining and checking again shows nothing later changes
    // that.
    QTRY_COMPARE_WITH_TIMEOUT(b->button()->text(), QStringLiteral("Download"), 20000);
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
    QCOMPARE(b->button()->text(), QStringLiteral("Download"));
    // The first download's bytes were not disturbed by the second.
    QString error;
    const QByteArray written = readFile(home.onDesktop(QStringLiteral("setup.exe")));
    // -1 means every byte matches the pattern from offset 0, so none of b's "second" bytes got
    // into the file.
    QCOMPARE(TestHttpServer::firstPatternMismatch(0, written.constData(), size_t(written.size())),
             qint64(-1));
    // Waits for a's stalled download to end as well.
    waitUntilDone(a);
}

void TestDownload::missingDesktopFailsUntilItExists()
{
    http.setRoute(QStringLiteral("/d.bin"), TestHttpServer::Response::bytes("data"));
    AppPanel *panel = makePanel(12, QStringLiteral("/d.bin"));
    // The Desktop is removed after the panel is made, so the download has nowhere to write.
    QVERIFY(QDir(home.desktop()).removeRecursively());

    panel->button()->click();
    waitUntilDone(panel);
    QCOMPARE(panel->button()->text(), QStringLiteral("Download"));
    QVERIFY(!QFile::exists(home.onDesktop(QStringLiteral("d.bin"))));

    // The failed attempt must not keep the file name taken.
    QVERIFY(QDir().mkpath(home.desktop()));
    // With the directory back, a new press on the same panel must reach "Install".
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
    QVERIFY(QFile::exists(home.onDesktop(QStringLiteral("d.bin"))));
}

void TestDownload::countingFailureKeepsInstall_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("dropRow");
    QTest::newRow("no such row") << QString() << true;
    QTest::newRow("server unreachable") << QStringLiteral("127.0.0.2") << false;
}

void TestDownload::countingFailureKeepsInstall()
{
    QFETCH(QString, host);
    QFETCH(bool, dropRow);
    http.setRoute(QStringLiteral("/c.bin"), TestHttpServer::Response::bytes("content"));
    ConnectionSettings with = settings;
    if (!host.isEmpty())
        with.host = host;
    AppPanel *panel = makePanel(9, QStringLiteral("/c.bin"), with);
    if (dropRow)
        QVERIFY(db.exec(QStringLiteral("DELETE FROM `AppList` WHERE `ID` = 9")));

    panel->button()->click();
    // "Install" is reached even though counting fails.
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
    waitUntilDone(panel);
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
    // Neither the shown count nor the record moves from 7.
    QCOMPARE(panel->shownCount(), 7);
    QCOMPARE(panel->record().getCounter(), 7);
    // Only checked while the row still exists.
    if (!dropRow)
        QCOMPARE(db.counterOf(9).toInt(), 7);
}

void TestDownload::installStartsTheDownloadedFile()
{
    // The "installer" notes its arguments beside itself.
    const QByteArray script
        = "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$0\" \"$1\" \"$#\" >> \"$(dirname \"$0\")/ran.txt\"\n";
    http.setRoute(QStringLiteral("/setup.sh"), TestHttpServer::Response::bytes(script));
    AppPanel *panel = makePanel(4, QStringLiteral("/setup.sh"));
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
    // Noted so the test can show Install leaves the bar alone.
    const int bar = panel->progressBar()->value();

    BoxWatcher boxes;
    const QString marker = home.onDesktop(QStringLiteral("ran.txt"));
    const QString expected = home.onDesktop(QStringLiteral("setup.sh")) + QStringLiteral("||1\n");
    // Each press starts it once more.
    panel->button()->click();
    // Waits on the file size, because the started process runs on its own and each start adds one
    // line.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(marker).size(), qint64(expected.size()), 10000);
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(marker).size(), qint64(expected.size() * 2), 10000);
    QCOMPARE(QString::fromUtf8(readFile(marker)), expected + expected);
    // A good start shows no message box.
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(panel->button()->text(), QStringLiteral("Install"));
    QCOMPARE(panel->progressBar()->value(), bar);
    // The downloaded file was given owner execute permission.
    QVERIFY(QFileInfo(home.onDesktop(QStringLiteral("setup.sh"))).permissions()
            & QFileDevice::ExeOwner);
}

void TestDownload::installRefusesAChangedOrMissingFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("afterCheck");
    // With afterCheck false the change is made before the press; with true, BeforeHandover makes
    // it between the check and the start.
    QTest::newRow("changed") << QStringLiteral("changed") << false;
    QTest::newRow("deleted") << QStringLiteral("deleted") << false;
    QTest::newRow("replaced by a link") << QStringLiteral("link") << false;
    QTest::newRow("replaced by a link to the same bytes") << QStringLiteral("same link") << false;
    QTest::newRow("replaced by a pipe") << QStringLiteral("pipe") << false;
    // The check passed; the path names something else by the time of the start.
    QTest::newRow("grown after the check") << QStringLiteral("grown") << true;
    QTest::newRow("rewritten in place after the check") << QStringLiteral("rewritten") << true;
    QTest::newRow("replaced by the same bytes after the check")
        << QStringLiteral("same copy") << true;
    QTest::newRow("replaced by a link to the same bytes after the check")
        << QStringLiteral("same link") << true;
}

void TestDownload::installRefusesAChangedOrMissingFile()
{
    QFETCH(QString, change);
    QFETCH(bool, afterCheck);
    // The script only touches ran.txt, so its absence at the end shows the file never ran.
    const QByteArray script = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran.txt\"\n";
    http.setRoute(QStringLiteral("/tool.sh"), TestHttpServer::Response::bytes(script));
    AppPanel *panel = makePanel(6, QStringLiteral("/tool.sh"));
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
    // The count, from 7 to 8, is also awaited before anything is changed.
    QTRY_COMPARE_WITH_TIMEOUT(panel->shownCount(), 8, 20000);

    const QString file = home.onDesktop(QStringLiteral("tool.sh"));
    // Every change leaves the path naming something other than the downloaded file.
    const auto applyChange = [&] {
        if (change == QLatin1String("grown")) {
            QFile edited(file);
            QVERIFY(edited.open(QIODevice::Append));
            QVERIFY(edited.write("# extra\n") > 0);
            return;
        }
        if (change == QLatin1String("rewritten")) {
            // Same inode and size; only the change time tells, and it moves
            // with the file system's clock tick.
            const auto changeTime = [&] {
                // lstat reads the path itself, not what a link points to.
                struct stat status = {};
                ::lstat(QFile::encodeName(file).constData(), &status);
                return std::pair(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
            };
            const auto checked = changeTime();
            QByteArray other = script;
            // Replaces the byte before the final newline, so the size stays the same.
            other[other.size() - 2] = 'X';
            // Rewrites until the change time differs from the one read before, because writes
            // within one clock tick leave it unchanged.
            do {
                QFile edited(file);
                QVERIFY(edited.open(QIODevice::ReadWrite));
                QVERIFY(edited.write(other) == other.size());
            } while (changeTime() == checked);
            return;
        }
        // The remaining changes start from a path that no longer exists.
        QFile::remove(file);
        if (change == QLatin1String("changed")) {
            QVERIFY(writeFile(file, script + "# extra\n"));
        } else if (change == QLatin1String("link")) {
            const QString elsewhere = home.home() + QStringLiteral("/other.sh");
            QVERIFY(writeFile(elsewhere, script + "# other\n"));
            // A link to a file with different bytes.
            QVERIFY(QFile::link(elsewhere, file));
        } else if (change == QLatin1String("same link")) {
            const QString elsewhere = home.home() + QStringLiteral("/copy.sh");
            QVERIFY(writeFile(elsewhere, script));
            // Same bytes and execute bit as the download; only the link itself differs.
            QFile::setPermissions(elsewhere, QFile::permissions(elsewhere) | QFileDevice::ExeOwner);
            QVERIFY(QFile::link(elsewhere, file));
        } else if (change == QLatin1String("pipe")) {
            // Nothing ever writes to it: a check that waits on it never ends.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (change == QLatin1String("same copy")) {
            // A new file with the same bytes and the execute bit.
            QVERIFY(writeFile(file, script));
            QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner);
        }
    };
    // BeforeHandover must exist before the press, so it catches the hand-over that press causes.
    std::unique_ptr<BeforeHandover> swap;
    if (afterCheck)
        swap = std::make_unique<BeforeHandover>(panel, applyChange);
    else
        applyChange();

    BoxWatcher boxes;
    panel->button()->click();
    // Exactly one box. ran() confirms the change really came between the check and the start.
    QTRY_COMPARE(boxes.seen.size(), 1);
    if (swap)
        QVERIFY(swap->ran());
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
    // Waits for the box to close before the panel's state is read.
    QTRY_VERIFY(!BoxWatcher::openBox());
    // The box names the refused file.
    QVERIFY(boxes.seen.first().text.contains(file));
    QCOMPARE(panel->button()->text(), QStringLiteral("Download"));
    QCOMPARE(panel->progressBar()->value(), 0);
    // A started file would run in a process of its own, outside every pool.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(home.onDesktop(QStringLiteral("ran.txt"))));
}

void TestDownload::installAndCountingNeverWaitForDownloads()
{
    // With the default limits the stalled transfers outlast this test.
    const ScopedTimeouts defaults(Timeouts {});
    // The guard runs on every exit, failures included. Stopping the server ends the stalls, the
    // pool is waited on, and the server is restarted for later tests.
    const auto restart = qScopeGuard([&] {
        // Ends the stalled transfers.
        http.stop();
        DownloadWorker::pool().waitForDone();
        QVERIFY(http.start());
    });

    const QByteArray script = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran.txt\"\n";
    http.setRoute(QStringLiteral("/setup.sh"), TestHttpServer::Response::bytes(script));
    AppPanel *installer = makePanel(1, QStringLiteral("/setup.sh"));
    installer->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(installer->shownCount(), 8, 20000);

    // This one holds a download thread until its headers come; the tenth
    // stalled download takes that thread over once it is done.
    TestHttpServer::Response late = TestHttpServer::Response::bytes("late");
    late.headerDelay = std::chrono::milliseconds(500);
    http.setRoute(QStringLiteral("/late.bin"), late);
    // Its 500 ms header delay keeps it pending while the ten stalled panels are pressed.
    AppPanel *counted = makePanel(2, QStringLiteral("/late.bin"));
    counted->button()->click();
    std::vector<AppPanel *> stalled;
    for (int i = 0; i < 10; ++i) {
        TestHttpServer::Response stall = TestHttpServer::Response::generated(100'000);
        stall.stallAfter = 10'000;
        const QString path = QStringLiteral("/stall%1.bin").arg(i);
        http.setRoute(path, stall);
        stalled.push_back(makePanel(10 + i, path));
        stalled.back()->button()->click();
    }
    // All ten active means each is mid-body and stalled.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(stalled.begin(), stalled.end(),
                                         [](AppPanel *panel) { return panel->isActive(); }),
                             20000);

    // The finished download is counted, and "Install" starts its file, while
    // all ten downloads stall.
    QTRY_COMPARE_WITH_TIMEOUT(counted->shownCount(), 8, 15000);
    // The stored count matches the shown 8.
    QCOMPARE(db.counterOf(2).toInt(), 8);
    QCOMPARE(counted->button()->text(), QStringLiteral("Install"));
    BoxWatcher boxes;
    // Install must start the earlier download's file while all ten still stall.
    installer->button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.onDesktop(QStringLiteral("ran.txt"))), 15000);
    QVERIFY(boxes.seen.isEmpty());
    // None of the stalled downloads finished or failed meanwhile.
    for (AppPanel *panel : stalled) {
        QVERIFY(panel->isActive());
        QCOMPARE(panel->button()->text(), QStringLiteral("Downloading"));
    }
}

void TestDownload::redirectedDownload_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<TestHttpServer::Response>("answer");
    QTest::addColumn<QByteArray>("existing"); // on the Desktop before the press; empty: none
    QTest::addColumn<bool>("succeeds");

    using Response = TestHttpServer::Response;
    // These bytes are put on the Desktop first, so a failed redirect can be seen to leave them.
    const QByteArray good("an earlier, good download");
    const QByteArray onward("/final/tool.bin");
    // A redirect to a file: URL must not be followed.
    const QByteArray local("file:///etc/passwd");
    // Redirects back to itself, so redirects never stop.
    const QByteArray loop("/r/tool.bin");
    QTest::newRow("302 to 200") << onward << Response::generated(40'000) << QByteArray() << true;
    QTest::newRow("302 to 200 over a file")
        << onward << Response::generated(40'000) << good << true;
    QTest::newRow("302 to 404 over a file") << onward << Response::error(404) << good << false;
    // A default Response, for rows whose final route is never reached.
    QTest::newRow("302 to a local file") << local << Response() << QByteArray() << false;
    QTest::newRow("302 to a local file over a file") << local << Response() << good << false;
    QTest::newRow("too many redirects") << loop << Response() << good << false;
}

// Only the final answer after redirects counts: a failed one leaves the
// Desktop exactly as it was.
void TestDownload::redirectedDownload()
{
    QFETCH(QByteArray, location);
    QFETCH(TestHttpServer::Response, answer);
    QFETCH(QByteArray, existing);
    QFETCH(bool, succeeds);
    http.setRoute(QStringLiteral("/r/tool.bin"), TestHttpServer::Response::redirect(location));
    http.setRoute(QStringLiteral("/final/tool.bin"), answer);
    const QString target = home.onDesktop(QStringLiteral("tool.bin"));
    if (!existing.isEmpty())
        QVERIFY(writeFile(target, existing));
    AppPanel *panel = makePanel(21, QStringLiteral("/r/tool.bin"));

    QList<int> values;
    connect(panel->progressBar(), &QProgressBar::valueChanged, this, [&](int v) { values << v; });
    panel->button()->click();
    waitUntilDone(panel);

    if (succeeds) {
        QCOMPARE(panel->button()->text(), QStringLiteral("Install"));
        QString error;
        // Only the final answer's 40 000 pattern bytes are on disk.
        QVERIFY2(TestHttpServer::fileMatchesPattern(target, 40'000, &error), qPrintable(error));
        // The bar follows the final answer's length.
        QVERIFY(!values.isEmpty());
        QCOMPARE(panel->progressBar()->value(), 99);
        return;
    }
    QCOMPARE(panel->button()->text(), QStringLiteral("Download"));
    QCOMPARE(panel->progressBar()->value(), 0);
    // A failure reports no progress beyond, at most, 0.
    QVERIFY(values.isEmpty() || values == QList<int> { 0 });
    if (existing.isEmpty())
        QVERIFY(!QFile::exists(target));
    else
        QCOMPARE(readFile(target), existing);
    const QDir folder(home.desktop());
    // Nothing is left over: only tool.bin remains, and only if it existed before.
    QCOMPARE(folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             existing.isEmpty() ? QStringList() : QStringList { QStringLiteral("tool.bin") });
}

void TestDownload::slowDownload_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<bool>("succeeds");
    // The limit asks for 512 bytes in each half second of waiting.
    const QByteArray body = TestHttpServer::pattern(0, 8 * 1024);
    // One byte every 50 ms is 10 bytes per 500 ms, under the 512 asked for. 256 bytes every 50 ms
    // is 2560, well over it.
    const std::chrono::milliseconds interval(50);
    QTest::newRow("a byte every 50 ms") << TestHttpServer::Response::drip(body, interval) << false;
    QTest::newRow("256 bytes every 50 ms")
        << TestHttpServer::Response::drip(body, interval, 256) << true;
}

// Slow is no failure while the transfer keeps above the minimum speed.
void TestDownload::slowDownload()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(bool, succeeds);
    Timeouts limits = Timeouts::current();
    // 512 bytes in each 500 ms of waiting.
    limits.download = { 512, std::chrono::milliseconds(500), std::nullopt };
    const ScopedTimeouts scoped(limits);
    http.setRoute(QStringLiteral("/slow/tool.bin"), response);
    AppPanel *panel = makePanel(22, QStringLiteral("/slow/tool.bin"));

    panel->button()->click();
    waitUntilDone(panel);
    const QString target = home.onDesktop(QStringLiteral("tool.bin"));
    if (succeeds) {
        QCOMPARE(panel->button()->text(), QStringLiteral("Install"));
        QString error;
        QVERIFY2(TestHttpServer::fileMatchesPattern(target, 8 * 1024, &error), qPrintable(error));
    } else {
        QCOMPARE(panel->button()->text(), QStringLiteral("Download"));
        // A download that fell below the speed leaves fewer than the full 8192 bytes.
        QVERIFY(QFileInfo(target).size() < 8 * 1024);
    }
}

void TestDownload::panelGoesMidway_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("during the download") << QStringLiteral("download");
    QTest::newRow("during the count") << QStringLiteral("count");
    QTest::newRow("during the check before Install") << QStringLiteral("check");
}

// A panel may go at any moment: what runs for it goes on without it, reaches
// nothing of it, and a finished download is still counted.
void TestDownload::panelGoesMidway()
{
    QFETCH(QString, moment);
    const qint64 size = 64 * 1024;
    // 64 KiB dripped as 64 chunks of 1024 bytes, 20 ms apart, takes about 1.3 s, so the panel can
    // go while it runs.
    http.setRoute(QStringLiteral("/midway.bin"),
                  TestHttpServer::Response::drip(TestHttpServer::pattern(0, size),
                                                 std::chrono::milliseconds(20), 1024));
    AppPanel *panel = makePanel(31, QStringLiteral("/midway.bin"));
    const QString file = home.onDesktop(QStringLiteral("midway.bin"));
    // Filled only for the count moment.
    std::optional<RowLock> lock;
    if (moment == QLatin1String("count")) {
        // Another client holds the row, so the count waits.
        lock.emplace(db, 31, QString());
        QTRY_VERIFY(lock->isHeld());
    }
    BoxWatcher boxes;
    panel->button()->click();
    QPointer<DownloadWorker> worker = panel->currentDownload();
    QVERIFY(worker);

    if (moment == QLatin1String("download")) {
        QTRY_VERIFY(panel->isActive());
    } else if (moment == QLatin1String("count")) {
        QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
        // The download is done, and its count is still waiting on the held row.
        QCOMPARE(DownloadWorker::countsPending(), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
        // For the check moment the count has already reached 8.
        QCOMPARE(panel->shownCount(), 8);
        // A large file, which takes a while to check; it is not the file
        // that was downloaded, so a check that reached the panel would show
        // an "Error" box.
        QFile large(file);
        QVERIFY(large.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 512 << 20 is 512 MiB.
        QVERIFY(large.resize(qint64(512) << 20));
        large.close();
        panel->button()->click();
        // The check is running in the follow-up pool when the panel goes.
        QVERIFY(DownloadWorker::followUpPool().activeThreadCount() > 0);
    }
    // The panel is destroyed now, in the middle of the chosen step.
    dropPanel(panel);
    if (lock)
        lock->releaseAfter(std::chrono::milliseconds(300));

    // The worker finishes on its own, without the panel.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
    // No box shows that no check result reached the destroyed panel.
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(DownloadWorker::countsPending(), 0);
    // The download is counted once, to 8, even though its panel is gone.
    QCOMPARE(db.counterOf(31).toInt(), 8);
    // Skipped for the check moment, because the file was overwritten with the large one.
    if (moment != QLatin1String("check")) {
        QString error;
        QVERIFY2(TestHttpServer::fileMatchesPattern(file, size, &error), qPrintable(error));
    }
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
