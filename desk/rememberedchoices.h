#pragma once

#include <QString>
#include <memory>

class QSettings;

// The COM port and the club ID as the user last chose them, kept in the user's settings for the next start.
// Without settings nothing is kept: every start begins with COM 1 and an empty club ID.
class RememberedChoices
{
public:
    explicit RememberedChoices(std::unique_ptr<QSettings> settings);
    ~RememberedChoices();

    int Port() const; // 1 to 4
    QString Club() const;
    void SetPort(int port);
    void SetClub(const QString &club);

private:
    void write(const QString &key, const QVariant &value);

    std::unique_ptr<QSettings> m_settings;
};
