#include "downloadbuttonaction.h"

#include "app/errorbox.h"
#include "apppanel.h"
#include "downloadworker.h"
#include "platform/failure.h"
#include "platform/handover.h"
#include "platform/processstart.h"
#include "targetfile.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QThreadPool>

DownloadButtonAction::DownloadButtonAction(AppPanel *panel)
    : owner(panel)
{
}

void DownloadButtonAction::actionPerformed()
{
    if (owner->outstanding)
        return;
    const QString text = owner->downloadbt->text();
    if (text == QLatin1String("Download")) {
        owner->outstanding = true;
        DownloadWorker::start(this);
    } else if (text == QLatin1String("Install")) {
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
    DownloadWorker::pool().start([this, path, expected] {
        const bool unchanged = !expected.isEmpty() && fileDigest(path) == expected;
        Handover::post(owner, [this, path, unchanged] { startInstaller(path, unchanged); });
    });
}

void DownloadButtonAction::startInstaller(const QString &path, bool unchanged)
{
    owner->outstanding = false;
    try {
        if (!unchanged)
            throw IoFailure(QStringLiteral("%1 is missing or was changed after it was downloaded")
                                .arg(path));
        // Downloads are written without execute rights; grant them to the
        // owner only now that the user asks to run it.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        startProcess({ path, QString() });
    } catch (const IoFailure &failure) {
        showErrorBox(failure.message());
        owner->downloadbt->setText(QStringLiteral("Download"));
        owner->pbar->setValue(0);
    }
}
