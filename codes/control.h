#pragma once

#include "codes/ringforms.h"

#include <QString>
#include <array>
#include <cstddef>

// One control as the table holds it: the ring code, its two timing-system forms, the club and the
// stored date and time ("dd/mm/yyyy hh:mm:ss").
struct Control
{
    QString chipring, tauris, tipes;
#ifdef TESSARO_FOURTH_CODE_FORM
    QString proef; // the tests' build's own form, among the others as a new one would be
#endif
    QString club, datum;
};

// One form in which a ring code is stored and listed: its name at the list's format option and on
// paper, the column of controle that holds it, the field of a Control, and how it is made from the
// ring code. A new form is one row here and its field in Control: the table's text is built from these
// rows, and the opening adds the column to a file that lacks it, filled from chipring.
struct CodeForm
{
    const char *name;
    const char *column;
    QString Control::*field;
    QString (*form)(const QString &ringCode);
};

// The rows of CodeForms, in the order of the format options.
enum class CodeFormat : std::size_t { Ascii = 0, Tauris = 1, Tipes = 2 };

// The ring code as the antenna read it.
inline QString AsciiForm(const QString &ringCode)
{
    return ringCode;
}

#ifdef TESSARO_FOURTH_CODE_FORM
// The ring code backwards: a form no other row makes.
inline QString ProefForm(const QString &ringCode)
{
    QString form;
    for (auto c = ringCode.crbegin(); c != ringCode.crend(); ++c)
        form += *c;
    return form;
}
#endif

inline constexpr std::array CodeForms = {
    CodeForm{"ASCII", "chipring", &Control::chipring, AsciiForm},
    CodeForm{"Tauris", "Tauris", &Control::tauris, TaurisForm},
    CodeForm{"Tipes", "tipes", &Control::tipes, TipesForm},
#ifdef TESSARO_FOURTH_CODE_FORM
    CodeForm{"Proef", "proef", &Control::proef, ProefForm},
#endif
};

inline const CodeForm &CodeFormOf(CodeFormat format)
{
    return CodeForms.at(static_cast<std::size_t>(format));
}

// A column of controle, the field of a Control it holds, and for a code form how it is made from the
// ring code (chipring); club and datum have none.
struct ControlColumn
{
    const char *name;
    QString Control::*field;
    QString (*form)(const QString &ringCode) = nullptr;
};

// Every column the program writes, in the order the store selects them: the code forms, club, datum.
inline constexpr std::array<ControlColumn, CodeForms.size() + 2> ControlColumns = [] {
    std::array<ControlColumn, CodeForms.size() + 2> columns{};
    std::size_t i = 0;
    for (const CodeForm &form : CodeForms)
        columns[i++] = {form.column, form.field, form.form};
    columns[i++] = {"club", &Control::club};
    columns[i] = {"datum", &Control::datum};
    return columns;
}();

// The control of a ring code read at a club: every form made from the code; datum is left to the store.
Control ControlOf(const QString &ringCode, const QString &club);
