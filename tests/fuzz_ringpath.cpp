// libFuzzer target: raw driver replies through the tick, the code queue and ReadRingCode to the two
// forms, in any interleaving of ticks, reads and stops the input describes. Checked: every code read is
// eight upper-case hex digits of one frame as the poller wrote it, in the order written; a read that
// returns nothing was stopped; the indexes stay in the ring and its last element is never touched.

#include "antenna/codequeue.h"
#include "antenna/poller.h"
#include "codes/ringforms.h"
#include "fuzzsupport.h"

#include <cstdint>
#include <cstring>
#include <deque>

namespace {

using fuzzsupport::check;

class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
    int16_t word() { return int16_t(uint16_t(byte()) | uint16_t(byte()) << 8); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

class Driver : public AntennaDriver
{
public:
    explicit Driver(Input &in) : m_in(in) {}
    int16_t ReadAnt(uint8_t, int16_t busy, int16_t *length, uint8_t *reply) override
    {
        check(busy == -1 && *length == 0);
        if (burst > 0) { // a ring a tick, made up from a seed rather than read from the input
            --burst;
            *length = 12;
            for (int i = 0; i < ReplyCells; ++i)
                reply[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
            last.assign(reinterpret_cast<char *>(reply), ReplyCells);
            return 0;
        }
        const uint8_t kind = m_in.byte();
        int16_t result = 0;
        if (kind % 4 == 0) { // any result and length
            result = m_in.word();
            *length = m_in.word();
        } else {
            *length = kind % 4 == 3 ? 0 : 12; // mostly rings
        }
        for (int i = 0; i < ReplyCells; ++i)
            reply[i] = m_in.byte();
        last.assign(reinterpret_cast<char *>(reply), ReplyCells);
        return result;
    }
    std::string last;
    int burst = 0;
    uint32_t seed = 0;

private:
    Input &m_in;
};

struct World
{
    ModTestCom com;
    Input &in;
    Driver driver{in};
    std::deque<std::string> expected; // frames written and not yet read

    explicit World(Input &i) : in(i) { com.CreateCodeBuffer(); }

    void tick()
    {
        const int16_t before = com.WriteIndex;
        Tick(com, driver);
        check(com.PollBusy == 0);
        if (com.WriteIndex == before)
            return;
        std::string code;
        for (int i = 1; i <= 8; ++i)
            code += "0123456789ABCDEF"[(uint8_t(driver.last[size_t(i)]) & 0x1E) >> 1];
        expected.push_back(code);
    }
};

class Host : public QueueHost
{
public:
    explicit Host(World &w) : m_world(w) {}
    void Yield() override { step(); }
    void WaitForCell() override
    {
        if (m_world.in.empty()) {
            stop = true; // nothing more can arrive
            return;
        }
        step();
    }
    bool StopRequested() const override { return stop; }
    void ClearRingDisplay() override { ++clears; }
    bool stop = false;
    int clears = 0;

private:
    void step()
    {
        const uint8_t action = m_world.in.byte();
        if (action < 96)
            m_world.tick();
        else if (action < 100)
            stop = true;
    }
    World &m_world;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    World world(in);
    bool burstDone = false;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        if (op % 3 == 0) {
            int n = 1 + op / 3 % 8;
            if (op >= 240 && !burstDone) { // once an input: the reader falls far behind
                burstDone = true;
                world.driver.seed = in.byte();
                n = world.driver.burst = 1 + in.byte() * 2;
            }
            while (n-- > 0)
                world.tick();
            continue;
        }
        Host host(world);
        host.stop = op % 3 == 2 && in.byte() % 2 == 0;
        const QString code = ReadRingCode(world.com, host);
        check(world.com.ReadIndex >= 0 && world.com.ReadIndex < ModTestCom::Cells);
        check(world.com.WriteIndex >= 0 && world.com.WriteIndex < ModTestCom::Cells);
        check(world.com.CodeBuffer[ModTestCom::Cells] == 0);
        if (code.isEmpty()) {
            check(host.stop);
            continue;
        }
        check(!world.expected.empty() && code.toStdString() == world.expected.front());
        world.expected.pop_front();
        check(host.clears == 1);
        const QString tauris = TaurisForm(code), tipes = TipesForm(code);
        check(tauris.size() == 8 && tipes.size() == 8);
        check(TaurisForm(tauris) == code && TipesForm(tipes) == code);
    }
    return 0;
}
