// libFuzzer target: the bridge's wire as the program reads it, through the real BridgeDriver and a real
// process: a stand-in bridge (tests/replaybridge.cpp) answers the greeting and each request with the next
// chunk of the input, as a broken bridge or a driver that wrote into the wire might. Checked: every input
// ends in replies or in the program's Dutch failure (DriverError), within the driver's time limits.

#include "antenna/bridgedriver.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

namespace {

using fuzzsupport::check;

QCoreApplication *app = nullptr;
QTemporaryDir *folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    app = new QCoreApplication(*argc, *argv);
    folder = fuzzsupport::makeFolder();
    // The stand-in under the native bridge's name, where the driver is told to look for it.
    const QString bridge = QDir(folder->path()).filePath(BridgeProgramFileName(BridgeKind::Native));
    check(QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("replaybridge")),
                      bridge));
    check(QFile::setPermissions(bridge, QFile::ReadOwner | QFile::ExeOwner));
    qputenv("TESSARO_REPLAY_FILE",
            QFile::encodeName(QDir(folder->path()).filePath(QStringLiteral("replay"))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile replay(QDir(folder->path()).filePath(QStringLiteral("replay")));
        check(replay.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(replay.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    // Short: a stand-in that waits for a request while the program waits for the rest of a frame is a
    // stall the limits end, and each input should take milliseconds.
    BridgeTimeouts timeouts;
    timeouts.startMs = timeouts.firstStartMs = 300;
    timeouts.replyMs = 50;
    try {
        BridgeDriver driver(
            folder->path(),
            DriverChoice{BridgeKind::Native,
                         QDir(folder->path()).filePath(BridgeLibraryFileName(BridgeKind::Native))},
            timeouts, folder->path());
        // Each call as the window makes it: the request, then the event loop until its end.
        for (int tick = 0; tick < 4; ++tick) {
            bool done = false;
            std::exception_ptr failure;
            driver.Request(1, 0, [&](const DriverReply &, std::exception_ptr e) {
                done = true;
                failure = e;
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (failure)
                std::rethrow_exception(failure);
        }
    } catch (const DriverError &e) {
        check(!e.message().isEmpty());
    }
    return 0;
}
