#include "downloadbuttonaction.h"

#include "apppanel.h"
#include "download/downloadworker.h"
#include "download/targetfile.h"
#include "platform/failure.h"
#include "platform/processstart.h"
#include "widgets/errorbox.h"

#include <QFileInfo>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace {

// The check of a downloaded file before it is started, on the follow-up
// pool. It holds copies of what it needs, and its outcome reaches the panel
// as a queued signal, which Qt drops should the panel be gone by then.
class FileCheck : public QObject, public QRunnable
{
    Q_OBJECT

public:
    FileCheck(QString path, QByteArray expected)
        : path(std::move(path))
        , expected(std::move(expected))
    {
        setAutoDelete(false); // deletes itself on the event thread once it has reported
    }

    void run() override
    {
        std::shared_ptr<const VerifiedFile> checked;
        try {
            checked = std::make_shared<const VerifiedFile>(path, expected);
        } catch (const Failure &) {
        }
        emit done(checked);
        deleteLater();
    }

signals:
    // None when the file is not the one that was downloaded.
    void done(const std::shared_ptr<const VerifiedFile> &checked);

private:
    const QString path;
    const QByteArray expected;
};

} // namespace

DownloadButtonAction::DownloadButtonAction(AppPanel *panel)
    : owner(panel)
{
}

void DownloadButtonAction::actionPerformed()
{
    if (outstanding)
        return;
    const QString text = owner->button()->text();
    if (text == AppPanel::downloadText)
        download();
    else if (text == AppPanel::installText)
        install();
}

void DownloadButtonAction::download()
{
    outstanding = true;
    DownloadWorker *worker = owner->newDownload();
    // After the panel has taken the outcome.
    QObject::connect(worker, &DownloadWorker::finished, owner, [this] { outstanding = false; });
    DownloadWorker::start(worker);
}

void DownloadButtonAction::install()
{
    const QString path = QFileInfo(owner->downloadedFile().value_or(QString())).absoluteFilePath();
    // Start only the very file this panel's download wrote. Reading it back
    // takes a while for a large file: do it off the event thread, and take
    // no further press meanwhile.
    outstanding = true;
    auto *check = new FileCheck(path, owner->downloadedDigest());
    QObject::connect(
        check, &FileCheck::done, owner,
        [this, path](const std::shared_ptr<const VerifiedFile> &checked) {
            startInstaller(path, checked.get());
        },
        Qt::QueuedConnection);
    DownloadWorker::followUpPool().start(check);
}

void DownloadButtonAction::startInstaller(const QString &path, const VerifiedFile *checked)
{
    // The program is ending: it starts nothing more.
    if (owner->reportsStopped())
        return;
    outstanding = false;
    try {
        // The path is opened anew to start it: it must still name the file
        // that was checked.
        if (!checked || !checked->isStillAt(path))
            throw IoFailure(
                QStringLiteral("%1 is missing or was changed after it was downloaded").arg(path));
        startProcess({ path, QString() });
    } catch (const IoFailure &failure) {
        showErrorBox(failure.message());
        owner->returnToReady();
    }
}

#include "downloadbuttonaction.moc"
