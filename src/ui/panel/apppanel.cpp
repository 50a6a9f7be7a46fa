#include "apppanel.h"

#include "download/downloadworker.h"
#include "downloadbuttonaction.h"
#include "platform/failure.h"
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

} // namespace

AppPanel::AppPanel(const App &app, const SystemTray *icon, const ConnectionSettings &settings,
                   QWidget *parent)
    : GradientButton(QColor(255, 255, 255), QColor(250, 250, 250), parent)
    , app(app)
    , icon(icon)
    , tempcounter(app.getCounter())
    , settings(settings)
{
    if (app.getIcon().isNull())
        throw Failure();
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

    iconlb->setGeometry(5, 0, 60, 100);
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

    setAppIcon(app.getIcon());
    setAppName(app.getName());
    setAppVersion(app.getVersion());
    setAppDetail(app.getDetailShort());
    setAppAmount(app.getCounter());

    misc();
}

AppPanel::~AppPanel() = default;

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
    // The pixmap shares the record's buffer, converted as it is drawn (a few
    // thousand pixels), rather than holding a converted copy of its own: each
    // icon is held once, as it was decoded.
    iconlb->setPixmap(QPixmap::fromImage(image, Qt::NoFormatConversion));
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
    auto *worker = new DownloadWorker(app, settings, active, this);
    connect(worker, &DownloadWorker::started, this, &AppPanel::showDownloading);
    connect(worker, &DownloadWorker::targetNamed, this, &AppPanel::setDownloadedFile);
    connect(worker, &DownloadWorker::progressChanged, pbar, &QProgressBar::setValue);
    connect(worker, &DownloadWorker::finished, this, &AppPanel::completeDownload);
    connect(worker, &DownloadWorker::counted, this, &AppPanel::showCount);
    return worker;
}

void AppPanel::returnToReady()
{
    downloadbt->setText(downloadText);
    pbar->setValue(0);
}

void AppPanel::showDownloading()
{
    downloadbt->setText(downloadingText);
}

void AppPanel::setDownloadedFile(const QString &path)
{
    file = path;
}

void AppPanel::completeDownload(const DownloadResult &result)
{
    active = false;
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
    if (outcome.newCount)
        app.setCounter(*outcome.newCount);
    if (outcome.stored) {
        ++tempcounter;
        setAppAmount(tempcounter);
    }
}
