#pragma once

#include "support/httpserver.h"

#include <QList>
#include <QString>

#include <cstdint>

// The ways a transfer fails that every transfer test goes through: no file
// at all, a connection broken off midway, and a body that stalls midway.
struct FaultResponse
{
    const char *name; // for QTest::newRow
    QString path; // a route of its own, "/missing", "/broken" or "/stalled"
    TestHttpServer::Response response;
    bool midway; // part of the body arrives before the failure
};

// The faults of `whole`, the broken and the stalled one after `cut` body bytes.
inline QList<FaultResponse> faultResponses(const TestHttpServer::Response &whole, std::uint64_t cut)
{
    TestHttpServer::Response broken = whole;
    broken.breakAfter = cut;
    TestHttpServer::Response stalled = whole;
    stalled.stallAfter = cut;
    return {
        { "404", QStringLiteral("/missing"), TestHttpServer::Response::error(404), false },
        { "broken off midway", QStringLiteral("/broken"), broken, true },
        { "stalled midway", QStringLiteral("/stalled"), stalled, true },
    };
}
