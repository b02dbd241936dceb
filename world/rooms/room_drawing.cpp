#include "world/rooms/room_drawing.h"

GuiDisplaySettings guiDisplaySettings;
