#pragma once
// Legacy tile members of the draw family (the registrar in draw_builtins.cpp
// lists them in their places): single tiles of the current room read and
// changed by id, tiles added, deleted and listed, and every tile of one depth
// hidden, shown, deleted, shifted, found or moved to another depth at once.
#include "vm/builtin_registry.h"

void drawTileGetX(Call& c);
void drawTileGetY(Call& c);
void drawTileGetLeft(Call& c);
void drawTileGetTop(Call& c);
void drawTileGetWidth(Call& c);
void drawTileGetHeight(Call& c);
void drawTileGetDepth(Call& c);
void drawTileGetVisible(Call& c);
void drawTileGetXScale(Call& c);
void drawTileGetYScale(Call& c);
void drawTileGetBlend(Call& c);
void drawTileGetAlpha(Call& c);
void drawTileGetBackground(Call& c);
void drawTileSetVisible(Call& c);
void drawTileSetBackground(Call& c);
void drawTileSetRegion(Call& c);
void drawTileSetPosition(Call& c);
void drawTileSetDepth(Call& c);
void drawTileSetScale(Call& c);
void drawTileSetBlend(Call& c);
void drawTileSetAlpha(Call& c);
void drawTileGetCount(Call& c);
void drawTileGetId(Call& c);
// Raises an error when called with arguments, so it reads the count itself.
void drawTileGetIds(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTileGetIdsAtDepth(Call& c);
void drawTileAdd(Call& c);
void drawTileExists(Call& c);
void drawTileDelete(Call& c);
void drawTileLayerHide(Call& c);
void drawTileLayerShow(Call& c);
void drawTileLayerDelete(Call& c);
void drawTileLayerShift(Call& c);
void drawTileLayerFind(Call& c);
void drawTileLayerDeleteAt(Call& c);
void drawTileLayerDepth(Call& c);
