/*
 * Turns the window's choices into a selection opened from the store, and its controls into texts.
 * ControlListReading makes the title and header texts at once, hands out the rows in one forward
 * pass, and closes the selection when it is destroyed. ReadControlList runs such a reading to its
 * end and returns everything together.
 */
#include "print/listcontent.h"

#include "codes/fieldtext.h"
#include "store/controlstore.h"

namespace {

const QString Blank = QStringLiteral(" ");

} // namespace

QString ControlListContent::PrintedAtLine(const QDateTime &at) const
{
    return QStringLiteral("Afgedrukt op : ") + at.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")) +
           QStringLiteral("  Formaat ") + formatName;
}

ControlListReading::ControlListReading(ControlStore &store, const ControlListInput &input)
    : m_code(CodeFormOf(input.format).field)
{
    // A blank club ID box selects the controls stored with a blank club, as the window stores them.
    const QString club = FieldText(input.clubText, Blank);
    // No club at all (nullopt) and a blank club differ: the first leaves the club out of the
    // selection, the second selects on a blank.
    m_selection = store.OpenReportControls(input.dateGroup,
                                           input.clubOnly ? std::optional(club) : std::nullopt, input.format);
    m_selection->MoveFirst();

    m_frame.formatName = QLatin1String(CodeFormOf(input.format).name);
    m_frame.columnTitles = {QStringLiteral("Elec. ring"), QStringLiteral("Club / Opmerking"),
                            QStringLiteral("Controle tijdstip")};
    // RowCount asks the selection, so the title can be made only after that has been opened.
    m_frame.title = QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(RowCount());
    if (input.clubOnly)
        m_frame.headerLines << QStringLiteral("Club : ") + club + Blank;
    m_frame.headerLines << QStringLiteral("Controle van : ") + input.dateGroup + Blank;
}

ControlListReading::~ControlListReading()
{
    m_selection->Close();
}

qsizetype ControlListReading::RowCount() const
{
    return m_selection->RecordCount();
}

std::optional<QStringList> ControlListReading::NextRow()
{
    if (m_selection->EndOfSet())
        return std::nullopt;
    const Control &control = m_selection->Current();
    // The order must match columnTitles, because whatever shows the list places these texts by
    // index. They are taken before MoveNext, while control still refers to this row.
    QStringList row{FieldText(control.*m_code), FieldText(control.club), FieldText(control.datum)};
    m_selection->MoveNext();
    return row;
}

ControlListContent ReadControlList(ControlStore &store, const ControlListInput &input)
{
    ControlListReading reading(store, input);
    // A copy, since the reading and its frame end with this function.
    ControlListContent list = reading.Frame();
    list.rows.reserve(reading.RowCount());
    while (std::optional<QStringList> row = reading.NextRow())
        list.rows.append(std::move(*row));
    return list;
}

QString ControlListFileName(const QString &dateGroup, const QString &suffix)
{
    QString name = dateGroup;
    // A slash would be read as a folder in a path: 21/12/20 becomes 21-12-20.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("Controlelijst %1.%2").arg(name, suffix);
}
