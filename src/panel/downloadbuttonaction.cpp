#include "downloadbuttonaction.h"

#include "app/errorbox.h"
#include "apppanel.h"
#include "downloadworker.h"
#include "platform/failure.h"
#include "platform/processstart.h"
#include "targetfile.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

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
    try {
        // Start only the very file this panel's download wrote.
        if (owner->fileDigest.isEmpty() || fileDigest(path) != owner->fileDigest)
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
