#pragma once

#include "app.h"

#include <QImage>

class UrlSession;

// Fetches and decodes an entry's icon. Throws Failure when the address is no
// absolute URL, cannot be read, is too slow (Timeouts::icon), holds data in
// no recognised image format, or holds an image that cannot be decoded; the
// last two messages start with the address (without its password) and ": ".
// It goes over the session's kept connection where there is one; a failed
// fetch discards the session's connections.
QImage fetchIcon(const OptionalText &address, UrlSession &session);
