#include "print/controllist.h"

#include "codes/fieldtext.h"
#include "print/printitem.h"

namespace {

constexpr float Top = 10;
constexpr float CodeX = 30, TimeX = 50, ClubX = 90;
constexpr float PageNumberFromRight = 20;
constexpr float BottomMargin = 10;

const QString Blank = QStringLiteral(" ");

class ListWriter
{
public:
    ListWriter(const ControlListInput &input, ListDevice &device, const std::function<QDateTime()> &clock,
               int32_t rowCount)
        : m_input(input), m_device(device), m_clock(clock), m_rowCount(rowCount)
    {
    }

    float line = Top;

    // False when the first item could not open the job: there is no printer to take the list.
    bool header()
    {
        line = Top;
        m_device.Item(CodeX, line,
                      QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(m_rowCount), true,
                      0);
        if (!m_device.JobStarted())
            return false;
        const auto width = static_cast<float>(m_device.PrintableWidth());
        m_device.Item(width - PageNumberFromRight, line,
                      QStringLiteral("Powered by Kantelo, Pagina : %1").arg(m_page), false, 1);
        line += 5;
        if (m_page == std::numeric_limits<int16_t>::max())
            throw PrintError(QStringLiteral("De lijst heeft te veel bladzijden. Vink \"Club - ID\" aan om de "
                                            "lijst van één club af te drukken."));
        ++m_page;
        if (m_input.clubOnly) {
            m_device.Item(CodeX, line, QStringLiteral("Club : ") + FieldText(m_input.clubText, Blank) + Blank,
                          false, 0);
            line += 5;
        }
        m_device.Item(CodeX, line, QStringLiteral("Controle van : ") + m_input.dateGroup + Blank, false, 0);
        line += 5;
        m_device.Item(CodeX, line,
                      QStringLiteral("Afgedrukt op : ") +
                          m_clock().toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")) +
                          QStringLiteral("  Formaat ") + QLatin1String(CodeFormOf(m_input.format).name),
                      false, 0);
        line += 6;
        m_device.Item(CodeX, line, QStringLiteral("Elec. ring"), true, 0);
        m_device.Item(ClubX, line, QStringLiteral("Club / Opmerking"), true, 0);
        m_device.Item(TimeX, line, QStringLiteral("Controle tijdstip"), true, 0);
        line += 6;
        return true;
    }

private:
    const ControlListInput &m_input;
    ListDevice &m_device;
    const std::function<QDateTime()> &m_clock;
    int32_t m_rowCount;
    int16_t m_page = 1;
};

} // namespace

void PrinterListDevice::Item(float x, float y, const QString &text, bool bold, int16_t align)
{
    PrintItem(m_printer, x, y, text, false, bold, false, 10, QStringLiteral("Arial"), align, 0, QVariant(0));
}

ListOutcome PrintControlList(ControlStore &store, const ControlListInput &input, ListDevice &device,
                             const std::function<QDateTime()> &clock)
{
    const std::optional<QString> club =
        input.clubOnly ? std::optional<QString>(FieldText(input.clubText, Blank)) : std::nullopt;
    auto selection = store.OpenReportControls(input.dateGroup, club, input.format);
    const int32_t rowCount = store.CountControls(*selection);
    if (rowCount == 0) {
        selection->Close();
        return ListOutcome::Empty;
    }

    ListWriter writer(input, device, clock, rowCount);
    if (!writer.header())
        return ListOutcome::NoPrinter;

    QString Control::*const code = CodeFormOf(input.format).field;
    for (selection->MoveFirst(); !selection->EndOfSet();) {
        const Control &control = selection->Current();
        device.Item(CodeX, writer.line, FieldText(control.*code, Blank), false, 0);
        device.Item(ClubX, writer.line, FieldText(control.club, Blank), false, 0);
        device.Item(TimeX, writer.line, FieldText(control.datum, Blank), false, 0);
        writer.line += 5;
        selection->MoveNext();
        if (writer.line > device.PrintableHeight() - BottomMargin) {
            device.NewPage();
            if (!writer.header())
                throw PrinterStopped(QStringLiteral("De printer heeft de afdruk afgebroken."));
        }
    }
    device.EndDoc();
    return ListOutcome::Printed;
}

QString ControlListPdfName(const QString &dateGroup)
{
    QString name = dateGroup;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("Controlelijst %1.pdf").arg(name);
}
