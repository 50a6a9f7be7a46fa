#include "downloadworker.h"

#include <QThreadPool>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The counts under way, whoever started them, so that the end of the program
// can wait for them and name the ones it gives up on.
class PendingCounts
{
public:
    quint64 add(qint32 id)
    {
        const std::lock_guard lock(mutex);
        counts.emplace(next, id);
        return next++;
    }

    // A count failed or stored. Once the end has given up on the counts,
    // it has already spoken for this one.
    void end(quint64 ticket, const CountOutcome &outcome)
    {
        const std::lock_guard lock(mutex);
        const auto found = counts.find(ticket);
        if (found == counts.end())
            return;
        if (!outcome.error.isEmpty())
            std::fprintf(stderr, "pebblecrest: counting the download of ID %d failed: %s\n",
                         found->second, qPrintable(outcome.error));
        counts.erase(found);
    }

    int size()
    {
        const std::lock_guard lock(mutex);
        return static_cast<int>(counts.size());
    }

    QList<qint32> abandon()
    {
        const std::lock_guard lock(mutex);
        QList<qint32> ids;
        for (const auto &[ticket, id] : counts)
            ids << id;
        counts.clear();
        return ids;
    }

private:
    std::mutex mutex;
    std::map<quint64, qint32> counts; // by ticket, so in the order they began
    quint64 next = 0;
};

PendingCounts &pendingCounts()
{
    static PendingCounts pending;
    return pending;
}

class SizedPool : public QThreadPool
{
public:
    explicit SizedPool(int threads) { setMaxThreadCount(threads); }
};

} // namespace

DownloadWorker::DownloadWorker(const App &entry, const ConnectionSettings &settings,
                               std::shared_ptr<DownloadShare> share)
    : address(entry.getDownloadURL())
    , id(entry.getID())
    , settings(settings)
    , share(std::move(share))
{
    setAutoDelete(false); // deletes itself on the event thread after its last report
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
    return pendingCounts().size();
}

QList<qint32> DownloadWorker::abandonPendingCounts()
{
    return pendingCounts().abandon();
}

void DownloadWorker::start(DownloadWorker *worker)
{
    pool().start(worker);
}

void DownloadWorker::run()
{
    const DownloadResult result = doInBackground();
    // The transfer's reports are already queued on the event thread: this
    // comes after them.
    QMetaObject::invokeMethod(
        this, [this, result] { done(result); }, Qt::QueuedConnection);
}

DownloadResult DownloadWorker::doInBackground()
{
    DownloadResult outcome = runDownload(address, *this);
    if (!outcome.ok)
        share->active = false;
    return outcome;
}

void DownloadWorker::transferStarting()
{
    share->active = true;
    emit started();
}

void DownloadWorker::targetChosen(const QString &path)
{
    emit targetNamed(path);
}

void DownloadWorker::progress(int percent)
{
    // A value the bar already shows changes nothing on screen.
    if (percent == shownProgress)
        return;
    shownProgress = percent;
    emit progressChanged(percent);
}

void DownloadWorker::done(const DownloadResult &result)
{
    if (share->ending) {
        deleteLater();
        return;
    }
    emit finished(result);
    if (result.ok)
        count();
    else
        deleteLater();
}

void DownloadWorker::count()
{
    // The database may be slow or silent: count on a worker thread, then
    // report the outcome here. The worker stays until that report is out.
    const quint64 ticket = pendingCounts().add(id);
    followUpPool().start([this, ticket, settings = settings, id = id] {
        const CountOutcome outcome = countDownload(settings, id);
        pendingCounts().end(ticket, outcome);
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                if (!share->ending)
                    emit counted(outcome);
                deleteLater();
            },
            Qt::QueuedConnection);
    });
}
