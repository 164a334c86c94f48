#pragma once

#include <QColor>
#include <QFont>
#include <QRect>

class QWidget;

// The window's design as it was drawn: positions in twips, fonts by family and size, text colours.
namespace formdesign {

// At 96 dots per inch 15 twips make a pixel.
int tw(int twips);

// From the rounded edges rather than the rounded size, so that controls that abut in twips abut in pixels.
QRect twipRect(int left, int top, int width, int height);

// The design lets a few labels overlap the controls beside or below them by a pixel or more, so a change
// of one repainted the other as well. Each label paints only the part of its rectangle that no later
// (and so upper) sibling covers; a label draws nothing at its edges, so no pixel changes.
void clipOverlappedLabels(QWidget *parent);

QFont fontOf(const char *family, qreal points);

void setTextColour(QWidget *widget, const QColor &colour);

} // namespace formdesign
