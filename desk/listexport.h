#pragma once

#include "desk/deskplatform.h"
#include "print/listcontent.h"

class ControlStore;
class QWidget;

// "Exporteren": the list the volunteer chose, as a CSV file at a path the window's platform asks for. A list
// without controls, a file held open and a file that cannot be written are said in a message over window;
// a store that cannot be read throws StoreError.
void ExportControlList(QWidget *window, DeskPlatform &platform, ControlStore &store,
                       const ControlListInput &input);
