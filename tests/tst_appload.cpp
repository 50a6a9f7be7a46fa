// The catalogue load against a real MariaDB server and a real HTTP server:
// what the user sees for each kind of row and each kind of failure.
#include "app/gui.h"
#include "panel/apppanel.h"
#include "platform/timeouts.h"
#include "support/boxwatcher.h"
#include "support/drain.h"
#include "support/faultresponses.h"
#include "support/guiload.h"
#include "support/httpserver.h"
#include "support/scopedtimeouts.h"
#include "support/testdatabase.h"
#include "support/testimages.h"

#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

// Each test inserts rows into the AppList table, points their icons at routes on the local HTTP
// server or at local files, builds a GUI and waits for the load to end. It then checks the panels,
// the message boxes recorded by BoxWatcher and the server's request and connection counts.
class TestAppLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void emptyTableShowsEmptyWindow();
    void rowsBecomePanelsInOrder();
    void startupWindows();
    void windowShownDuringLoadIsEmpty();
    void iconFailureCostsItsRowOnly_data();
    void iconFailureCostsItsRowOnly();
    void iconsShareOneConnection();
    void hugeIconKeepsWhatShows();
    void failedIconLeavesNoConnectionBehind_data();
    void failedIconLeavesNoConnectionBehind();
    void iconDataThatIsNoImageCostsItsRowOnly_data();
    void iconDataThatIsNoImageCostsItsRowOnly();
    void missingColumnEndsAtFirstRow();
    void nullColumns();
    void duplicateIdsGiveTwoPanels();
    void loadFailureShowsOneBox_data();
    void loadFailureShowsOneBox();
    void brokenSettingsAreReported();
    void finalStepWaitsForBoxes();
    void iconsBehindRedirects();
    void slowIconCostsItsRowOnly_data();
    void slowIconCostsItsRowOnly();
    void windowGoesWhileBoxIsOpen();
    void windowGoesBetweenRows();

private:
    // One table row. Version and counter have defaults, so most tests give only the id, icon
    // address and name; insert adds a fixed detail and size.
    struct Row
    {
        int id;
        QString icon;
        QString name;
        QString version = QStringLiteral("1.0");
        int counter = 0;
    };

    void insert(const Row &row);
    // Starts the program's window and waits until the load has ended.
    std::unique_ptr<GUI> load(BoxWatcher &boxes);
    static QStringList names(const GUI &gui);

    TestDatabase db;
    TestHttpServer http;
    // Held in an optional so that the shortened limits start in initTestCase and end in
    // cleanupTestCase, not with the object's lifetime.
    std::optional<ScopedTimeouts> shortened;
    // Holds the settings files for the whole run; they go when the test object does.
    QTemporaryDir dir;
    QString settingsPath;
};

void TestAppLoad::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
    QString error;
    QVERIFY2(http.start(&error), qPrintable(error));
    // Fixed routes shared by all tests: three 48 x 48 single-colour PNGs, an HTML page, an SVG and
    // a PNG cut short.
    http.setRoute(QStringLiteral("/red.png"),
                  TestHttpServer::Response::bytes(pngBytes(48, 48, Qt::red)));
    http.setRoute(QStringLiteral("/green.png"),
                  TestHttpServer::Response::bytes(pngBytes(48, 48, Qt::green)));
    http.setRoute(QStringLiteral("/blue.png"),
                  TestHttpServer::Response::bytes(pngBytes(48, 48, Qt::blue)));
    http.setRoute(
        QStringLiteral("/page.html"),
        TestHttpServer::Response::bytes("<html><body>not an icon</body></html>", "text/html"));
    http.setRoute(QStringLiteral("/icon.svg"),
                  TestHttpServer::Response::bytes(
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
                      "<rect width=\"48\" height=\"48\" fill=\"red\"/></svg>",
                      "image/svg+xml"));
    http.setRoute(QStringLiteral("/truncated.png"),
                  TestHttpServer::Response::bytes(truncatedPng()));
    const auto gray = TestHttpServer::Response::bytes(pngBytes(200, 200, Qt::gray));
    // Each fault response, built around a 200 x 200 grey PNG, is served at the fault's path with
    // ".png" appended.
    for (const FaultResponse &fault : faultResponses(gray, 100))
        http.setRoute(fault.path + QStringLiteral(".png"), fault.response);

    // The icon limits are changed for the whole run: minimumBytes is lowered to 1 and the window
    // to one second.
    Timeouts limits = Timeouts::current();
    limits.icon.minimumBytes = 1;
    limits.icon.window = std::chrono::seconds(1);
    shortened.emplace(limits);

    QVERIFY(dir.isValid());
    settingsPath = db.writeSettingsFile(dir.path());
    QVERIFY(!settingsPath.isEmpty());
}

void TestAppLoad::cleanupTestCase()
{
    // Ends the ScopedTimeouts from initTestCase while the database and server members still exist.
    shortened.reset();
}

void TestAppLoad::init()
{
    // Reset for every test, because some tests point the variable at a different settings file.
    qputenv("PEBBLECREST_CONFIG", settingsPath.toLocal8Bit());
    QString error;
    // A fresh table for each test; some tests drop a column or the whole table, or change a
    // column's type.
    QVERIFY2(db.recreateAppList(&error), qPrintable(error));
    // Request and connection counts start at zero for each test.
    http.resetCounts();
}

void TestAppLoad::cleanup()
{
    // Waits until no box is open, so that a box from one test is not recorded by the next.
    QTRY_VERIFY(!BoxWatcher::openBox());
}

void TestAppLoad::insert(const Row &row)
{
    QString error;
    // Detail and size are the same for every row; the tests check only that they come through.
    QVERIFY2(db.insertEntry({ .id = row.id,
                              .icon = row.icon,
                              .name = row.name,
                              .version = row.version,
                              .detail = QStringLiteral("About it"),
                              .size = QStringLiteral("1 MB"),
                              .counter = row.counter },
                            &error),
             qPrintable(error));
}

std::unique_ptr<GUI> TestAppLoad::load(BoxWatcher &boxes)
{
    // The watcher is not used here.
    Q_UNUSED(boxes);
    auto gui = std::make_unique<GUI>();
    // QVERIFY returns from the function it is in; wrapping it in a lambda lets a failure record
    // itself and still return the GUI, which the caller then checks no further.
    [&] { QVERIFY(waitForLoad(*gui)); }();
    return gui;
}

QStringList TestAppLoad::names(const GUI &gui)
{
    QStringList all;
    for (const AppPanel *panel : gui.panels())
        all << displayText(panel->record().getName());
    return all;
}

void TestAppLoad::emptyTableShowsEmptyWindow()
{
    BoxWatcher boxes;
    // An empty table raises no box and leaves the window shown with the splash gone.
    const auto gui = load(boxes);
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(gui->panels().isEmpty());
    QVERIFY(gui->isVisible());
    QVERIFY(!gui->splashWindow());
}

void TestAppLoad::rowsBecomePanelsInOrder()
{
    // The ids are inserted in the order 3, 1, 2, and the panels are expected in that same order,
    // not sorted by id.
    insert({ 3, http.url(QStringLiteral("/red.png")), QStringLiteral("Gamma"),
             QStringLiteral("3.1"), 12 });
    insert({ 1, http.url(QStringLiteral("/green.png")), QStringLiteral("Alpha"),
             QStringLiteral("0.9"), 0 });
    // A file: URL, so one icon comes from disk and not from the server.
    insert({ 2, QUrl::fromLocalFile(QFINDTESTDATA("../resource/trayicon.png")).toString(),
             QStringLiteral("Beta"), QStringLiteral("2"), -4 });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(
        names(*gui),
        (QStringList { QStringLiteral("Gamma"), QStringLiteral("Alpha"), QStringLiteral("Beta") }));

    const AppPanel *first = gui->panels().first();
    QCOMPARE(first->record().getID(), 3);
    QCOMPARE(first->record().getCounter(), 12);
    QCOMPARE(first->record().getSize(), OptionalText(QStringLiteral("1 MB")));
    // The test expects this web page for a row whose insert gave none.
    QCOMPARE(first->record().getWebpage(), OptionalText(QStringLiteral("http://example.invalid/")));
    QCOMPARE(first->record().getIcon().pixelColor(10, 10), QColor(Qt::red));
    // The name label joins the name and the version with a space.
    QCOMPARE(first->nameLabel()->text(), QStringLiteral("<html>Gamma 3.1</html>"));
    QCOMPARE(gui->panels().at(2)->record().getCounter(), -4);
    // The local icon is expected at 36 x 36.
    QCOMPARE(gui->panels().at(2)->record().getIcon().size(), QSize(36, 36));

    // One column, in row order, each panel below the one before.
    for (int i = 1; i < gui->panels().size(); ++i) {
        QCOMPARE(gui->panels().at(i)->x(), gui->panels().at(i - 1)->x());
        QVERIFY(gui->panels().at(i)->y() > gui->panels().at(i - 1)->y());
        // Equal cells that fill the list.
        QCOMPARE(gui->panels().at(i)->height(), gui->panels().at(0)->height());
    }
    QVERIFY(gui->panels().first()->isVisible());
}

void TestAppLoad::startupWindows()
{
    // A stalled icon keeps the loader busy long enough to look at the splash.
    TestHttpServer::Response slow = TestHttpServer::Response::bytes(pngBytes(8, 8, Qt::red));
    // The 800 ms delay before the headers keeps the load busy while the splash is checked.
    slow.headerDelay = std::chrono::milliseconds(800);
    http.setRoute(QStringLiteral("/slow.png"), slow);
    insert({ 1, http.url(QStringLiteral("/slow.png")), QStringLiteral("Slow") });

    BoxWatcher boxes;
    auto gui = std::make_unique<GUI>();
    QWidget *splash = gui->splashWindow();
    QVERIFY(splash);
    QVERIFY(splash->isVisible());
    // The splash is checked right after construction, before the load has ended and while the main
    // window is still hidden.
    QCOMPARE(splash->size(), QSize(450, 350));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A tolerance of one pixel, because halving an odd difference between the two sizes rounds.
    QVERIFY(qAbs(splash->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(splash->geometry().center().y() - screen.center().y()) <= 1);
    const auto *splashButton = splash->findChild<QPushButton *>();
    QVERIFY(splashButton);
    QCOMPARE(splashButton->text(), QStringLiteral("Pebblecrest"));
    QVERIFY(!gui->isVisible());

    QCOMPARE(gui->windowTitle(), QStringLiteral("Pebblecrest"));
    QCOMPARE(gui->size(), QSize(850, 600));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(gui->minimumSize(), gui->maximumSize());
    QVERIFY(!gui->windowIcon().isNull());

    QVERIFY(waitForLoad(*gui));
    QVERIFY(gui->isVisible());
    QCOMPARE(names(*gui), QStringList { QStringLiteral("Slow") });

    // Centred as the user sees it: frame included.
    QCOMPARE(gui->size(), QSize(850, 600));
    const QRect frame = gui->frameGeometry();
    QVERIFY2(qAbs(frame.center().x() - screen.center().x()) <= 1
                 && qAbs(frame.center().y() - screen.center().y()) <= 1,
             qPrintable(QStringLiteral("frame centred at %1,%2 on a screen centred at %3,%4")
                            .arg(frame.center().x())
                            .arg(frame.center().y())
                            .arg(screen.center().x())
                            .arg(screen.center().y())));
    // Where the user moves it, it stays, also when hidden and shown again.
    const QPoint moved = frame.topLeft() + QPoint(40, 30);
    gui->move(moved);
    gui->hide();
    gui->show();
    QCoreApplication::processEvents();
    // The window keeps the position it was moved to across the hide and show, instead of being
    // centred again.
    QCOMPARE(gui->pos(), moved);
}

void TestAppLoad::windowShownDuringLoadIsEmpty()
{
    TestHttpServer::Response slow = TestHttpServer::Response::bytes(pngBytes(8, 8, Qt::green));
    slow.headerDelay = std::chrono::milliseconds(800);
    http.setRoute(QStringLiteral("/slow.png"), slow);
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("First") });
    insert({ 2, http.url(QStringLiteral("/slow.png")), QStringLiteral("Second") });

    BoxWatcher boxes;
    auto gui = std::make_unique<GUI>();
    // Waits up to 30 s for the first panel; the second icon is still delayed by the server at this
    // point.
    QTRY_COMPARE_WITH_TIMEOUT(gui->panels().size(), 1, 30000);
    // "Show Window" while the second icon is on its way: an empty list, and
    // the splash stays.
    gui->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
    // The panel exists but is not shown until the load ends.
    QVERIFY(!gui->panels().first()->isVisible());
    QVERIFY(gui->splashWindow() && gui->splashWindow()->isVisible());

    QVERIFY(waitForLoad(*gui));
    QCOMPARE(names(*gui), (QStringList { QStringLiteral("First"), QStringLiteral("Second") }));
    for (const AppPanel *panel : gui->panels())
        QVERIFY(panel->isVisible());
    // The second panel starts where the first ends, so the first sits at y 0 with no gap between
    // them.
    QCOMPARE(gui->panels().at(1)->y(), gui->panels().at(0)->height());
}

void TestAppLoad::iconFailureCostsItsRowOnly_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("emptyMessage");
    QTest::newRow("not a URL") << QStringLiteral("just some words") << false;
    QTest::newRow("empty address") << QString("") << false;
    QTest::newRow("absent address") << QString() << false;
    // Every fault kind, this time with an empty body.
    for (const FaultResponse &fault : faultResponses({}, 0))
        QTest::newRow(fault.name) << http.url(fault.path + QStringLiteral(".png")) << false;
    // Port 1 on the loopback address, where no server is expected to listen, so the connection is
    // refused.
    QTest::newRow("refused connection") << QStringLiteral("http://127.0.0.1:1/x.png") << false;
    QTest::newRow("truncated PNG") << http.url(QStringLiteral("/truncated.png")) << false;
    QTest::newRow("missing file") << QStringLiteral("file:///nonexistent/icon.png") << false;
}

void TestAppLoad::iconFailureCostsItsRowOnly()
{
    QFETCH(QString, icon);
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, icon, QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/blue.png")), QStringLiteral("Three") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    // Whatever the cause, the failing row gives exactly one critical box titled "Error" with no
    // parent and a message. Rows 1 and 3 still become panels.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
    QVERIFY(!boxes.seen.first().hadParent);
    QVERIFY2(!boxes.seen.first().text.isEmpty(), "an icon failure carries its message");
    QCOMPARE(names(*gui), (QStringList { QStringLiteral("One"), QStringLiteral("Three") }));
}

void TestAppLoad::iconsShareOneConnection()
{
    // Row 2 reaches its icon through one redirect.
    http.setRoute(QStringLiteral("/moved/green.png"),
                  TestHttpServer::Response::redirect("/green.png"));
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, http.url(QStringLiteral("/moved/green.png")), QStringLiteral("Two") });
    insert({ 3, QUrl::fromLocalFile(QFINDTESTDATA("../resource/trayicon.png")).toString(),
             QStringLiteral("Three") });
    insert({ 4, http.url(QStringLiteral("/blue.png")), QStringLiteral("Four") });
    insert({ 5, http.url(QStringLiteral("/red.png")), QStringLiteral("Five") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(gui->panels().size(), 5);
    // An invalid colour marks the local file's row, whose colour is not checked.
    const QList<QColor> colors { Qt::red, Qt::green, QColor(), Qt::blue, Qt::red };
    for (int i = 0; i < colors.size(); ++i) {
        if (colors.at(i).isValid())
            QCOMPARE(gui->panels().at(i)->record().getIcon().pixelColor(10, 10), colors.at(i));
    }
    // Five requests: red, moved/green, green, blue and red again; the local file sends none. All
    // five come over a single connection.
    QCOMPARE(http.totalRequestCount(), 5);
    QCOMPARE(http.connectionCount(), 1);
}

// A row keeps of its icon only the part that its panel's icon label shows.
void TestAppLoad::hugeIconKeepsWhatShows()
{
    // 3001 x 2001 has odd sides, so halving each one rounds down.
    const QImage huge = markedMiddleImage(QSize(3001, 2001));
    http.setRoute(QStringLiteral("/huge.png"),
                  TestHttpServer::Response::bytes(encoded(huge, "PNG")));
    insert({ 1, http.url(QStringLiteral("/huge.png")), QStringLiteral("Huge") });
    insert({ 2, http.url(QStringLiteral("/red.png")), QStringLiteral("Small") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(gui->panels().size(), 2);
    // Centred as the label centres it: each half rounded down on its own.
    const QImage held = gui->panels().first()->record().getIcon();
    // The label shows 60 x 100. The centre is (3001 / 2, 2001 / 2), which rounds down to (1500,
    // 1000); less half the label, 30 and 50, gives the top-left corner (1470, 950).
    QCOMPARE(held, huge.copy(1500 - 30, 1000 - 50, 60, 100));
    // The pixmap on the label is exactly the kept part, with no further scaling.
    QCOMPARE(gui->panels().first()->iconLabel()->pixmap().size(), QSize(60, 100));
    // One that fits stays whole.
    QCOMPARE(gui->panels().at(1)->record().getIcon().size(), QSize(48, 48));
}

void TestAppLoad::failedIconLeavesNoConnectionBehind_data()
{
    QTest::addColumn<QString>("icon");
    for (const FaultResponse &fault : faultResponses({}, 0))
        QTest::newRow(fault.name) << http.url(fault.path + QStringLiteral(".png"));
    QTest::newRow("truncated PNG") << http.url(QStringLiteral("/truncated.png"));
    QTest::newRow("refused connection") << QStringLiteral("http://127.0.0.1:1/x.png");
}

// The rows after a failed icon get theirs whole, over one new connection.
void TestAppLoad::failedIconLeavesNoConnectionBehind()
{
    QFETCH(QString, icon);
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, icon, QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/blue.png")), QStringLiteral("Three") });
    insert({ 4, http.url(QStringLiteral("/green.png")), QStringLiteral("Four") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(
        names(*gui),
        (QStringList { QStringLiteral("One"), QStringLiteral("Three"), QStringLiteral("Four") }));
    // Reading pixel (47, 47), the bottom-right corner, shows that the later icons arrived whole.
    QCOMPARE(gui->panels().at(1)->record().getIcon().pixelColor(47, 47), QColor(Qt::blue));
    QCOMPARE(gui->panels().at(2)->record().getIcon().pixelColor(47, 47), QColor(Qt::green));
    // Two connections to the server in all; the rows after the failure do not reuse the connection
    // that was in use when it failed.
    QCOMPARE(http.connectionCount(), 2);
}

void TestAppLoad::iconDataThatIsNoImageCostsItsRowOnly_data()
{
    QTest::addColumn<QString>("path");
    // What the box says after the address; empty: the decoder's own words.
    QTest::addColumn<QString>("what");
    // Text put in front of the host, empty or a login with a password.
    QTest::addColumn<QString>("login");

    const QString unknown
        = QStringLiteral("the data at this address is no image in a known format");
    QTest::newRow("web page") << QStringLiteral("/page.html") << unknown << QString();
    QTest::newRow("SVG") << QStringLiteral("/icon.svg") << unknown << QString();
    QTest::newRow("address with a password")
        << QStringLiteral("/page.html") << unknown << QStringLiteral("brenwick:s3cret@");
    // An empty expected text means the decoder's own message, which is only checked for being
    // non-empty.
    QTest::newRow("truncated PNG") << QStringLiteral("/truncated.png") << QString() << QString();
}

void TestAppLoad::iconDataThatIsNoImageCostsItsRowOnly()
{
    QFETCH(QString, path);
    QFETCH(QString, what);
    QFETCH(QString, login);
    // With an SVG decoder present, the SVG row would load, so that row is skipped.
    if (path.endsWith(QLatin1String(".svg"))
        && QImageReader::supportedImageFormats().contains("svg"))
        QSKIP("an SVG decoder is installed here");

    // The address with a login put in front of its host.
    const auto withLogin = [this, &path](const QString &name) {
        QString address = http.url(path);
        return address.insert(address.indexOf(QLatin1String("//")) + 2, name);
    };
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, withLogin(login), QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/blue.png")), QStringLiteral("Three") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
    // The address as the user may see it: the login name, not the password.
    const QString shown = withLogin(login.isEmpty() ? QString() : QStringLiteral("brenwick@"));
    const QString text = boxes.seen.first().text;
    QVERIFY2(text.startsWith(shown + QStringLiteral(": ")), qPrintable(text));
    if (what.isEmpty())
        QVERIFY2(text.size() > shown.size() + 2, qPrintable(text));
    else
        QCOMPARE(text, shown + QStringLiteral(": ") + what);
    QVERIFY2(!text.contains(QLatin1String("s3cret")), qPrintable(text));
    QCOMPARE(names(*gui), (QStringList { QStringLiteral("One"), QStringLiteral("Three") }));
    // The row after the failure is fetched once: no retry and no skipped row.
    QCOMPARE(http.requestCount(QStringLiteral("/blue.png")), 1);
}

void TestAppLoad::missingColumnEndsAtFirstRow()
{
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, http.url(QStringLiteral("/blue.png")), QStringLiteral("Two") });
    // Rows are read column by column, so the missing column is only met after the first row's icon
    // has been fetched.
    QVERIFY(db.exec(QStringLiteral("ALTER TABLE `AppList` DROP COLUMN `Webpage`")));

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.seen.size(), 1);
    // A single box that names the missing column, and no panels, not even for the first row.
    QVERIFY(boxes.seen.first().text.contains(QLatin1String("Webpage")));
    QVERIFY(gui->panels().isEmpty());
    // The first row's icon was fetched before the missing column was met.
    QCOMPARE(http.requestCount(QStringLiteral("/red.png")), 1);
    QCOMPARE(http.requestCount(QStringLiteral("/blue.png")), 0);
}

void TestAppLoad::nullColumns()
{
    // ID is made nullable so that a row with a NULL ID can be inserted.
    QVERIFY(db.exec(QStringLiteral("ALTER TABLE `AppList` MODIFY `ID` INT NULL")));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO `AppList` (`ID`, `Icon_URL`, `Name`, `Version`, "
                                   "`Detail`, `Size`, `Counter`, "
                                   "`Download_URL`, `Webpage`) VALUES (NULL, '%1', NULL, '', NULL, "
                                   "NULL, NULL, NULL, NULL)")
                        .arg(http.url(QStringLiteral("/red.png")))));
    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(gui->panels().size(), 1);
    const App &app = gui->panels().first()->record();
    // A NULL ID and a NULL counter both read as 0.
    QCOMPARE(app.getID(), 0);
    QCOMPARE(app.getCounter(), 0);
    QCOMPARE(app.getName(), OptionalText());
    // An empty Version stays present and empty; the NULL texts read as absent.
    QCOMPARE(app.getVersion(), OptionalText(QString("")));
    QCOMPARE(app.getDetailShort(), OptionalText());
    QCOMPARE(app.getDownloadURL(), OptionalText());
    // The absent name shows as "null", followed by the space and the empty version.
    QCOMPARE(gui->panels().first()->nameLabel()->text(), QStringLiteral("<html>null </html>"));
}

void TestAppLoad::duplicateIdsGiveTwoPanels()
{
    // Two rows share id 7; both become panels, in insertion order.
    insert({ 7, http.url(QStringLiteral("/red.png")), QStringLiteral("First") });
    insert({ 7, http.url(QStringLiteral("/blue.png")), QStringLiteral("Second") });
    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(names(*gui), (QStringList { QStringLiteral("First"), QStringLiteral("Second") }));
}

void TestAppLoad::loadFailureShowsOneBox_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");
    // Each row lists the settings to override, a statement to run first (or none) and a piece of
    // text the box must contain.
    QTest::newRow("unreachable server")
        << QVariantMap { { QStringLiteral("host"), QStringLiteral("127.0.0.2") } } << QString()
        << QStringLiteral("127.0.0.2");
    QTest::newRow("refused login")
        << QVariantMap { { QStringLiteral("password"), QStringLiteral("wrong-secret") } }
        << QString() << QStringLiteral("Access denied");
    QTest::newRow("missing table") << QVariantMap() << QStringLiteral("DROP TABLE `AppList`")
                                   << QStringLiteral("doesn't exist");
}

void TestAppLoad::loadFailureShowsOneBox()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    if (!statement.isEmpty())
        QVERIFY(db.exec(statement));
    // The overrides go into their own file; init points the variable back at the shared file for
    // the next test.
    const QString path = db.writeSettingsFile(dir.path(), settings, QStringLiteral("failing.ini"));
    qputenv("PEBBLECREST_CONFIG", path.toLocal8Bit());

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen.first().text.contains(expected), qPrintable(boxes.seen.first().text));
    // Neither the wrong password nor the real one may appear in the box.
    QVERIFY(!boxes.seen.first().text.contains(QLatin1String("secret")));
    QVERIFY(gui->panels().isEmpty());
    QVERIFY(gui->isVisible());
    QVERIFY(!gui->splashWindow());
}

void TestAppLoad::brokenSettingsAreReported()
{
    const QString path = dir.filePath(QStringLiteral("open.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[database]\nhost=127.0.0.1\nuser=pebbletest\npassword=pebble-secret-4711\n");
    file.close();
    // Others may read the file, which holds a password.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ReadOther));
    qputenv("PEBBLECREST_CONFIG", path.toLocal8Bit());

    BoxWatcher boxes;
    const auto gui = load(boxes);
    // One box that names the file; no guess at some other server follows.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().text.contains(path));
    // No box may quote the password from the file.
    for (const QString &text : boxes.texts())
        QVERIFY(!text.contains(QLatin1String("pebble-secret")));
    QVERIFY(gui->panels().isEmpty());
    QVERIFY(gui->isVisible());
}

void TestAppLoad::finalStepWaitsForBoxes()
{
    insert({ 1, QStringLiteral("nonsense"), QStringLiteral("One") });
    insert({ 2, http.url(QStringLiteral("/red.png")), QStringLiteral("Two") });

    BoxWatcher boxes;
    // Each box is answered 300 ms after it appears.
    boxes.setAnswerDelay(300);
    std::unique_ptr<GUI> gui;
    bool splashWhileOpen = false;
    bool hiddenWhileOpen = false;
    int fetchesWhileOpen = -1;
    // The lambda captures gui by reference, so it sees the pointer set further down.
    boxes.onSeen = [&](QMessageBox *) {
        // Checked again just before the answer: nothing may read on meanwhile.
        QTimer::singleShot(250, [&] {
            splashWhileOpen = gui->splashWindow() && gui->splashWindow()->isVisible();
            hiddenWhileOpen = !gui->isVisible();
            fetchesWhileOpen = http.requestCount(QStringLiteral("/red.png"));
        });
    };
    gui = std::make_unique<GUI>();
    QVERIFY(waitForLoad(*gui));
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(splashWhileOpen);
    QVERIFY(hiddenWhileOpen);
    // The count starts at -1, so a timer that never fired fails this comparison.
    QCOMPARE(fetchesWhileOpen, 0);
    QCOMPARE(names(*gui), QStringList { QStringLiteral("Two") });
}

// The icon is the final answer's body; a redirect that fails is an icon failure.
void TestAppLoad::iconsBehindRedirects()
{
    using Response = TestHttpServer::Response;
    http.setRoute(QStringLiteral("/moved/red.png"), Response::redirect("/red.png"));
    // No route is set for /missing.png, so following this redirect fails.
    http.setRoute(QStringLiteral("/moved/lost.png"), Response::redirect("/missing.png"));
    const QString local = QFINDTESTDATA("../resource/trayicon.png");
    // A redirect to a file: URL; the test expects this row to fail as well.
    http.setRoute(QStringLiteral("/moved/local.png"),
                  Response::redirect(QUrl::fromLocalFile(local).toEncoded()));
    // An absolute address with status 301.
    http.setRoute(QStringLiteral("/moved/blue.png"),
                  Response::redirect(http.url(QStringLiteral("/blue.png")).toUtf8(), 301));
    insert({ 1, http.url(QStringLiteral("/moved/red.png")), QStringLiteral("One") });
    insert({ 2, http.url(QStringLiteral("/moved/lost.png")), QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/moved/local.png")), QStringLiteral("Three") });
    insert({ 4, http.url(QStringLiteral("/moved/blue.png")), QStringLiteral("Four") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    // The two failing redirects give two boxes; rows 1 and 4 get the final answers' icons.
    QCOMPARE(boxes.seen.size(), 2);
    for (const BoxWatcher::Seen &box : boxes.seen) {
        QCOMPARE(box.title, QStringLiteral("Error"));
        QVERIFY(!box.text.isEmpty());
    }
    QCOMPARE(names(*gui), (QStringList { QStringLiteral("One"), QStringLiteral("Four") }));
    QCOMPARE(gui->panels().first()->record().getIcon().pixelColor(10, 10), QColor(Qt::red));
    QCOMPARE(gui->panels().last()->record().getIcon().pixelColor(10, 10), QColor(Qt::blue));
}

void TestAppLoad::slowIconCostsItsRowOnly_data()
{
    QTest::addColumn<qint64>("minimumBytes");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<int>("totalMs");
    // "whole duration" ends the fetch by its total time of 1 s, while the 60 s window keeps the
    // speed rule out of play. "minimum speed" wants 200 bytes per 500 ms with a total of 60 s.
    QTest::newRow("whole duration") << qint64(1) << 60'000 << 1'000;
    QTest::newRow("minimum speed") << qint64(200) << 500 << 60'000;
}

// An icon that arrives a byte at a time would hold the splash for minutes.
void TestAppLoad::slowIconCostsItsRowOnly()
{
    QFETCH(qint64, minimumBytes);
    QFETCH(int, windowMs);
    QFETCH(int, totalMs);
    Timeouts limits = Timeouts::current();
    limits.icon
        = { minimumBytes, std::chrono::milliseconds(windowMs), std::chrono::milliseconds(totalMs) };
    // These limits hold for this test only, replacing those set in initTestCase.
    const ScopedTimeouts scoped(limits);
    const QByteArray icon = pngBytes(48, 48, Qt::gray);
    http.setRoute(QStringLiteral("/drip.png"),
                  TestHttpServer::Response::drip(icon, std::chrono::milliseconds(50)));
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, http.url(QStringLiteral("/drip.png")), QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/blue.png")), QStringLiteral("Three") });

    BoxWatcher boxes;
    const auto gui = load(boxes);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
    QVERIFY(!boxes.seen.first().text.isEmpty());
    QCOMPARE(names(*gui), (QStringList { QStringLiteral("One"), QStringLiteral("Three") }));
}

void TestAppLoad::windowGoesWhileBoxIsOpen()
{
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, QStringLiteral("nonsense"), QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/blue.png")), QStringLiteral("Three") });

    // The loader waits for the box; the window goes while the box is up.
    BoxWatcher boxes;
    auto gui = std::make_unique<GUI>();
    bool gone = false;
    boxes.onSeen = [&](QMessageBox *) {
        // The window is destroyed from inside the box's callback, while the box is still up.
        gui.reset();
        gone = true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(gone, 30000);
    QTRY_VERIFY(!BoxWatcher::openBox());
    // The loader has ended with the window: it read no further row.
    QCOMPARE(boxes.seen.size(), 1);
    // After the window goes, the loader reads no further row, so row 3's icon is never requested.
    QCOMPARE(http.requestCount(QStringLiteral("/blue.png")), 0);
    // Lets any leftover background work finish; no second box may appear from it.
    drainPools();
    QCOMPARE(boxes.seen.size(), 1);
}

void TestAppLoad::windowGoesBetweenRows()
{
    TestHttpServer::Response slow = TestHttpServer::Response::bytes(pngBytes(8, 8, Qt::green));
    slow.headerDelay = std::chrono::milliseconds(800);
    http.setRoute(QStringLiteral("/slow.png"), slow);
    insert({ 1, http.url(QStringLiteral("/red.png")), QStringLiteral("One") });
    insert({ 2, http.url(QStringLiteral("/slow.png")), QStringLiteral("Two") });
    insert({ 3, http.url(QStringLiteral("/blue.png")), QStringLiteral("Three") });

    BoxWatcher boxes;
    auto gui = std::make_unique<GUI>();
    // The first panel is in place, and the second icon is delayed by 800 ms.
    QTRY_COMPARE_WITH_TIMEOUT(gui->panels().size(), 1, 30000);
    // The second icon is on its way: the window goes before its panel comes.
    gui.reset();
    // Row 3 has not been reached when the window goes.
    QCOMPARE(http.requestCount(QStringLiteral("/blue.png")), 0);
    drainPools();
    // A load ended by closing the window raises no box, not even after the background work has
    // finished.
    QVERIFY(boxes.seen.isEmpty());
}

int main(int argc, char *argv[])
{
    // A screen larger than the main window, as on a desktop; the offscreen
    // platform's own is smaller, and it pushes windows back onto it.
    QTemporaryDir dir;
    // The file lives in a temporary folder that lasts until main returns, so the platform can read
    // it for the whole run.
    const QString screens = dir.filePath(QStringLiteral("screens.json"));
    QFile file(screens);
    // Without the screen file, the window tests would run on the platform's smaller screen, so the
    // run stops.
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({ "screens": [ { "name": "desktop", "x": 0, "y": 0, "width": 1280,
                                    "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96,
                                    "dpr": 1 } ] })");
    file.close();
    // Must be set before the QApplication below is built, because the platform plugin and its
    // screens are chosen when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));

    QApplication application(argc, argv);
    TestAppLoad test;
    // Lets QFINDTESTDATA find files relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_appload.moc"
