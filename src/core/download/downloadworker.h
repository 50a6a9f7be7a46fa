#pragma once

#include "catalogue/app.h"
#include "catalogue/connectionsettings.h"
#include "counterupdate.h"
#include "downloadtransfer.h"

#include <QList>
#include <QObject>
#include <QRunnable>

#include <atomic>
#include <memory>

class QThreadPool;

// What a panel and its downloads share. Each holds it, so that neither
// depends on how long the other lives.
struct DownloadShare
{
    // A download's transfer runs: raised as it starts, and lowered on a
    // failure, on the download's own thread; lowered by the panel once it has
    // the outcome. The exit check reads it.
    std::atomic<bool> active { false };
    // The program is ending: nothing a download reports takes effect any
    // more, and a download that finishes now is not counted. Event thread.
    bool ending = false;
};

// One download of a panel's entry: the transfer on a thread of the download
// pool, then the count of a successful one on the follow-up pool. It keeps
// copies of what it needs and owns itself: it has no parent and deletes
// itself once its last report is out, so whoever takes its reports may go at
// any time (Qt drops a report to a receiver that is gone).
class DownloadWorker : public QObject, public QRunnable, private DownloadListener
{
    Q_OBJECT

public:
    DownloadWorker(const App &entry, const ConnectionSettings &settings,
                   std::shared_ptr<DownloadShare> share);

    // Hands the worker to the download pool.
    static void start(DownloadWorker *worker);

    // The pool downloads run on.
    static QThreadPool &pool();
    // The pool of the work after a download, its count and the check before
    // its file is started: no download ever holds it up.
    static QThreadPool &followUpPool();

    // Counts of finished downloads not yet stored or failed, whether or not
    // their panels still exist.
    static int countsPending();
    // The entry IDs of the counts still pending, which from now on report
    // nothing of their own: the caller says they were not counted.
    static QList<qint32> abandonPendingCounts();

signals:
    // In this order. The first three come from the downloading thread, so
    // a receiver on the event thread gets them queued; the last two come
    // from the event thread, after those.
    //
    // The connection is open: the file is being downloaded.
    void started();
    // The file that will be written, before its first byte (empty when there
    // is no place for it).
    void targetNamed(const QString &path);
    // The bar's value before the next chunk.
    void progressChanged(int percent);
    // After every report above. A successful download is then counted.
    void finished(const DownloadResult &result);
    // The count has ended, stored or not.
    void counted(const CountOutcome &outcome);

protected:
    void run() override;

private:
    DownloadResult doInBackground();
    void done(const DownloadResult &result);
    void count();

    void transferStarting() override;
    void targetChosen(const QString &path) override;
    void progress(int percent) override;

    const OptionalText address;
    const qint32 id;
    const ConnectionSettings settings;
    const std::shared_ptr<DownloadShare> share;
    int shownProgress = -1;
};
