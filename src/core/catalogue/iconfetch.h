#pragma once

#include "app.h"

#include <QImage>

// Fetches and decodes an entry's icon. Throws Failure when the address is no
// absolute URL, cannot be read, is too slow (Timeouts::icon), or holds an
// image that cannot be decoded; returns a null image when the data is in no
// recognised image format.
QImage fetchIcon(const OptionalText &address);
