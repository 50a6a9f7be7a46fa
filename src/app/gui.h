#pragma once

#include "catalogue/connectionsettings.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class AppLoad;
class AppPanel;
class ExitTrayAction;
class HideWindowAction;
class QAction;
class QMenu;
class QScrollArea;
class QSystemTrayIcon;
class ShowWindowAction;
class TrayIconAction;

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
    // From the answer Yes on, the window stays closed and nothing asks again.
    bool isExiting() const { return exiting; }

    // How the process finally ends; tests catch it here.
    using ProcessEnd = std::function<void(int status)>;
    static void setProcessEnd(ProcessEnd end);

    // For the tests, which look at what a user sees.
    const QList<AppPanel *> &panels() const { return apanel; }
    QWidget *splashWindow() const { return splash; }
    QWidget *listPanel() const { return web; }
    QSystemTrayIcon *trayIcon() const { return icon; }
    QMenu *trayMenu() const { return popup; }
    const ConnectionSettings &connectionSettings() const { return settings; }
    bool loaderFinished() const;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    friend class AppLoad;

    // Centres the window with its frame, once the frame is known.
    void placeFrame();

    void Tray();
    // The loader's last step, on the event thread.
    void finishLoading();

    QWidget *web = nullptr;
    QScrollArea *spane = nullptr;
    QList<AppPanel *> apanel;
    QSystemTrayIcon *icon = nullptr;
    QMenu *popup = nullptr;
    QAction *showItem = nullptr;
    QAction *hideItem = nullptr;
    QAction *exitItem = nullptr;
    QWidget *splash = nullptr;
    ConnectionSettings settings;
    QString settingsProblem;
    bool asking = false;
    bool exiting = false;
    bool framePlaced = false;

    std::unique_ptr<ShowWindowAction> showAction;
    std::unique_ptr<HideWindowAction> hideAction;
    std::unique_ptr<ExitTrayAction> exitAction;
    std::unique_ptr<TrayIconAction> iconAction;
    std::unique_ptr<AppLoad> loader;
};
