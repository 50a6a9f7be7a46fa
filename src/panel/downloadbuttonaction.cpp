#include "downloadbuttonaction.h"

#include "app/errorbox.h"
#include "apppanel.h"
#include "downloadworker.h"
#include "platform/failure.h"
#include "platform/handover.h"
#include "platform/processstart.h"
#include "targetfile.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QThreadPool>

#include <memory>

DownloadButtonAction::DownloadButtonAction(AppPanel *panel)
    : owner(panel)
{
}

void DownloadButtonAction::actionPerformed()
{
    if (owner->outstanding)
        return;
    const QString text = owner->downloadbt->text();
    if (text == AppPanel::downloadText) {
        owner->outstanding = true;
        DownloadWorker::start(this);
    } else if (text == AppPanel::installText) {
        install();
    }
}

void DownloadButtonAction::install()
{
    const QString path = QFileInfo(owner->file.value_or(QString())).absoluteFilePath();
    const QByteArray expected = owner->fileDigest;
    // Start only the very file this panel's download wrote. Reading it back
    // takes a while for a large file: do it off the event thread, and take
    // no further press meanwhile.
    owner->outstanding = true;
    AppPanel *target = owner;
    DownloadWorker::sidePool().start([this, target, path, expected] {
        std::shared_ptr<const VerifiedFile> checked;
        try {
            checked = std::make_shared<const VerifiedFile>(path, expected);
        } catch (const Failure &) {
        }
        Handover::post(target, [this, path, checked] { startInstaller(path, checked.get()); });
    });
}

void DownloadButtonAction::startInstaller(const QString &path, const VerifiedFile *checked)
{
    owner->outstanding = false;
    try {
        // The path is opened anew to start it: it must still name the file
        // that was checked.
        if (!checked || !checked->isStillAt(path))
            throw IoFailure(QStringLiteral("%1 is missing or was changed after it was downloaded")
                                .arg(path));
        startProcess({ path, QString() });
    } catch (const IoFailure &failure) {
        showErrorBox(failure.message());
        owner->downloadbt->setText(AppPanel::downloadText);
        owner->pbar->setValue(0);
    }
}
