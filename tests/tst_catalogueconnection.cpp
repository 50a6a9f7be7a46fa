// What a catalogue connection will and will not do on the wire: no password
// in clear text to any server, and TLS with the server's certificate chain
// and host name checked when the settings name a CA file.
#include "catalogue/catalogueconnection.h"
#include "download/counterupdate.h"
#include "support/fakemysqlserver.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

#include <optional>

namespace {

// The password fakeLogin hands out; the tests search the fake server's recordings and the error
// texts for its bytes to show it never left the client or reached a message.
const QString secret = QStringLiteral("Cl34r-T3xt-S3cret");

// The failure's message, or nothing when the connection opened.
std::optional<QString> connectFailure(const ConnectionSettings &settings,
                                      QString *sslVersion = nullptr)
{
    // The connection is opened by constructing CatalogueConnection. A DatabaseFailure thrown from
    // it becomes its message, so each test compares an optional instead of catching; any other
    // exception passes through.
    try {
        CatalogueConnection connection(settings);
        if (sslVersion) {
            QSqlQuery query(connection.database());
            // The value sits in the second column of the status row. If the query fails or returns
            // no row, *sslVersion is left as the caller set it.
            if (query.exec(QStringLiteral("SHOW STATUS LIKE 'Ssl_version'")) && query.next())
                *sslVersion = query.value(1).toString();
        }
        return std::nullopt;
    } catch (const DatabaseFailure &failure) {
        return failure.message();
    }
}

} // namespace

class TestCatalogueConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void passwordNeverInClearText_data();
    void passwordNeverInClearText();
    void protectedMethodsStillAnswer_data();
    void protectedMethodsStillAnswer();
    void tlsNotOfferedSendsNothing();
    void tlsChecksChainAndHostName_data();
    void tlsChecksChainAndHostName();
    void countsOverTls();

private:
    // Lets the test server present server.pem or elsewhere.pem.
    bool useServerCertificate(const QString &name);
    ConnectionSettings fakeLogin() const;

    // The fixture's real test server. It supplies the host, user, password, port and TLS folder,
    // and it runs FLUSH SSL and prepares the counter table.
    TestDatabase db;
};

// Every test below needs a reachable database and a TLS folder, so a failure here stops the run
// with the fixture's own error text.
void TestCatalogueConnection::initTestCase()
{
    QVERIFY2(db.isReady(), qPrintable(db.error()));
    QVERIFY2(!db.tlsDir().isEmpty(), "the fixture names no TLS_DIR");
}

void TestCatalogueConnection::cleanup()
{
    // QtTest calls cleanup after every test function and every data row, so a row that switched to
    // elsewhere.pem, or failed halfway, cannot leave that certificate for the next row.
    QVERIFY(useServerCertificate(QStringLiteral("server")));
}

bool TestCatalogueConnection::useServerCertificate(const QString &name)
{
    const QDir tls(db.tlsDir());
    for (const QString &suffix : { QStringLiteral(".pem"), QStringLiteral("-key.pem") }) {
        const QString target = tls.filePath(QStringLiteral("server-in-use") + suffix);
        // QFile::copy refuses to overwrite an existing file, so the old server-in-use copy is
        // removed before name.pem and name-key.pem are copied over it.
        QFile::remove(target);
        if (!QFile::copy(tls.filePath(name + suffix), target))
            return false;
    }
    QString error;
    // FLUSH SSL makes the running server reload its TLS files without a restart. Any failure
    // returns false so callers can wrap the call in QVERIFY.
    if (!db.exec(QStringLiteral("FLUSH SSL"), &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

// The fake server listens on the port the program uses (the library's
// default), on an address of its own.
ConnectionSettings TestCatalogueConnection::fakeLogin() const
{
    // No sslCa is set, so these logins ask for no TLS; tlsNotOfferedSendsNothing adds one.
    return { QStringLiteral("127.0.0.5"), QStringLiteral("brenwick"), secret };
}

void TestCatalogueConnection::passwordNeverInClearText_data()
{
    QTest::addColumn<QByteArray>("plugin");

    QTest::newRow("mysql_clear_password") << QByteArray("mysql_clear_password");
    QTest::newRow("dialog") << QByteArray("dialog");
}

// The fake server asks the client to switch to an authentication method that would send the
// password as it is. The client must stop right after its handshake response, and the error must
// say clear text.
void TestCatalogueConnection::passwordNeverInClearText()
{
    QFETCH(QByteArray, plugin);
    FakeMySqlServer server("127.0.0.5", db.port(), plugin);
    QVERIFY2(server.isListening(), qPrintable(server.error()));

    const std::optional<QString> failure = connectFailure(fakeLogin());
    const FakeMySqlServer::Recording seen = server.recording();

    QVERIFY2(seen.error.isEmpty(), qPrintable(seen.error));
    // The client did log in up to the switch...
    QVERIFY(seen.handshakeResponse.contains("brenwick"));
    // ...and then sent nothing at all.
    QCOMPARE(seen.afterSwitch, QByteArray());
    // The password must not appear even in the handshake response, only the user name.
    QVERIFY(!seen.handshakeResponse.contains(secret.toUtf8()));
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains(QLatin1String("clear text")), qPrintable(*failure));
    // The refusal message must not echo the password either.
    QVERIFY(!failure->contains(secret));
}

// Methods that never show the password still load on demand and answer, as
// a MySQL 8 server's caching_sha2_password needs.
void TestCatalogueConnection::protectedMethodsStillAnswer_data()
{
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<int>("answerSize");

    // The answer size is the length of what each method sends in place of the password: 32 bytes
    // is a SHA-256 digest, and 64 bytes an Ed25519 signature.
    QTest::newRow("caching_sha2_password") << QByteArray("caching_sha2_password") << 32;
    QTest::newRow("client_ed25519") << QByteArray("client_ed25519") << 64;
}

void TestCatalogueConnection::protectedMethodsStillAnswer()
{
    QFETCH(QByteArray, plugin);
    QFETCH(int, answerSize);
    FakeMySqlServer server("127.0.0.5", db.port(), plugin);
    QVERIFY2(server.isListening(), qPrintable(server.error()));

    const std::optional<QString> failure = connectFailure(fakeLogin());
    const FakeMySqlServer::Recording seen = server.recording();

    QVERIFY2(seen.error.isEmpty(), qPrintable(seen.error));
    // The client must answer the switch with exactly that many bytes, none of them the password.
    // The login still fails, and the message must mention the fake server.
    QCOMPARE(seen.afterSwitch.size(), answerSize);
    QVERIFY(!seen.afterSwitch.contains(secret.toUtf8()));
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains(QLatin1String("fake server")), qPrintable(*failure));
}

// A CA file makes TLS a must: a server without it hears no login at all.
void TestCatalogueConnection::tlsNotOfferedSendsNothing()
{
    // The fake server offers a clear-text method. Because a CA file is set, the client must give
    // up before it sends any handshake response, so the recording stays empty.
    FakeMySqlServer server("127.0.0.5", db.port(), "mysql_clear_password");
    QVERIFY2(server.isListening(), qPrintable(server.error()));
    ConnectionSettings login = fakeLogin();
    login.sslCa = QDir(db.tlsDir()).filePath(QStringLiteral("ca.pem"));

    const std::optional<QString> failure = connectFailure(login);
    const FakeMySqlServer::Recording seen = server.recording();

    QVERIFY2(seen.error.isEmpty(), qPrintable(seen.error));
    QCOMPARE(seen.handshakeResponse, QByteArray());
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains(QLatin1String("SSL")), qPrintable(*failure));
}

void TestCatalogueConnection::tlsChecksChainAndHostName_data()
{
    // Without a CA file no TLS is used, so even a certificate made for another name connects. With
    // one, the chain must lead to that CA and the name must match the host; each failing row gives
    // the words its error must contain.
    QTest::addColumn<QString>("caFile"); // in the TLS folder; empty: no ssl_ca
    QTest::addColumn<QString>("certificate"); // the server's, in the TLS folder
    QTest::addColumn<QString>("errorHas"); // empty: connects

    const QString server = QStringLiteral("server");
    const QString ca = QStringLiteral("ca.pem");

    QTest::newRow("right CA, right name") << ca << server << QString();
    QTest::newRow("no CA: no TLS, as ever") << QString() << server << QString();
    QTest::newRow("no CA, certificate for another name")
        << QString() << QStringLiteral("elsewhere") << QString();
    QTest::newRow("unrelated CA") << QStringLiteral("other-ca.pem") << server
                                  << QStringLiteral("TLS/SSL error: self-signed certificate");
    QTest::newRow("certificate for another name")
        << ca << QStringLiteral("elsewhere")
        << QStringLiteral("TLS/SSL error: Validation of "
                          "SSL server certificate failed");
    QTest::newRow("CA file missing") << QStringLiteral("no-such-ca.pem") << server
                                     << QStringLiteral("TLS/SSL error: No such file");
}

void TestCatalogueConnection::tlsChecksChainAndHostName()
{
    QFETCH(QString, caFile);
    QFETCH(QString, certificate);
    QFETCH(QString, errorHas);
    // The certificate is swapped before connecting; cleanup restores server.pem afterwards.
    QVERIFY(useServerCertificate(certificate));
    // These are the fixture's real credentials, unlike fakeLogin, so a row fails only because of
    // its TLS setup.
    ConnectionSettings login { db.host(), db.user(), db.password() };
    if (!caFile.isEmpty())
        login.sslCa = QDir(db.tlsDir()).filePath(caFile);

    QString sslVersion;
    const std::optional<QString> failure = connectFailure(login, &sslVersion);

    if (errorHas.isEmpty()) {
        QVERIFY2(!failure.has_value(), qPrintable(failure.value_or(QString())));
        // A connection over TLS reports a non-empty Ssl_version. An empty version must therefore
        // go with an empty CA row, and a non-empty one with a CA row.
        QCOMPARE(sslVersion.isEmpty(), caFile.isEmpty());
        return;
    }
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains(errorHas), qPrintable(*failure));
    // A TLS failure must not put the fixture's password into the message.
    QVERIFY(!failure->contains(db.password()));
}

void TestCatalogueConnection::countsOverTls()
{
    QString error;
    // The table is rebuilt with entry 5 at count 9, so one counted download must give exactly 10.
    QVERIFY2(db.recreateAppList(&error), qPrintable(error));
    QVERIFY2(db.insertEntry({ .id = 5, .counter = 9 }, &error), qPrintable(error));
    ConnectionSettings login { db.host(), db.user(), db.password() };
    login.sslCa = QDir(db.tlsDir()).filePath(QStringLiteral("ca.pem"));

    const CountOutcome outcome = countDownload(login, 5);

    QVERIFY2(outcome.stored, qPrintable(outcome.error));
    // A missing new count becomes -1, which can never equal 10, so a download that is stored
    // without a count still fails. The table is then read directly to confirm it was written.
    QCOMPARE(outcome.newCount.value_or(-1), 10);
    QCOMPARE(db.counterOf(5).toInt(), 10);
}

QTEST_GUILESS_MAIN(TestCatalogueConnection)
#include "tst_catalogueconnection.moc"
