#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// Access to the throwaway MariaDB server started by mariadb-fixture.sh.
//
// Reads the server.env file named by PEBBLECREST_TEST_DB_ENV and points
// MYSQL_TCP_PORT at that server, so connections that give no port (as the
// program does) reach it. Construct it before anything in the process opens a
// QMYSQL connection: the client library reads MYSQL_TCP_PORT only once.
// A QCoreApplication must exist first (Qt loads SQL drivers as plugins).
//
// Every query runs on a short-lived admin connection that is opened, used,
// closed and removed on the calling thread.
class TestDatabase
{
public:
    TestDatabase();

    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // False when the env file is missing or the server does not answer;
    // error() then says why (meant for QFAIL / QSKIP).
    bool isReady() const;
    QString error() const;

    QString host() const; // always "127.0.0.1"
    int port() const;
    QString user() const; // login with all rights on databaseName() only
    QString password() const;
    QString databaseName() const;
    QString socketPath() const;
    // Test certificates (see mariadb-fixture.sh): ca.pem, other-ca.pem,
    // server*.pem and elsewhere*.pem.
    QString tlsDir() const;

    // One statement on the admin connection (default schema databaseName()).
    bool exec(const QString &sql, QString *error = nullptr) const;
    // First column of the first row; invalid QVariant on error or no rows.
    QVariant scalar(const QString &sql, QString *error = nullptr) const;
    // Several ';'-separated statements on one connection, stopping at the
    // first failure. Comments and quoted text are understood; DELIMITER is not.
    bool execScript(const QString &script, QString *error = nullptr) const;
    bool execFile(const QString &path, QString *error = nullptr) const;

    // One `AppList` row. An invalid QVariant or a null QString is stored as NULL.
    struct Entry
    {
        qint32 id = 1;
        QVariant icon = QStringLiteral("http://127.0.0.1/icon.png");
        QVariant name = QStringLiteral("Entry");
        QVariant version = QStringLiteral("1.0");
        QVariant detail = QStringLiteral("About it");
        QVariant size = QStringLiteral("1 MB");
        QVariant counter = 0;
        QVariant downloadUrl = QStringLiteral("http://127.0.0.1/f.bin");
        QVariant webpage = QStringLiteral("http://example.invalid/");
    };
    // Inserts the row with bound values, so any text goes in unchanged.
    bool insertEntry(const Entry &entry, QString *error = nullptr) const;
    // `Counter` of the first row with this ID: invalid when there is none,
    // null when the column is NULL.
    QVariant counterOf(qint32 id) const;

    // Drops `AppList` and creates it from the file named by
    // PEBBLECREST_SCHEMA_SQL.
    bool recreateAppList(QString *error = nullptr) const;

    // Writes DIR/fileName (mode 0600) with group [database] keys host, user
    // and password set to this server's test login. An override key without
    // '/' is a key in [database], "group/key" any other; an invalid QVariant
    // leaves the key out. Returns the path, or an empty string on failure.
    QString writeSettingsFile(const QString &dir, const QVariantMap &overrides = {},
                              const QString &fileName = QStringLiteral("settings.ini")) const;

    static QStringList splitStatements(const QString &script);

private:
    template<typename Work>
    bool withAdminConnection(Work &&work, QString *error) const;
    bool fail(QString *error, const QString &message) const;

    bool readyFlag = false;
    QString errorText;
    QString hostName = QStringLiteral("127.0.0.1");
    int portNumber = 0;
    QString testUser;
    QString testPassword;
    QString adminUser;
    QString adminPassword;
    QString database = QStringLiteral("pebblecrest");
    QString socket;
    QString tls;
    quint64 instanceId = 0;
};
