#include "downloadbuttonaction.h"

#include "apppanel.h"
#include "download/downloadworker.h"
#include "download/targetfile.h"
#include "platform/failure.h"
#include "platform/handover.h"
#include "platform/processstart.h"
#include "widgets/errorbox.h"

#include <QFileInfo>
#include <QThreadPool>

#include <memory>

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
    const QByteArray expected = owner->downloadedDigest();
    // Start only the very file this panel's download wrote. Reading it back
    // takes a while for a large file: do it off the event thread, and take
    // no further press meanwhile.
    outstanding = true;
    DownloadWorker::followUpPool().start([this, path, expected] {
        std::shared_ptr<const VerifiedFile> checked;
        try {
            checked = std::make_shared<const VerifiedFile>(path, expected);
        } catch (const Failure &) {
        }
        Handover::post(owner, [this, path, checked] { startInstaller(path, checked.get()); });
    });
}

void DownloadButtonAction::startInstaller(const QString &path, const VerifiedFile *checked)
{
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
