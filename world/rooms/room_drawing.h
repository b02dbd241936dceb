#pragma once
// Room drawing's GUI settings that the display built-ins write and the host
// reads. (Views, the view-port fill and the GUI transform join this file.)
#include <cstdint>

struct GuiDisplaySettings {
    int32_t width = -1, height = -1;  // the GUI size; negative: the window's size
};
extern GuiDisplaySettings guiDisplaySettings;
