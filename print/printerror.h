#pragma once

#include "failure/failure.h"

// The list could not be printed or written: a failure the user is told about in Dutch.
class PrintError : public Failure
{
public:
    using Failure::Failure;
};
