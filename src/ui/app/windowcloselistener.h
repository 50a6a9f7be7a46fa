#pragma once

#include <QObject>

class GUI;

// Turns the main window's close button into a call of GUI::exit: the window
// never closes by itself.
class WindowCloseListener : public QObject
{
    Q_OBJECT

public:
    explicit WindowCloseListener(GUI *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    GUI *window;
};
