/*
 * Turns twip measurements into pixels and styles widgets; label clipping reads the geometry once,
 * so it must follow the placing of all siblings.
 */
#include "desk/formdesign.h"

#include <QLabel>
#include <QPalette>
#include <QRegion>
#include <QWidget>

namespace formdesign {

int tw(int twips)
{
    return qRound(twips / 15.0);
}

QRect twipRect(int left, int top, int width, int height)
{
    // QRect's second corner is inclusive, hence the -1: left 120 and width 1215 give pixels 8 to
    // 88, and a neighbour at 1335 starts at 89.
    return QRect(QPoint(tw(left), tw(top)), QPoint(tw(left + width) - 1, tw(top + height) - 1));
}

void clipOverlappedLabels(QWidget *parent)
{
    const QList<QWidget *> children = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i < children.size(); ++i) {
        auto *label = qobject_cast<QLabel *>(children[i]);
        if (!label)
            continue;
        QRegion painted(label->geometry());
        for (qsizetype j = i + 1; j < children.size(); ++j)
            painted -= children[j]->geometry();
        if (painted != QRegion(label->geometry()))
            label->setMask(painted.translated(-label->pos()));
    }
}

QFont fontOf(const char *family, qreal points)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    return font;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace formdesign
