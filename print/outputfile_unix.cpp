/*
 * Reports a file as free without looking at it.
 */
#include "print/outputfile.h"

bool HeldOpenElsewhere(const QString &)
{
    return false;
}
