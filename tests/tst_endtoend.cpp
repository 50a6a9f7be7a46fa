// The real program on a real X server with a real tray host, driven only by
// pointer and keyboard as a user would: splash, catalogue window, a download
// to the Desktop, the tray menu and ending with a download under way.
// The test functions build on each other and run in the order declared.
#include "support/httpserver.h"
#include "support/testdatabase.h"
#include "support/testfiles.h"
#include "support/testimages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for the polling waits: the QTRY checks and the loops that wait for
// the display, trayer's panel and the tray menu.
constexpr int longWait = 30000;
// Anchored at both ends because xdotool treats the name as a regular expression, so only a window
// titled exactly Pebblecrest matches, not one whose title merely contains it.
const QString mainTitle = QStringLiteral("^Pebblecrest$");
const QString dialogTitle = QStringLiteral("^Exit Dialog$");
// Served under "/" plus this name, and expected to arrive under the same name on the Desktop of
// the home that nss_wrapper gives.
const QString installerName = QStringLiteral("pebble-installer.sh");
const QString stalledName = QStringLiteral("stalled.bin");

// Where the panel parts sit, relative to a panel's top-left corner.
constexpr int panelHeight = 100;
// Offsets added to a panel's top-left by panelPoint; the tests left-click here to start an entry's
// download.
constexpr QPoint buttonCentre { 748, 87 };
constexpr QPoint buttonLeftEdge { 680, 87 }; // inside the button, clear of its text
// panelTop looks for the icon's colour in the column at this x, and subtracts this y from the
// middle of the coloured run to get the panel's top.
constexpr QPoint iconCentre { 35, 50 };
// The scroll area's frame around the panels (1 px here; 2 with some styles).
constexpr int frame = 1;

// What window() reads about one X window from xwininfo and xprop.
struct XWindow
{
    // The window id as xdotool prints it, passed back to xwininfo and xprop with -id.
    QString id;
    // The quoted title on xwininfo's "Window id" line; empty when that line carries no quoted
    // name.
    QString name;
    QRect rect; // absolute on the screen
    // True only when xwininfo reports "Map State: IsViewable"; viewable() drops every other
    // window.
    bool viewable = false;
    bool topLevel = false; // a child of the root window
    // From xwininfo's "Override Redirect State"; openMenu uses it to tell the tray menu from
    // ordinary windows.
    bool overrideRedirect = false;
    QStringList types; // _NET_WM_WINDOW_TYPE, e.g. _NET_WM_WINDOW_TYPE_SPLASH
};

// The tray menu top to bottom as the user reads it; an empty text is a separator.
const QStringList trayMenu {
    QStringLiteral("Thank You"),   QString(), QStringLiteral("Show Window"),
    QStringLiteral("Hide Window"), QString(), QStringLiteral("Exit Tray")
};

// Down presses from a freshly opened tray menu to the item with this text:
// the first lands on the top item, and the separators are skipped. 0: no such item.
int pressesTo(const QString &text)
{
    // Counts only non-empty items. "Hide Window": Thank You is 1, the separator is skipped, Show
    // Window is 2, Hide Window is 3. "Exit Tray" gives 4.
    int presses = 0;
    for (const QString &item : trayMenu) {
        if (item.isEmpty())
            continue;
        ++presses;
        if (item == text)
            return presses;
    }
    return 0;
}

const QString splashType = QStringLiteral("_NET_WM_WINDOW_TYPE_SPLASH");
const QString tooltipType = QStringLiteral("_NET_WM_WINDOW_TYPE_TOOLTIP");

// A small, harmless shell script standing in for an installer, exactly 3000 bytes.
QByteArray installerBytes()
{
    // Adds 64-byte filler lines while the whole, including the tail, stays within 3000 bytes, then
    // pads the remaining gap with one line of '#' so the total is exactly 3000.
    QByteArray script
        = "#!/bin/sh\n# Stand-in installer for the end-to-end test; it changes nothing.\n";
    const QByteArray tail = "exit 0\n";
    // Two bytes of "# ", 61 dots and a newline: 64 bytes per line.
    const QByteArray filler = "# " + QByteArray(61, '.') + '\n';
    while (script.size() + filler.size() + tail.size() <= 3000)
        script += filler;
    // After the loop the gap is below 64; rest - 1 hashes plus a newline fill exactly rest bytes,
    // and a gap of 0 adds nothing.
    if (const qsizetype rest = 3000 - script.size() - tail.size(); rest > 0)
        script += QByteArray(rest - 1, '#') + '\n';
    return script + tail;
}

// Should this test be killed outright, what it started goes with it.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Green must beat red and blue by more than 40 each; the splash disc colour (57, 179, 39) passes
// because 179 > 97 and 179 > 79.
bool isButtonGreen(const QColor &c)
{
    return c.green() > c.red() + 40 && c.green() > c.blue() + 40;
}

// Formats a colour for failure messages only.
QString describe(const QColor &c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

// The test functions share state through the members: the running processes, the window's
// rectangle and the panel tops found on screen, so each one relies on those before it having
// passed.
class TestEndToEnd : public QObject
{
    Q_OBJECT

public:
    // stop() returns at once for a process that is no longer running, so calling stopAll again
    // after cleanupTestCase leaves the processes alone.
    ~TestEndToEnd() override { stopAll(); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void splashWhileLoading();
    void catalogueWindowAfterLoad();
    void trayMenuHidesAndShowsWindow();
    void downloadLandsOnDesktopAndCounts();
    void exitWhileDownloadingAsksFirst();

private:
    // Result of one helper run: code stays -1 when the helper did not start in time, timed out or
    // crashed; out is its standard output.
    struct Run
    {
        int code = -1;
        QByteArray out;
    };

    void addEntry(int id, const QString &icon, const QString &name, int counter,
                  const QString &download);
    // Picks a free display number, brings up Xvfb on it, then trayer, and returns only once
    // trayer's panel is visible.
    bool startX(QString *error);
    void stopAll();
    // Gently: terminate, wait up to 5 s, then kill; otherwise kill at once.
    static void stop(QProcess &process, bool gently);

    // A helper program against the test's X server; code -1 if it did not end.
    Run xTool(const QString &program, const QStringList &arguments, int timeoutMs = 15000) const;
    // Empty when xwininfo fails, for example because the window has gone since it was listed.
    std::optional<XWindow> window(const QString &id) const;
    // The viewable windows among the ids a search printed.
    QList<XWindow> viewable(const Run &search) const;
    // Pattern is a regular expression over titles of every client on the display, not only the
    // program's.
    QList<XWindow> visibleByName(const QString &pattern) const;
    QList<XWindow> programWindows() const;
    std::optional<XWindow> visibleOfType(const QString &type) const;
    std::optional<XWindow> openMenu() const;
    // The program's visible windows, for failure messages.
    QString shownWindows() const;
    // Top of the panel whose icon shows in this colour; the icon is centred
    // in a label that spans the panel's first 100 px.
    std::optional<int> panelTop(const QImage &shot, const QColor &icon) const;
    // Empty both when no window and when more than one window carries the main title.
    std::optional<XWindow> mainWindow() const { return single(visibleByName(mainTitle)); }
    // Anything but exactly one window gives nullopt, so a duplicate counts as not found.
    static std::optional<XWindow> single(const QList<XWindow> &windows);
    // The program's icon, embedded in trayer's "panel" window.
    std::optional<QRect> trayIcon() const;
    // Saves the whole screen into screenshotDir under this name and loads it back; a null image if
    // the capture fails.
    QImage screenshot(const QString &fileName) const;
    // Button 1 is a left click and 3 a right click; 0 only moves the pointer.
    bool pointAndClick(QPoint where, int button) const;
    bool keys(const QStringList &names) const;
    // Right-clicks the tray icon, waits for the menu, walks down to an item.
    bool chooseFromTrayMenu(const QString &item, QString *error, const QString &shot = {}) const;
    // Screen point at an offset inside the panel of this catalogue row.
    QPoint panelPoint(int row, QPoint inPanel) const;
    // The download counter of an entry as the database currently holds it.
    int counter(int id) const;
    bool programRunning() const { return program.state() == QProcess::Running; }

    TestDatabase db;
    TestHttpServer http;
    QTemporaryDir work;
    TestHome home;
    // Screenshots go here and stay after the run; initTestCase removes the ones a previous run
    // left.
    QString screenshotDir;
    // ":N" of the Xvfb server that startX got running; empty if none did.
    QString display;
    // The test's own environment plus DISPLAY; used for trayer and every X helper.
    QProcessEnvironment xEnvironment;
    // xEnvironment plus the program's platform, settings file, nss_wrapper preload, decoy HOME and
    // runtime directory.
    QProcessEnvironment programEnvironment;
    // Served for the first entry and compared byte for byte with the file that lands on the
    // Desktop.
    QByteArray installer = installerBytes();
    // Set by catalogueWindowAfterLoad; panelTop and panelPoint measure from it, and the window
    // must come back to it after Show Window.
    QRect mainRect;
    QList<int> panelTops; // on the screen, in catalogue order
    // Started right after "y" is typed in the exit question; the finished handler reads it.
    QElapsedTimer sinceAnswer;
    // Milliseconds from the answer to the program's end; stays -1 if the program ended before the
    // timer started.
    qint64 endedAfterMs = -1;

    // Declared last so that they are ended first on destruction.
    QProcess xvfb;
    QProcess trayer;
    // Its finished signal sets endedAfterMs; splashWhileLoading starts it with the settings
    // prepared in initTestCase.
    QProcess program;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
    QString error;
    QVERIFY2(http.start(&error), qPrintable(error));
    QVERIFY(work.isValid());
    QVERIFY(home.isValid());
    // Confirms installerBytes came out at exactly 3000 bytes before anything is served.
    QCOMPARE(installer.size(), 3000);

    // The built program under test; the test cannot run without it.
    const QString binary = qEnvironmentVariable("PEBBLECREST_BINARY");
    QVERIFY2(QFileInfo(binary).isExecutable(), "PEBBLECREST_BINARY must name the built program");
    const QString nssWrapper = qEnvironmentVariable("PEBBLECREST_NSS_WRAPPER");
    QVERIFY2(QFileInfo::exists(nssWrapper), "PEBBLECREST_NSS_WRAPPER must name libnss_wrapper");
    screenshotDir = qEnvironmentVariable(
        "PEBBLECREST_SCREENSHOT_DIR", QDir::current().filePath(QStringLiteral("test-screenshots")));
    QVERIFY(QDir().mkpath(screenshotDir));
    // Pictures left from an earlier run are removed so each one on disk belongs to this run.
    for (const char *old :
         { "splash.png", "window.png", "question.png", "tray-menu.png", "goodbye.png" })
        QFile::remove(QDir(screenshotDir).filePath(QLatin1String(old)));

    // The catalogue; the first icon is late so that the splash stays up a while.
    TestHttpServer::Response slowIcon = TestHttpServer::Response::bytes(pngBytes(40, 40, Qt::red));
    // Holding the headers for 1.5 s keeps the catalogue loading long enough for splashWhileLoading
    // to find the splash and photograph it before the main window can appear.
    slowIcon.headerDelay = std::chrono::milliseconds(1500);
    http.setRoute(QStringLiteral("/red.png"), slowIcon);
    http.setRoute(QStringLiteral("/blue.png"),
                  TestHttpServer::Response::bytes(pngBytes(40, 40, Qt::blue)));
    http.setRoute(QStringLiteral("/magenta.png"),
                  TestHttpServer::Response::bytes(pngBytes(40, 40, Qt::magenta)));
    http.setRoute(QLatin1Char('/') + installerName, TestHttpServer::Response::bytes(installer));
    // Served for the second entry; exitWhileDownloadingAsksFirst relies on this download never
    // completing, so the program has a download under way when asked to exit.
    TestHttpServer::Response stalled = TestHttpServer::Response::generated(2'000'000);
    stalled.stallAfter = 5'000;
    http.setRoute(QLatin1Char('/') + stalledName, stalled);
    http.setRoute(QStringLiteral("/readme.txt"),
                  TestHttpServer::Response::bytes("read me\n", "text/plain"));

    // Starts from an empty list so only these three entries appear; their counters 41, 7 and 0 are
    // the values the later tests check.
    QVERIFY2(db.recreateAppList(&error), qPrintable(error));
    addEntry(1, http.url(QStringLiteral("/red.png")), QStringLiteral("Installer"), 41,
             http.url(QLatin1Char('/') + installerName));
    addEntry(2, http.url(QStringLiteral("/blue.png")), QStringLiteral("Stalling"), 7,
             http.url(QLatin1Char('/') + stalledName));
    // The third entry is never clicked; its counter must stay 0.
    addEntry(3, http.url(QStringLiteral("/magenta.png")), QStringLiteral("Readme"), 0,
             http.url(QStringLiteral("/readme.txt")));

    // The program finds its home through the password database, not $HOME:
    // nss_wrapper gives the current login a home of the test's choosing.
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("decoy-home/Desktop")));
    // Name, uid and gid of the user running the test feed the passwd file that nss_wrapper reads,
    // with home.home() as the home directory.
    const passwd *login = ::getpwuid(::geteuid());
    QVERIFY2(login, "the current user has no login name");
    const group *loginGroup = ::getgrgid(login->pw_gid);
    // Falls back to a made-up group name when the gid has no entry in the group database.
    const QByteArray groupName
        = loginGroup ? QByteArray(loginGroup->gr_name) : QByteArray("pebblegroup");
    const QString passwdPath = work.filePath(QStringLiteral("passwd"));
    const QString groupPath = work.filePath(QStringLiteral("group"));
    // One passwd line in the usual name:x:uid:gid:gecos:home:shell form.
    QVERIFY(writeFile(passwdPath,
                      QByteArray(login->pw_name) + ":x:" + QByteArray::number(login->pw_uid) + ':'
                          + QByteArray::number(login->pw_gid)
                          + ":Pebble Tester:" + QFile::encodeName(home.home()) + ":/bin/sh\n"));
    QVERIFY(writeFile(groupPath, groupName + ":x:" + QByteArray::number(login->pw_gid) + ":\n"));
    const QString settings = db.writeSettingsFile(work.path());
    QVERIFY(!settings.isEmpty());
    const QString runtimeDir = work.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtimeDir));
    // Owner-only access, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    QVERIFY(QFile::setPermissions(
        runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    // Must come before the program's environment is built, since that copies xEnvironment with
    // DISPLAY set.
    QVERIFY2(startX(&error), qPrintable(error));

    // TestDatabase has set MYSQL_TCP_PORT in this process; the child inherits it.
    programEnvironment = xEnvironment;
    programEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    programEnvironment.insert(QStringLiteral("PEBBLECREST_CONFIG"), settings);
    programEnvironment.insert(QStringLiteral("LD_PRELOAD"), nssWrapper);
    programEnvironment.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), passwdPath);
    programEnvironment.insert(QStringLiteral("NSS_WRAPPER_GROUP"), groupPath);
    // A different home from the one nss_wrapper gives; downloadLandsOnDesktopAndCounts checks that
    // its Desktop stays empty.
    programEnvironment.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("decoy-home")));
    programEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    QVERIFY(programEnvironment.contains(QStringLiteral("MYSQL_TCP_PORT")));
    program.setProgram(binary);
    // The program reads no arguments: Qt's own options, each of which would
    // show (no window on this display, a thick yellow frame, a mirrored splash,
    // another look), must change nothing.
    const QString styleSheet = work.filePath(QStringLiteral("loud.qss"));
    // Were this sheet applied, the 24 px border would move the panels off the frame and icon
    // column that panelTop expects, and the frame would show yellow in the screenshots.
    QVERIFY(writeFile(styleSheet, "QScrollArea { border: 24px solid rgb(255, 255, 0); }\n"));
    program.setArguments({ QStringLiteral("-platform"), QStringLiteral("offscreen"),
                           QStringLiteral("-reverse"), QStringLiteral("-style"),
                           QStringLiteral("windows"), QStringLiteral("-stylesheet"), styleSheet });
    program.setProcessEnvironment(programEnvironment);
    // The program's output appears in the test's log.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child before the program starts, tying its life to this process.
    program.setChildProcessModifier(endWithParent);
    // Records the time only once sinceAnswer has been started by the "y" answer; an earlier end
    // leaves endedAfterMs at -1 and fails the timing check.
    connect(&program, &QProcess::finished, this, [this] {
        if (sinceAnswer.isValid())
            endedAfterMs = sinceAnswer.elapsed();
    });
}

// Ends everything, then checks that none of the three processes is left running.
void TestEndToEnd::cleanupTestCase()
{
    stopAll();
    QVERIFY(!programRunning());
    QCOMPARE(trayer.state(), QProcess::NotRunning);
    QCOMPARE(xvfb.state(), QProcess::NotRunning);
}

void TestEndToEnd::addEntry(int id, const QString &icon, const QString &name, int counter,
                            const QString &download)
{
    QString error;
    // Version, detail and size are the same for every entry; only id, icon, name, counter and
    // download address vary.
    QVERIFY2(db.insertEntry({ .id = id,
                              .icon = icon,
                              .name = name,
                              .version = QStringLiteral("1.0"),
                              .detail = QStringLiteral("An entry of the end-to-end test"),
                              .size = QStringLiteral("3 KB"),
                              .counter = counter,
                              .downloadUrl = download },
                            &error),
             qPrintable(error));
}

bool TestEndToEnd::startX(QString *error)
{
    // Tries :90 to :189, skipping any number that already has a lock file or a socket under /tmp.
    for (int n = 90; n < 190; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
            || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        display = QStringLiteral(":%1").arg(n);
        xEnvironment = QProcessEnvironment::systemEnvironment();
        xEnvironment.insert(QStringLiteral("DISPLAY"), display);
        xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb.setChildProcessModifier(endWithParent);
        // A 1280x1024 screen: the tests expect the splash centred on (640, 512) and the main
        // window at ((1280-850)/2, (1024-600)/2) = (215, 212).
        xvfb.start(QStringLiteral("Xvfb"),
                   { display, QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp") });
        // Failing to start at all ends the search at once, without trying another number.
        if (!xvfb.waitForStarted(10000)) {
            *error = QStringLiteral("Xvfb does not start: %1").arg(xvfb.errorString());
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        bool answers = false;
        // Polls xdpyinfo, up to 5 s per try, until it exits 0, Xvfb ends or longWait passes.
        while (!answers && xvfb.state() == QProcess::Running && clock.elapsed() < longWait) {
            answers = xTool(QStringLiteral("xdpyinfo"), {}, 5000).code == 0;
            if (!answers)
                QTest::qWait(100);
        }
        // Another server may have taken the number meanwhile: ours then ends.
        if (answers && xvfb.state() == QProcess::Running)
            break;
        // This number did not work: end this Xvfb and try the next one.
        stop(xvfb, true);
        display.clear();
    }
    // Every number in the range was taken or failed.
    if (display.isEmpty()) {
        *error = QStringLiteral("no Xvfb display could be started");
        return false;
    }

    trayer.setProcessEnvironment(xEnvironment);
    trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayer.setChildProcessModifier(endWithParent);
    // trayer's standard output is discarded; its errors still reach the log.
    trayer.setStandardOutputFile(QProcess::nullDevice());
    // A 200x40 panel at the bottom right, so its top-left is (1280-200, 1024-40) = (1080, 984),
    // and an icon embedded in it is at most 40 px high.
    trayer.start(QStringLiteral("trayer"),
                 { QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                   QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--heighttype"),
                   QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("40"),
                   QStringLiteral("--transparent"), QStringLiteral("false") });
    if (!trayer.waitForStarted(10000)) {
        *error = QStringLiteral("trayer does not start: %1").arg(trayer.errorString());
        return false;
    }
    // The program looks for a tray only once, at start: wait until it is up.
    QElapsedTimer clock;
    clock.start();
    // Gives up early if trayer exits before its panel shows.
    while (clock.elapsed() < longWait && trayer.state() == QProcess::Running) {
        if (!visibleByName(QStringLiteral("^panel$")).isEmpty())
            return true;
        QTest::qWait(100);
    }
    *error = QStringLiteral("trayer's panel does not appear on %1").arg(display);
    return false;
}

// A process not running is left as it is; otherwise each wait is capped at 5 s so the test never
// hangs on a stuck process.
void TestEndToEnd::stop(QProcess &process, bool gently)
{
    if (process.state() == QProcess::NotRunning)
        return;
    if (gently) {
        process.terminate();
        if (process.waitForFinished(5000))
            return;
    }
    process.kill();
    process.waitForFinished(5000);
}

void TestEndToEnd::stopAll()
{
    // The program is killed outright, before the tray host and the display it depends on; those
    // two are asked to terminate first.
    stop(program, false);
    stop(trayer, true);
    stop(xvfb, true);
    http.stop();
}

// Runs one helper with DISPLAY set to the test's server and waits for it, killing it when it
// outlasts the timeout.
TestEndToEnd::Run TestEndToEnd::xTool(const QString &programName, const QStringList &arguments,
                                      int timeoutMs) const
{
    QProcess helper;
    helper.setProcessEnvironment(xEnvironment);
    helper.start(programName, arguments);
    Run run;
    if (!helper.waitForStarted(timeoutMs))
        return run;
    if (!helper.waitForFinished(timeoutMs)) {
        helper.kill();
        helper.waitForFinished(5000);
        return run;
    }
    run.out = helper.readAllStandardOutput();
    // The exit code is read only after a normal exit; a crash leaves code at -1.
    if (helper.exitStatus() == QProcess::NormalExit)
        run.code = helper.exitCode();
    return run;
}

std::optional<XWindow> TestEndToEnd::window(const QString &id) const
{
    // -stats gives geometry, map state and override-redirect; -children gives the parent line that
    // tells whether the window is top-level.
    const Run info = xTool(
        QStringLiteral("xwininfo"),
        { QStringLiteral("-id"), id, QStringLiteral("-stats"), QStringLiteral("-children") });
    if (info.code != 0)
        return std::nullopt;
    const QString text = QString::fromLocal8Bit(info.out);
    // Reads the integer after a label such as "Width:"; an absent label yields 0.
    const auto number = [&text](const char *label) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)));
        return re.match(text).captured(1).toInt();
    };
    XWindow found;
    found.id = id;
    found.name
        = QRegularExpression(QStringLiteral("Window id: \\S+ \"(.*)\"\\n")).match(text).captured(1);
    // Absolute coordinates, so the rect can be compared directly with screen points and screenshot
    // pixels.
    found.rect = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                       number("Width"), number("Height"));
    found.viewable = text.contains(QLatin1String("Map State: IsViewable"));
    found.topLevel = text.contains(
        QRegularExpression(QStringLiteral("Parent window id: \\S+ \\(the root window\\)")));
    found.overrideRedirect = text.contains(QLatin1String("Override Redirect State: yes"));
    // xprop prints the atoms after "=" separated by commas; without "=" in the output, for example
    // when the property is not set, types stays empty.
    const Run type = xTool(QStringLiteral("xprop"),
                           { QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE") });
    const QString types = QString::fromLocal8Bit(type.out);
    if (const qsizetype equals = types.indexOf(QLatin1Char('=')); equals >= 0)
        for (const QString &one : types.mid(equals + 1).split(QLatin1Char(',')))
            found.types << one.trimmed();
    return found;
}

// Each non-blank output line is one window id; windows that have vanished or are not viewable are
// left out.
QList<XWindow> TestEndToEnd::viewable(const Run &search) const
{
    QList<XWindow> all;
    for (const QByteArray &id : search.out.split('\n'))
        if (!id.trimmed().isEmpty())
            if (const auto found = window(QString::fromLatin1(id.trimmed()));
                found && found->viewable)
                all << *found;
    return all;
}

QList<XWindow> TestEndToEnd::visibleByName(const QString &pattern) const
{
    // Also finds windows of other clients, which is how startX sees trayer's panel.
    return viewable(xTool(QStringLiteral("xdotool"),
                          { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), pattern }));
}

QList<XWindow> TestEndToEnd::programWindows() const
{
    // With the program not running there is no pid to search for, so the list is empty.
    if (!programRunning())
        return {};
    return viewable(xTool(QStringLiteral("xdotool"),
                          { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--pid"), QString::number(program.processId()) }));
}

std::optional<XWindow> TestEndToEnd::visibleOfType(const QString &type) const
{
    // The first of the program's visible windows that carries this type.
    for (const XWindow &candidate : programWindows())
        if (candidate.types.contains(type))
            return candidate;
    return std::nullopt;
}

std::optional<XWindow> TestEndToEnd::openMenu() const
{
    // Qt marks its popup menus as ordinary windows; a menu is the program's
    // own top-level window that no window manager may place, and no balloon.
    for (const XWindow &candidate : programWindows())
        if (candidate.topLevel && candidate.overrideRedirect
            && !candidate.types.contains(tooltipType))
            return candidate;
    return std::nullopt;
}

// One entry per window, like id "title" WxH+X+Y top-level override-redirect types.
QString TestEndToEnd::shownWindows() const
{
    QStringList lines;
    for (const XWindow &w : programWindows())
        lines << QStringLiteral("%1 \"%2\" %3x%4+%5+%6%7%8 %9")
                     .arg(w.id, w.name)
                     .arg(w.rect.width())
                     .arg(w.rect.height())
                     .arg(w.rect.x())
                     .arg(w.rect.y())
                     .arg(w.topLevel ? QStringLiteral(" top-level") : QString(),
                          w.overrideRedirect ? QStringLiteral(" override-redirect") : QString(),
                          w.types.join(QLatin1Char(',')));
    return QStringLiteral("windows of the program on screen: ") + lines.join(QStringLiteral("; "));
}

// Scans the column at the icon's x from the window's top to its bottom for pixels exactly of the
// icon's colour and takes the middle of the first and last hit. With the window top at 212 and the
// 1 px frame, a panel at 213 has its 40 px icon on rows 243 to 282: (243 + 282 + 1) / 2 = 263, and
// 263 - 50 = 213.
std::optional<int> TestEndToEnd::panelTop(const QImage &shot, const QColor &icon) const
{
    const int column = mainRect.left() + frame + iconCentre.x();
    int first = -1;
    int last = -1;
    for (int y = mainRect.top(); y <= mainRect.bottom(); ++y) {
        if (shot.pixelColor(column, y) != icon)
            continue;
        if (first < 0)
            first = y;
        last = y;
    }
    // The colour is nowhere in that column: the icon is not on screen.
    if (first < 0)
        return std::nullopt;
    return (first + last + 1) / 2 - iconCentre.y();
}

std::optional<XWindow> TestEndToEnd::single(const QList<XWindow> &windows)
{
    if (windows.size() != 1)
        return std::nullopt;
    return windows.first();
}

// Walks xwininfo's indented tree of all windows and returns the geometry of the program's window
// nested under trayer's panel.
std::optional<QRect> TestEndToEnd::trayIcon() const
{
    const Run tree
        = xTool(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
    // e.g. `     0x200003 "panel": ("panel" "trayer")  200x40+1080+984  +1080+984`
    const QRegularExpression line(QStringLiteral(
        "^( *)0x[0-9a-f]+ (.*)  (\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+  \\+(-?\\d+)\\+(-?\\d+)$"));
    qsizetype panelIndent = -1;
    for (const QString &text : QString::fromLocal8Bit(tree.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        // The indentation gives the depth in the tree; a line no deeper than the panel's ends the
        // panel's subtree.
        const qsizetype indent = m.capturedLength(1);
        if (panelIndent >= 0 && indent <= panelIndent)
            panelIndent = -1; // left the panel's subtree
        if (m.captured(2).startsWith(QLatin1String("\"panel\": (\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        // Captures 5 and 6 are the absolute position, 3 and 4 the size.
        if (panelIndent >= 0 && m.captured(2).startsWith(QLatin1String("\"pebblecrest\":")))
            return QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(),
                         m.captured(4).toInt());
    }
    return std::nullopt;
}

// Captures the root window with the import tool; the file stays in screenshotDir afterwards.
QImage TestEndToEnd::screenshot(const QString &fileName) const
{
    const QString path = QDir(screenshotDir).filePath(fileName);
    const QStringList arguments { QStringLiteral("-window"), QStringLiteral("root"), path };
    if (xTool(QStringLiteral("import"), arguments).code != 0)
        return {};
    return QImage(path);
}

bool TestEndToEnd::pointAndClick(QPoint where, int button) const
{
    QStringList arguments { QStringLiteral("mousemove"), QString::number(where.x()),
                            QString::number(where.y()) };
    if (button > 0)
        arguments << QStringLiteral("click") << QString::number(button);
    return xTool(QStringLiteral("xdotool"), arguments).code == 0;
}

// 150 ms between keys, so each press is handled before the next.
bool TestEndToEnd::keys(const QStringList &names) const
{
    QStringList arguments { QStringLiteral("key"), QStringLiteral("--delay"),
                            QStringLiteral("150") };
    arguments << names;
    return xTool(QStringLiteral("xdotool"), arguments).code == 0;
}

// Fails with a message in error when the item is not in trayMenu, the icon is missing, the click
// fails, no menu opens within longWait or the keys cannot be typed.
bool TestEndToEnd::chooseFromTrayMenu(const QString &item, QString *error,
                                      const QString &shot) const
{
    const int presses = pressesTo(item);
    if (presses == 0) {
        *error = QStringLiteral("the tray menu has no item \"%1\"").arg(item);
        return false;
    }
    const std::optional<QRect> icon = trayIcon();
    if (!icon) {
        *error = QStringLiteral("the program's tray icon is not in trayer's panel");
        return false;
    }
    // Low in the icon: a balloon points at the icon's middle from above.
    const QPoint target(icon->center().x(), icon->top() + icon->height() * 3 / 4);
    if (!pointAndClick(target, 3)) {
        *error = QStringLiteral("xdotool cannot click the tray icon");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Polls every 100 ms for a menu among the program's windows.
    while (!openMenu()) {
        if (clock.elapsed() > longWait) {
            *error = QStringLiteral("no menu opens on a right click on the tray icon");
            return false;
        }
        QTest::qWait(100);
    }
    // Taken while the menu is open, before any key moves in it.
    if (!shot.isEmpty())
        screenshot(shot);
    // For "Hide Window", three Down presses and then Return.
    QStringList names(presses, QStringLiteral("Down"));
    names << QStringLiteral("Return");
    if (!keys(names)) {
        *error = QStringLiteral("xdotool cannot type into the menu");
        return false;
    }
    return true;
}

// QList::value gives 0 for a row not yet found, so the tests check that three panel tops are known
// before using this.
QPoint TestEndToEnd::panelPoint(int row, QPoint inPanel) const
{
    return QPoint(mainRect.left() + frame, panelTops.value(row)) + inPanel;
}

int TestEndToEnd::counter(int id) const
{
    return db.counterOf(id).toInt();
}

// Starts the program and checks the splash while the slow first icon keeps the catalogue loading.
void TestEndToEnd::splashWhileLoading()
{
    program.start();
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

    std::optional<XWindow> splash;
    QTRY_VERIFY_WITH_TIMEOUT((splash = visibleOfType(splashType)), longWait);
    // Checked both before and after the screenshot: only then is the picture known to show the
    // splash without the main window.
    QVERIFY2(!mainWindow(), "the main window is up before the catalogue has loaded");
    const QImage shot = screenshot(QStringLiteral("splash.png"));
    // Still loading after the picture was taken, so it shows the splash alone.
    QVERIFY2(!mainWindow(), "the load ended too soon to see the splash on its own");

    // Centred on the 1280x1024 screen; QRect's centre of an even width falls half a pixel left and
    // up, hence the 1 px tolerance.
    QCOMPARE(splash->rect.size(), QSize(450, 350));
    QVERIFY(qAbs(splash->rect.center().x() - 640) <= 1
            && qAbs(splash->rect.center().y() - 512) <= 1);
    QVERIFY(!shot.isNull());
    // Left to right: the icon stands before the text. Its disc has the
    // colour of the button's border.
    const QColor disc(57, 179, 39);
    // Along the splash's middle row, counting the disc's pixels and summing their x offsets gives
    // the disc's mean x.
    int discPixels = 0;
    int discSum = 0;
    for (int x = 1; x < splash->rect.width() - 1; ++x)
        if (shot.pixelColor(splash->rect.left() + x, splash->rect.center().y()) == disc) {
            ++discPixels;
            discSum += x;
        }
    // More than 20 disc pixels whose mean x is below 225, half of the 450 px width.
    QVERIFY2(discPixels > 20 && discSum / discPixels < splash->rect.width() / 2,
             qPrintable(QStringLiteral("the icon's disc is not in the splash's left half (%1 px, "
                                       "centred at %2)")
                            .arg(discPixels)
                            .arg(discPixels ? discSum / discPixels : -1)));
    // Three points just inside the splash's edges, near its corners and top right, must all read
    // green.
    for (const QPoint edge : { QPoint(6, 6), QPoint(6, 340), QPoint(440, 40) }) {
        const QColor seen = shot.pixelColor(splash->rect.topLeft() + edge);
        QVERIFY2(isButtonGreen(seen),
                 qPrintable(QStringLiteral("splash at %1,%2 is %3, not the green button")
                                .arg(edge.x())
                                .arg(edge.y())
                                .arg(describe(seen))));
    }
}

// Waits for the main window, records its rectangle and finds where each panel sits on screen.
void TestEndToEnd::catalogueWindowAfterLoad()
{
    QVERIFY(programRunning());
    std::optional<XWindow> main;
    QTRY_VERIFY_WITH_TIMEOUT((main = mainWindow()), longWait);
    // 850x600 at (215, 212): centred on the 1280x1024 screen.
    QCOMPARE(main->rect.size(), QSize(850, 600));
    QCOMPARE(main->rect.topLeft(), QPoint((1280 - 850) / 2, (1024 - 600) / 2));
    mainRect = main->rect;
    // The splash must be gone once the main window is up.
    QTRY_VERIFY_WITH_TIMEOUT(!visibleOfType(splashType), longWait);

    QTest::qWait(300); // let the first paint settle
    const QImage shot = screenshot(QStringLiteral("window.png"));
    QVERIFY(!shot.isNull());
    // One column of panels in catalogue order, the first at the top of the
    // content, each at least a panel high, each with its icon and button.
    const QList<QColor> icons { Qt::red, Qt::blue, Qt::magenta };
    // Each row's icon colour locates its panel: the first within 1 px of the content's top, each
    // later one at least panelHeight below the one before.
    for (int row = 0; row < icons.size(); ++row) {
        const std::optional<int> top = panelTop(shot, icons[row]);
        QVERIFY2(top,
                 qPrintable(QStringLiteral("the icon of entry %1 is not on screen").arg(row + 1)));
        if (row == 0)
            QVERIFY2(
                qAbs(*top - (mainRect.top() + frame)) <= 1,
                qPrintable(QStringLiteral("the first panel starts %1 px below the window's top")
                               .arg(*top - mainRect.top())));
        else
            QVERIFY2(*top - panelTops.last() >= panelHeight,
                     qPrintable(QStringLiteral("entry %1 is %2 px below entry %3")
                                    .arg(row + 1)
                                    .arg(*top - panelTops.last())
                                    .arg(row)));
        panelTops << *top;
        // Sampled at the button's left part, clear of its text, so the pixel reads the button's
        // own colour.
        const QColor button = shot.pixelColor(panelPoint(row, buttonLeftEdge));
        QVERIFY2(isButtonGreen(button),
                 qPrintable(QStringLiteral("entry %1 shows %2 where its button belongs")
                                .arg(row + 1)
                                .arg(describe(button))));
    }
}

// Hides the window through the tray menu, then shows it again, checking the program keeps running
// and the menu closes each time.
void TestEndToEnd::trayMenuHidesAndShowsWindow()
{
    QVERIFY(programRunning());
    QVERIFY(mainWindow());
    const std::optional<QRect> icon = trayIcon();
    QVERIFY2(icon, "the program's tray icon is not in trayer's panel");
    // The icon must fit within trayer's 40 px panel.
    QVERIFY(icon->width() > 0 && icon->width() <= 40 && icon->height() > 0 && icon->height() <= 40);

    QString error;
    QVERIFY2(
        chooseFromTrayMenu(QStringLiteral("Hide Window"), &error, QStringLiteral("tray-menu.png")),
        qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow(), longWait);
    // On failure, the message lists the program's windows on screen.
    QTRY_VERIFY2_WITH_TIMEOUT(!openMenu(), qPrintable(shownWindows()), longWait);
    QVERIFY(programRunning());

    QVERIFY2(chooseFromTrayMenu(QStringLiteral("Show Window"), &error), qPrintable(error));
    std::optional<XWindow> main;
    QTRY_VERIFY_WITH_TIMEOUT((main = mainWindow()), longWait);
    // The window comes back exactly where and as large as it was.
    QCOMPARE(main->rect, mainRect);
    QTRY_VERIFY2_WITH_TIMEOUT(!openMenu(), qPrintable(shownWindows()), longWait);
    QVERIFY(programRunning());
}

// Clicks the first entry's button and checks the file, its permissions, the request count and the
// counters.
void TestEndToEnd::downloadLandsOnDesktopAndCounts()
{
    QVERIFY(programRunning());
    QVERIFY(mainWindow());
    // The Desktop under the home nss_wrapper gives, not under $HOME.
    const QString target = home.onDesktop(installerName);
    QVERIFY(!QFile::exists(target));
    const int before = counter(1);
    QCOMPARE(before, 41);

    QCOMPARE(panelTops.size(), 3);
    QVERIFY(pointAndClick(panelPoint(0, buttonCentre), 1));

    // 41 before the click, so 42 once the download is counted.
    QTRY_COMPARE_WITH_TIMEOUT(counter(1), before + 1, longWait);
    QCOMPARE(readFile(target), installer);
    QVERIFY2(!(QFile::permissions(target) & QFileDevice::ExeOwner),
             "a download must not arrive runnable");
    // The installer was fetched exactly once.
    QCOMPARE(http.requestCount(QLatin1Char('/') + installerName), 1);
    // $HOME names another folder: the password database decides.
    QVERIFY(QDir(work.filePath(QStringLiteral("decoy-home/Desktop"))).isEmpty());
    // The two entries not clicked keep their counters.
    QCOMPARE(counter(2), 7);
    QCOMPARE(counter(3), 0);
}

// Starts the stalling download, refuses the exit question once, then accepts it and times the
// program's end.
void TestEndToEnd::exitWhileDownloadingAsksFirst()
{
    QVERIFY(programRunning());
    QVERIFY(mainWindow());
    QCOMPARE(panelTops.size(), 3);
    const QString partial = home.onDesktop(stalledName);
    // The second panel's button starts the download that never completes; its file appearing shows
    // the download is under way.
    QVERIFY(pointAndClick(panelPoint(1, buttonCentre), 1));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(partial), longWait);
    QCOMPARE(http.requestCount(QLatin1Char('/') + stalledName), 1);

    QString error;
    QVERIFY2(chooseFromTrayMenu(QStringLiteral("Exit Tray"), &error), qPrintable(error));
    std::optional<XWindow> question;
    QTRY_VERIFY_WITH_TIMEOUT((question = single(visibleByName(dialogTitle))), longWait);
    QTest::qWait(300); // let it paint
    QVERIFY(!screenshot(QStringLiteral("question.png")).isNull());
    QVERIFY(programRunning());
    QVERIFY(mainWindow());

    // No: the question goes, the program and its window stay.
    QVERIFY(pointAndClick(question->rect.center(), 0));
    // Escape answers no.
    QVERIFY(keys({ QStringLiteral("Escape") }));
    QTRY_VERIFY_WITH_TIMEOUT(visibleByName(dialogTitle).isEmpty(), longWait);
    QTest::qWait(2500); // longer than the pause before a real end
    QVERIFY(programRunning());
    QVERIFY(mainWindow());
    // Refusing the question did not fetch the file again.
    QCOMPARE(http.requestCount(QLatin1Char('/') + stalledName), 1);

    // Yes: the window goes, a new balloon shows, and the process ends after
    // its pause. The download's balloon may still be up: it does not count.
    QStringList earlierBalloons;
    // Balloons already shown are noted by id so only one appearing after the answer counts.
    for (const XWindow &w : programWindows())
        if (w.types.contains(tooltipType))
            earlierBalloons << w.id;
    QVERIFY2(chooseFromTrayMenu(QStringLiteral("Exit Tray"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT((question = single(visibleByName(dialogTitle))), longWait);
    QVERIFY(pointAndClick(question->rect.center(), 0));
    // "y" answers yes.
    QVERIFY(keys({ QStringLiteral("y") }));
    // Started right after the answer so endedAfterMs measures from it.
    sinceAnswer.start();

    bool goneWithBalloon = false;
    // Polls every 50 ms, for at most 8 s or until the program ends, for a new balloon while no
    // window titled Pebblecrest is shown.
    while (programRunning() && sinceAnswer.elapsed() < 8000) {
        const QList<XWindow> shown = programWindows();
        bool mainShown = false;
        bool balloon = false;
        for (const XWindow &w : shown) {
            mainShown = mainShown || w.name == QLatin1String("Pebblecrest");
            balloon = balloon || (w.types.contains(tooltipType) && !earlierBalloons.contains(w.id));
        }
        // The balloon proves the program was still there when we looked.
        if (balloon && !mainShown && !goneWithBalloon) {
            goneWithBalloon = true;
            screenshot(QStringLiteral("goodbye.png"));
        }
        QTest::qWait(50);
    }
    // The program must end by itself after the answer.
    QTRY_VERIFY_WITH_TIMEOUT(!programRunning(), longWait);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    qInfo("the program ended %lld ms after the answer", endedAfterMs);
    // The end must come between 1.8 and 6 s after the answer.
    QVERIFY2(endedAfterMs >= 1800 && endedAfterMs <= 6000,
             qPrintable(QStringLiteral("ended %1 ms after the answer").arg(endedAfterMs)));
    QVERIFY2(goneWithBalloon, "no balloon in place of the window before the end");
    // The broken-off download was never counted.
    QCOMPARE(counter(2), 7);
}

// The test process opens no window of its own; it drives and sees the program only through X tools
// and screenshots.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
