#pragma once

#include <QString>

class AppPanel;
class VerifiedFile;

// What a press on a panel's action button does, by the button's text:
// "Download" starts a download task, "Install" starts the downloaded file.
class DownloadButtonAction
{
public:
    explicit DownloadButtonAction(AppPanel *panel);

    void actionPerformed();

    AppPanel *panel() const { return owner; }

private:
    void install();
    void startInstaller(const QString &path, const VerifiedFile *checked);

    AppPanel *owner;
};
