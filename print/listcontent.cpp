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

ControlListContent ReadControlList(ControlStore &store, const ControlListInput &input)
{
    // A blank club ID box selects the controls stored with a blank club, as the window stores them.
    const QString club = FieldText(input.clubText, Blank);
    auto selection = store.OpenReportControls(
        input.dateGroup, input.clubOnly ? std::optional(club) : std::nullopt, input.format);

    ControlListContent list;
    list.formatName = QLatin1String(CodeFormOf(input.format).name);
    list.columnTitles = {QStringLiteral("Elec. ring"), QStringLiteral("Club / Opmerking"),
                         QStringLiteral("Controle tijdstip")};
    QString Control::*const code = CodeFormOf(input.format).field;
    list.rows.reserve(store.CountControls(*selection));
    for (selection->MoveFirst(); !selection->EndOfSet(); selection->MoveNext()) {
        const Control &control = selection->Current();
        list.rows.append({FieldText(control.*code), FieldText(control.club), FieldText(control.datum)});
    }
    selection->Close();

    list.title = QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(list.rows.size());
    if (input.clubOnly)
        list.headerLines << QStringLiteral("Club : ") + club + Blank;
    list.headerLines << QStringLiteral("Controle van : ") + input.dateGroup + Blank;
    return list;
}

QString ControlListFileName(const QString &dateGroup, const QString &suffix)
{
    QString name = dateGroup;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("Controlelijst %1.%2").arg(name, suffix);
}
