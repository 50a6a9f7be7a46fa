#include "downloadworker.h"

#include "app/balloon.h"
#include "apppanel.h"
#include "counterupdate.h"
#include "downloadbuttonaction.h"
#include "platform/handover.h"

#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<int> pendingCounts { 0 };

} // namespace

DownloadWorker::DownloadWorker(DownloadButtonAction *action)
    : action(action)
{
    setAutoDelete(false); // the completion step owns it
}

QThreadPool &DownloadWorker::pool()
{
    static QThreadPool shared;
    static const bool sized = [] {
        shared.setMaxThreadCount(10);
        return true;
    }();
    (void)sized;
    return shared;
}

QThreadPool &DownloadWorker::sidePool()
{
    static QThreadPool side;
    static const bool sized = [] {
        // As many as downloads: a silent database that holds a few counts
        // must still leave room for a press on "Install".
        side.setMaxThreadCount(10);
        return true;
    }();
    (void)sized;
    return side;
}

int DownloadWorker::countsPending()
{
    return pendingCounts.load();
}

void DownloadWorker::start(DownloadButtonAction *action)
{
    pool().start(new DownloadWorker(action));
}

AppPanel *DownloadWorker::panel() const
{
    return action->panel();
}

void DownloadWorker::run()
{
    result = doInBackground();
    // Queued behind every progress value of this task.
    std::shared_ptr<DownloadWorker> self(this);
    Handover::post(panel(), [self] { self->done(); });
}

DownloadResult DownloadWorker::doInBackground()
{
    DownloadResult outcome = runDownload(panel()->app.getDownloadURL(), *this);
    if (!outcome.ok)
        panel()->active = false;
    return outcome;
}

void DownloadWorker::transferStarting()
{
    panel()->active = true;
    AppPanel *target = panel();
    Handover::post(target, [target] { target->downloadbt->setText(AppPanel::downloadingText); });
}

void DownloadWorker::targetChosen(const QString &path)
{
    panel()->file = path;
}

void DownloadWorker::progress(int percent)
{
    // A value the bar already shows changes nothing on screen.
    if (percent == shownProgress)
        return;
    shownProgress = percent;
    AppPanel *target = panel();
    Handover::post(target, [target, percent] { target->pbar->setValue(percent); });
}

void DownloadWorker::done()
{
    AppPanel *target = panel();
    target->active = false;
    target->outstanding = false;
    if (!result.ok) {
        target->downloadbt->setText(AppPanel::downloadText);
        target->pbar->setValue(0);
        return;
    }
    target->fileDigest = result.digest;
    target->downloadbt->setText(AppPanel::installText);
    if (target->icon)
        target->icon->showMessage(balloonCaption(displayText(target->app.getName())
                                                 + QStringLiteral(" is downloaded to your Desktop")),
                                  QString(), trayMessageType);

    // The database may be slow or silent: count on a worker thread, then
    // follow the outcome here.
    const ConnectionSettings settings = target->settings;
    const qint32 id = target->app.getID();
    ++pendingCounts;
    sidePool().start([target, settings, id] {
        const CountOutcome outcome = countDownload(settings, id);
        // Reported here, since once the program ends no hand-over runs.
        if (!outcome.error.isEmpty())
            std::fprintf(stderr, "pebblecrest: counting the download of ID %d failed: %s\n", id,
                         qPrintable(outcome.error));
        Handover::post(target, [target, outcome] {
            if (outcome.newCount)
                target->app.setCounter(*outcome.newCount);
            if (outcome.stored) {
                ++target->tempcounter;
                target->setAppAmount(target->tempcounter);
            }
        });
        --pendingCounts;
    });
}
