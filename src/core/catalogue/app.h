#pragma once

#include "platform/optionaltext.h"

#include <QImage>
#include <QString>

#include <optional>

// One catalogue entry: a row of AppList with its icon already decoded.
class App
{
public:
    App() = default;

    OptionalText getName() const { return name; }
    void setName(const OptionalText &value) { name = value; }

    OptionalText getVersion() const { return version; }
    void setVersion(const OptionalText &value) { version = value; }

    // Returns the whole description; the name is kept for its callers.
    OptionalText getDetailShort() const { return detail; }
    void setDetail(const OptionalText &value) { detail = value; }

    OptionalText getSize() const { return size; }
    void setSize(const OptionalText &value) { size = value; }

    OptionalText getWebpage() const { return webpage; }
    void setWebpage(const OptionalText &value) { webpage = value; }

    // A null QImage stands for "no image".
    QImage getIcon() const { return icon; }
    void setIcon(const QImage &value) { icon = value; }

    OptionalText getDownloadURL() const { return download_url; }
    void setDownloadURL(const OptionalText &value) { download_url = value; }

    qint32 getCounter() const { return counter; }
    void setCounter(qint32 value) { counter = value; }

    qint32 getID() const { return id; }
    void setID(qint32 value) { id = value; }

private:
    OptionalText name = QString();
    OptionalText version = QString();
    OptionalText detail = QString();
    OptionalText size = QString();
    OptionalText webpage = QString();
    QImage icon;
    OptionalText download_url = QString();
    qint32 counter = 0;
    qint32 id = 0;
};

// How an absent text reads wherever it is shown.
inline QString displayText(const OptionalText &text)
{
    return text ? *text : QStringLiteral("null");
}
