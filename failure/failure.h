#pragma once

#include <QString>
#include <stdexcept>

// A failure the user is told about. what() is the Dutch main text: what happened and what to do.
// details() holds the engine's, loader's or helper's own words, for the message's details and for
// standard error; they never stand in the main text.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message, QString details = QString())
        : std::runtime_error(message.toStdString()), m_details(std::move(details))
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
    const QString &details() const { return m_details; }

private:
    QString m_details;
};
