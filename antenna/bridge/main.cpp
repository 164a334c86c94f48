// tessaro-bridge: runs the vendor's driver library in a process of its own, of the library's kind: the
// 32-bit and 64-bit Windows bridges (tessaro-bridge.exe, tessaro-bridge64.exe; under wine on Linux) and
// the native one for a Linux libvelkor.so (tessaro-bridge). A driver that crashes, hangs, exits or prints
// then never takes the program with it. It loads the driver from its own folder (with --system through
// the platform's search, or from the path it is given), greets its caller with what it found, then answers
// one request per tick until its input closes. The frames are in bridgewire.h; what differs per system is in
// bridgeos_*.cpp.

#include "antenna/bridge/bridgeos.h"
#include "antenna/bridge/bridgewire.h"

#include <cstring>

namespace {

// Far more than the ReplyCells bytes that count: a driver that overruns its reply writes into this, not the
// stack.
constexpr size_t ReplyRoom = 64 * 1024;
uint8_t replyRoom[ReplyRoom];

} // namespace

int main(int argc, char **argv)
{
    bridgeos::reportCrashes();
    if (!bridgeos::takeWire()) {
        bridgeos::complain("tessaro-bridge: the wire could not be moved off standard input and output");
        return 1;
    }
    bridgeos::DriverPlace place;
    if (argc > 1) {
        place.systemSearch = std::strcmp(argv[1], "--system") == 0;
        place.path = place.systemSearch ? nullptr : argv[1];
    }

    bridgewire::Greeting greeting;
    ReadAntFunction readAnt = nullptr;
    bridgeos::complain(bridgewire::LoadingNote);
    bridgeos::beginCall(0); // a driver may show its window while it loads: the greeting waits for it
    void *driver = bridgeos::loadDriver(place, greeting.error);
    if (!driver) {
        greeting.status = bridgewire::Status::NotLoadable;
    } else {
        for (int i = 0; i < ReadAntNameCount && !readAnt; ++i) {
            readAnt = bridgeos::findReadAnt(driver, ReadAntNames[i], greeting.error);
            greeting.exportIndex = uint8_t(i);
        }
        if (!readAnt) {
            greeting.status = bridgewire::Status::NoReadAnt;
            greeting.exportIndex = 0;
        } else {
            greeting.error = 0;
        }
    }
    uint8_t greetingFrame[bridgewire::GreetingSize];
    bridgewire::encode(greeting, greetingFrame);
    if (!bridgeos::endCall(greetingFrame, sizeof greetingFrame) || !readAnt)
        return 1;

    uint8_t requestFrame[bridgewire::RequestSize];
    uint8_t replyFrame[bridgewire::ReplySize];
    while (bridgeos::readWire(requestFrame, sizeof requestFrame)) {
        const bridgewire::Request request = bridgewire::decodeRequest(requestFrame);
        std::memset(replyRoom, 0, sizeof replyRoom);
        bridgewire::Reply reply;
        reply.sequence = request.sequence;
        bridgeos::beginCall(request.sequence);
        reply.result = readAnt(request.port, request.busy, &reply.length, replyRoom);
        std::memcpy(reply.bytes, replyRoom, ReplyCells);
        bridgewire::encode(reply, replyFrame);
        if (!bridgeos::endCall(replyFrame, sizeof replyFrame)) {
            bridgeos::endDriversChildren();
            return 1;
        }
    }
    bridgeos::endDriversChildren(); // the program closed the wire, or went away
    return 0;
}
