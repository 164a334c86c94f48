#pragma once

#include "codes/control.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The Access reader's output (takeover/jetwire.h), taken as it arrives. Each byte is looked at once, however
// the stream is cut into pieces.
class JetStreamParser
{
public:
    // False once the stream is malformed; error() then says where.
    bool feed(QByteArrayView bytes);
    // The whole stream was there: the end line with the right count and nothing after it.
    bool complete() const { return m_state == State::Ended && m_pending.isEmpty(); }
    // The reader said it could not read the table whole: the rows it read and the rows the table holds.
    bool damaged() const { return m_state == State::Damaged; }
    qint64 rowsHeld() const { return m_held; }
    qsizetype rowCount() const { return m_rows.size(); }
    QList<Control> takeRows() { return std::move(m_rows); }
    QString error() const { return m_error; }

private:
    enum class State { Header, Rows, Ended, Damaged, Broken };
    enum class Step { Done, NeedMore, Broken };
    Step parseOne(const char *&p, const char *end);
    Step parseLast(const char *&p, const char *end);
    bool broken(const QString &why);

    State m_state = State::Header;
    QByteArray m_pending; // an unfinished line from the previous piece
    QList<Control> m_rows;
    QString m_error;
    qint64 m_consumed = 0;
    qint64 m_held = -1;
};
