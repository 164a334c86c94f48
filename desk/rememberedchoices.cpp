/*
 * Keeps two choices in QSettings, with both setters going through write(), which skips a value
 * equal to the stored one. The settings pointer may be null: the getters then return their
 * defaults and the setters do nothing.
 */
#include "desk/rememberedchoices.h"

#include <QSettings>

namespace {

const QString PortKey = QStringLiteral("venster/comPoort");
const QString ClubKey = QStringLiteral("venster/clubId");

} // namespace

RememberedChoices::RememberedChoices(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings)) {}

// Defined here because QSettings is only declared in the header, and unique_ptr needs the complete
// type to delete it.
RememberedChoices::~RememberedChoices() = default;

int RememberedChoices::Port() const
{
    // Stays false without settings or when the stored value is no number. So "x", 0 and 5 all give
    // port 1, while 3 gives 3.
    bool number = false;
    const int port = m_settings ? m_settings->value(PortKey, 1).toInt(&number) : 1;
    return number && port >= 1 && port <= 4 ? port : 1;
}

QString RememberedChoices::Club() const
{
    return m_settings ? m_settings->value(ClubKey).toString() : QString();
}

void RememberedChoices::SetPort(int port)
{
    write(PortKey, port);
}

void RememberedChoices::SetClub(const QString &club)
{
    write(ClubKey, club);
}

void RememberedChoices::write(const QString &key, const QVariant &value)
{
    if (!m_settings || m_settings->value(key) == value)
        return;
    m_settings->setValue(key, value);
    // Written at once: the program ends without running the settings' destructor.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        qWarning("Tessaro: the choice %s cannot be kept in %s (status %d)", qPrintable(key),
                 qPrintable(m_settings->fileName()), int(m_settings->status()));
}
