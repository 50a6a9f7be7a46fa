#pragma once

#include "catalogue/app.h"
#include "catalogue/connectionsettings.h"
#include "widgets/gradientbutton.h"
#include "widgets/markuplabel.h"

#include <QByteArray>
#include <QPointer>
#include <QSize>

#include <memory>
#include <optional>

class DownloadButtonAction;
class DownloadWorker;
class QLabel;
class QProgressBar;
class SystemTray;

struct CountOutcome;
struct DownloadResult;
struct DownloadShare;

// One catalogue entry in the main window's list: icon, name and version,
// description, download count, progress bar and the action button. It also
// holds the state of the entry's download, which it changes as its download
// reports.
class AppPanel : public GradientButton
{
    Q_OBJECT

public:
    // The action button's texts; a press does what the text says.
    static constexpr QLatin1String downloadText { "Download" };
    static constexpr QLatin1String downloadingText { "Downloading" };
    static constexpr QLatin1String installText { "Install" };
    // The icon label's size: the most of an icon that a panel can show.
    static constexpr QSize iconArea { 60, 100 };

    // Throws a Failure without message when the record holds no icon. Of an
    // icon larger than the icon area the panel keeps, in its record too, only
    // the part that the area shows.
    AppPanel(const App &app, const SystemTray *icon, const ConnectionSettings &settings,
             QWidget *parent = nullptr);
    ~AppPanel() override;

    bool isActive() const;

    void setAppAmount(qint32 n);
    void setAppDetail(const OptionalText &text);
    void setAppIcon(const QImage &image);
    void setAppName(const OptionalText &text);
    void setAppVersion(const OptionalText &text);

    QSize sizeHint() const override { return { 800, 100 }; }

    // A new download of this entry that reports to this panel, not started
    // yet. It owns itself: it outlives the panel if need be.
    DownloadWorker *newDownload();
    // The last download made here, until it has made its last report (the
    // outcome, or after a success the count); null after that.
    DownloadWorker *currentDownload() const;
    // The program is ending: from now on nothing that a download or the
    // check before "Install" reports changes this panel, and a download
    // that finishes is not counted.
    void stopReports();
    bool reportsStopped() const;
    // The file that the last download named, which is the one to start once
    // it succeeded, and the SHA-256 of what a successful download wrote.
    std::optional<QString> downloadedFile() const { return file; }
    QByteArray downloadedDigest() const { return fileDigest; }
    // "Download" again, with the bar at 0.
    void returnToReady();

    // For the button's action, and for the tests and the benchmark, which
    // drive a panel as a user would.
    GradientButton *button() const { return downloadbt; }
    QProgressBar *progressBar() const { return pbar; }
    MarkupLabel *amountLabel() const { return amountlb; }
    MarkupLabel *nameLabel() const { return namelb; }
    MarkupLabel *detailsLabel() const { return detailslb; }
    QLabel *iconLabel() const { return iconlb; }
    const App &record() const { return app; }
    qint32 shownCount() const { return tempcounter; }

private:
    void misc();

    // What the download reports, in the order it reports it.
    void showDownloading();
    void setDownloadedFile(const QString &path);
    void showProgress(int percent);
    void completeDownload(const DownloadResult &result);
    void showCount(const CountOutcome &outcome);

    App app;
    QLabel *iconlb;
    // The record's texts are shown as markup, which may name any file or
    // address: these labels load only packaged images.
    MarkupLabel *namelb;
    MarkupLabel *detailslb;
    MarkupLabel *amountlb;
    GradientButton *downloadbt;
    QProgressBar *pbar;
    // The tray that announces a finished download; not owned.
    const SystemTray *icon;
    // Handed over by the download before its first byte is written; read by
    // the install action only after the download's completion step.
    std::optional<QString> file;
    QByteArray fileDigest;
    // Shared with this panel's downloads: the flag `active` that the exit
    // check reads, which a download raises and lowers on its own thread.
    const std::shared_ptr<DownloadShare> download;
    QPointer<DownloadWorker> current;
    qint32 tempcounter;
    ConnectionSettings settings;

    std::unique_ptr<DownloadButtonAction> action;
};
