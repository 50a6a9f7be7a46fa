#pragma once

#include "app/gui.h"

#include <QTest>

// Waits, with events running, until the window's loader has ended: every row
// read, or the load given up. False when it is still at work after `timeout`.
[[nodiscard]] inline bool waitForLoad(const GUI &gui, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&gui] { return gui.loaderFinished(); }, timeoutMs);
}
