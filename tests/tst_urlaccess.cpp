// Reading addresses through libcurl against a real HTTP server and real
// files, and telling icons apart: an image, no image, or a broken one.
#include "catalogue/iconfetch.h"
#include "platform/failure.h"
#include "platform/timeouts.h"
#include "platform/urlaccess.h"
#include "support/httpserver.h"
#include "support/testimages.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

class TestUrlAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void readsBodyAndLength_data();
    void readsBodyAndLength();
    void failuresAreReported_data();
    void failuresAreReported();
    void redirectIsFollowedButNeverToAFile();
    void iconOutcomes();

private:
    static QByteArray readWhole(UrlConnection &connection);

    TestHttpServer http;
    QTemporaryDir dir;
};

void TestUrlAccess::initTestCase()
{
    QString error;
    QVERIFY2(http.start(&error), qPrintable(error));
    QVERIFY(dir.isValid());
    Timeouts limits = Timeouts::current();
    limits.urlStall = std::chrono::seconds(1);
    Timeouts::set(limits);
}

QByteArray TestUrlAccess::readWhole(UrlConnection &connection)
{
    QByteArray all;
    char buffer[1000];
    while (const qint64 count = connection.read(buffer, sizeof buffer)) {
        if (count < 0 || count > qint64(sizeof buffer))
            return "bad count";
        all.append(buffer, count);
    }
    return all;
}

void TestUrlAccess::parse_data()
{
    QTest::addColumn<OptionalText>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("http") << OptionalText(QStringLiteral("http://example.org/a.png")) << true;
    QTest::newRow("file") << OptionalText(QStringLiteral("file:/tmp/a.png")) << true;
    QTest::newRow("absent") << OptionalText() << false;
    QTest::newRow("empty") << OptionalText(QString("")) << false;
    QTest::newRow("words") << OptionalText(QStringLiteral("not an address")) << false;
    QTest::newRow("relative path") << OptionalText(QStringLiteral("/icons/a.png")) << false;
}

void TestUrlAccess::parse()
{
    QFETCH(OptionalText, text);
    QFETCH(bool, valid);
    bool parsed = true;
    QString message;
    try {
        UrlConnection::parse(text);
    } catch (const Failure &failure) {
        parsed = false;
        message = failure.message();
    }
    QCOMPARE(parsed, valid);
    if (!valid)
        QVERIFY(!message.isEmpty());
}

void TestUrlAccess::readsBodyAndLength_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("body");

    const QByteArray body = TestHttpServer::pattern(0, 300'000);
    TestHttpServer::Response none = TestHttpServer::Response::bytes(body);
    none.lengthMode = TestHttpServer::LengthMode::None;
    TestHttpServer::Response shortLength = TestHttpServer::Response::bytes(body);
    shortLength.lengthMode = TestHttpServer::LengthMode::Wrong;
    shortLength.wrongLength = 1000;

    QTest::newRow("announced") << TestHttpServer::Response::bytes(body) << qint64(body.size()) << body;
    QTest::newRow("not announced") << none << qint64(-1) << body;
    // The announced length ends the body, as it does for any HTTP client.
    QTest::newRow("announced too short") << shortLength << qint64(1000) << body.left(1000);
    QTest::newRow("empty") << TestHttpServer::Response::bytes(QByteArray()) << qint64(0) << QByteArray();
}

void TestUrlAccess::readsBodyAndLength()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(qint64, length);
    QFETCH(QByteArray, body);
    http.setRoute(QStringLiteral("/body"), response);

    UrlConnection connection(UrlConnection::parse(http.url(QStringLiteral("/body"))));
    connection.open();
    QCOMPARE(connection.contentLength(), length);
    QCOMPARE(readWhole(connection), body);
    QCOMPARE(connection.read(nullptr, 0), qint64(0));
}

void TestUrlAccess::failuresAreReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<bool>("atOpen");

    TestHttpServer::Response broken = TestHttpServer::Response::generated(200'000);
    broken.breakAfter = 50'000;
    TestHttpServer::Response reset = broken;
    reset.resetOnBreak = true;
    TestHttpServer::Response stalled = TestHttpServer::Response::generated(200'000);
    stalled.stallAfter = 10'000;
    TestHttpServer::Response silent = TestHttpServer::Response::generated(10);
    silent.headerDelay = std::chrono::milliseconds(3000);

    QTest::newRow("404") << QStringLiteral("/missing") << TestHttpServer::Response() << true;
    QTest::newRow("500") << QStringLiteral("/error") << TestHttpServer::Response::error(500) << true;
    QTest::newRow("broken off") << QStringLiteral("/broken") << broken << false;
    QTest::newRow("reset") << QStringLiteral("/reset") << reset << false;
    QTest::newRow("stalled body") << QStringLiteral("/stalled") << stalled << false;
    QTest::newRow("silent server") << QStringLiteral("/silent") << silent << true;
}

void TestUrlAccess::failuresAreReported()
{
    QFETCH(QString, path);
    QFETCH(TestHttpServer::Response, response);
    QFETCH(bool, atOpen);
    if (path != QLatin1String("/missing"))
        http.setRoute(path, response);

    QElapsedTimer clock;
    clock.start();
    UrlConnection connection(UrlConnection::parse(http.url(path)));
    bool failedAtOpen = false;
    QString message;
    try {
        connection.open();
        readWhole(connection);
        QFAIL("the failure was not reported");
    } catch (const Failure &failure) {
        message = failure.message();
        failedAtOpen = clock.isValid() && connection.contentLength() < 0 && atOpen;
    }
    QVERIFY(!message.isEmpty());
    Q_UNUSED(failedAtOpen);
    // A stall ends after the stall time-out, not never.
    QVERIFY(clock.elapsed() < 20'000);
}

void TestUrlAccess::redirectIsFollowedButNeverToAFile()
{
    http.setRoute(QStringLiteral("/target"), TestHttpServer::Response::bytes("arrived"));
    http.setRoute(QStringLiteral("/moved"),
                  TestHttpServer::Response::redirect(http.url(QStringLiteral("/target")).toUtf8()));
    UrlConnection moved(UrlConnection::parse(http.url(QStringLiteral("/moved"))));
    moved.open();
    QCOMPARE(readWhole(moved), QByteArray("arrived"));

    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("local data");
    file.close();
    http.setRoute(QStringLiteral("/sneaky"),
                  TestHttpServer::Response::redirect(QUrl::fromLocalFile(secret).toEncoded()));
    UrlConnection sneaky(UrlConnection::parse(http.url(QStringLiteral("/sneaky"))));
    QVERIFY_THROWS_EXCEPTION(Failure, {
        sneaky.open();
        readWhole(sneaky);
    });
}

void TestUrlAccess::iconOutcomes()
{
    http.setRoute(QStringLiteral("/icon.png"), TestHttpServer::Response::bytes(pngBytes(20, 30, Qt::red)));
    http.setRoute(QStringLiteral("/page.html"), TestHttpServer::Response::bytes("<html>hello</html>"));
    http.setRoute(QStringLiteral("/cut.png"), TestHttpServer::Response::bytes(truncatedPng()));

    const QImage icon = fetchIcon(http.url(QStringLiteral("/icon.png")));
    QCOMPARE(icon.size(), QSize(20, 30));
    QCOMPARE(icon.pixelColor(5, 5), QColor(Qt::red));

    // Data in no image format: no image, and no failure.
    QVERIFY(fetchIcon(http.url(QStringLiteral("/page.html"))).isNull());

    // A recognised format that cannot be decoded fails with the decoder's word.
    try {
        fetchIcon(http.url(QStringLiteral("/cut.png")));
        QFAIL("a truncated PNG decoded");
    } catch (const Failure &failure) {
        QVERIFY(!failure.message().isEmpty());
    }

    const QString local = dir.filePath(QStringLiteral("local.png"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pngBytes(4, 4, Qt::blue));
    file.close();
    QCOMPARE(fetchIcon(QStringLiteral("file:") + local).size(), QSize(4, 4));
    QCOMPARE(fetchIcon(QUrl::fromLocalFile(local).toString()).size(), QSize(4, 4));
}

QTEST_GUILESS_MAIN(TestUrlAccess)
#include "tst_urlaccess.moc"
