#pragma once

#include "panel/downloadtransfer.h"

#include <QRunnable>

class AppPanel;
class DownloadButtonAction;

// One download of a panel's entry: the transfer on a worker thread of the
// shared pool, then the completion step on the event thread.
class DownloadWorker : public QRunnable, private DownloadListener
{
public:
    explicit DownloadWorker(DownloadButtonAction *action);

    // Hands a new task for the action's panel to the shared pool.
    static void start(DownloadButtonAction *action);

    // The pool downloads run on.
    static class QThreadPool &pool();
    // The pool of the work around a download, the check before a start and
    // the counting: no download ever holds it up.
    static QThreadPool &sidePool();

    // Counts of finished downloads not yet stored or failed.
    static int countsPending();

protected:
    void run() override;

private:
    DownloadResult doInBackground();
    void done();

    void transferStarting() override;
    void targetChosen(const QString &path) override;
    void progress(int percent) override;

    AppPanel *panel() const;

    DownloadButtonAction *action;
    DownloadResult result;
    int shownProgress = -1;
};
