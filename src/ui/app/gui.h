#pragma once

#include "catalogue/connectionsettings.h"
#include "trayactions.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class App;
class AppLoad;
class AppPanel;
class ListPanel;
class QScrollArea;
class SystemTray;

// The main window: the scrollable list of entry panels, the splash shown
// while the catalogue loads, the tray icon, and the way out.
class GUI : public QWidget
{
    Q_OBJECT

public:
    // Builds everything hidden but the splash, then starts the loader.
    GUI();
    ~GUI() override;

    // Whether any entry's download is running.
    bool isActive() const;
    // Ends the program, after asking while a download runs.
    void exit();
    // The end without the question: the window closes, the tray says
    // "Thank You", and after a pause and a bounded wait for counts still
    // under way the process ends with status 0. Once only.
    void leave();
    // From the answer Yes on, the window stays closed and nothing asks again.
    bool isExiting() const { return exiting; }

    // How the process finally ends; tests catch it here.
    using ProcessEnd = std::function<void(int status)>;
    static void setProcessEnd(ProcessEnd end);

    // Read once at start-up and never changed, so any thread may read them.
    const ConnectionSettings &connectionSettings() const { return settings; }
    // Why the settings could not be read; empty when they could.
    const QString &settingsProblem() const { return settingsError; }
    // The tray icon and its menu, or an empty stand-in without a tray.
    const SystemTray &systemTray() const { return *tray; }

    // The loader's steps, on the event thread. A panel goes below the
    // ones before it; it throws as AppPanel does.
    void addPanel(const App &app);
    // Lays out the panels, shows the window and closes the splash.
    void finishLoading();

    // For the tests and benchmarks.
    const QList<AppPanel *> &panels() const { return apanel; }
    QWidget *splashWindow() const { return splash; }
    bool loaderFinished() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    // Centres the window with its frame, once the frame is known.
    void placeFrame();

    void Tray();

    ListPanel *web = nullptr;
    QScrollArea *spane = nullptr;
    QList<AppPanel *> apanel;
    std::unique_ptr<SystemTray> tray;
    ShowWindowAction showAction { this };
    HideWindowAction hideAction { this };
    ExitTrayAction exitAction { this };
    TrayIconAction iconAction { this };
    QWidget *splash = nullptr;
    ConnectionSettings settings;
    QString settingsError;
    bool asking = false;
    bool exiting = false;
    bool framePlaced = false;

    std::unique_ptr<AppLoad> loader;
};
