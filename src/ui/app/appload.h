#pragma once

#include "platform/handover.h"

#include <QThread>

class GUI;

// Reads the whole catalogue once, on its own thread: one panel per row, an
// "Error" box for each failure, then the main window replaces the splash.
class AppLoad : public QThread
{
    Q_OBJECT

public:
    explicit AppLoad(GUI *window);

    // Ends the reading at its next step: no further panel, box or final
    // step reaches the window, and a wait for the event thread gives way at
    // once. From any thread; the window calls it before it goes, and when the
    // program starts to end.
    void cancel() { cancellation.cancel(); }

protected:
    void run() override;

private:
    void read();
    void showError(const QString &message);

    GUI *window;
    Handover::Cancel cancellation;
};
