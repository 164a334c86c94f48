#pragma once

#include "antenna/poller.h"
#include "antenna/readant.h"

#include <QLibrary>
#include <QString>

// A driver library of the program's own kind, loaded into the process with QLibrary when constructed.
// Throws DriverError when the library cannot be loaded or has no ReadAnt.
class LibraryDriver : public AntennaDriver
{
public:
    // file: an absolute path, or a bare name for the system's library search.
    explicit LibraryDriver(const QString &file);
    ~LibraryDriver() override;
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override;
    QString fileName() const { return m_library.fileName(); }

private:
    QLibrary m_library;
    ReadAntFunction m_readAnt = nullptr;
};
