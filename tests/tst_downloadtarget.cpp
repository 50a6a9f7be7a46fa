// Where a download lands, how its bar moves, the file it writes, and the
// whole transfer against a real HTTP server into real folders.
#include "download/downloadtarget.h"
#include "download/downloadtransfer.h"
#include "download/targetfile.h"
#include "platform/backgroundsha256.h"
#include "platform/failure.h"
#include "platform/sha256.h"
#include "platform/timeouts.h"
#include "support/faultresponses.h"
#include "support/httpserver.h"
#include "support/namedthreads.h"
#include "support/scopedtimeouts.h"
#include "support/testfiles.h"
#include "support/testsysteminfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Records every call in order, as text, so whole sequences can be compared.
class RecordingListener : public DownloadListener
{
public:
    void transferStarting() override { calls << QStringLiteral("starting"); }
    void targetChosen(const QString &path) override { calls << QStringLiteral("target ") + path; }
    void progress(int percent) override
    {
        // Each value goes into both lists: `calls` keeps its place among the other events, and
        // `percents` lets a test compare the values alone.
        calls << QStringLiteral("progress %1").arg(percent);
        percents << percent;
    }

    // Every listener event in arrival order, for example "target /…/Desktop/x.bin" or "progress
    // 20".
    QStringList calls;
    // Only the progress values, without the "progress " prefix.
    QList<int> percents;
};

// Reference digest taken over the whole buffer in one pass, to compare against the digest the
// transfer builds from its own writes.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Everything below `root`, relative and sorted, folders marked with a "/".
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden and System widen the listing so that dot entries and planted links, including ones
    // that point nowhere, are counted too.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() follows links, so a link to a folder would also count as a folder; the
        // isSymLink() test keeps links listed under their plain name. A Desktop folder appears as
        // "home/Desktop/".
        entries << QDir(root).relativeFilePath(info.filePath())
                + (info.isDir() && !info.isSymLink() ? QStringLiteral("/") : QString());
    }
    // QDirIterator gives no fixed order, so the list is sorted to make two snapshots comparable
    // with QCOMPARE.
    entries.sort();
    return entries;
}

// What stands under the file's name on the Desktop before a file is opened.
enum class Obstacle { NoDesktop, FolderNamedLikeFile, LinkToOutsideFile, DanglingLink };

} // namespace

// Registering the enum lets it serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Obstacle)

class TestDownloadTarget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void fileNameFromAddress_data();
    void fileNameFromAddress();
    void desktopTarget_data();
    void desktopTarget();
    void progressValue_data();
    void progressValue();

    void targetFileReplacesOldContent();
    void targetFileRefusesUnsafePlaces_data();
    void targetFileRefusesUnsafePlaces();
    void targetFileCanBeRetriedOnceTheObstacleIsGone_data();
    void targetFileCanBeRetriedOnceTheObstacleIsGone();
    void targetFileWithoutTargetFails();
    void targetFileIsWrittenByOneDownloadAtATime();

    void downloadWritesWholeBody();
    void downloadWithoutAnnouncedLength();
    void downloadOfEmptyBody();
    void downloadNamedAfterHost();
    void failedDownloads_data();
    void failedDownloads();
    void digestAcrossHashBlocks_data();
    void digestAcrossHashBlocks();
    void failureAfterSeveralHashBlocks_data();
    void failureAfterSeveralHashBlocks();

private:
    // Plants `obstacle` for Desktop/<name> below `home`; false if that fails.
    bool plant(Obstacle obstacle, const QString &home, const QString &name) const;
    // Undoes what plant() set up for the same obstacle, so that the same target can be tried
    // again.
    void remove(Obstacle obstacle, const QString &home, const QString &name) const;

    // One server for the whole run; each test replaces its routes in init().
    TestHttpServer http;
    // Holds the shortened time-outs from initTestCase until cleanupTestCase resets it.
    std::optional<ScopedTimeouts> shortened;
    // Recreated for each test, so no file from one test is seen by the next.
    std::unique_ptr<TestHome> place;
    QString home;
    QString desktop;
    QString workingFolder;
    // The working folder at start-up, restored after each test.
    QString startFolder;
};

void TestDownloadTarget::initTestCase()
{
    QString error;
    QVERIFY2(http.start(&error), qPrintable(error));
    // Starts from the current limits and changes only the two that these transfers depend on.
    Timeouts limits = Timeouts::current();
    limits.urlConnect = std::chrono::milliseconds(5'000);
    // The whole download limit set is replaced; failedDownloads relies on it to end a stalled
    // transfer within its 15-second bound.
    limits.download = { 1, std::chrono::seconds(1), std::nullopt };
    shortened.emplace(limits);
    // Taken before any test changes the working folder, so cleanup() has a place outside the
    // temporary tree to return to.
    startFolder = QDir::currentPath();
}

void TestDownloadTarget::cleanupTestCase()
{
    // Ends the shortened time-outs before the test object goes away.
    shortened.reset();
}

// A fresh home with a Desktop, and a working folder of its own, so that a
// relative path written by mistake shows up in a folder that is checked.
void TestDownloadTarget::init()
{
    // A new temporary home per test; the previous one was released in cleanup().
    place = std::make_unique<TestHome>();
    QVERIFY(place->isValid());
    home = place->home();
    desktop = place->desktop();
    workingFolder = place->root() + QStringLiteral("/cwd");
    QVERIFY(QDir().mkpath(workingFolder));
    // The tests compare the "cwd/" entry of tree() against an empty folder, so a file written
    // through a relative path would make them fail.
    QVERIFY(QDir::setCurrent(workingFolder));
    // Without this a route from an earlier test could answer a later one.
    http.clearRoutes();
}

void TestDownloadTarget::cleanup()
{
    // The working folder lies inside the tree about to be deleted, so it is left first.
    QDir::setCurrent(startFolder);
    place.reset();
}

bool TestDownloadTarget::plant(Obstacle obstacle, const QString &homeFolder,
                               const QString &name) const
{
    // Built from the given home rather than the `desktop` member, so the paths follow the folder
    // passed in. The local `place` shadows the member of the same name.
    const QString desktopFolder = homeFolder + QStringLiteral("/Desktop");
    const QString place = desktopFolder + QLatin1Char('/') + name;
    switch (obstacle) {
    case Obstacle::NoDesktop:
        // Removing the whole Desktop leaves the home folder with no place to write into.
        return QDir(desktopFolder).removeRecursively();
    case Obstacle::FolderNamedLikeFile:
        return QDir().mkpath(place);
    case Obstacle::LinkToOutsideFile:
        // The link target is relative to the Desktop folder, so it reaches home/outside.txt. That
        // file's text is checked afterwards to prove the refused open did not truncate it.
        return writeFile(homeFolder + QStringLiteral("/outside.txt"), "outside, keep me")
            && QFile::link(QStringLiteral("../outside.txt"), place);
    case Obstacle::DanglingLink:
        // Nothing named nowhere.txt is ever made, so the link dangles; a write through it would
        // create home/nowhere.txt, which the tree comparison would catch.
        return QFile::link(QStringLiteral("../nowhere.txt"), place);
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

void TestDownloadTarget::remove(Obstacle obstacle, const QString &homeFolder,
                                const QString &name) const
{
    const QString desktopFolder = homeFolder + QStringLiteral("/Desktop");
    const QString place = desktopFolder + QLatin1Char('/') + name;
    switch (obstacle) {
    case Obstacle::NoDesktop:
        // The result of mkpath is not checked here; the retry test then fails on its own if the
        // folder is still missing.
        QDir().mkpath(desktopFolder);
        break;
    case Obstacle::FolderNamedLikeFile:
        QDir(place).removeRecursively();
        break;
    case Obstacle::LinkToOutsideFile:
    case Obstacle::DanglingLink:
        // QFile::remove deletes the link itself, not the file it points at.
        QFile::remove(place);
        break;
    }
}

void TestDownloadTarget::fileNameFromAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "http://h/a/b/setup.exe"
                           << "setup.exe";
    QTest::newRow("trailing slash") << "http://h/a/b/"
                                    << "b";
    QTest::newRow("trailing slashes") << "http://h/a/b//"
                                      << "b";
    QTest::newRow("host only") << "http://host"
                               << "host";
    QTest::newRow("host and slash") << "http://host/"
                                    << "host";
    QTest::newRow("host with port") << "http://127.0.0.1:8080/"
                                    << "127.0.0.1:8080";
    QTest::newRow("query kept") << "http://h/f.zip?x=1"
                                << "f.zip?x=1";
    QTest::newRow("slash in query splits") << "http://h/get?path=a/b.exe"
                                           << "b.exe";
    // Empty input and input made only of slashes both give an empty name, not a failure.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("slashes only") << "///"
                                  << "";
}

void TestDownloadTarget::fileNameFromAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    // The leading "::" reaches the free function, since the slot has the same name.
    QCOMPARE(::fileNameFromAddress(address), name);
}

void TestDownloadTarget::desktopTarget_data()
{
    QTest::addColumn<QString>("osName");
    QTest::addColumn<QString>("osVersion");
    QTest::addColumn<QString>("homeFolder"); // of login "ann"; empty: unknown login
    QTest::addColumn<QString>("fileName");
    // True when desktopTarget must throw Failure instead of returning a result.
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("path"); // empty: no target

    // Given without a trailing slash; the "home ends in slash" row shows that "/home/ann/" yields
    // the same Desktop path without a doubled slash.
    const QString h = QStringLiteral("/home/ann");
    const QString onLinux = QStringLiteral("/home/ann/Desktop/");
    const QString onWindows = QStringLiteral("C:\\Users\\ann\\Desktop\\");
    const QString none;

    const QString w10 = QStringLiteral("Windows 10");
    QTest::newRow("linux") << "Linux"
                           << "6.1.0" << h << "setup.exe" << false << onLinux + "setup.exe";
    // Any Linux version is accepted, even one that is not a number.
    QTest::newRow("linux, any version") << "Linux"
                                        << "banana" << h << "a.zip" << false << onLinux + "a.zip";
    QTest::newRow("linux, home ends in slash") << "Linux"
                                               << "6"
                                               << "/home/ann/"
                                               << "a.zip" << false << onLinux + "a.zip";
    // Of the Unix names here, only Linux and Minix give a Desktop path; SunOS, Mac OS X and
    // FreeBSD give none, and neither does an empty name.
    QTest::newRow("minix is unix") << "Minix"
                                   << "3" << h << "a.zip" << false << onLinux + "a.zip";
    QTest::newRow("sunos") << "SunOS"
                           << "5.11" << h << "a.zip" << false << none;
    QTest::newRow("mac os x") << "Mac OS X"
                              << "10.15" << h << "a.zip" << false << none;
    QTest::newRow("freebsd") << "FreeBSD"
                             << "13.2" << h << "a.zip" << false << none;
    QTest::newRow("empty os name") << ""
                                   << "" << h << "a.zip" << false << none;

    // Vista (6.0) gets the Windows Desktop path while XP (5.1) gets none, so the version decides
    // between those two.
    QTest::newRow("windows 10") << w10 << "10.0" << h << "setup.exe" << false
                                << onWindows + "setup.exe";
    QTest::newRow("windows vista") << "Windows Vista"
                                   << "6.0" << h << "setup.exe" << false << onWindows + "setup.exe";
    QTest::newRow("windows xp") << "Windows XP"
                                << "5.1" << h << "setup.exe" << false << none;
    // A Windows version that is not a number, or is empty, throws rather than giving no target.
    QTest::newRow("windows, version no number") << "Windows"
                                                << "abc" << h << "a.zip" << true << none;
    QTest::newRow("windows, no version") << "Windows"
                                         << "" << h << "a.zip" << true << none;
    // The Windows rule needs no home folder.
    QTest::newRow("windows, unknown login") << "Windows 7"
                                            << "6.1"
                                            << ""
                                            << "a.zip" << false << onWindows + "a.zip";
    // A name that contains both "Windows" and "nix" takes the Windows rule.
    QTest::newRow("dow wins over nix") << "Windows nix"
                                       << "10.0" << h << "a.zip" << false << onWindows + "a.zip";

    // "." and ".." name a folder or its parent rather than a file, and give no target on either
    // system.
    QTest::newRow("linux, dot") << "Linux"
                                << "6" << h << "." << false << none;
    QTest::newRow("linux, dot dot") << "Linux"
                                    << "6" << h << ".." << false << none;
    QTest::newRow("windows, dot") << w10 << "10.0" << h << "." << false << none;
    QTest::newRow("windows, dot dot") << w10 << "10.0" << h << ".." << false << none;
    // Backslash and colon are refused only under the Windows rule; the two Linux rows below keep
    // them as ordinary characters.
    QTest::newRow("windows, backslash") << w10 << "10.0" << h << "a\\b.exe" << false << none;
    QTest::newRow("windows, colon") << w10 << "10.0" << h << "c:b.exe" << false << none;
    QTest::newRow("linux, backslash is a character")
        << "Linux"
        << "6" << h << "a\\b.exe" << false << onLinux + "a\\b.exe";
    QTest::newRow("linux, colon is a character")
        << "Linux"
        << "6" << h << "127.0.0.1:80" << false << onLinux + "127.0.0.1:80";
    // Unlike Windows, the Linux rule needs the login's home folder and gives no target without it.
    QTest::newRow("linux, unknown login") << "Linux"
                                          << "6"
                                          << ""
                                          << "a.zip" << false << none;
}

void TestDownloadTarget::desktopTarget()
{
    QFETCH(QString, osName);
    QFETCH(QString, osVersion);
    QFETCH(QString, homeFolder);
    QFETCH(QString, fileName);
    QFETCH(bool, throws);
    QFETCH(QString, path);

    // The test relies on SystemInfo::current() reporting these values while `system` is alive.
    const TestSystemInfo system(osName, osVersion, QStringLiteral("ann"), homeFolder);
    if (throws) {
        // Rows that throw expect no result at all, so they stop before the optional is examined.
        QVERIFY_THROWS_EXCEPTION(Failure, ::desktopTarget(fileName, SystemInfo::current()));
        return;
    }
    const std::optional<DownloadTarget> target = ::desktopTarget(fileName, SystemInfo::current());
    // An empty `path` column stands for an empty optional.
    QCOMPARE(target.has_value(), !path.isEmpty());
    if (target) {
        QCOMPARE(target->path(), path);
        // The name is passed on whole: TargetFile opens it inside the folder.
        QCOMPARE(target->fileName, fileName);
    }
}

void TestDownloadTarget::progressValue_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<double>("announced");
    QTest::addColumn<int>("value");

    QTest::newRow("nothing yet") << qint64(0) << 1000.0 << 0;
    QTest::newRow("half") << qint64(500) << 1000.0 << 50;
    // 999 of 1000 is 99.9 percent, and the expected 99 shows the value is cut off, not rounded.
    QTest::newRow("truncated, not rounded") << qint64(999) << 1000.0 << 99;
    QTest::newRow("exact 99") << qint64(990) << 1000.0 << 99;
    QTest::newRow("all") << qint64(1000) << 1000.0 << 100;
    // The value is capped: 5000 of an announced 1000 is 500 percent, but 100 is expected.
    QTest::newRow("body longer than announced") << qint64(5000) << 1000.0 << 100;
    // A negative announced length means "unknown" and always gives 0, however much was written.
    QTest::newRow("no length, nothing yet") << qint64(0) << -1.0 << 0;
    QTest::newRow("no length, some written") << qint64(5000) << -1.0 << 0;
    // 0 of 0 gives 0, while 1024 beyond an announced 0 gives 100, so the division by zero never
    // shows up in the result.
    QTest::newRow("zero of zero") << qint64(0) << 0.0 << 0;
    QTest::newRow("beyond an announced zero") << qint64(1024) << 0.0 << 100;
    // 3,000,000,000 bytes exceed the int range of 2,147,483,647, yet 3e9 of 6e9 must still give
    // 50.
    QTest::newRow("beyond 32 bits") << qint64(3'000'000'000) << 6e9 << 50;
}

void TestDownloadTarget::progressValue()
{
    QFETCH(qint64, written);
    QFETCH(double, announced);
    QFETCH(int, value);
    QCOMPARE(::progressValue(written, announced), value);
}

void TestDownloadTarget::targetFileReplacesOldContent()
{
    const QString path = desktop + QStringLiteral("/x.bin");
    // The old content is 10,000 bytes, longer than the new, so any part left over after opening
    // would show up in the reads.
    QVERIFY(writeFile(path, QByteArray(10'000, 'o')));

    const QByteArray first = "new ";
    const QByteArray second = TestHttpServer::pattern(0, 3000);
    {
        TargetFile file(DownloadTarget { desktop, QStringLiteral("x.bin") });
        // Checked straight after construction: opening alone must empty the file.
        QCOMPARE(QFileInfo(path).size(), qint64(0)); // truncated on opening
        file.write(first.constData(), first.size());
        QCOMPARE(file.length(), qint64(first.size()));
        file.write(second.constData(), second.size());
        QCOMPARE(file.length(), qint64(first.size() + second.size()));
        // The digest covers both writes in order, matching a one-pass hash over the joined bytes.
        QCOMPARE(file.digest(), sha256(first + second));
        // Every write reaches the file at once, before closing.
        QCOMPARE(readFile(path), first + second);
        // Closed inside the scope; the reads after the scope show that destruction changes nothing
        // further.
        file.close();
    }
    QCOMPARE(readFile(path), first + second);
    // fileDigest hashes the file read back from disk, independently of the digest TargetFile kept.
    QCOMPARE(fileDigest(path), sha256(first + second));
}

void TestDownloadTarget::targetFileRefusesUnsafePlaces_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::newRow("no Desktop folder") << Obstacle::NoDesktop;
    QTest::newRow("folder named like the file") << Obstacle::FolderNamedLikeFile;
    QTest::newRow("link to a file outside") << Obstacle::LinkToOutsideFile;
    QTest::newRow("link to nothing") << Obstacle::DanglingLink;
}

void TestDownloadTarget::targetFileRefusesUnsafePlaces()
{
    QFETCH(Obstacle, obstacle);
    const QString name = QStringLiteral("x.bin");
    // The setup result is verified so that a failed setup is not mistaken for a refusal.
    QVERIFY(plant(obstacle, home, name));
    // Snapshot of the whole temporary tree, compared after the refusal.
    const QStringList before = tree(place->root());

    QVERIFY_THROWS_EXCEPTION(Failure, TargetFile(DownloadTarget { desktop, name }));

    // Nothing created, nothing followed, nothing changed.
    QCOMPARE(tree(place->root()), before);
    // Only this obstacle has an outside file whose content could have been lost.
    if (obstacle == Obstacle::LinkToOutsideFile)
        QCOMPARE(readFile(home + QStringLiteral("/outside.txt")), QByteArray("outside, keep me"));
}

void TestDownloadTarget::targetFileCanBeRetriedOnceTheObstacleIsGone_data()
{
    // The same four obstacles as the refusal test.
    targetFileRefusesUnsafePlaces_data();
}

// A refused download must not keep the place claimed: the user clears the
// way and tries again in the same session.
void TestDownloadTarget::targetFileCanBeRetriedOnceTheObstacleIsGone()
{
    QFETCH(Obstacle, obstacle);
    const QString name = QStringLiteral("retry.bin");
    QVERIFY(plant(obstacle, home, name));
    // The first attempt must fail exactly as in targetFileRefusesUnsafePlaces before the way is
    // cleared.
    QVERIFY_THROWS_EXCEPTION(Failure, TargetFile(DownloadTarget { desktop, name }));

    remove(obstacle, home, name);
    // The catch turns a Failure into a test failure that carries its message, instead of an
    // exception escaping the test.
    try {
        TargetFile file(DownloadTarget { desktop, name });
        file.write("ok", 2);
        file.close();
    } catch (const Failure &failure) {
        QFAIL(qPrintable(QStringLiteral("retry refused: ") + failure.message()));
    }
    QCOMPARE(readFile(desktop + QLatin1Char('/') + name), QByteArray("ok"));
}

void TestDownloadTarget::targetFileWithoutTargetFails()
{
    // An empty optional means desktopTarget found no place to write.
    QVERIFY_THROWS_EXCEPTION(Failure, TargetFile(std::optional<DownloadTarget>()));
    // Exactly the three folders from init(); in particular cwd/ stays empty, so nothing was
    // written through a relative path.
    QCOMPARE(tree(place->root()),
             QStringList({ QStringLiteral("cwd/"), QStringLiteral("home/"),
                           QStringLiteral("home/Desktop/") }));
}

void TestDownloadTarget::targetFileIsWrittenByOneDownloadAtATime()
{
    const DownloadTarget target { desktop, QStringLiteral("x.bin") };
    const QString path = target.path();
    {
        TargetFile first(target);
        first.write("first ", 6);

        // The second must neither open nor truncate what the first writes.
        QVERIFY_THROWS_EXCEPTION(Failure, TargetFile second(target));
        // The refused second open left the first writer's bytes in place.
        QCOMPARE(readFile(path), QByteArray("first "));

        first.write("download", 8);
        first.close();
        // The first writer carries on after the refusal and ends with all 14 bytes.
        QCOMPARE(readFile(path), QByteArray("first download"));
    }
    // Free again once the first is gone.
    TargetFile again(target);
    again.write("again", 5);
    again.close();
    // Opening again truncates: the 14 bytes of "first download" give way to the 5 of "again".
    QCOMPARE(readFile(path), QByteArray("again"));
}

void TestDownloadTarget::downloadWritesWholeBody()
{
    // The real temporary home is given, so the Linux rule puts the target in this test's Desktop.
    const TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                QStringLiteral("ann"), home);
    const QByteArray body = TestHttpServer::pattern(0, 5000);
    http.setRoute(QStringLiteral("/x.bin"), TestHttpServer::Response::bytes(body));
    const QString path = desktop + QStringLiteral("/x.bin");

    // In 1024-byte chunks, 5000 bytes make five chunks. The values taken before each chunk are
    // 0/5000=0, 1024/5000=20.48→20, 2048→40.96→40, 3072→61.44→61 and 4096→81.92→81, so 100 never
    // appears.
    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/x.bin")), listener);

    QVERIFY(result.ok);
    QCOMPARE(result.file, path);
    QCOMPARE(result.digest, sha256(body));
    QCOMPARE(readFile(path), body);
    // One value per 1024-byte chunk, each taken before that chunk is written.
    QCOMPARE(listener.calls,
             QStringList({ QStringLiteral("starting"), QStringLiteral("target ") + path,
                           QStringLiteral("progress 0"), QStringLiteral("progress 20"),
                           QStringLiteral("progress 40"), QStringLiteral("progress 61"),
                           QStringLiteral("progress 81") }));
    // Besides the downloaded file, nothing was added anywhere in the tree.
    QCOMPARE(
        tree(place->root()),
        QStringList({ QStringLiteral("cwd/"), QStringLiteral("home/"),
                      QStringLiteral("home/Desktop/"), QStringLiteral("home/Desktop/x.bin") }));
}

void TestDownloadTarget::downloadWithoutAnnouncedLength()
{
    const TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                QStringLiteral("ann"), home);
    const QByteArray body = TestHttpServer::pattern(7, 5000);
    TestHttpServer::Response response = TestHttpServer::Response::bytes(body);
    // With no announced length every value is 0, one per chunk: five for 5000 bytes.
    response.lengthMode = TestHttpServer::LengthMode::None;
    http.setRoute(QStringLiteral("/x.bin"), response);

    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/x.bin")), listener);

    QVERIFY(result.ok);
    QCOMPARE(readFile(desktop + QStringLiteral("/x.bin")), body);
    QCOMPARE(listener.percents, QList<int>({ 0, 0, 0, 0, 0 }));
}

void TestDownloadTarget::downloadOfEmptyBody()
{
    const TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                QStringLiteral("ann"), home);
    const QString path = desktop + QStringLiteral("/empty.txt");
    // Existing content that must not survive an empty download.
    QVERIFY(writeFile(path, "older content"));
    http.setRoute(QStringLiteral("/empty.txt"), TestHttpServer::Response::bytes(QByteArray()));

    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/empty.txt")), listener);

    QVERIFY(result.ok);
    QCOMPARE(result.digest, sha256(QByteArray()));
    // The file must exist with size 0, replacing "older content" instead of being skipped.
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    // No chunk arrives, so no progress value is reported after the target.
    QCOMPARE(listener.calls,
             QStringList({ QStringLiteral("starting"), QStringLiteral("target ") + path }));
}

void TestDownloadTarget::downloadNamedAfterHost()
{
    const TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                QStringLiteral("ann"), home);
    http.setRoute(QStringLiteral("/"), TestHttpServer::Response::bytes("<html>index</html>"));
    // The address has no path, so the file is named after host and port; the colon is allowed by
    // the Linux rule.
    const QString name = QStringLiteral("127.0.0.1:%1").arg(http.port());

    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/")), listener);

    QVERIFY(result.ok);
    QCOMPARE(result.file, desktop + QLatin1Char('/') + name);
    QCOMPARE(readFile(desktop + QLatin1Char('/') + name), QByteArray("<html>index</html>"));
}

void TestDownloadTarget::failedDownloads_data()
{
    QTest::addColumn<QString>("osName");
    QTest::addColumn<QString>("osVersion");
    QTest::addColumn<bool>("withDesktop");
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QStringList>("calls"); // "{path}" stands for the file's path
    QTest::addColumn<QStringList>("left"); // everything below the temporary folder
    QTest::addColumn<int>("partLength"); // -1: no file on the Desktop

    const QByteArray body = TestHttpServer::pattern(0, 5000);
    TestHttpServer::Response whole = TestHttpServer::Response::bytes(body);

    const QString starting = QStringLiteral("starting");
    const QString target = QStringLiteral("target {path}");
    // A fresh home as init() builds it, with nothing added.
    const QStringList untouched { QStringLiteral("cwd/"), QStringLiteral("home/"),
                                  QStringLiteral("home/Desktop/") };
    const QStringList withPart = untouched + QStringList { QStringLiteral("home/Desktop/x.bin") };
    // Cut at 2500 bytes, chunks start at 0, 1024 and 2048, giving 0, 20 (1024/5000) and 40
    // (2048/5000) before the break.
    const QStringList partCalls { starting, target, QStringLiteral("progress 0"),
                                  QStringLiteral("progress 20"), QStringLiteral("progress 40") };

    const QStringList noDesktop { QStringLiteral("cwd/"), QStringLiteral("home/") };

    // Each fault cuts the 5000-byte body at 2500 bytes. A midway fault expects the three progress
    // values and a 2500-byte part on the Desktop. Any other fault expects no listener call at all
    // and no file.
    for (const FaultResponse &fault : faultResponses(whole, 2500)) {
        QTest::newRow(fault.name) << "Linux"
                                  << "6.1" << true << fault.response
                                  << (fault.midway ? partCalls : QStringList())
                                  << (fault.midway ? withPart : untouched)
                                  << (fault.midway ? 2500 : -1);
    }
    // The target is still announced, but no file appears and the Desktop is not recreated.
    QTest::newRow("no Desktop folder")
        << "Linux"
        << "6.1" << false << whole << QStringList { starting, target } << noDesktop << -1;
    // desktopTarget throws for this version, so only "starting" is reported.
    QTest::newRow("windows version no number")
        << "Windows"
        << "abc" << true << whole << QStringList { starting } << untouched << -1;
    // No target exists, so "{path}" becomes empty and the expected line reads "target ".
    QTest::newRow("windows xp") << "Windows XP"
                                << "5.1" << true << whole << QStringList { starting, target }
                                << untouched << -1;
    // A Windows path means nothing here; it must not become a relative path.
    QTest::newRow("windows 10 on this system")
        << "Windows 10"
        << "10.0" << true << whole << QStringList { starting, target } << untouched << -1;
}

void TestDownloadTarget::failedDownloads()
{
    QFETCH(QString, osName);
    QFETCH(QString, osVersion);
    QFETCH(bool, withDesktop);
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, left);
    QFETCH(int, partLength);

    // The same object is both installed as the system info and passed to desktopTarget below.
    const TestSystemInfo system(osName, osVersion, QStringLiteral("ann"), home);
    // The Desktop is removed after `system` is built from the home that contains it.
    if (!withDesktop)
        QVERIFY(QDir(desktop).removeRecursively());
    http.setRoute(QStringLiteral("/x.bin"), response);
    QString path;
    // The expected path is worked out the same way the transfer finds it. Throwing and empty
    // results leave `path` empty, which matches the "target " line for those rows.
    try {
        if (const auto target = ::desktopTarget(QStringLiteral("x.bin"), system))
            path = target->path();
    } catch (const Failure &) {
    }
    calls.replaceInStrings(QStringLiteral("{path}"), path);

    // Timed across the transfer only, for the bound checked at the end.
    QElapsedTimer clock;
    clock.start();
    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/x.bin")), listener);

    QVERIFY(!result.ok);
    QCOMPARE(listener.calls, calls);
    QCOMPARE(tree(place->root()), left);
    // The part on the Desktop must be the first partLength bytes of the body, unchanged.
    if (partLength >= 0)
        QCOMPARE(readFile(desktop + QStringLiteral("/x.bin")),
                 TestHttpServer::pattern(0, static_cast<std::size_t>(partLength)));
    // A stall ends after the shortened stall time-out, not never.
    QVERIFY(clock.elapsed() < 15'000);
}

void TestDownloadTarget::digestAcrossHashBlocks_data()
{
    QTest::addColumn<qint64>("size");

    // The hash's block size, so the rows below land just around its edges.
    const qint64 block = BackgroundSha256::blockSize;
    QTest::newRow("0") << qint64(0);
    QTest::newRow("1") << qint64(1);
    // 1023 and 1024 sit on the edge of the transfer's 1024-byte chunks.
    QTest::newRow("1023") << qint64(1023);
    QTest::newRow("1024") << qint64(1024);
    QTest::newRow("block - 1") << block - 1;
    QTest::newRow("block") << block;
    QTest::newRow("block + 1") << block + 1;
    // More than the hashing thread's queue holds.
    QTest::newRow("several blocks") << (qint64(BackgroundSha256::queuedBlocks) + 3) * block + 1000;
}

// The digest that the install check compares with is that of the bytes the
// download wrote, however they fall into the hash's blocks.
void TestDownloadTarget::digestAcrossHashBlocks()
{
    QFETCH(qint64, size);
    const TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                QStringLiteral("ann"), home);
    // The expected body is built locally and must equal what the generated response serves; the
    // comparisons below check that.
    const QByteArray body = TestHttpServer::pattern(0, std::size_t(size));
    // The server produces the bytes itself, for sizes beyond what a route of fixed bytes holds.
    http.setRoute(QStringLiteral("/x.bin"), TestHttpServer::Response::generated(quint64(size)));

    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/x.bin")), listener);

    QVERIFY(result.ok);
    QCOMPARE(result.digest, sha256(body));
    QCOMPARE(readFile(result.file), body);
    // Joined; the kernel may list the thread a moment longer.
    QTRY_COMPARE(namedThreads("sha256"), 0);
}

void TestDownloadTarget::failureAfterSeveralHashBlocks_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<quint64>("cut");

    // Eight blocks in all; the cut lies 300 bytes into a block, past as many blocks as the hashing
    // thread's queue holds.
    const quint64 size = 8 * quint64(BackgroundSha256::blockSize);
    const quint64 cut
        = quint64(BackgroundSha256::queuedBlocks + 2) * BackgroundSha256::blockSize + 300;
    for (const FaultResponse &fault :
         faultResponses(TestHttpServer::Response::generated(size), cut)) {
        // Only faults that break off midway are kept: those are the ones where blocks are already
        // being hashed when the transfer fails.
        if (fault.midway)
            QTest::newRow(fault.name) << fault.response << cut;
    }
}

// A transfer that fails once the hash has blocks under way still ends, with
// its hashing thread gone and the part it got on the Desktop.
void TestDownloadTarget::failureAfterSeveralHashBlocks()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(quint64, cut);
    const TestSystemInfo system(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                QStringLiteral("ann"), home);
    http.setRoute(QStringLiteral("/x.bin"), response);

    RecordingListener listener;
    const DownloadResult result = runDownload(http.url(QStringLiteral("/x.bin")), listener);

    QVERIFY(!result.ok);
    // Joined; the kernel may list the thread a moment longer.
    QTRY_COMPARE(namedThreads("sha256"), 0);
    QString error;
    // fileMatchesPattern checks that the Desktop file holds exactly the first `cut` bytes of the
    // pattern.
    QVERIFY2(TestHttpServer::fileMatchesPattern(desktop + QStringLiteral("/x.bin"), cut, &error),
             qPrintable(error));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc output is included below
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDownloadTarget)
#include "tst_downloadtarget.moc"
