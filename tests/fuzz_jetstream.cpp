// libFuzzer target: the Access reader's output as the program parses it (takeover/jetstream.h), cut into
// pieces where the input says. Checked: the same bytes give the same outcome however they are cut; a
// stream that ends complete holds exactly the rows it says; a broken one says where.

#include "fuzzsupport.h"
#include "takeover/jetstream.h"
#include "takeover/jetwire.h"

#include <cstdint>

namespace {

using fuzzsupport::check;

struct Outcome
{
    bool ok;
    bool complete;
    bool damaged;
    qsizetype rows;
    QList<Control> taken;
};

Outcome parse(QByteArrayView stream, const uint8_t *cuts, size_t cutCount)
{
    JetStreamParser parser;
    bool ok = true;
    qsizetype at = 0;
    for (size_t i = 0; i < cutCount && ok && at < stream.size(); ++i) {
        const qsizetype piece = std::min<qsizetype>(cuts[i] + 1, stream.size() - at);
        ok = parser.feed(stream.sliced(at, piece));
        at += piece;
    }
    if (ok && at < stream.size())
        ok = parser.feed(stream.sliced(at));
    check(ok || !parser.error().isEmpty());
    const bool complete = parser.complete(), damaged = parser.damaged();
    const qsizetype rows = parser.rowCount();
    return {ok, complete, damaged, rows, parser.takeRows()};
}

} // namespace

// Input: one byte n, then n bytes of piece sizes, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0], size - 1);
    const uint8_t *cuts = data + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1 + cutCount),
                                qsizetype(size - 1 - cutCount));

    const Outcome whole = parse(stream, nullptr, 0);
    const Outcome pieces = parse(stream, cuts, cutCount);
    check(whole.ok == pieces.ok && whole.complete == pieces.complete && whole.damaged == pieces.damaged &&
          whole.rows == pieces.rows);
    for (qsizetype i = 0; i < whole.taken.size(); ++i) {
        const Control &a = whole.taken[i], &b = pieces.taken[i];
        check(a.chipring == b.chipring && a.tauris == b.tauris && a.tipes == b.tipes && a.club == b.club &&
              a.datum == b.datum);
    }
    check(!(whole.complete && whole.damaged));
    if (whole.complete) {
        // The end line names the count of rows before it.
        const std::string end = jetwire::endLine(long(whole.rows));
        check(stream.endsWith(QByteArrayView(end.data(), qsizetype(end.size()))));
    }
    return 0;
}
