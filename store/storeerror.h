#pragma once

#include <stdexcept>

// The control store failed; what() is a Dutch text for the user that includes the engine's own words.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Controle.mdb exists but is no database of ours; the file has not been touched.
class ForeignFileError : public StoreError
{
public:
    using StoreError::StoreError;
};
