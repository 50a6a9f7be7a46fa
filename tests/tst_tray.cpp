// The tray icon's menu and balloons, on a real X server with a real tray
// host (the offscreen platform has no tray): the menu's entries as the menu
// holds them, the caption of a finished download's balloon, and the
// farewell balloon. Qt draws balloons itself where no notification service
// runs, as its own top-level widget, which the tests read.
#include "app/gui.h"
#include "download/downloadworker.h"
#include "panel/apppanel.h"
#include "support/guiload.h"
#include "support/httpserver.h"
#include "support/testdatabase.h"
#include "support/testdisplay.h"
#include "support/testimages.h"
#include "support/testsysteminfo.h"
#include "widgets/systemtray.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

struct Balloon
{
    QString caption;
    QString body;
};

// The balloon on screen: Qt's own widget, with a bold caption label and a
// body label beside its symbol.
std::optional<Balloon> shownBalloon()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->inherits("QBalloonTip") || !widget->isVisible())
            continue;
        Balloon balloon;
        for (const QLabel *label : widget->findChildren<QLabel *>()) {
            if (!label->pixmap().isNull())
                continue;
            if (label->font().bold())
                balloon.caption = label->text();
            else
                balloon.body = label->text();
        }
        return balloon;
    }
    return std::nullopt;
}

// The tray's parts as the window holds them.
QSystemTrayIcon *trayIcon(const GUI &window)
{
    return window.findChild<QSystemTrayIcon *>(QString(), Qt::FindDirectChildrenOnly);
}

QMenu *trayMenu(const GUI &window)
{
    return window.findChild<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void menuEntries();
    void entriesHideAndShowWindow();
    void iconActivation_data();
    void iconActivation();
    void downloadBalloon_data();
    void downloadBalloon();
    // Last: ending stops every later hand-over in this process.
    void farewellBalloon();

private:
    void addEntry(int id, const QVariant &name);

    TestDatabase db;
    TestHttpServer http;
    QTemporaryDir home;
    std::unique_ptr<TestSystemInfo> system;
    std::unique_ptr<GUI> gui;
};

void TestTray::initTestCase()
{
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 30000);
    QVERIFY2(db.isReady(), qPrintable(db.error()));
    QString error;
    QVERIFY2(http.start(&error), qPrintable(error));
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    system = std::make_unique<TestSystemInfo>(QStringLiteral("Linux"), QStringLiteral("6.1"),
                                              QStringLiteral("tester"), home.path());
    qputenv("PEBBLECREST_CONFIG", db.writeSettingsFile(home.path()).toLocal8Bit());

    http.setRoute(QStringLiteral("/icon.png"),
                  TestHttpServer::Response::bytes(pngBytes(32, 32, Qt::red)));
    QVERIFY2(db.recreateAppList(&error), qPrintable(error));
    addEntry(1, QStringLiteral("Tray Test App"));
    addEntry(2, QVariant());
    addEntry(3, QString(""));

    gui = std::make_unique<GUI>();
    QVERIFY(waitForLoad(*gui));
    QCOMPARE(gui->panels().size(), 3);
    QVERIFY(gui->systemTray().exists());
    QVERIFY(trayIcon(*gui));
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon(*gui)->isVisible(), 30000);
}

void TestTray::cleanupTestCase()
{
    // Panels must outlive their download tasks.
    http.stop();
    DownloadWorker::pool().waitForDone();
    gui.reset();
}

void TestTray::addEntry(int id, const QVariant &name)
{
    const QString file = QStringLiteral("/file%1.bin").arg(id);
    http.setRoute(file, TestHttpServer::Response::bytes("a small file\n"));
    QString error;
    QVERIFY2(db.insertEntry({ .id = id,
                              .icon = http.url(QStringLiteral("/icon.png")),
                              .name = name,
                              .version = QStringLiteral("1.0"),
                              .detail = QStringLiteral("d"),
                              .size = QStringLiteral("s"),
                              .counter = 5,
                              .downloadUrl = http.url(file),
                              .webpage = QStringLiteral("w") },
                            &error),
             qPrintable(error));
}

void TestTray::menuEntries()
{
    const QMenu *menu = trayMenu(*gui);
    QVERIFY(menu);
    QCOMPARE(trayIcon(*gui)->contextMenu(), menu);
    QVERIFY(menu->title().isEmpty());

    const QList<QAction *> entries = menu->actions();
    const QStringList texts {
        QStringLiteral("Thank You\n"), QString(), QStringLiteral("Show Window"),
        QStringLiteral("Hide Window"), QString(), QStringLiteral("Exit Tray")
    };
    QCOMPARE(entries.size(), texts.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QAction *entry = entries.at(i);
        QCOMPARE(entry->isSeparator(), texts.at(i).isNull());
        if (entry->isSeparator())
            continue;
        QCOMPARE(entry->text(), texts.at(i));
        QVERIFY(entry->isEnabled());
        QVERIFY(entry->shortcut().isEmpty());
    }

    // "Thank You\n" does nothing.
    QVERIFY(gui->isVisible());
    entries.first()->trigger();
    QCoreApplication::processEvents();
    QVERIFY(gui->isVisible());
}

void TestTray::entriesHideAndShowWindow()
{
    const QList<QAction *> entries = trayMenu(*gui)->actions();
    QAction *show = entries.at(2);
    QAction *hide = entries.at(3);
    QVERIFY(gui->isVisible());
    hide->trigger();
    QVERIFY(!gui->isVisible());
    hide->trigger();
    QVERIFY(!gui->isVisible());
    show->trigger();
    QVERIFY(gui->isVisible());
    // The panels stay as they were.
    QCOMPARE(gui->panels().size(), 3);
    QVERIFY(gui->panels().first()->isVisible());
}

void TestTray::iconActivation_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("shows");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << true;
    // That click opens the menu instead.
    QTest::newRow("context click") << QSystemTrayIcon::Context << false;
}

void TestTray::iconActivation()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, shows);
    gui->hide();
    // What Qt's tray reports when the user activates the icon.
    emit trayIcon(*gui)->activated(reason);
    QCOMPARE(gui->isVisible(), shows);
    gui->show();
}

void TestTray::downloadBalloon_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("caption");
    QTest::newRow("name") << 0 << QStringLiteral("Tray Test App is downloaded to your Desktop");
    QTest::newRow("absent name") << 1 << QStringLiteral("null is downloaded to your Desktop");
    QTest::newRow("empty name") << 2 << QStringLiteral(" is downloaded to your Desktop");
}

void TestTray::downloadBalloon()
{
    QFETCH(int, row);
    QFETCH(QString, caption);
    AppPanel *panel = gui->panels().at(row);
    panel->button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel->button()->text(), QStringLiteral("Install"), 30000);
    QTRY_COMPARE(shownBalloon().value_or(Balloon()).caption, caption);
    const std::optional<Balloon> balloon = shownBalloon();
    QVERIFY(balloon);
    QCOMPARE(balloon->body, QString());
}

void TestTray::farewellBalloon()
{
    std::optional<int> status;
    GUI::setProcessEnd([&status](int code) { status = code; });
    gui->exit();
    QCOMPARE(status, std::optional<int>(0));
    const std::optional<Balloon> balloon = shownBalloon();
    QVERIFY(balloon);
    QCOMPARE(balloon->caption, QStringLiteral("Thank You"));
    QCOMPARE(balloon->body, QString());
}

int main(int argc, char *argv[])
{
    TestDisplay display;
    QString error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "tst_tray: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    TestTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray.moc"
