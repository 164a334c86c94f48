#include "print/pageplan.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float LineStep = 5, BlockStep = 6; // a line, and the gap after the header block and the titles
constexpr float BottomMargin = 10;
constexpr int MostRowsPerPage = 1'000'000; // more than any paper holds: a height from nowhere stays finite

} // namespace

ListPagePlan PlanListPage(qsizetype headerLines, double printableHeight)
{
    ListPagePlan plan;
    plan.lineStep = LineStep;
    plan.firstHeaderLineY = ListPagePlan::TitleY + LineStep;
    plan.printedAtY = plan.HeaderLineY(headerLines);
    plan.columnTitlesY = plan.printedAtY + BlockStep;
    plan.firstRowY = plan.columnTitlesY + BlockStep;
    // A page ends once the line after its last row lies below the bottom margin.
    const double rows = std::floor((printableHeight - BottomMargin - plan.firstRowY) / LineStep) + 1;
    plan.rowsPerPage = std::isnan(rows) ? 1 : int(std::clamp(rows, 1.0, double(MostRowsPerPage)));
    return plan;
}
