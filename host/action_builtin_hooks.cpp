// The action family's drawing, dialog and high-score actions reach graphics/
// and the host through these.
#include "host/action_builtin_hooks.h"

#include <cstdint>

#include "data/sprite_table.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/text_drawing.h"
#include "host/dialogs.h"
#include "host/high_scores.h"
#include "world/builtins/action_builtins.h"

void installActionBuiltinHooks() {
    ActionBuiltinHooks& h = actionBuiltinHooks;
    h.drawText = [](float x, float y, const char* text) { drawText(x, y, text, -1, -1); };
    h.drawSpriteFrame = [](int32_t sprite, int32_t frame, float x, float y) {
        if (const Sprite* s = getSprite(sprite)) drawSpriteTransformed(*s, frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
    };
    h.drawHealthBar = drawHealthBar;
    h.drawHighScoreTable = drawHighScoreTable;
    h.resetHighScores = resetHighScores;
    h.askQuestion = askQuestionModal;
    h.convertHashNewlines = [](char* text) { (void)convertHashNewlines(text); };
}
