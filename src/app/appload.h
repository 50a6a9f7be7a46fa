#pragma once

#include <QThread>

class GUI;

// Reads the whole catalogue once, on its own thread: one panel per row, an
// "Error" box for each failure, then the main window replaces the splash.
class AppLoad : public QThread
{
    Q_OBJECT

public:
    explicit AppLoad(GUI *window);

protected:
    void run() override;

private:
    void read();
    void showError(const QString &message);

    GUI *window;
};
