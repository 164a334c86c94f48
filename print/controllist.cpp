/*
 * Places a list on pages at fixed positions and sends each text to a ListDevice. The
 * PrintControlList functions all end in printRows, which takes one row at a time from a function,
 * so a reading from the store and a list in memory are laid out alike. ListWriter writes the top
 * of each page and keeps the page number and the page plan. The header must come before any row,
 * because its first item starts the job and the printable size is asked only after that.
 */
#include "print/controllist.h"

#include "print/pageplan.h"
#include "print/printitem.h"

#include <array>
#include <limits>
#include <optional>

namespace {

constexpr float CodeX = 30, TimeX = 50, ClubX = 90;
// Where each of a row's texts goes, in the content's order of columns: code, club, time.
constexpr std::array<float, 3> ColumnX = {CodeX, ClubX, TimeX};
constexpr float TitleX = CodeX;
// Counted from the right edge of the printable area: at a width of 190 the page number is placed
// at 170, aligned right.
constexpr float PageNumberFromRight = 20;

const QString Blank = QStringLiteral(" ");

// An empty text would print nothing at all where the list has always shown a blank.
QString printed(const QString &text)
{
    return text.isEmpty() ? Blank : text;
}

class ListWriter
{
public:
    ListWriter(const ControlListContent &list, ListDevice &device, const std::function<QDateTime()> &clock)
        : m_list(list), m_device(device), m_clock(clock)
    {
    }

    // False when the first item could not open the job: there is no printer to take the list.
    bool header()
    {
        // Printed before anything that needs the page's size, which is why its height is a
        // constant and does not come from plan().
        m_device.Item(TitleX, ListPagePlan::TitleY, m_list.title, true, Align::Left);
        if (!m_device.JobStarted())
            return false;
        const auto width = static_cast<float>(m_device.PrintableWidth());
        m_device.Item(width - PageNumberFromRight, ListPagePlan::TitleY,
                      QStringLiteral("Powered by Kantelo, Pagina : %1").arg(m_page), false, Align::Right);
        // Tested before the increment, because an int16_t ends at 32767 and the next number would
        // not fit.
        if (m_page == std::numeric_limits<int16_t>::max())
            throw PrintError(QStringLiteral("De lijst heeft te veel bladzijden. Vink \"Club - ID\" aan om de "
                                            "lijst van één club af te drukken."));
        ++m_page;
        for (qsizetype i = 0; i < m_list.headerLines.size(); ++i)
            m_device.Item(TitleX, plan().HeaderLineY(i), m_list.headerLines[i], false, Align::Left);
        // The clock is asked again for each page, so the pages of a long list can show different
        // times.
        m_device.Item(TitleX, plan().printedAtY, m_list.PrintedAtLine(m_clock()), false, Align::Left);
        // at() throws when there are more columns than positions, where [] would read past the
        // array.
        for (qsizetype c = 0; c < m_list.columnTitles.size(); ++c)
            m_device.Item(ColumnX.at(c), plan().columnTitlesY, m_list.columnTitles[c], true, Align::Left);
        return true;
    }

    // Made once the job has started, when the printable area is known.
    const ListPagePlan &plan()
    {
        // One plan serves all pages, since the number of header lines does not change during a
        // list.
        if (!m_plan)
            m_plan = PlanListPage(m_list.headerLines.size(), m_device.PrintableHeight());
        return *m_plan;
    }

private:
    const ControlListContent &m_list;
    ListDevice &m_device;
    // A reference to the caller's function, like the list and the device: the writer must not
    // outlive the call that made it.
    const std::function<QDateTime()> &m_clock;
    int16_t m_page = 1;
    std::optional<ListPagePlan> m_plan;
};

} // namespace

void PrinterListDevice::Item(float x, float y, const QString &text, bool bold, Align align)
{
    PrintItem(m_printer, x, y, text, false, bold, false, 10, QStringLiteral("Arial"), align, 0, QVariant(0));
}

namespace {

using NextRow = std::function<std::optional<QStringList>()>;

ListOutcome printRows(const ControlListContent &list, qsizetype rowCount, const NextRow &nextRow,
                      ListDevice &device, const std::function<QDateTime()> &clock)
{
    // Decided before the header is written, so an empty selection starts no job. After this
    // rowCount plays no part; the loop ends when nextRow returns nullopt.
    if (rowCount == 0)
        return ListOutcome::Empty;

    ListWriter writer(list, device, clock);
    if (!writer.header())
        return ListOutcome::NoPrinter;

    int onPage = 0;
    while (const std::optional<QStringList> row = nextRow()) {
        const float y = writer.plan().RowY(onPage);
        for (qsizetype c = 0; c < row->size(); ++c)
            device.Item(ColumnX.at(c), y, printed(row->at(c)), false, Align::Left);
        // With 40 rows to a page, the fortieth brings onPage to 40; it goes back to 0, and the
        // next row stands at RowY(0) under a new header.
        if (++onPage == writer.plan().rowsPerPage) {
            onPage = 0;
            device.NewPage();
            // NoPrinter would be wrong here, as rows have already been taken and placed; a job
            // lost halfway is therefore thrown.
            if (!writer.header())
                throw PrinterStopped(QStringLiteral("De printer heeft de afdruk afgebroken."));
        }
    }
    device.EndDoc();
    return ListOutcome::Printed;
}

} // namespace

ListOutcome PrintControlList(ControlStore &store, const ControlListInput &input, ListDevice &device,
                             const std::function<QDateTime()> &clock)
{
    // Each row is printed from the store's snapshot as it is taken: a long list is not held twice.
    ControlListReading reading(store, input);
    return PrintControlList(reading, device, clock);
}

ListOutcome PrintControlList(ControlListReading &reading, ListDevice &device,
                             const std::function<QDateTime()> &clock)
{
    // A reading can be printed through once: NextRow moves on, and nothing here takes it back to
    // the first row.
    return printRows(
        reading.Frame(), reading.RowCount(), [&reading] { return reading.NextRow(); }, device, clock);
}

ListOutcome PrintControlList(const ControlListContent &list, ListDevice &device,
                             const std::function<QDateTime()> &clock)
{
    qsizetype next = 0;
    return printRows(
        list, list.rows.size(),
        [&list, &next]() -> std::optional<QStringList> {
            if (next == list.rows.size())
                return std::nullopt;
            // The row is copied, so the list stays whole and can be printed again.
            return list.rows[next++];
        },
        device, clock);
}

QString ControlListPdfName(const QString &dateGroup)
{
    return ControlListFileName(dateGroup, QStringLiteral("pdf"));
}
