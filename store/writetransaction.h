#pragma once

#include "store/controlstore.h"

// One write to the file as a whole: BEGIN IMMEDIATE when made, rolled back when it goes without
// commit(), so that a failure anywhere leaves the file as it was. Failures throw StoreError.
class ControlStore::WriteTransaction
{
public:
    WriteTransaction(ControlStore &store, const char *what);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    void commit();

private:
    ControlStore &m_store;
    const char *m_what;
    bool m_open = false;
};
