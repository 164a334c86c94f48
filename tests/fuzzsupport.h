#pragma once

// What the fuzz targets share: how a finding is reported, and the folder a target writes its inputs into.

#include <QTemporaryDir>
#include <cstdlib>

namespace fuzzsupport {

// libFuzzer reports an abort as a finding, with the input that caused it.
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Made once in LLVMFuzzerInitialize and kept for the whole run, as libFuzzer ends the process itself.
inline QTemporaryDir *makeFolder()
{
    auto *folder = new QTemporaryDir;
    check(folder->isValid());
    return folder;
}

} // namespace fuzzsupport
