#include "gui.h"

#include "appload.h"
#include "download/downloadworker.h"
#include "listpanel.h"
#include "panel/apppanel.h"
#include "widgets/colors.h"
#include "widgets/gradientbutton.h"
#include "widgets/systemtray.h"
#include "windowcloselistener.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const QString iconImage = QStringLiteral(":/resource/icon.png");

GUI::ProcessEnd &processEnd()
{
    // Other threads may still be downloading: leave without running
    // destructors that would wait for them.
    static GUI::ProcessEnd end = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return end;
}

// How long the end waits after its pause for counts still under way: a count
// held up for a moment still lands, a silent database does not hold the end.
constexpr int countWaitMs = 10'000;

// Runs events, but no user input, until `over` holds or the deadline has
// passed. Unlike a nested event loop it is not cut short by a quit of the
// application, which may be what brought the program here.
template<typename Over>
void runEventsUntil(const QDeadlineTimer &deadline, Over over)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!over()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        // Wakes the wait below to look at `over` again.
        wake.start(static_cast<int>(std::min<qint64>(left, 20)));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents
                                        | QEventLoop::WaitForMoreEvents);
    }
}

// Before a window is shown its frame is unknown: its client area stands in.
void centreOnScreen(QWidget *window, QSize frameSize)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QRect(QPoint(), frameSize).center());
}

} // namespace

GUI::GUI()
{
    setWindowTitle(QStringLiteral("Pebblecrest"));

    const SettingsResult read = readConnectionSettings(connectionSettingsPath());
    settings = read.settings;
    if (!read.ok()) {
        settingsError = read.error;
        std::fprintf(stderr, "pebblecrest: %s\n", qPrintable(read.error));
    }

    splash = new QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
    auto *splashButton = new GradientButton(QColor(115, 209, 145), QColor(57, 179, 39), splash);
    splashButton->setText(windowTitle());
    QPalette palette = splashButton->palette();
    palette.setColor(QPalette::ButtonText, Colors::baseColor);
    splashButton->setPalette(palette);
    splashButton->setIcon(QIcon(iconImage));
    splashButton->setIconSize(QSize(96, 96));
    QFont font(QStringLiteral("georgia"));
    font.setBold(true);
    font.setPixelSize(50);
    splashButton->setFont(font);
    splashButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *splashLayout = new QVBoxLayout(splash);
    splashLayout->setContentsMargins(0, 0, 0, 0);
    splashLayout->addWidget(splashButton);
    splash->resize(450, 350);
    centreOnScreen(splash, splash->size());
    splash->show();

    web = new ListPanel;
    spane = new QScrollArea;
    spane->setWidget(web);
    spane->setWidgetResizable(true);
    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(spane);
    web->setAutoFillBackground(true);
    QPalette background = web->palette();
    background.setColor(QPalette::Window, Colors::baseColor);
    web->setPalette(background);

    setFixedSize(850, 600);
    centreOnScreen(this, size());
    setWindowIcon(QIcon(iconImage));
    installEventFilter(new WindowCloseListener(this));

    Tray();

    // A quit from outside (the session ending, say) ends the program as
    // exit does once it goes ahead. Taken as it arrives, before Qt closes
    // the windows, which would ask the exit question; the loop's end is
    // there for a quit that comes some other way.
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { leave(); });

    loader = std::make_unique<AppLoad>(this);
    loader->start();
}

GUI::~GUI()
{
    // The loader may be waiting for this thread, which will not come back
    // to it: let it give way, and let nothing of it outlive the window.
    loader->cancel();
    loader->wait();
    delete splash;
}

void GUI::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeFrame();
}

void GUI::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeFrame();
}

void GUI::placeFrame()
{
    // A window manager's frame is known only once the window is on screen,
    // at times a moment after. Centre the window as the user sees it then,
    // and only once, so that where the user moves it, it stays.
    if (framePlaced || !isVisible() || frameGeometry() == geometry())
        return;
    framePlaced = true;
    centreOnScreen(this, frameGeometry().size());
}

bool GUI::loaderFinished() const
{
    return loader->isFinished() && !splash;
}

void GUI::setProcessEnd(ProcessEnd end)
{
    processEnd() = std::move(end);
}

void GUI::Tray()
{
    tray = std::make_unique<SystemTray>(this);
    connect(tray.get(), &SystemTray::showChosen, this, [this] { showAction.actionPerformed(); });
    connect(tray.get(), &SystemTray::hideChosen, this, [this] { hideAction.actionPerformed(); });
    connect(tray.get(), &SystemTray::exitChosen, this, [this] { exitAction.actionPerformed(); });
    connect(tray.get(), &SystemTray::iconActivated, this, [this] { iconAction.actionPerformed(); });
}

void GUI::addPanel(const App &app)
{
    apanel.append(new AppPanel(app, tray.get(), settings, web->nextParent()));
}

void GUI::finishLoading()
{
    web->arrange();
    show();
    splash->close();
    splash->deleteLater();
    splash = nullptr;
}

bool GUI::isActive() const
{
    for (const AppPanel *panel : apanel)
        if (panel->isActive())
            return true;
    return false;
}

void GUI::exit()
{
    // One question at a time, and nothing more once the answer was Yes.
    if (exiting || asking)
        return;
    if (isActive()) {
        const QPixmap image = tray->picture();
        QMessageBox question(QMessageBox::Information, QStringLiteral("Exit Dialog"),
                             QStringLiteral("Exiting will break the download.\nAre you sure?"),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setIconPixmap(image);
        asking = true;
        const int answer = question.exec();
        asking = false;
        if (answer != QMessageBox::Yes)
            return;
    }

    leave();
}

bool GUI::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        leave();
    return QWidget::eventFilter(watched, event);
}

void GUI::leave()
{
    if (exiting)
        return;
    exiting = true;
    // Nothing that the loader or a download hands over changes the window
    // any more (the splash of a load under way stays), and a download that
    // finishes now is not counted.
    loader->cancel();
    for (AppPanel *panel : std::as_const(apanel))
        panel->stopReports();

    hide();
    tray->showMessage(QStringLiteral("Thank You"));
    // Keep painting (the balloon is drawn on this thread) but act on no input.
    runEventsUntil(QDeadlineTimer(2000, Qt::PreciseTimer), [] { return false; });

    // A finished download's count may still be on its way to the table.
    runEventsUntil(QDeadlineTimer(countWaitMs),
                   [] { return DownloadWorker::countsPending() == 0; });
    for (const qint32 id : DownloadWorker::abandonPendingCounts())
        std::fprintf(stderr,
                     "pebblecrest: the download of ID %d was not counted: the database did not "
                     "answer within %d s of the end\n",
                     id, countWaitMs / 1000);

    processEnd()(0);
}
