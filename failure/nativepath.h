#pragma once

#include <QDir>
#include <QString>

// A path as the user's platform writes it, for the texts a user reads (a failure's text, its details).
inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}
