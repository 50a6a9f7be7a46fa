// Reading addresses through libcurl against a real HTTP server and real
// files, and telling icons apart: an image, no image, or a broken one.
#include "catalogue/iconfetch.h"
#include "platform/failure.h"
#include "platform/timeouts.h"
#include "platform/urlaccess.h"
#include "support/faultresponses.h"
#include "support/httpserver.h"
#include "support/scopedtimeouts.h"
#include "support/testfiles.h"
#include "support/testimages.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

class TestUrlAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parse_data();
    void parse();
    void readsBodyAndLength_data();
    void readsBodyAndLength();
    void failuresAreReported_data();
    void failuresAreReported();
    void failuresNameTheAddress_data();
    void failuresNameTheAddress();
    void tolerantAddressReachesTheServer_data();
    void tolerantAddressReachesTheServer();
    void redirectsReachTheFinalAnswer_data();
    void redirectsReachTheFinalAnswer();
    void failedRedirectsFailAtOpen_data();
    void failedRedirectsFailAtOpen();
    void iconOutcomes();
    void slowIconFails_data();
    void slowIconFails();
    void slowReaderIsNoSlowTransfer();
    void sessionKeepsOneConnection();
    void failedIconLeavesNoConnectionBehind_data();
    void failedIconLeavesNoConnectionBehind();

private:
    static QByteArray readWhole(UrlConnection &connection);
    void setRedirectRoutes();

    TestHttpServer http;
    QTemporaryDir dir;
    std::optional<ScopedTimeouts> shortened;
};

void TestUrlAccess::initTestCase()
{
    QString error;
    QVERIFY2(http.start(&error), qPrintable(error));
    QVERIFY(dir.isValid());
    Timeouts limits = Timeouts::current();
    limits.download = { 1, std::chrono::seconds(1), std::nullopt };
    limits.icon.minimumBytes = 1;
    limits.icon.window = std::chrono::seconds(1);
    shortened.emplace(limits);
}

void TestUrlAccess::cleanupTestCase()
{
    shortened.reset();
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
    QTest::newRow("no scheme") << OptionalText(QStringLiteral("example.org/a.png")) << false;
    QTest::newRow("host, no scheme")
        << OptionalText(QStringLiteral("//example.org/a.png")) << false;
    // Characters a strict reader refuses are encoded, not a failure.
    QTest::newRow("blank") << OptionalText(QStringLiteral("http://example.org/a b.png")) << true;
    QTest::newRow("bar") << OptionalText(QStringLiteral("http://example.org/a|b.png")) << true;
    QTest::newRow("braces") << OptionalText(QStringLiteral("http://example.org/{id}.png")) << true;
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

    QTest::newRow("announced") << TestHttpServer::Response::bytes(body) << qint64(body.size())
                               << body;
    QTest::newRow("not announced") << none << qint64(-1) << body;
    // The announced length ends the body, as it does for any HTTP client.
    QTest::newRow("announced too short") << shortLength << qint64(1000) << body.left(1000);
    QTest::newRow("empty") << TestHttpServer::Response::bytes(QByteArray()) << qint64(0)
                           << QByteArray();
}

void TestUrlAccess::readsBodyAndLength()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(qint64, length);
    QFETCH(QByteArray, body);
    http.setRoute(QStringLiteral("/body"), response);

    UrlConnection connection(UrlConnection::parse(http.url(QStringLiteral("/body"))),
                             Timeouts::current().download);
    connection.open();
    QCOMPARE(connection.contentLength(), length);
    QCOMPARE(readWhole(connection), body);
    QCOMPARE(connection.read(nullptr, 0), qint64(0));
}

void TestUrlAccess::failuresAreReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TestHttpServer::Response>("response");

    const TestHttpServer::Response whole = TestHttpServer::Response::generated(200'000);
    for (const FaultResponse &fault : faultResponses(whole, 50'000))
        QTest::newRow(fault.name) << fault.path << fault.response;
    TestHttpServer::Response reset = whole;
    reset.breakAfter = 50'000;
    reset.resetOnBreak = true;
    TestHttpServer::Response silent = TestHttpServer::Response::generated(10);
    silent.headerDelay = std::chrono::milliseconds(3000);
    QTest::newRow("500") << QStringLiteral("/error") << TestHttpServer::Response::error(500);
    QTest::newRow("reset") << QStringLiteral("/reset") << reset;
    QTest::newRow("silent server") << QStringLiteral("/silent") << silent;
}

void TestUrlAccess::failuresAreReported()
{
    QFETCH(QString, path);
    QFETCH(TestHttpServer::Response, response);
    http.setRoute(path, response);

    QElapsedTimer clock;
    clock.start();
    UrlConnection connection(UrlConnection::parse(http.url(path)), Timeouts::current().download);
    QString message;
    try {
        connection.open();
        readWhole(connection);
        QFAIL("the failure was not reported");
    } catch (const Failure &failure) {
        message = failure.message();
    }
    QVERIFY(!message.isEmpty());
    // A stall ends after the stall time-out, not never.
    QVERIFY(clock.elapsed() < 20'000);
}

// A failure says which address it concerns, as "<address>: ...", so that an
// "Error" box among several tells which entry failed; never with a password.
// @HTTP@ stands for the test server, http://127.0.0.1:PORT.
void TestUrlAccess::failuresNameTheAddress_data()
{
    QTest::addColumn<OptionalText>("text");
    QTest::addColumn<QString>("expected"); // the message, up to what the library words
    QTest::addColumn<QString>("mentions"); // a word from the library, or empty

    const QString at = QStringLiteral("@HTTP@");
    QTest::newRow("404") << OptionalText(at + QStringLiteral("/named/missing.png"))
                         << at + QStringLiteral("/named/missing.png: ") << QStringLiteral("404");
    QTest::newRow("broken off midway") << OptionalText(at + QStringLiteral("/named/broken"))
                                       << at + QStringLiteral("/named/broken: ") << QString();
    QTest::newRow("refused connection")
        << OptionalText(QStringLiteral("http://127.0.0.1:1/x.png"))
        << QStringLiteral("http://127.0.0.1:1/x.png: ") << QStringLiteral("connect");
    QTest::newRow("missing file") << OptionalText(QStringLiteral("file:///nonexistent/icon.png"))
                                  << QStringLiteral("file:///nonexistent/icon.png: ")
                                  << QStringLiteral("/nonexistent/icon.png");
    const QString missing = http.url(QStringLiteral("/named/missing.png"));
    QTest::newRow("password, 404")
        << OptionalText(QString(missing).insert(7, QLatin1String("pebble:hunter2@")))
        << QString(missing).insert(7, QLatin1String("pebble@")) + QStringLiteral(": ")
        << QStringLiteral("404");
    QTest::newRow("password, refused")
        << OptionalText(QStringLiteral("http://pebble:hunter2@127.0.0.1:1/x.png"))
        << QStringLiteral("http://pebble@127.0.0.1:1/x.png: ") << QStringLiteral("connect");
    QTest::newRow("blank in the path, shown as written")
        << OptionalText(at + QStringLiteral("/named/a b.png"))
        << at + QStringLiteral("/named/a b.png: ") << QStringLiteral("404");
    QTest::newRow("no URL") << OptionalText(QStringLiteral("just some words"))
                            << QStringLiteral(
                                   "just some words: not an absolute address (no protocol)")
                            << QString();
    QTest::newRow("no protocol, password")
        << OptionalText(QStringLiteral("//pebble:hunter2@example.org/a.png"))
        << QStringLiteral("//pebble@example.org/a.png: not an absolute address (no protocol)")
        << QString();
    QTest::newRow("malformed, password")
        << OptionalText(QStringLiteral("http://pebble:hunter2@exa mple.org/a.png"))
        << QStringLiteral("http://pebble@exa mple.org/a.png: malformed address: ") << QString();
    QTest::newRow("empty") << OptionalText(QString(""))
                           << QStringLiteral("no address (the text is empty)") << QString();
    QTest::newRow("absent") << OptionalText() << QStringLiteral("no address (none given)")
                            << QString();
}

void TestUrlAccess::failuresNameTheAddress()
{
    QFETCH(OptionalText, text);
    QFETCH(QString, expected);
    QFETCH(QString, mentions);
    TestHttpServer::Response broken = TestHttpServer::Response::generated(200'000);
    broken.breakAfter = 50'000;
    http.setRoute(QStringLiteral("/named/broken"), broken);
    const QString server = http.url(QString());
    if (text)
        text->replace(QLatin1String("@HTTP@"), server);
    expected.replace(QLatin1String("@HTTP@"), server);

    // The way a download goes: parse, open, read.
    QString message;
    try {
        UrlConnection connection(UrlConnection::parse(text), Timeouts::current().download);
        connection.open();
        readWhole(connection);
        QFAIL("the failure was not reported");
    } catch (const Failure &failure) {
        message = failure.message();
    }
    QVERIFY2(message.startsWith(expected), qPrintable(message));
    QVERIFY2(message.contains(mentions), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("hunter2")), qPrintable(message));
    // The address is named once, whatever else the library says of it.
    if (expected.contains(QLatin1String(": ")))
        QCOMPARE(message.count(expected.left(expected.indexOf(QLatin1String(": ")))), 1);

    // An icon fails with the same words, but for the time the library
    // says it took.
    const auto untimed = [](QString words) {
        static const QRegularExpression took(QStringLiteral("after \\d+ ms"));
        return words.replace(took, QStringLiteral("after some ms"));
    };
    UrlSession session;
    try {
        fetchIcon(text, session);
        QFAIL("the icon did not fail");
    } catch (const Failure &failure) {
        QCOMPARE(untimed(failure.message()), untimed(message));
    }
}

void TestUrlAccess::tolerantAddressReachesTheServer_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("sent");
    QTest::newRow("blank") << QStringLiteral("/a b.png") << QStringLiteral("/a%20b.png");
    QTest::newRow("bar") << QStringLiteral("/a|b.png") << QStringLiteral("/a%7Cb.png");
    QTest::newRow("braces") << QStringLiteral("/{id}.png") << QStringLiteral("/%7Bid%7D.png");
    QTest::newRow("already encoded")
        << QStringLiteral("/a%20b.png") << QStringLiteral("/a%20b.png");
}

void TestUrlAccess::tolerantAddressReachesTheServer()
{
    QFETCH(QString, written);
    QFETCH(QString, sent);
    http.resetCounts();
    http.setRoute(sent, TestHttpServer::Response::bytes(pngBytes(6, 6, Qt::green)));
    UrlSession session;
    QCOMPARE(fetchIcon(http.url(written), session).size(), QSize(6, 6));
    QCOMPARE(http.requestCount(sent), 1);
}

// Routes under /r/ that end, after redirects, in "arrived", in a body of no
// announced length, or in a failure.
void TestUrlAccess::setRedirectRoutes()
{
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("local data");
    file.close();

    using Response = TestHttpServer::Response;
    const auto to
        = [this](const char *target) { return http.url(QString::fromLatin1(target)).toUtf8(); };
    const QByteArray elsewhere = "://127.0.0.1:" + QByteArray::number(http.port());
    Response unannounced = Response::generated(50'000);
    unannounced.lengthMode = TestHttpServer::LengthMode::None;
    Response nowhere = Response::bytes("a redirect that names no address");
    nowhere.status = 302;

    http.setRoute(QStringLiteral("/r/final"), Response::bytes("arrived"));
    http.setRoute(QStringLiteral("/r/unannounced"), unannounced);
    http.setRoute(QStringLiteral("/r/found"), Response::redirect(to("/r/final")));
    http.setRoute(QStringLiteral("/r/moved"), Response::redirect(to("/r/unannounced"), 301));
    http.setRoute(QStringLiteral("/r/relative"), Response::redirect("/r/final", 307));
    http.setRoute(QStringLiteral("/r/hop/0"), Response::bytes("arrived"));
    for (int hop = 1; hop <= 11; ++hop)
        http.setRoute(QStringLiteral("/r/hop/%1").arg(hop),
                      Response::redirect("/r/hop/" + QByteArray::number(hop - 1)));
    http.setRoute(QStringLiteral("/r/loop"), Response::redirect("/r/loop"));
    http.setRoute(QStringLiteral("/r/lost"), Response::redirect(to("/r/missing")));
    http.setRoute(QStringLiteral("/r/sneaky"),
                  Response::redirect(QUrl::fromLocalFile(secret).toEncoded()));
    http.setRoute(QStringLiteral("/r/ftp"), Response::redirect("ftp" + elsewhere + "/r/final"));
    http.setRoute(QStringLiteral("/r/dict"), Response::redirect("dict" + elsewhere + "/d:word"));
    http.setRoute(QStringLiteral("/r/nowhere"), nowhere);
}

void TestUrlAccess::redirectsReachTheFinalAnswer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("body");
    const QByteArray arrived("arrived");
    const qint64 size = arrived.size();
    QTest::newRow("302 to 200") << QStringLiteral("/r/found") << size << arrived;
    QTest::newRow("307 to a path only") << QStringLiteral("/r/relative") << size << arrived;
    QTest::newRow("ten redirects") << QStringLiteral("/r/hop/10") << size << arrived;
    // The redirect announced 0 bytes; the final answer announces nothing.
    QTest::newRow("301 to no announced length")
        << QStringLiteral("/r/moved") << qint64(-1) << TestHttpServer::pattern(0, 50'000);
}

void TestUrlAccess::redirectsReachTheFinalAnswer()
{
    QFETCH(QString, path);
    QFETCH(qint64, length);
    QFETCH(QByteArray, body);
    setRedirectRoutes();
    UrlConnection connection(UrlConnection::parse(http.url(path)), Timeouts::current().download);
    connection.open();
    QCOMPARE(connection.contentLength(), length);
    QCOMPARE(readWhole(connection), body);
}

void TestUrlAccess::failedRedirectsFailAtOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mentions"); // a word the message must hold
    QTest::newRow("eleven redirects") << QStringLiteral("/r/hop/11") << QStringLiteral("redirects");
    QTest::newRow("redirect loop") << QStringLiteral("/r/loop") << QStringLiteral("redirects");
    QTest::newRow("302 to 404") << QStringLiteral("/r/lost") << QStringLiteral("404");
    QTest::newRow("302 to a local file")
        << QStringLiteral("/r/sneaky") << QStringLiteral("\"file\"");
    QTest::newRow("302 to ftp") << QStringLiteral("/r/ftp") << QStringLiteral("\"ftp\"");
    QTest::newRow("302 to dict") << QStringLiteral("/r/dict") << QStringLiteral("\"dict\"");
    QTest::newRow("302 without an address")
        << QStringLiteral("/r/nowhere") << QStringLiteral("302");
}

// Known before open() returns, so nothing downstream ever sees a response to
// act on.
void TestUrlAccess::failedRedirectsFailAtOpen()
{
    QFETCH(QString, path);
    QFETCH(QString, mentions);
    setRedirectRoutes();
    UrlConnection connection(UrlConnection::parse(http.url(path)), Timeouts::current().download);
    try {
        connection.open();
        QFAIL("open() took a failed request for an answer");
    } catch (const Failure &failure) {
        QVERIFY2(failure.message().contains(mentions), qPrintable(failure.message()));
    }
}

void TestUrlAccess::iconOutcomes()
{
    http.setRoute(QStringLiteral("/icon.png"),
                  TestHttpServer::Response::bytes(pngBytes(20, 30, Qt::red)));
    http.setRoute(QStringLiteral("/page.html"),
                  TestHttpServer::Response::bytes("<html>hello</html>"));
    http.setRoute(QStringLiteral("/cut.png"), TestHttpServer::Response::bytes(truncatedPng()));

    UrlSession session;
    const QImage icon = fetchIcon(http.url(QStringLiteral("/icon.png")), session);
    QCOMPARE(icon.size(), QSize(20, 30));
    QCOMPARE(icon.pixelColor(5, 5), QColor(Qt::red));

    // Data in no image format fails, naming the address.
    try {
        fetchIcon(http.url(QStringLiteral("/page.html")), session);
        QFAIL("a web page passed for an icon");
    } catch (const Failure &failure) {
        QCOMPARE(failure.message(),
                 http.url(QStringLiteral("/page.html"))
                     + QStringLiteral(": the data at this address is no image in a known format"));
    }

    // A recognised format that cannot be decoded fails with the address and
    // the decoder's word.
    try {
        fetchIcon(http.url(QStringLiteral("/cut.png")), session);
        QFAIL("a truncated PNG decoded");
    } catch (const Failure &failure) {
        const QString prefix = http.url(QStringLiteral("/cut.png")) + QStringLiteral(": ");
        QVERIFY2(failure.message().startsWith(prefix), qPrintable(failure.message()));
        QVERIFY2(failure.message().size() > prefix.size(), qPrintable(failure.message()));
    }

    const QString local = dir.filePath(QStringLiteral("local.png"));
    QVERIFY(writeFile(local, pngBytes(4, 4, Qt::blue)));
    QCOMPARE(fetchIcon(QStringLiteral("file:") + local, session).size(), QSize(4, 4));
    QCOMPARE(fetchIcon(QUrl::fromLocalFile(local).toString(), session).size(), QSize(4, 4));
}

void TestUrlAccess::slowIconFails_data()
{
    QTest::addColumn<qint64>("minimumBytes");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<QString>("message");
    // One byte every 50 ms: the icon would take minutes.
    QTest::newRow("whole duration")
        << qint64(1) << 60'000 << 1'000 << QStringLiteral("longer than 1 s");
    QTest::newRow("minimum speed")
        << qint64(200) << 500 << 60'000 << QStringLiteral("fewer than 200 bytes in 0.5 s");
}

void TestUrlAccess::slowIconFails()
{
    QFETCH(qint64, minimumBytes);
    QFETCH(int, windowMs);
    QFETCH(int, totalMs);
    QFETCH(QString, message);
    Timeouts limits = Timeouts::current();
    limits.icon
        = { minimumBytes, std::chrono::milliseconds(windowMs), std::chrono::milliseconds(totalMs) };
    const ScopedTimeouts scoped(limits);
    const QByteArray icon = pngBytes(64, 64, Qt::red);
    http.setRoute(QStringLiteral("/drip.png"),
                  TestHttpServer::Response::drip(icon, std::chrono::milliseconds(50)));

    UrlSession session;
    try {
        fetchIcon(http.url(QStringLiteral("/drip.png")), session);
        QFAIL("a dripping icon was fetched");
    } catch (const Failure &failure) {
        QVERIFY2(failure.message().contains(message), qPrintable(failure.message()));
    }
}

// A transfer held back by its reader, far below the minimum speed, is not slow.
void TestUrlAccess::slowReaderIsNoSlowTransfer()
{
    constexpr qint64 size = 1024 * 1024;
    http.setRoute(QStringLiteral("/big"), TestHttpServer::Response::generated(size));
    const TransferLimits limits { size, std::chrono::milliseconds(500), std::nullopt };
    UrlConnection connection(UrlConnection::parse(http.url(QStringLiteral("/big"))), limits);
    connection.open();
    QByteArray all;
    char buffer[4096];
    qint64 sinceNap = 0;
    while (const qint64 count = connection.read(buffer, sizeof buffer)) {
        all.append(buffer, count);
        // About 800 KiB a second, where the limit asks for 2 MiB.
        if ((sinceNap += count) >= 32 * 1024) {
            QThread::msleep(40);
            sinceNap = 0;
        }
    }
    QCOMPARE(all.size(), size);
    QCOMPARE(TestHttpServer::firstPatternMismatch(0, all.constData(), size_t(all.size())),
             qint64(-1));
}

// Icons one after the other, redirects and local files among them, all over
// the one connection the first one opened.
void TestUrlAccess::sessionKeepsOneConnection()
{
    using Response = TestHttpServer::Response;
    http.setRoute(QStringLiteral("/s/red.png"), Response::bytes(pngBytes(8, 8, Qt::red)));
    http.setRoute(QStringLiteral("/s/green.png"), Response::bytes(pngBytes(9, 9, Qt::green)));
    http.setRoute(QStringLiteral("/s/moved.png"), Response::redirect("/s/green.png"));
    const QString local = dir.filePath(QStringLiteral("session.png"));
    QVERIFY(writeFile(local, pngBytes(4, 4, Qt::blue)));
    http.resetCounts();

    UrlSession session;
    const QList<QPair<QString, QColor>> icons {
        { http.url(QStringLiteral("/s/red.png")), Qt::red },
        { http.url(QStringLiteral("/s/moved.png")), Qt::green },
        { QUrl::fromLocalFile(local).toString(), Qt::blue },
        { http.url(QStringLiteral("/s/green.png")), Qt::green },
        { http.url(QStringLiteral("/s/red.png")), Qt::red },
    };
    for (const auto &[address, color] : icons) {
        const QImage icon = fetchIcon(address, session);
        QVERIFY2(!icon.isNull(), qPrintable(address));
        QCOMPARE(icon.pixelColor(2, 2), color);
    }
    QCOMPARE(http.totalRequestCount(), 5);
    QCOMPARE(http.connectionCount(), 1);
}

void TestUrlAccess::failedIconLeavesNoConnectionBehind_data()
{
    using Response = TestHttpServer::Response;
    QTest::addColumn<QString>("address");
    QTest::addColumn<Response>("response"); // at the address's path

    const auto at = [this](const char *path) { return http.url(QString::fromLatin1(path)); };
    const Response whole = Response::bytes(pngBytes(64, 64, Qt::gray));
    for (const FaultResponse &fault : faultResponses(whole, 100))
        QTest::newRow(fault.name) << http.url(fault.path) << fault.response;
    Response reset = whole;
    reset.breakAfter = 100;
    reset.resetOnBreak = true;
    QTest::newRow("reset midway") << at("/f/reset") << reset;
    QTest::newRow("redirect to 404") << at("/f/moved") << Response::redirect("/f/nothing-here");
    QTest::newRow("undecodable") << at("/f/cut.png") << Response::bytes(truncatedPng());
    QTest::newRow("too slow") << at("/f/drip.png")
                              << Response::drip(whole.body, std::chrono::milliseconds(50));
    // Fails elsewhere, so only a kept connection would be left here.
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:1/x.png") << Response();
}

// After any failed icon the next one starts on a new connection, and gets its
// icon whole, whatever the failed one left unread on the old connection.
void TestUrlAccess::failedIconLeavesNoConnectionBehind()
{
    QFETCH(QString, address);
    QFETCH(TestHttpServer::Response, response);
    Timeouts limits = Timeouts::current();
    limits.icon.total = std::chrono::seconds(1);
    const ScopedTimeouts scoped(limits);
    http.setRoute(QUrl(address).path(), response);
    http.setRoute(QStringLiteral("/f/red.png"),
                  TestHttpServer::Response::bytes(pngBytes(30, 30, Qt::red)));
    http.setRoute(QStringLiteral("/f/blue.png"),
                  TestHttpServer::Response::bytes(pngBytes(31, 31, Qt::blue)));
    http.resetCounts();

    UrlSession session;
    QCOMPARE(fetchIcon(http.url(QStringLiteral("/f/red.png")), session).size(), QSize(30, 30));
    try {
        fetchIcon(address, session);
        QFAIL("the icon did not fail");
    } catch (const Failure &failure) {
        QVERIFY(!failure.message().isEmpty());
    }
    for (int again = 0; again < 2; ++again) {
        const QImage icon = fetchIcon(http.url(QStringLiteral("/f/blue.png")), session);
        QCOMPARE(icon.size(), QSize(31, 31));
        QCOMPARE(icon.pixelColor(30, 30), QColor(Qt::blue));
    }
    // One connection up to the failure, one after it.
    QCOMPARE(http.connectionCount(), 2);
}

QTEST_GUILESS_MAIN(TestUrlAccess)
#include "tst_urlaccess.moc"
