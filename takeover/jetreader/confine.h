#pragma once

#include <string>

// The reader runs foreign code (libmdb) on a file that may be damaged or made to harm: it takes only the
// rights it needs. Each returns false with the reason when the system refuses.

// At the start: bounds on the reader's memory and processor time, and (Windows) no process of its own.
bool BoundReader(std::string &why);

// Once the file is open: from here on the reader reads and writes the descriptors it holds, manages its
// memory, waits and ends; any other call (opening, creating or running anything) ends the process.
bool ConfineReader(std::string &why);

// True once ConfineReader succeeded.
bool ReaderConfined();
