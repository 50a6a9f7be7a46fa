#pragma once

#include <QString>

class AppPanel;
class VerifiedFile;

// What a press on a panel's action button does, by the button's text:
// "Download" starts a download, "Install" starts the downloaded file.
class DownloadButtonAction
{
public:
    explicit DownloadButtonAction(AppPanel *panel);

    void actionPerformed();

private:
    void download();
    void install();
    void startInstaller(const QString &path, const VerifiedFile *checked);

    AppPanel *owner;
    // From a press until its download's completion step, or the start of its
    // file, has run: meanwhile presses do nothing.
    bool outstanding = false;
};
