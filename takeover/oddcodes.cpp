/*
 * Counts the rows whose chipring is not exactly eight hexadecimal digits and words a Dutch notice
 * about them. CountOddCodes() fills oddCodes and firstOddCodes in the result, and OddCodesNotice()
 * builds its text from those two; no row is changed or refused.
 */
#include "takeover/takeover.h"
#include "takeover/takeoverlog.h"

#include <algorithm>

namespace {

// What the antenna reads: eight hexadecimal digits, in either case.
bool isHexCode(const QString &code)
{
    return code.size() == 8 && std::all_of(code.begin(), code.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
           });
}

} // namespace

// Adds to what result already holds, so it expects a fresh one. Each odd row counts, duplicates
// too, but only the first five codes are kept.
void CountOddCodes(const QList<Control> &rows, TakeOverResult &result)
{
    constexpr qsizetype shown = 5;
    for (const Control &row : rows) {
        if (isHexCode(row.chipring))
            continue;
        ++result.oddCodes;
        if (result.firstOddCodes.size() < shown)
            result.firstOddCodes.append(row.chipring.isEmpty() ? QStringLiteral("(leeg)") : row.chipring);
    }
    if (result.oddCodes > 0)
        qCWarning(lcTakeOver) << result.oddCodes << "ring codes are no hex code, first"
                              << result.firstOddCodes;
}

QString OddCodesNotice(const TakeOverResult &result)
{
    if (result.oddCodes == 0)
        return {};
    const QString codes = result.firstOddCodes.join(QStringLiteral(", "));
    if (result.oddCodes == 1)
        return QStringLiteral("Let op: 1 controle heeft een ringcode die geen code van acht hexadecimale "
                              "tekens is: %1. Die is overgenomen zoals hij in het oude bestand stond; "
                              "controleer die ring opnieuw met de antenne.")
            .arg(codes);
    // With 7 odd codes only 5 were kept, so they are introduced as the first ones; with 3 the list
    // is whole and stands alone.
    const QString first =
        result.firstOddCodes.size() < result.oddCodes ? QStringLiteral("de eerste: %1").arg(codes) : codes;
    // The codes go in last, so that one holding %1 or %2 is left as it is.
    return QStringLiteral("Let op: %1 controles hebben een ringcode die geen code van acht hexadecimale "
                          "tekens is (%2). Die zijn overgenomen zoals ze in het oude bestand stonden; "
                          "controleer die ringen opnieuw met de antenne.")
        .arg(result.oddCodes)
        .arg(first);
}
