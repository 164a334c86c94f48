#pragma once

// What the bridge needs of its system: one file per platform (bridgeos_win.cpp, bridgeos_unix.cpp).

#include "antenna/readant.h"

#include <cstddef>
#include <cstdint>

namespace bridgeos {

// A crash inside the driver: its cause on stderr for the program's details, then the process ends at
// once, without a dialog.
void reportCrashes();

// Moves the wire off standard input and output onto handles of the bridge's own, and points standard
// input and output (the system's and the C runtime's) at nothing, so that a driver that prints or reads
// cannot reach it. Before the driver is loaded; false when it fails.
bool takeWire();
bool readWire(uint8_t *data, size_t size);
bool writeWire(const uint8_t *data, size_t size);

// Which driver library the bridge loads, from its command line: none, the library beside the bridge by
// absolute path; "--system", the platform's own search (never the current directory); else the path given.
struct DriverPlace
{
    bool systemSearch = false;
    const char *path = nullptr;
};

// Null when the library does not load: error is Windows' code (0 elsewhere), the loader's words on stderr.
void *loadDriver(const DriverPlace &place, uint32_t &error);
ReadAntFunction findReadAnt(void *driver, const char *name, uint32_t &error);

// One call of the driver: while it runs, a window of the bridge's own on screen (the driver's message box)
// is told to the program once, so that it waits for the volunteer to answer it instead of counting the call
// as unanswered. endCall writes the reply; the notice and the reply never cross. Without windows of the
// process's own (Linux) only the reply is written.
void beginCall(uint8_t sequence);
bool endCall(const uint8_t *reply, size_t size);

// Ends whatever the driver started, as the bridge ends (on Linux its group's watch does).
void endDriversChildren();

// A line on stderr, which the program keeps for a failure's details.
void complain(const char *text);

} // namespace bridgeos
