#include "graphics/builtins/draw_display_builtins.h"

#include "graphics/draw2d/colour.h"
#include "vm/argument_readers.h"

namespace {

// The HSV byte (0 hue, 1 saturation, 2 value) of argument 0's colour.
void hsvByte(Value* result, int32_t argc, Value* args, int which) {
    if (!haveArguments(result, argc, 1)) return;
    uint8_t hsv[3];
    colourToHsvBytes(hsv, uint32_t(getArgInt32(args, 0)));
    setRealResult(result, hsv[which]);
}

}  // namespace

// red + green × 256 + blue × 65536, unclamped; the sum wraps as a 32-bit
// integer (computed unsigned, so it never overflows) and is read back signed.
void drawMakeColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    uint32_t sum = uint32_t(getArgInt32(args, 0)) + uint32_t(getArgInt32(args, 1)) * 256u +
                   uint32_t(getArgInt32(args, 2)) * 65536u;
    setRealResult(result, int32_t(sum));
}

void drawMakeColourFromHsv(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    const uint8_t hsv[3] = {uint8_t(getArgInt32(args, 0)), uint8_t(getArgInt32(args, 1)), uint8_t(getArgInt32(args, 2))};
    setRealResult(result, hsvToColour(hsv));
}

// Channels by truncating division and remainder, so a negative colour gives
// channels between -255 and 0.
void drawColourGetRed(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, getArgInt32(args, 0) % 256);
}

void drawColourGetGreen(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, (getArgInt32(args, 0) / 256) % 256);
}

void drawColourGetBlue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, (getArgInt32(args, 0) / 65536) % 256);
}

void drawColourGetHue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    hsvByte(result, argc, args, 0);
}

void drawColourGetSaturation(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    hsvByte(result, argc, args, 1);
}

void drawColourGetValue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    hsvByte(result, argc, args, 2);
}

void drawBlendColours(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    setRealResult(result, mergeColour(uint32_t(getArgInt32(args, 0)), uint32_t(getArgInt32(args, 1)), getArgFloat(args, 2)));
}
