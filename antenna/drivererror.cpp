/*
 * Fills the driver's file name into the Dutch message for a missing ReadAnt.
 */
#include "antenna/drivererror.h"

QString NoReadAntText(const QString &file)
{
    return QStringLiteral("Het stuurprogramma van de antenne (%1) bevat de functie ReadAnt niet; "
                          "het is geen geschikt stuurprogramma voor de ringantenne.")
        .arg(file);
}
