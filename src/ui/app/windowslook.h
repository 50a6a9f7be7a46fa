#pragma once

// Asks Qt for the native Windows style by its fixed name. Where there is none
// (every system but Windows) it says so on the standard error stream and the
// default look stays. Call it before any widget exists.
void installWindowsLook();
