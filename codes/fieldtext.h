#pragma once

#include <QString>
#include <QVariant>

// Printable text of a possibly empty or Null database or control value: Null gives the default;
// otherwise the value trimmed of leading and trailing spaces (only U+0020: tabs and other white
// space stay), or the default when nothing is left.
QString FieldText(const QVariant &value, const QString &defaultText = QString());
