#include "catalogueconnection.h"

#include "platform/timeouts.h"

#include <atomic>
#include <errmsg.h>
#include <memory>
#include <mutex>
#include <mysql.h>
#include <mysql/client_plugin.h>

namespace {

QString messageOf(const QSqlError &error)
{
    const QString server = error.databaseText();
    return server.isEmpty() ? error.text() : server;
}

QString uniqueConnectionName()
{
    static std::atomic<quint64> next { 0 };
    return QStringLiteral("pebblecrest-%1").arg(next.fetch_add(1));
}

// Authentication methods that hand the password to the server unprotected.
// A server may ask for one at any time; these stand-ins take their names in
// the client library, so the library never loads the real ones and the
// login ends before the password leaves.
int refuseClearText(MYSQL_PLUGIN_VIO *, MYSQL *mysql)
{
    mysql->methods->set_error(mysql, CR_AUTH_PLUGIN_ERR, "HY000",
                              "the server asked for the password in clear text; refused");
    return CR_ERROR;
}

#define PEBBLECREST_REFUSING_PLUGIN(pluginName)                                                    \
    st_mysql_client_plugin_AUTHENTICATION                                                          \
    {                                                                                              \
        MYSQL_CLIENT_AUTHENTICATION_PLUGIN, MYSQL_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,  \
            pluginName, "Pebblecrest", "refuses to send the password in clear text", { 1, 0, 0 },  \
            "GPL", nullptr, nullptr, nullptr, nullptr, refuseClearText                             \
    }

st_mysql_client_plugin_AUTHENTICATION refuseClearPassword
    = PEBBLECREST_REFUSING_PLUGIN("mysql_clear_password");
st_mysql_client_plugin_AUTHENTICATION refuseDialog = PEBBLECREST_REFUSING_PLUGIN("dialog");

#undef PEBBLECREST_REFUSING_PLUGIN

// Qt 6.4's driver passes a CA file to the library but cannot ask it to check
// the server's host name. Hosts written "<name of this plugin>://host" reach
// this connection handler, which turns the check on and connects as usual:
// the library then checks chain and host name right after the TLS
// handshake, before it sends anything of the login.
constexpr const char *verifiedTlsScheme = "pebblecrest_verified_tls";

MYSQL *verifiedTlsConnect(MYSQL *mysql, const char *host, const char *user, const char *passwd,
                          const char *db, unsigned int port, const char *unixSocket,
                          unsigned long clientFlag)
{
    if (!mysql->options.ssl_ca) {
        mysql->methods->set_error(mysql, CR_SSL_CONNECTION_ERROR, "HY000",
                                  "no CA file for a verified TLS connection");
        return nullptr;
    }
    const my_bool verify = 1;
    if (mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) != 0)
        return nullptr;
    return mysql->methods->db_connect(mysql, host, user, passwd, db, port, unixSocket,
                                      clientFlag | CLIENT_SSL_VERIFY_SERVER_CERT);
}

// The library's own close and commands do the work; the handler only
// has to be there.
void verifiedTlsClose(MYSQL *)
{
}

int verifiedTlsSetConnection(MYSQL *, enum enum_server_command, const char *, size_t, my_bool,
                             void *)
{
    return 0;
}

MARIADB_CONNECTION_PLUGIN verifiedTls = {
    MARIADB_CLIENT_CONNECTION_PLUGIN,
    MARIADB_CLIENT_CONNECTION_PLUGIN_INTERFACE_VERSION,
    verifiedTlsScheme,
    "Pebblecrest",
    "TLS with the server's certificate chain and host name checked",
    { 1, 0, 0 },
    "GPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    verifiedTlsConnect,
    verifiedTlsClose,
    nullptr,
    verifiedTlsSetConnection,
    nullptr,
    nullptr,
};

struct HandleCloser
{
    void operator()(MYSQL *mysql) const { mysql_close(mysql); }
};

// Puts our plugins into the client library, or finds them there. The
// library drops its plugin list when Qt ends it, so this runs before every
// connection; it is quick once they are in.
void installClientPlugins()
{
    static std::mutex guard;
    const std::lock_guard lock(guard);
    const std::unique_ptr<MYSQL, HandleCloser> probe(mysql_init(nullptr));
    if (!probe)
        throw DatabaseFailure(QStringLiteral("the MySQL client library cannot be started"));
    const auto install = [&probe](st_mysql_client_plugin *plugin) {
        if (mysql_client_register_plugin(probe.get(), plugin))
            return;
        // Already there: ours, or the real one (LIBMYSQL_PLUGINS loads
        // plugins when the library starts). Found now, it is not loaded again.
        if (mysql_client_find_plugin(probe.get(), plugin->name, plugin->type) != plugin)
            throw DatabaseFailure(
                QStringLiteral("the MySQL client library has its own '%1' plugin loaded; "
                               "refusing to connect")
                    .arg(QString::fromLatin1(plugin->name)));
    };
    install(reinterpret_cast<st_mysql_client_plugin *>(&refuseClearPassword));
    install(reinterpret_cast<st_mysql_client_plugin *>(&refuseDialog));
    install(reinterpret_cast<st_mysql_client_plugin *>(&verifiedTls));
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
    static const QSqlDatabase keeper = QSqlDatabase::addDatabase(
        QStringLiteral("QMYSQL"), QStringLiteral("pebblecrest-client-library"));
    Q_UNUSED(keeper);
    db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    if (!db.isValid()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DatabaseFailure(QStringLiteral("the MySQL driver of Qt (QMYSQL) is not installed"));
    }
    try {
        installClientPlugins();
    } catch (const DatabaseFailure &) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    // Qt reads the options as "key=value;...", trimmed.
    if (!settings.sslCa.isEmpty()
        && (settings.sslCa.contains(QLatin1Char(';'))
            || settings.sslCa.trimmed() != settings.sslCa)) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DatabaseFailure(QStringLiteral("the CA file name (ssl_ca) cannot contain ';' or "
                                             "begin or end with a blank"));
    }
    // No port: the client library's default serves.
    db.setHostName(settings.sslCa.isEmpty()
                       ? settings.host
                       : QLatin1String(verifiedTlsScheme) + QLatin1String("://") + settings.host);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setDatabaseName(QString::fromLatin1(schema));
    const Timeouts limits = Timeouts::current();
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;"
                                     "MYSQL_OPT_WRITE_TIMEOUT=%2")
                          .arg(limits.databaseConnect.count())
                          .arg(limits.databaseRead.count());
    if (!settings.sslCa.isEmpty())
        options += QStringLiteral(";SSL_CA=") + settings.sslCa;
    db.setConnectOptions(options);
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
