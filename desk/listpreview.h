#pragma once

#include "desk/deskplatform.h"
#include "print/listcontent.h"

class QWidget;

// "Bekijken": the list on screen, page by page as the printer gets it (the default printer's pages, or
// the A4 pages of the PDF file when there is none), with its number of controls and pages. True when the
// volunteer chose "Afprinten" there. Throws what printing the list throws.
bool ShowListPreview(QWidget *window, DeskPlatform &platform, const ControlListContent &list);

// "12 controles op 1 bladzijde": what the preview says under its pages.
QString PreviewCountText(qsizetype controls, int pages);
