#include "codes/fieldtext.h"

QString FieldText(const QVariant &value, const QString &defaultText)
{
    if (value.isNull())
        return defaultText;
    const QString text = value.toString();
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    if (first == last)
        return defaultText;
    // Most values have nothing to trim: they share the value's text instead of copying it.
    return first == 0 && last == text.size() ? text : text.sliced(first, last - first);
}
