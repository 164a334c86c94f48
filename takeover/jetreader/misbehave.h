#pragma once

// A reader built for the tests (TESSARO_READER_MISBEHAVES) does at its first row what a broken library
// or a file made to harm might, as TESSARO_READER_MISBEHAVE says: "complain-loop" complains on standard
// error in a loop that never returns, "open-file" opens another file, "run-program" starts another program.
// The reader itself does nothing here.
#ifdef TESSARO_READER_MISBEHAVES
void MisbehaveAtRow(long row);
#else
inline void MisbehaveAtRow(long) {}
#endif
