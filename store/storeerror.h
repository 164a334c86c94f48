#pragma once

#include "codes/failure.h"

// The control store failed: a Dutch text for the user, the engine's own words in the details.
class StoreError : public Failure
{
public:
    using Failure::Failure;
};

// Controle.mdb exists but is no database of ours; the file has not been touched.
class ForeignFileError : public StoreError
{
public:
    using StoreError::StoreError;
};
