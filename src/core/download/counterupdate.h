#pragma once

#include "catalogue/connectionsettings.h"

#include <QString>

#include <optional>

// What counting one download did, so that the record and the label can
// follow the database exactly.
struct CountOutcome
{
    // The raised Counter as stored, once the update took effect.
    std::optional<qint32> newCount;
    // The raised count is in the table.
    bool stored = false;
    // The database's message when a step failed.
    QString error;
};

// Statement texts, kept apart so that their exact form can be checked.
QString counterUpdateText(qint32 id);
QString counterReadBackText();

// Raises the Counter of every row `id` by one (a NULL Counter counts as 0)
// on a connection of its own, in one statement: the server raises the
// stored value, so concurrent clients lose no count. A Counter at the
// largest 32-bit value stays as it is. Blocks: call it off the event thread.
CountOutcome countDownload(const ConnectionSettings &settings, qint32 id);
