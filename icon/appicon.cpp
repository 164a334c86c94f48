/*
 * Builds one icon from the matching PNG pictures in the program's resources, registering each
 * under its own pixel size.
 */
#include "icon/appicon.h"

#include <QDir>
#include <QImageReader>

QIcon AppIcon()
{
    QIcon icon;
    const QDir pictures(QStringLiteral(":/tessaro/icon"));
    for (const QString &name : pictures.entryList({QStringLiteral("tessaro-*.png")}, QDir::Files)) {
        const QString path = pictures.filePath(name);
        // QImageReader takes the size from the image itself, so the file name need not be parsed.
        icon.addFile(path, QImageReader(path).size());
    }
    return icon;
}
