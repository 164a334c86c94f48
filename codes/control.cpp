/*
 * Walks CodeForms through member pointers, so a new row there needs no change here.
 */
#include "codes/control.h"

Control ControlOf(const QString &ringCode, const QString &club)
{
    Control control;
    for (const CodeForm &form : CodeForms)
        control.*form.field = form.form(ringCode);
    control.club = club;
    return control;
}
