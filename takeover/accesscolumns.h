#pragma once

#include "codes/control.h"
#include "takeover/jetwire.h"

#include <QString>
#include <array>
#include <span>
#include <string_view>

// The older program's table controle has its own five columns (jetwire::Columns), whatever forms this program
// stores: each fills the field of a Control of the same column name.
struct AccessColumn
{
    const char *name = nullptr;
    QString Control::*field = nullptr;
};

inline constexpr std::array<AccessColumn, jetwire::FieldCount> AccessColumns = [] {
    std::array<AccessColumn, jetwire::FieldCount> columns{};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i].name = jetwire::Columns[i];
        for (const ControlColumn &own : ControlColumns) {
            if (std::string_view(own.name) == jetwire::Columns[i])
                columns[i].field = own.field;
        }
    }
    return columns;
}();

static_assert(
    [] {
        for (const AccessColumn &column : AccessColumns) {
            if (!column.field)
                return false;
        }
        return true;
    }(),
    "a column of the Access table that no column of this program's table holds");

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
