#pragma once

#include "failure/failure.h"

#include <QString>

// The antenna driver cannot be used: a Dutch text for the user, the loader's or bridge's words in the
// details. Every backend throws it.
class DriverError : public Failure
{
public:
    using Failure::Failure;
};

// The one wording for a driver without its entry point, in the process or through the bridge.
QString NoReadAntText(const QString &file);
