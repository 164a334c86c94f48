#pragma once

#include <QtGlobal>

// Where the lines of each page of the list go, in millimetres from the top of the printable area: the title
// with the page number, the content's header lines, the line that says when it was printed, the column
// titles, then the rows, as many as fit above the bottom margin. The list's pages and its tests read it.
struct ListPagePlan
{
    static constexpr float TitleY = 10; // the same on every page and paper: the first item opens the job
    float firstHeaderLineY = 0;         // each further header line a line step lower
    float printedAtY = 0;
    float columnTitlesY = 0;
    float firstRowY = 0; // each further row a line step lower
    float lineStep = 0;
    int rowsPerPage = 0; // after so many rows a page ends, also when no row follows

    float HeaderLineY(qsizetype i) const { return firstHeaderLineY + lineStep * float(i); }
    float RowY(qsizetype i) const { return firstRowY + lineStep * float(i); }
};

// The plan of a page that shows headerLines header lines, on a printable area printableHeight mm high.
ListPagePlan PlanListPage(qsizetype headerLines, double printableHeight);
