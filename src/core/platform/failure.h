#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// An ordinary failure with the message a user may be shown (possibly empty).
class Failure : public std::exception
{
public:
    explicit Failure(const QString &message = QString())
        : text(message)
        , utf8(message.toUtf8())
    {
    }

    const QString &message() const noexcept { return text; }
    const char *what() const noexcept override { return utf8.constData(); }

private:
    QString text;
    QByteArray utf8;
};

// The system would not start a program.
class IoFailure : public Failure
{
public:
    using Failure::Failure;
};
