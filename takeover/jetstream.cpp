/*
 * Checks and collects the Access reader's output piece by piece, turning each row into a Control.
 * feed() hands the bytes to parseOne() one line at a time; parseOne() goes by m_state from the
 * header to the rows and leaves the last line to parseLast(). A line is taken whole or not at all:
 * on NeedMore p stays at its start, and feed() keeps its bytes in m_pending for the next call.
 * Broken is final. The rows must stay in the parser until the last line has come, because its
 * count is checked against them.
 */
#include "takeover/jetstream.h"

#include "codes/control.h"
#include "takeover/accesscolumns.h"
#include "takeover/jetwire.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

QByteArrayView view(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

} // namespace

// Fills the fields that have no column in the Access table by applying each form to the row's
// chipring, so chipring must be set first. A field whose column the table does have keeps the
// value that was read.
void CompleteForms(Control &row, std::span<const CodeForm> forms)
{
    for (const CodeForm &form : forms) {
        if (!InAccessTable(form.column))
            row.*form.field = form.form(row.chipring);
    }
}

bool JetStreamParser::broken(const QString &why)
{
    m_state = State::Broken;
    // m_consumed counts whole lines only, so the byte named is where the refused line starts. why
    // goes in last, so that a %1 or %2 inside it is not taken for a place to fill.
    m_error =
        QStringLiteral("uitvoer van het hulpprogramma onjuist bij byte %1: %2").arg(m_consumed).arg(why);
    return false;
}

// One line at p: the header, a row or the end line. Advances p only over a whole line.
JetStreamParser::Step JetStreamParser::parseOne(const char *&p, const char *end)
{
    const qsizetype available = end - p;
    if (m_state == State::Header) {
        const QByteArrayView expected = view(jetwire::Header);
        // Compares only what has arrived: "TESS" waits for more, while a wrong first byte is
        // refused at once.
        const qsizetype n = std::min(available, expected.size());
        if (QByteArrayView(p, n) != expected.first(n)) {
            broken(QStringLiteral("de eerste regel is niet \"%1\"")
                       .arg(QString::fromLatin1(expected.chopped(1).toByteArray())));
            return Step::Broken;
        }
        if (n < expected.size())
            return Step::NeedMore;
        p += n;
        m_state = State::Rows;
        return Step::Done;
    }
    if (m_state == State::Ended || m_state == State::Damaged) {
        broken(QStringLiteral("uitvoer na de laatste regel"));
        return Step::Broken;
    }
    // A row starts with a digit, so its first byte tells it from a last line. feed() calls only
    // with p before end, so *p can be read.
    if (*p == jetwire::EndWord.front() || *p == jetwire::DamagedWord.front())
        return parseLast(p, end);

    Control row;
    const char *q = p;
    for (const AccessColumn &column : AccessColumns) {
        QString *const field = &(row.*column.field);
        qsizetype length = 0;
        const char *digits = q;
        while (q < end && *q >= '0' && *q <= '9') {
            length = length * 10 + (*q - '0');
            // An eighth digit or a length above 1048576 is refused as soon as it is seen, which
            // also keeps length from overflowing.
            if (++q - digits > jetwire::MaxLengthDigits || length > qsizetype(jetwire::MaxFieldBytes)) {
                broken(QStringLiteral("een veld is te lang"));
                return Step::Broken;
            }
        }
        if (q == end)
            return Step::NeedMore;
        if (q == digits || *q != ':') {
            broken(QStringLiteral("een veldlengte ontbreekt"));
            return Step::Broken;
        }
        ++q;
        // The length counts bytes, not characters, and the text may itself hold colons and
        // newlines. Comparing with what is left avoids forming a pointer past end.
        if (end - q < length)
            return Step::NeedMore;
        *field = QString::fromUtf8(q, length);
        q += length;
    }
    if (q == end)
        return Step::NeedMore;
    if (*q != '\n') {
        broken(QStringLiteral("een rij eindigt niet met een nieuwe regel"));
        return Step::Broken;
    }
    p = q + 1;
    if constexpr (!EveryFormInAccessTable)
        CompleteForms(row);
    m_rows.append(std::move(row));
    return Step::Done;
}

// The end line, or the line that says the table could not be read whole.
JetStreamParser::Step JetStreamParser::parseLast(const char *&p, const char *end)
{
    // Looked for within the longest line there can be, so that a long line is refused however the
    // stream is cut.
    constexpr qsizetype LongestLine = 64;
    const auto *newline = static_cast<const char *>(
        std::memchr(p, '\n', size_t(std::min<qsizetype>(end - p, LongestLine + 1))));
    if (!newline) {
        if (end - p > LongestLine) {
            broken(QStringLiteral("de laatste regel is te lang"));
            return Step::Broken;
        }
        return Step::NeedMore;
    }
    const QByteArrayView line(p, newline - p);
    const long rows = long(m_rows.size());
    // Must outlive expected, which only points into it.
    const std::string endText = jetwire::endLine(rows);
    const QByteArrayView expected = view(endText).chopped(1);
    if (line.startsWith(view(jetwire::DamagedWord))) {
        const QList<QByteArray> counts = line.sliced(jetwire::DamagedWord.size()).toByteArray().split(' ');
        const auto digits = [](const QByteArray &text) {
            return !text.isEmpty() &&
                   std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // After 3 rows, "DAMAGED 3 10" sets m_held to 10. The first count must equal the rows
        // collected; digits() refuses a sign or a space, which toLongLong() would accept. A line
        // that fails here is refused below, since expected starts with END.
        bool ok = counts.size() == 2 && counts[0] == QByteArray::number(rows) && digits(counts[1]);
        if (ok)
            m_held = counts[1].toLongLong(&ok);
        if (ok && m_held >= 0) {
            p = newline + 1;
            m_state = State::Damaged;
            return Step::Done;
        }
    }
    if (line != expected) {
        broken(
            QStringLiteral("\"%1\" waar \"%2\" hoort")
                .arg(QString::fromLatin1(line.toByteArray()), QString::fromLatin1(expected.toByteArray())));
        return Step::Broken;
    }
    p = newline + 1;
    m_state = State::Ended;
    return Step::Done;
}

bool JetStreamParser::feed(QByteArrayView bytes)
{
    if (m_state == State::Broken)
        return false;
    // Only an unfinished line is carried over to the next piece, so no byte is copied more than twice.
    const bool carried = !m_pending.isEmpty();
    if (carried)
        m_pending.append(bytes);
    // Taken after the append, which may move the buffer of m_pending.
    const char *const begin = carried ? m_pending.constData() : bytes.data();
    const char *const end = begin + (carried ? m_pending.size() : bytes.size());
    const char *p = begin;
    Step step = Step::Done;
    while (p < end && step == Step::Done) {
        const char *start = p;
        step = parseOne(p, end);
        m_consumed += p - start;
    }
    if (step == Step::Broken)
        return false;
    // Without a carried line p points into the caller's bytes, which may be gone by the next call,
    // so the tail is copied.
    if (carried)
        m_pending.remove(0, p - begin);
    else
        m_pending = QByteArray(p, end - p);
    return true;
}
