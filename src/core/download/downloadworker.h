#pragma once

#include "catalogue/app.h"
#include "catalogue/connectionsettings.h"
#include "counterupdate.h"
#include "downloadtransfer.h"

#include <QObject>
#include <QRunnable>

#include <atomic>

class QThreadPool;

// One download of a panel's entry: the transfer on a thread of the download
// pool, then the count of a successful one on the follow-up pool. Each report
// is handed over to the event thread, where the worker lives, and emitted
// there in the order it was made.
class DownloadWorker : public QObject, public QRunnable, private DownloadListener
{
    Q_OBJECT

public:
    // `active` is the panel's flag that the exit check reads: the transfer's
    // own thread raises it as the transfer starts and lowers it on a failure.
    DownloadWorker(const App &entry, const ConnectionSettings &settings, std::atomic<bool> &active,
                   QObject *parent = nullptr);

    // Hands the worker to the download pool.
    static void start(DownloadWorker *worker);

    // The pool downloads run on.
    static QThreadPool &pool();
    // The pool of the work after a download, its count and the check before
    // its file is started: no download ever holds it up.
    static QThreadPool &followUpPool();

    // Counts of finished downloads not yet stored or failed.
    static int countsPending();

signals:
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

    OptionalText address;
    qint32 id;
    ConnectionSettings settings;
    std::atomic<bool> &active;
    int shownProgress = -1;
};
