/*
 * Opens one named Qt MySQL connection per CatalogueConnection and unregisters it in the
 * destructor. Each failure in the constructor first drops the handle and removes the name, then
 * throws DatabaseFailure, so no half-made connection stays registered.
 */
#include "catalogueconnection.h"

#include "platform/timeouts.h"

#include <atomic>

namespace {

QString messageOf(const QSqlError &error)
{
    // Prefers the server's own message and falls back to Qt's text when the server gave none.
    const QString server = error.databaseText();
    return server.isEmpty() ? error.text() : server;
}

QString uniqueConnectionName()
{
    // Atomic, so connections made on several threads get distinct names: pebblecrest-0,
    // pebblecrest-1, and so on.
    static std::atomic<quint64> next { 0 };
    return QStringLiteral("pebblecrest-%1").arg(next.fetch_add(1));
}

} // namespace

DatabaseFailure::DatabaseFailure(const QSqlError &error)
    : Failure(messageOf(error))
{
}

CatalogueConnection::CatalogueConnection(const ConnectionSettings &settings)
    : name(uniqueConnectionName())
{
    // Qt sets the MySQL client library up with its first driver and tears it
    // down with its last, unguarded across threads: keep one driver for good.
    static const QSqlDatabase keeper
        = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("pebblecrest-client-library"));
    Q_UNUSED(keeper);
    db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    if (!db.isValid()) {
        // The handle is released before removeDatabase, because Qt warns when a connection it
        // removes is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DatabaseFailure(QStringLiteral("the MySQL driver of Qt (QMYSQL) is not installed"));
    }
    // No port: the client library's default serves.
    db.setHostName(settings.host);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setDatabaseName(QString::fromLatin1(schema));
    const Timeouts limits = Timeouts::current();
    // %2 appears twice, so the read limit also serves as the write limit.
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;"
                                        "MYSQL_OPT_WRITE_TIMEOUT=%2")
                             .arg(limits.databaseConnect.count())
                             .arg(limits.databaseRead.count()));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DatabaseFailure(error);
    }
}

CatalogueConnection::~CatalogueConnection()
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}
