#pragma once

#include "connectionsettings.h"
#include "platform/failure.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// Anything the MySQL client library or the server reports.
class DatabaseFailure : public Failure
{
public:
    using Failure::Failure;
    explicit DatabaseFailure(const QSqlError &error);
};

// One MySQL connection to the schema `pebblecrest`, opened, used, closed and
// removed on the thread that made it. Queries on it must be gone before it is.
// It never gives the password away in clear text, whatever the server asks
// for; with a CA file in the settings it uses TLS and checks the server's
// certificate chain and host name before it logs in.
class CatalogueConnection
{
public:
    static constexpr const char *schema = "pebblecrest";

    // Throws DatabaseFailure when the server cannot be reached or refuses.
    explicit CatalogueConnection(const ConnectionSettings &settings);
    ~CatalogueConnection();
    CatalogueConnection(const CatalogueConnection &) = delete;
    CatalogueConnection &operator=(const CatalogueConnection &) = delete;

    QSqlDatabase &database() { return db; }

private:
    QString name;
    QSqlDatabase db;
};
