#include "downloadworker.h"

#include "platform/handover.h"

#include <QThreadPool>

#include <cstdio>

namespace {

std::atomic<int> pendingCounts { 0 };

class SizedPool : public QThreadPool
{
public:
    explicit SizedPool(int threads) { setMaxThreadCount(threads); }
};

} // namespace

DownloadWorker::DownloadWorker(const App &entry, const ConnectionSettings &settings,
                               std::atomic<bool> &active, QObject *parent)
    : QObject(parent)
    , address(entry.getDownloadURL())
    , id(entry.getID())
    , settings(settings)
    , active(active)
{
    setAutoDelete(false); // deleted on the event thread once its last report is out
}

QThreadPool &DownloadWorker::pool()
{
    static SizedPool shared(10);
    return shared;
}

QThreadPool &DownloadWorker::followUpPool()
{
    // As many as downloads: a silent database that holds a few counts must
    // still leave room for a press on "Install".
    static SizedPool followUp(10);
    return followUp;
}

int DownloadWorker::countsPending()
{
    return pendingCounts.load();
}

void DownloadWorker::start(DownloadWorker *worker)
{
    pool().start(worker);
}

void DownloadWorker::run()
{
    const DownloadResult result = doInBackground();
    // Queued behind every report of the transfer.
    Handover::post(this, [this, result] { done(result); });
}

DownloadResult DownloadWorker::doInBackground()
{
    DownloadResult outcome = runDownload(address, *this);
    if (!outcome.ok)
        active = false;
    return outcome;
}

void DownloadWorker::transferStarting()
{
    active = true;
    Handover::post(this, [this] { emit started(); });
}

void DownloadWorker::targetChosen(const QString &path)
{
    Handover::post(this, [this, path] { emit targetNamed(path); });
}

void DownloadWorker::progress(int percent)
{
    // A value the bar already shows changes nothing on screen.
    if (percent == shownProgress)
        return;
    shownProgress = percent;
    Handover::post(this, [this, percent] { emit progressChanged(percent); });
}

void DownloadWorker::done(const DownloadResult &result)
{
    emit finished(result);
    if (result.ok)
        count();
    else
        deleteLater();
}

void DownloadWorker::count()
{
    // The database may be slow or silent: count on a worker thread, then
    // report the outcome here.
    ++pendingCounts;
    followUpPool().start([this] {
        const CountOutcome outcome = countDownload(settings, id);
        // Reported here, since once the program ends no hand-over runs.
        if (!outcome.error.isEmpty())
            std::fprintf(stderr, "pebblecrest: counting the download of ID %d failed: %s\n", id,
                         qPrintable(outcome.error));
        Handover::post(this, [this, outcome] {
            emit counted(outcome);
            deleteLater();
        });
        --pendingCounts;
    });
}
