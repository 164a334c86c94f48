#pragma once

#include "codes/control.h"
#include "takeover/jetwire.h"

#include <QString>
#include <array>
#include <span>
#include <string_view>

// The older program's table controle has its own five columns, whatever forms this program stores: each
// fills the field of a Control of the same column name.
struct AccessColumn
{
    const char *name;
    QString Control::*field;
};

inline constexpr std::array<AccessColumn, jetwire::FieldCount> AccessColumns = {{
    {"chipring", &Control::chipring},
    {"Tauris", &Control::tauris},
    {"tipes", &Control::tipes},
    {"club", &Control::club},
    {"datum", &Control::datum},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < AccessColumns.size(); ++i) {
            if (std::string_view(AccessColumns[i].name) != jetwire::Columns[i])
                return false;
        }
        return true;
    }(),
    "the reader sends other columns than the Access table's");

// True when the Access table has the column.
constexpr bool InAccessTable(std::string_view column)
{
    for (const AccessColumn &access : AccessColumns) {
        if (column == access.name)
            return true;
    }
    return false;
}

// Whether every form this program stores has its column in the Access table (then a row needs nothing made).
inline constexpr bool EveryFormInAccessTable = [] {
    for (const CodeForm &form : CodeForms) {
        if (!InAccessTable(form.column))
            return false;
    }
    return true;
}();

// A row as the older program left it, with every form of forms that its table lacks made from chipring by
// the form's own function, as a control read tonight would have it.
void CompleteForms(Control &row, std::span<const CodeForm> forms = CodeForms);
