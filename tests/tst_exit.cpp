// Ending the program: the question while a download runs, its answers, the
// closing of the window and the pause before the process ends. Each test
// function runs in a process of its own, since ending is for good.
#include "app/gui.h"
#include "download/downloadworker.h"
#include "panel/apppanel.h"
#include "support/boxwatcher.h"
#include "support/drain.h"
#include "support/fakemysqlserver.h"
#include "support/guiload.h"
#include "support/httpserver.h"
#include "support/rowlock.h"
#include "support/scopedtimeouts.h"
#include "support/testdatabase.h"
#include "support/testfiles.h"
#include "support/testimages.h"
#include "support/testsysteminfo.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Sends what the process writes to its standard error stream to a file.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
        : file(path)
        , saved(::dup(STDERR_FILENO))
    {
        const int target = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(target, STDERR_FILENO);
        ::close(target);
    }
    ~StderrCapture()
    {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QByteArray text() const { return readFile(file); }

private:
    QString file;
    int saved;
};

} // namespace

class TestExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void noQuestionWithoutDownload();
    void answerNoKeepsEverything();
    void answerYesEnds();
    void closeButtonRunsExit();
    void pendingCountIsStoredBeforeTheEnd();
    void pendingCountThatFailsIsReported();
    void quitFromOutsideStoresPendingCount();
    void quitFromOutsideAsksNothing();
    void silentDatabaseIsGivenUp();
    void rowLockedPastTheEndIsGivenUp();
    void windowGoesDuringADownload();

private:
    // How the end comes.
    enum class Way { Exit, Quit };

    void addEntry(int id, const QString &name, const QString &download);
    GUI &loadWindow();
    // Starts a download that stalls, so that its panel stays active.
    void startStalledDownload(GUI &gui, int row);
    // Runs exit() and notes how the process would have ended.
    void runExit(GUI &gui);
    // Ends as `way` says while the count of a finished download waits for a
    // row lock that another client lets go of 3 s after the end began.
    void endWhileCounting(const QString &beforeCommit, Way way = Way::Exit);
    // Notes, at the moment the process would end, entry 3's stored count and
    // what went to the standard error stream.
    void noteTheEnd(const StderrCapture &errors);
    // Ends while the count of a download, whose panel is gone, does not land:
    // its database is silent, or else another client holds its row.
    void endWhileCountingForEver(bool silentServer);

    TestDatabase db;
    TestHttpServer http;
    TestHome home;
    std::unique_ptr<TestSystemInfo> system;
    std::unique_ptr<GUI> gui;
    std::optional<int> endStatus;
    qint64 endAfterMs = -1;
    // At the moment the process would have ended.
    QVariant storedAtEnd;
    QByteArray stderrAtEnd;
};

void TestExit::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
    QVERIFY(http.start());
    QVERIFY(home.isValid());
    system = std::make_unique<TestSystemInfo>(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                              QStringLiteral("tester"), home.home());
    qputenv("PEBBLECREST_CONFIG", db.writeSettingsFile(home.root()).toLocal8Bit());
    QVERIFY(db.recreateAppList());

    http.setRoute(QStringLiteral("/icon.png"),
                  TestHttpServer::Response::bytes(pngBytes(32, 32, Qt::red)));
    TestHttpServer::Response stalled = TestHttpServer::Response::generated(1'000'000);
    stalled.stallAfter = 5'000;
    http.setRoute(QStringLiteral("/stalled.bin"), stalled);
    TestHttpServer::Response late = TestHttpServer::Response::bytes("small file");
    late.headerDelay = std::chrono::milliseconds(700);
    http.setRoute(QStringLiteral("/late.bin"), late);

    addEntry(1, QStringLiteral("Stalling"), http.url(QStringLiteral("/stalled.bin")));
    addEntry(2, QStringLiteral("Late"), http.url(QStringLiteral("/late.bin")));

    GUI::setProcessEnd([this](int status) { endStatus = status; });
}

void TestExit::addEntry(int id, const QString &name, const QString &download)
{
    QString error;
    QVERIFY2(db.insertEntry({ .id = id,
                              .icon = http.url(QStringLiteral("/icon.png")),
                              .name = name,
                              .version = QStringLiteral("1"),
                              .detail = QStringLiteral("d"),
                              .size = QStringLiteral("s"),
                              .counter = 5,
                              .downloadUrl = download,
                              .webpage = QStringLiteral("w") },
                            &error),
             qPrintable(error));
}

GUI &TestExit::loadWindow()
{
    gui = std::make_unique<GUI>();
    [&] { QVERIFY(waitForLoad(*gui)); }();
    return *gui;
}

void TestExit::cleanup()
{
    // End the transfers, so that the downloads end too.
    http.stop();
    DownloadWorker::pool().waitForDone();
    DownloadWorker::followUpPool().waitForDone();
    gui.reset();
    // The downloads own themselves: let them end.
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
}

void TestExit::startStalledDownload(GUI &gui, int row)
{
    AppPanel *panel = gui.panels().at(row);
    panel->button()->click();
    QTRY_VERIFY(panel->isActive());
    QTRY_COMPARE(panel->button()->text(), QStringLiteral("Downloading"));
}

void TestExit::runExit(GUI &gui)
{
    QElapsedTimer clock;
    clock.start();
    gui.exit();
    endAfterMs = endStatus ? clock.elapsed() : -1;
}

void TestExit::noQuestionWithoutDownload()
{
    GUI &window = loadWindow();
    QCOMPARE(window.panels().size(), 2);
    QVERIFY(!window.isActive());
    BoxWatcher boxes;
    runExit(window);
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(endStatus, std::optional<int>(0));
    QVERIFY(!window.isVisible());
    QVERIFY2(endAfterMs >= 1990, qPrintable(QString::number(endAfterMs)));
}

void TestExit::answerNoKeepsEverything()
{
    GUI &window = loadWindow();
    startStalledDownload(window, 0);
    QVERIFY(window.isActive());

    BoxWatcher boxes(QMessageBox::No);
    runExit(window);
    QCOMPARE(boxes.seen.size(), 1);
    const BoxWatcher::Seen question = boxes.seen.first();
    QCOMPARE(question.title, QStringLiteral("Exit Dialog"));
    QCOMPARE(question.text, QStringLiteral("Exiting will break the download.\nAre you sure?"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(question.hadParent);
    // Without a tray the packaged tray image stands in for the symbol.
    QCOMPARE(question.iconPixmap.size(), QSize(36, 36));

    QVERIFY(!endStatus);
    QVERIFY(window.isVisible());
    QVERIFY(window.panels().first()->isActive());
    QCOMPARE(window.panels().first()->button()->text(), QStringLiteral("Downloading"));

    // Asked again next time, and closing the question counts as No.
    boxes.setAnswer(QMessageBox::Cancel);
    runExit(window);
    QCOMPARE(boxes.seen.size(), 2);
    QVERIFY(!endStatus);
    QVERIFY(window.isVisible());
}

void TestExit::answerYesEnds()
{
    GUI &window = loadWindow();
    startStalledDownload(window, 0);
    // This one finishes during the pause: nothing of it may take effect.
    AppPanel *late = window.panels().at(1);
    late->button()->click();

    BoxWatcher boxes(QMessageBox::Yes);
    runExit(window);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(endStatus, std::optional<int>(0));
    QVERIFY(!window.isVisible());
    QVERIFY2(endAfterMs >= 1990, qPrintable(QString::number(endAfterMs)));

    QVERIFY(QFile::exists(home.onDesktop(QStringLiteral("late.bin"))));
    QCOMPARE(late->button()->text(), QStringLiteral("Download"));
    QCOMPARE(late->shownCount(), 5);
    // The stalled transfer still holds the download pool; a count would run
    // on the follow-up pool.
    drainPools({ &DownloadWorker::followUpPool() });
    QCOMPARE(db.counterOf(2).toInt(), 5);
}

void TestExit::closeButtonRunsExit()
{
    GUI &window = loadWindow();
    startStalledDownload(window, 0);

    BoxWatcher boxes(QMessageBox::No);
    QCloseEvent close;
    QApplication::sendEvent(&window, &close);
    QVERIFY(!close.isAccepted());
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(window.isVisible());

    boxes.setAnswer(QMessageBox::Yes);
    QVERIFY(!window.close());
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(endStatus, std::optional<int>(0));
}

void TestExit::noteTheEnd(const StderrCapture &errors)
{
    GUI::setProcessEnd([this, &errors](int status) {
        endStatus = status;
        storedAtEnd = db.counterOf(3);
        stderrAtEnd = errors.text();
    });
}

void TestExit::endWhileCounting(const QString &beforeCommit, Way way)
{
    addEntry(3, QStringLiteral("Quick"), http.url(QStringLiteral("/quick.bin")));
    http.setRoute(QStringLiteral("/quick.bin"), TestHttpServer::Response::bytes("quick"));
    GUI &window = loadWindow();
    QCOMPARE(window.panels().size(), 3);
    AppPanel *quick = window.panels().at(2);

    RowLock lock(db, 3, beforeCommit);
    QTRY_VERIFY(lock.isHeld());
    quick->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(quick->button()->text(), QStringLiteral("Install"), 20000);
    QCOMPARE(DownloadWorker::countsPending(), 1);
    QSignalSpy counted(quick->currentDownload(), &DownloadWorker::counted);
    QVERIFY(counted.isValid());

    StderrCapture errors(home.root() + QStringLiteral("/stderr.txt"));
    noteTheEnd(errors);
    lock.releaseAfter(std::chrono::seconds(3));
    if (way == Way::Exit) {
        runExit(window);
    } else {
        // As the session's end does: the application's loop is told to quit,
        // here while the window is in the tray, so that no window's closing
        // leads to the end.
        window.hide();
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QApplication::exec();
        endAfterMs = endStatus ? clock.elapsed() : -1;
        QVERIFY(!window.isVisible());
        QVERIFY(window.isExiting());
    }
    QCOMPARE(endStatus, std::optional<int>(0));
    QVERIFY(lock.committed());
    QVERIFY2(endAfterMs >= 2990, qPrintable(QString::number(endAfterMs)));
    QCOMPARE(DownloadWorker::countsPending(), 0);
    // Nothing of it reached the panel: the program was ending.
    QVERIFY(counted.isEmpty());
    QCOMPARE(quick->shownCount(), 5);
}

void TestExit::pendingCountIsStoredBeforeTheEnd()
{
    endWhileCounting(QString());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(storedAtEnd.toInt(), 6);
    QVERIFY2(stderrAtEnd.isEmpty(), stderrAtEnd.constData());
}

void TestExit::pendingCountThatFailsIsReported()
{
    // The other client removes the row before it lets go.
    endWhileCounting(QStringLiteral("DELETE FROM `AppList` WHERE `ID` = 3"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!storedAtEnd.isValid());
    QVERIFY2(stderrAtEnd.contains("counting the download of ID 3 failed"), stderrAtEnd.constData());
}

void TestExit::quitFromOutsideStoresPendingCount()
{
    endWhileCounting(QString(), Way::Quit);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(storedAtEnd.toInt(), 6);
    QVERIFY2(stderrAtEnd.isEmpty(), stderrAtEnd.constData());
}

// The session's end asks no question, even with the window shown and a
// download running: nobody may be there to answer it.
void TestExit::quitFromOutsideAsksNothing()
{
    GUI &window = loadWindow();
    startStalledDownload(window, 0);
    QVERIFY(window.isVisible());

    BoxWatcher boxes(QMessageBox::No);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // Should the quit be refused, the loop would go on: end it.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    QApplication::exec();
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(endStatus, std::optional<int>(0));
    QVERIFY(!window.isVisible());
    QVERIFY(window.isExiting());
}

// The end waits 10 s after its pause for a count that does not come, then
// names the entry and ends. That count's panel is gone by then: what is
// pending does not depend on it.
void TestExit::endWhileCountingForEver(bool silentServer)
{
    // Left alone, the count would wait far longer than the end does.
    Timeouts limits = Timeouts::current();
    limits.databaseConnect = std::chrono::seconds(60);
    limits.databaseRead = std::chrono::seconds(60);
    const ScopedTimeouts patient(limits);

    addEntry(3, QStringLiteral("Quick"), http.url(QStringLiteral("/quick.bin")));
    http.setRoute(QStringLiteral("/quick.bin"), TestHttpServer::Response::bytes("quick"));
    GUI &window = loadWindow();
    QCOMPARE(window.panels().size(), 3);

    auto silent = std::make_unique<SilentMySqlServer>("127.0.0.6", db.port());
    QVERIFY2(silent->isListening(), qPrintable(silent->error()));
    std::optional<RowLock> lock;
    ConnectionSettings settings { db.host(), db.user(), db.password() };
    if (silentServer) {
        settings.host = QStringLiteral("127.0.0.6");
    } else {
        lock.emplace(db, 3, QString());
        QTRY_VERIFY(lock->isHeld());
    }
    App entry;
    entry.setID(3);
    entry.setCounter(5);
    entry.setIcon(QImage(8, 8, QImage::Format_ARGB32));
    entry.setDownloadURL(http.url(QStringLiteral("/quick.bin")));
    auto panel = std::make_unique<AppPanel>(entry, nullptr, settings);
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 20000);
    QPointer<DownloadWorker> worker = panel->currentDownload();
    panel.reset();
    QCOMPARE(DownloadWorker::countsPending(), 1);

    StderrCapture errors(home.root() + QStringLiteral("/stderr.txt"));
    noteTheEnd(errors);
    runExit(window);
    QCOMPARE(endStatus, std::optional<int>(0));
    QVERIFY2(endAfterMs >= 2000 + 10'000 - 10, qPrintable(QString::number(endAfterMs)));
    // Bounded: the count alone would take a minute.
    QVERIFY2(endAfterMs < 20'000, qPrintable(QString::number(endAfterMs)));
    QCOMPARE(storedAtEnd.toInt(), 5);
    QVERIFY2(stderrAtEnd.contains("pebblecrest: the download of ID 3 was not counted: "),
             stderrAtEnd.constData());

    // Once given up, the count says nothing more when it does end.
    silent.reset();
    lock.reset();
    drainPools({ &DownloadWorker::followUpPool() });
    QTRY_VERIFY(worker.isNull());
    QCOMPARE(DownloadWorker::countsPending(), 0);
    const QByteArray after = errors.text();
    QCOMPARE(after.count("ID 3"), 1);
}

void TestExit::silentDatabaseIsGivenUp()
{
    endWhileCountingForEver(true);
}

void TestExit::rowLockedPastTheEndIsGivenUp()
{
    endWhileCountingForEver(false);
}

// The window and its panels go while a download runs: the download goes on
// to its end, is counted, and reaches nothing of what is gone.
void TestExit::windowGoesDuringADownload()
{
    TestHttpServer::Response dripping = TestHttpServer::Response::drip(
        TestHttpServer::pattern(0, 64 * 1024), std::chrono::milliseconds(10), 2048);
    http.setRoute(QStringLiteral("/dripping.bin"), dripping);
    addEntry(3, QStringLiteral("Dripping"), http.url(QStringLiteral("/dripping.bin")));
    GUI &window = loadWindow();
    QCOMPARE(window.panels().size(), 3);
    AppPanel *panel = window.panels().at(2);
    panel->button()->click();
    QTRY_VERIFY(panel->isActive());
    QPointer<DownloadWorker> worker = panel->currentDownload();
    QVERIFY(worker);

    gui.reset();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    drainPools({ &DownloadWorker::pool(), &DownloadWorker::followUpPool() });
    QString error;
    QVERIFY2(TestHttpServer::fileMatchesPattern(home.onDesktop(QStringLiteral("dripping.bin")),
                                                64 * 1024, &error),
             qPrintable(error));
    QCOMPARE(db.counterOf(3).toInt(), 6);
    QCOMPARE(DownloadWorker::countsPending(), 0);
}

QTEST_MAIN(TestExit)
#include "tst_exit.moc"
