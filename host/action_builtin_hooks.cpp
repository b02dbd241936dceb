// The action family's drawing, dialog, high-score, window and web-page actions
// reach graphics/ and the host through these.
#include "host/action_builtin_hooks.h"

#include <cstdint>

#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/draw2d/background_drawing.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/images/sprite_making.h"
#include "host/dialogs.h"
#include "host/display_mapping.h"
#include "host/high_scores.h"
#include "host/os_services.h"
#include "world/builtins/action_builtins.h"

// Writes into the shared actionBuiltinHooks table, so it has to run before an action calls through
// it. Functions whose parameters already fit are assigned directly; the lambdas stand where an
// argument must be fixed, an id looked up or a result dropped.
void installActionBuiltinHooks() {
    ActionBuiltinHooks& h = actionBuiltinHooks;
    h.drawText = [](float x, float y, const char* text) { drawText(x, y, text, -1, -1); };
    h.drawSpriteFrame = [](int32_t sprite, int32_t frame, float x, float y) {
        // The id is resolved at each call, so no sprite pointer is kept between calls; an id
        // without a sprite draws nothing.
        if (const Sprite* s = getSprite(sprite)) drawSpriteTransformed(*s, frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
    };
    h.drawHealthBar = drawHealthBar;
    h.drawHighScoreTable = drawHighScoreTable;
    h.resetHighScores = resetHighScores;
    h.askQuestion = askQuestionModal;
    // The result is dropped because the hook returns nothing; the caller sees the change in its
    // own buffer.
    h.convertHashNewlines = [](char* text) { (void)convertHashNewlines(text); };
    h.drawBackgroundTiled = [](int32_t id, float x, float y, bool tiled, float width, float height) {
        // The single tiled flag fills both tiling arguments, and an id without a background draws
        // nothing.
        if (const Background* b = getBackground(id))
            drawBackgroundTiled(*b, x, y, 1, 1, tiled, tiled, 0, 0, width, height, 0xFFFFFF, 1);
    };
    h.drawTextTransformed = [](float x, float y, const char* text, float xscale, float yscale, float angle) {
        drawTextTransformed(x, y, text, -1, -1, xscale, yscale, angle);
    };
    h.drawRectangle = drawRectangle;
    // The hook carries no flag for the last parameter, so it is fixed to false here, as for the
    // gradient ellipse.
    h.drawRectangleColoured = [](float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                                 uint32_t c4) { drawRectangleColoured(x1, y1, x2, y2, c1, c2, c3, c4, false); };
    h.drawEllipse = drawEllipse;
    h.drawEllipseGradient = [](float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge) {
        drawEllipseGradient(x1, y1, x2, y2, centre, edge, false);
    };
    h.drawLine = drawLine;
    h.drawArrow = drawArrow;
    h.setDrawColour = setDrawColour;
    // One action sets two pieces of drawing state, and both stay in force for later text until set
    // again.
    h.setDrawFont = [](int32_t font, int32_t alignment) {
        setDrawFont(font);
        setTextHAlign(alignment);
    };
    h.setFullScreen = setFullScreen;
    h.isFullScreen = isFullScreen;
    // Only an address goes to the desktop's handler, as its one argument.
    h.openWebAddress = [](const char* address) { return shellExecute(address, "", currentDirectory().c_str()); };
    h.replaceSpriteFromFile = replaceSpriteFromFile;
}
