#pragma once

#include "codes/control.h"
#include "store/storeerror.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>

// Reading the table controle of an older, Access-based program's Controle.mdb through the Access reader
// (takeover/jetreader), for the take-over (takeover/takeover.h).

// The Access file could not be taken over; nothing was changed.
class ImportError : public StoreError
{
public:
    using StoreError::StoreError;
};

// The user stopped the reading; nothing was changed.
class ImportCancelled : public ImportError
{
public:
    using ImportError::ImportError;
};

struct JetReadOptions
{
    // Called about ten times a second with the rows read so far (and once before the first); false stops
    // the reading. It must not throw.
    std::function<bool(qsizetype rowsRead)> progress;
    // A reader that writes nothing for this long is taken to hang.
    std::chrono::milliseconds silenceLimit{120000};
    // A reader that sends neither a row nor its end for this long while it keeps the processor busy is
    // taken to loop inside the library (a damaged file); one that waits (a slow disk) has silenceLimit.
    std::chrono::milliseconds busyLimit{5000};
};

// The rows of its table controle, read by the helper program in a process of its own (a damaged
// file can crash the library that reads it), under a local event loop. Throws ImportError, or
// ImportCancelled when progress said stop.
QList<Control> ReadJetControls(const QString &readerProgram, const QString &jetPath,
                               const JetReadOptions &options = {});
