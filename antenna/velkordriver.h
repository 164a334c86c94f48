#pragma once

#include "antenna/poller.h"

#include "codes/failure.h"

#include <QLibrary>
#include <QString>

// The antenna driver library cannot be used: a Dutch text for the user, the loader's words in the
// details.
class DriverError : public Failure
{
public:
    using Failure::Failure;
};

// The vendor's velkor library, loaded at the first call: from the program's folder by absolute path,
// else through the system's library search; never from the current directory.
class VelkorDriver : public AntennaDriver
{
public:
    explicit VelkorDriver(QString programDir);
    ~VelkorDriver() override;
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override;

    static QString LibraryFileName();
    // The file the library was loaded from, empty before the first call.
    QString LoadedFrom() const { return m_library.isLoaded() ? m_library.fileName() : QString(); }

private:
    void load();

#if defined(_WIN32) && !defined(_WIN64)
    using ReadAntFunction = int16_t(__stdcall *)(uint8_t, int16_t, int16_t *, uint8_t *);
#else
    using ReadAntFunction = int16_t (*)(uint8_t, int16_t, int16_t *, uint8_t *);
#endif

    QString m_programDir;
    QLibrary m_library;
    ReadAntFunction m_readAnt = nullptr;
};
