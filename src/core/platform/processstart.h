#pragma once

#include <QStringList>

// Starts a program from its argument list (the first is its path), with no
// shell between, and returns once it exists. Throws IoFailure otherwise.
void startProcess(const QStringList &arguments);
