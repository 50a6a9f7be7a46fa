#pragma once

#include <QString>

// The modal "Error" box without an owner window; returns once dismissed.
// Call it on the event thread.
void showErrorBox(const QString &message);
