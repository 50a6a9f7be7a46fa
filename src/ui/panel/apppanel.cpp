#include "apppanel.h"

#include "download/downloadworker.h"
#include "downloadbuttonaction.h"
#include "platform/failure.h"
#include "platform/imagedecoder.h"
#include "widgets/colors.h"
#include "widgets/systemtray.h"

#include <QLabel>
#include <QPixmap>
#include <QProgressBar>

namespace {

QFont georgia(int pixelSize)
{
    QFont font(QStringLiteral("georgia"));
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

void setTextColor(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

QString html(const QString &body)
{
    return QStringLiteral("<html>") + body + QStringLiteral("</html>");
}

// The pixel kinds that the decoders commonly make and that a pixmap keeping
// them draws exactly as a converted one does.
bool drawnUnconverted(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        return true;
    default:
        return false;
    }
}

} // namespace

AppPanel::AppPanel(const App &app, const SystemTray *icon, const ConnectionSettings &settings,
                   QWidget *parent)
    : GradientButton(QColor(255, 255, 255), QColor(250, 250, 250), parent)
    , app(app)
    , icon(icon)
    , download(std::make_shared<DownloadShare>())
    , tempcounter(app.getCounter())
    , settings(settings)
{
    if (app.getIcon().isNull())
        throw Failure();
    // A huge icon would cost its decoded size for as long as the panel
    // lives, for pixels no one can ever see.
    this->app.setIcon(centredCut(app.getIcon(), iconArea));
    // Every cell of the list's grid has the same size, and the panel fills it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    iconlb = new QLabel(this);
    namelb = new MarkupLabel(this);
    detailslb = new MarkupLabel(this);
    amountlb = new MarkupLabel(this);
    downloadbt = new GradientButton(QColor(115, 209, 145), QColor(57, 179, 39), this);
    pbar = new QProgressBar(this);
    pbar->setOrientation(Qt::Horizontal);
    pbar->setRange(0, 100);
    pbar->setValue(0);

    iconlb->setGeometry(QRect(QPoint(5, 0), iconArea));
    namelb->setGeometry(70, 0, 600, 40);
    detailslb->setGeometry(70, 40, 600, 60);
    amountlb->setGeometry(670, 0, 150, 60);
    pbar->setGeometry(672, 60, 154, 15);
    downloadbt->setGeometry(671, 75, 155, 25);

    iconlb->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    for (MarkupLabel *label : { namelb, detailslb, amountlb })
        label->setTextFormat(Qt::RichText);
    namelb->setWordWrap(true);
    detailslb->setWordWrap(true);
    setTextColor(downloadbt, QPalette::ButtonText, Colors::baseColor);
    downloadbt->setFont(georgia(16));

    setAppIcon(this->app.getIcon());
    setAppName(app.getName());
    setAppVersion(app.getVersion());
    setAppDetail(app.getDetailShort());
    setAppAmount(app.getCounter());

    misc();
}

AppPanel::~AppPanel() = default;

bool AppPanel::isActive() const
{
    return download->active.load();
}

void AppPanel::stopReports()
{
    download->ending = true;
}

bool AppPanel::reportsStopped() const
{
    return download->ending;
}

void AppPanel::misc()
{
    setBorderColor(Colors::borderColor);

    QPalette bar = pbar->palette();
    bar.setColor(QPalette::Base, Colors::baseColor);
    bar.setColor(QPalette::Window, Colors::baseColor);
    bar.setColor(QPalette::Highlight, Colors::progressColor);
    pbar->setPalette(bar);
    pbar->setTextVisible(false);

    namelb->setFont(georgia(16));
    setTextColor(namelb, QPalette::WindowText, Colors::labelColor);
    detailslb->setFont(georgia(12));
    setTextColor(detailslb, QPalette::WindowText, Colors::labelColor);
    amountlb->setFont(georgia(11));
    setTextColor(amountlb, QPalette::WindowText, Colors::labelColor);
    amountlb->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The three lines of the count fit the label's 60 pixels only without
    // the paragraphs' default spacing.
    amountlb->setParagraphMargin(0);

    downloadbt->setText(downloadText);
    action = std::make_unique<DownloadButtonAction>(this);
    connect(downloadbt, &QPushButton::clicked, this, [this] { action->actionPerformed(); });
}

void AppPanel::setAppAmount(qint32 n)
{
    amountlb->setText(
        QStringLiteral("<html><center><p>Total</p><p>Downloads</p><p>%1</p></center></html>")
            .arg(n));
}

void AppPanel::setAppDetail(const OptionalText &text)
{
    detailslb->setText(html(displayText(text)));
}

void AppPanel::setAppIcon(const QImage &image)
{
    // The label centres the icon and cuts what overhangs; it is given only
    // what it would draw, placed where it would draw it.
    const QImage shown = centredCut(image, iconArea);
    // For the common kinds the pixmap shares the record's buffer rather than
    // holding a converted copy of its own. Any other kind gets Qt's usual
    // conversion: kept as it is, a 1-bit pixmap, for one, draws as a mask,
    // whatever its colours.
    // A scaled image is drawn through a scaled copy, which a palette image
    // does not survive.
    iconlb->setPixmap(drawnUnconverted(shown.format()) && shown.devicePixelRatio() == 1
                          ? QPixmap::fromImage(shown, Qt::NoFormatConversion)
                          : QPixmap::fromImage(shown));
}

void AppPanel::setAppName(const OptionalText &text)
{
    namelb->setText(html(displayText(text)));
}

void AppPanel::setAppVersion(const OptionalText &text)
{
    namelb->setText(html(displayText(app.getName()) + QLatin1Char(' ') + displayText(text)));
}

DownloadWorker *AppPanel::newDownload()
{
    auto *worker = new DownloadWorker(app, settings, download);
    connect(worker, &DownloadWorker::started, this, &AppPanel::showDownloading);
    connect(worker, &DownloadWorker::targetNamed, this, &AppPanel::setDownloadedFile);
    connect(worker, &DownloadWorker::progressChanged, this, &AppPanel::showProgress);
    connect(worker, &DownloadWorker::finished, this, &AppPanel::completeDownload);
    connect(worker, &DownloadWorker::counted, this, &AppPanel::showCount);
    current = worker;
    return worker;
}

DownloadWorker *AppPanel::currentDownload() const
{
    return current.data();
}

void AppPanel::returnToReady()
{
    downloadbt->setText(downloadText);
    pbar->setValue(0);
}

void AppPanel::showDownloading()
{
    if (!reportsStopped())
        downloadbt->setText(downloadingText);
}

void AppPanel::setDownloadedFile(const QString &path)
{
    if (!reportsStopped())
        file = path;
}

void AppPanel::showProgress(int percent)
{
    if (!reportsStopped())
        pbar->setValue(percent);
}

void AppPanel::completeDownload(const DownloadResult &result)
{
    if (reportsStopped())
        return;
    download->active = false;
    if (!result.ok) {
        returnToReady();
        return;
    }
    fileDigest = result.digest;
    downloadbt->setText(installText);
    if (icon)
        icon->showMessage(displayText(app.getName())
                          + QStringLiteral(" is downloaded to your Desktop"));
}

// The record follows the table; the label only ever rises by one.
void AppPanel::showCount(const CountOutcome &outcome)
{
    if (reportsStopped())
        return;
    if (outcome.newCount)
        app.setCounter(*outcome.newCount);
    if (outcome.stored) {
        ++tempcounter;
        setAppAmount(tempcounter);
    }
}
