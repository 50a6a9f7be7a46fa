#pragma once

#include "catalogue/connectionsettings.h"

#include <QString>

#include <optional>

// What counting one download did, step by step, so that the record and the
// label can follow the database exactly.
struct CountOutcome
{
    // The stored Counter plus one, once the row was read.
    std::optional<qint32> newCount;
    // The raised count is in the table.
    bool stored = false;
    // The database's message when a step failed.
    QString error;
};

// Statement texts, kept apart so that their exact form can be checked.
QString counterQueryText(qint32 id);
QString counterUpdateText(qint32 count, qint32 id);

// Raises the Counter of row `id` by one on a connection of its own. The row
// is read with a lock and written in one transaction, so concurrent clients
// lose no count. Blocks: call it off the event thread.
CountOutcome countDownload(const ConnectionSettings &settings, qint32 id);
