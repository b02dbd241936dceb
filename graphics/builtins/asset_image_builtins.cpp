/*
 * Carries the script functions that query, create, replace, copy, save and prefetch backgrounds
 * and fonts. A call's arguments arrive as an array of script values, are read by position, and
 * lead to a slot index that is looked up before the asset is touched. Functions that create a
 * background from a colour, a gradient or a grabbed image take a new slot first, write its index
 * as the result and then fill it, so an empty grab still yields a valid index. Two tables at the
 * ends of the background and font halves tie script names to the functions, and the two register
 * calls hand those tables to the registry.
 */
#include "graphics/builtins/asset_image_builtins.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/font.h"
#include "data/sprite_table.h"
#include "graphics/builtins/asset_texture_rows.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/images/dib_image.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

// Answers a query on a missing background, a creation that cannot start, and a function without
// support here.
constexpr double kNoAsset = -1;

int32_t intArg(const Value* args, int32_t i) { return getArgInt32(args, i); }
// A number counts as set when its integer value is above 0: 1 and 5 are true, 0 and -1 are false.
// boolArg instead leaves the decision to getArgBool, so swapping the two can change what a
// script's argument means.
bool flagArg(const Value* args, int32_t i) { return getArgInt32(args, i) > 0; }
bool boolArg(const Value* args, int32_t i) { return getArgBool(args, i); }

// A null text turns into an empty string, so the name queries can pass on a lookup's answer
// without testing it.
void setText(Value* result, const char* text) { result->setString(text ? text : ""); }

// Control comes back to the caller after the report. A body therefore has to set its own result
// and return, and fontReplaceSpriteBody relies on being able to go on.
void report(const char* text) { raiseRuntimeError(text, false); }

// A row read with any argument count; its body decides the layout by the count.
constexpr BuiltinTableRow anyCountRow(const char* name, BuiltinFunction function, int32_t count,
                                      const char* argumentNames) {
    // The count stored is that of the smallest layout the row names. Handlers behind these rows
    // receive the real count and call haveArguments before they read an argument.
    return {name, function, count, 1, argumentNames};
}

// ---------------------------------------------------------------- background queries

void backgroundNameBody(Call& c) { setText(c.result, backgroundName(intArg(c.args, 0))); }
void backgroundExistsBody(Call& c) { setRealResult(c.result, backgroundExists(intArg(c.args, 0)) ? 1 : 0); }

// One body serves the five background property rows, with the member chosen at compile time. The
// cast to double lets integer and bool members share it, a bool coming out as 0 or 1.
template <auto Field>
void backgroundQueryBody(Call& c) {
    const Background* background = getBackground(intArg(c.args, 0));
    setRealResult(c.result, background ? double(background->*Field) : kNoAsset);
}

// If either background is missing the call ends quietly: the target keeps its pixels, and neither
// an error nor a result is written here.
void setAlphaFromBackgroundBody(Call& c) {
    Background* target = getBackground(intArg(c.args, 0));
    const Background* source = getBackground(intArg(c.args, 1));
    if (!target || !source) return;
    target->setAlphaFrom(*source);
}

// The name is taken from the running call, so both rows that share this body print their own name.
void unsupportedBody(Call& c) {
    debugOutputStream.print("%s is not supported on this platform\n", currentBuiltinName());
    setRealResult(c.result, kNoAsset);
}

// ---------------------------------------------------------------- creating backgrounds

// (w, h, colour), or with exactly 4 arguments (w, h, colour, preload bool).
void createColour(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // Three arguments are enough. The fourth is read when the count is exactly 4, so a count of 5
    // gets the same preload of true as a count of 3.
    if (!haveArguments(result, count, 3)) return;
    const bool preload = count == 4 ? boolArg(args, 3) : true;
    const int32_t index = addEmptyBackground();
    setRealResult(result, index);
    // The colour keeps its 32 bits through the cast, so an argument of -1 arrives as 0xFFFFFFFF.
    getBackground(index)->setFilled(intArg(args, 0), intArg(args, 1), uint32_t(intArg(args, 2)), preload);
}

// (w, h, colour 1, colour 2, kind), or with any other count a preload bool sixth.
void createGradient(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // A count other than 5 is held to the six-argument layout, so a call with 4 arguments is
    // measured against 6, not 5.
    if (!haveArguments(result, count, count == 5 ? 5 : 6)) return;
    const bool preload = count == 5 ? true : boolArg(args, 5);
    const int32_t index = addEmptyBackground();
    setRealResult(result, index);
    getBackground(index)->setGradient(intArg(args, 0), intArg(args, 1), uint32_t(intArg(args, 2)),
                                      uint32_t(intArg(args, 3)), intArg(args, 4), preload);
}

// A new slot (the result) made from a grabbed image; an empty grab leaves the defaults.
void createFromDib(Value* result, std::unique_ptr<DibImage> dib, bool removeBack, bool smooth, bool preload) {
    // Taking the slot before looking at the image is what makes the index valid even when the grab
    // came back null.
    const int32_t index = addEmptyBackground();
    setRealResult(result, index);
    if (!dib) return;
    // The image is lent: dib still owns it and destroys it when this function returns. The last
    // argument is the reverse of removeBack, so exactly one of the two is true.
    getBackground(index)->setFromDib(dib.get(), removeBack, smooth, preload, !removeBack);
}

// (x, y, w, h, remove-back, smooth); with 7 (x, y, w, h, transparent, smooth,
// preload). Any other count grabs the region and lets it go unchanged.
void createFromScreen(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // Four is the minimum because the region itself is read from arguments 0 to 3 before the count
    // picks a layout. The table row asks for at least four as well.
    if (!haveArguments(result, count, 4)) return;
    std::unique_ptr<DibImage> dib =
        grabScreenRegionAsDib(intArg(args, 0), intArg(args, 1), intArg(args, 2), intArg(args, 3));
    // The six-argument layout has no preload argument and passes false, while the short layouts of
    // the colour, gradient, surface and file functions pass true.
    if (count == 6) {
        createFromDib(result, std::move(dib), flagArg(args, 4), flagArg(args, 5), false);
    } else if (count == 7) {
        createFromDib(result, std::move(dib), flagArg(args, 4), flagArg(args, 5), flagArg(args, 6));
    } else {
        // Counts such as 4 or 5 end here with a new slot left at its defaults. The grabbed image
        // is freed when dib goes out of scope.
        setRealResult(result, addEmptyBackground());
    }
}

// (surface, x, y, w, h, remove-back bool, smooth bool), or with any other count
// a preload bool eighth.
void createFromSurface(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // A count of 7 is the short layout with preload true; any other count has to satisfy 8,
    // because argument 7 is then read.
    if (!haveArguments(result, count, count == 7 ? 7 : 8)) return;
    const bool preload = count == 7 ? true : boolArg(args, 7);
    createFromDib(result,
                  readSurfaceRegionAsDib(intArg(args, 0), intArg(args, 1), intArg(args, 2), intArg(args, 3),
                                         intArg(args, 4)),
                  boolArg(args, 5), boolArg(args, 6), preload);
}

// (file, remove-back bool, smooth bool), or with any other count a preload bool fourth.
void backgroundAdd(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    if (!haveArguments(result, count, count == 3 ? 3 : 4)) return;
    const bool preload = count == 3 ? true : boolArg(args, 3);
    const char* file = getArgString(args, 0);
    // A file argument that gives no text answers -1 without taking the loader path; otherwise the
    // loader's return value is the result.
    setRealResult(result, file ? addBackgroundFromFile(file, boolArg(args, 1), boolArg(args, 2), preload) : kNoAsset);
}

// (background, file, remove-back bool, smooth bool), or with exactly 5 a preload bool fifth.
void backgroundReplace(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    if (!haveArguments(result, count, 4)) return;
    const int32_t index = intArg(args, 0);
    // Preload is read when the count is exactly 5. With 4 or with 6 arguments it is true.
    const bool preload = count == 5 ? boolArg(args, 4) : true;
    // The slot is tested before the file name, so a missing background is reported even when the
    // file argument is also unusable.
    if (!getBackground(index)) {
        report("background_replace: there is no such background");
        setRealResult(result, 0);
        return;
    }
    const char* file = getArgString(args, 1);
    // A null file name short-circuits to false, so it gives the same 0 as a failed load, and
    // neither case raises an error here.
    const bool ok = file && replaceBackgroundFromFile(index, file, boolArg(args, 2), boolArg(args, 3), preload);
    setRealResult(result, ok ? 1 : 0);
}

// ---------------------------------------------------------------- delete, copy, save

void backgroundDeleteBody(Call& c) {
    // The delete call does the lookup itself; its false is what this body reports as a missing
    // background, with 0 as the result.
    if (!deleteBackground(intArg(c.args, 0))) {
        report("background_delete: there is no such background");
        setRealResult(c.result, 0);
        return;
    }
    setRealResult(c.result, 1);
}

void backgroundDuplicateBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    // Testing the source first makes the missing case an error with -1, so the result of
    // duplicateBackground is passed on for an existing source alone.
    if (!getBackground(index)) {
        report("background_duplicate: there is no such background");
        setRealResult(c.result, kNoAsset);
        return;
    }
    setRealResult(c.result, duplicateBackground(index));
}

// No existence test comes first: a false from the copy covers each way it can fail. The result
// slot is not written here on success or failure.
void backgroundAssignBody(Call& c) {
    if (!assignBackground(intArg(c.args, 0), intArg(c.args, 1)))
        report("background_assign: the background could not be copied");
}

void backgroundSaveBody(Call& c) {
    const Background* background = getBackground(intArg(c.args, 0));
    const char* file = getArgString(c.args, 1);
    // Both conditions share one error, and the test must stay ahead of the pixel read, which
    // dereferences the background.
    if (!background || !file) {
        report("background_save: the background must exist and the file must be a text");
        return;
    }
    int32_t width = 0, height = 0;
    // The call fills in width and height along with the pixels, four bytes per pixel. An empty
    // vector means there is nothing to write, which prints a message instead of raising an error.
    const std::vector<uint8_t> rgba = backgroundRgba(*background, width, height);
    if (rgba.empty()) {
        debugOutputStream.print("background_save: background %d has no image of its own to save\n",
                                int(intArg(c.args, 0)));
        return;
    }
    savePngFile(file, rgba.data(), width, height);
}

// ---------------------------------------------------------------- prefetch and flush

template <void (*Action)(DeviceTexture*)>
bool backgroundTexture(Value* result, int32_t index) {
    // The return value tells the list walker whether to carry on. It is true even for a missing
    // background, so one bad index in an array does not stop the ones after it; the sprite
    // counterpart can return false.
    const Background* background = getBackground(index);
    if (!background) {
        debugOutputStream.print("%s: there is no background %d\n", currentBuiltinName(), int(index));
    } else if (DeviceTexture* texture = deviceTextureOfHandle(background->textureHandle())) {
        // A background whose handle has no device texture is skipped without a message and still
        // answers 0.
        Action(texture);
    }
    setRealResult(result, 0);
    return true;
}

// The action is a template argument, so prefetching and flushing share the lookup and differ in
// the function applied to the texture.
template <void (*Action)(DeviceTexture*)>
void backgroundTextureBody(Call& c) {
    backgroundTexture<Action>(c.result, intArg(c.args, 0));
}

// Hands the single-background function to the list walker, which calls it for the listed indices;
// the word "background" is the asset kind passed along with it.
template <void (*Action)(DeviceTexture*)>
void backgroundTextureListBody(Call& c) {
    forEachListedAsset(c, "background", backgroundTexture<Action>);
}

// The number in builtinRow has to cover the highest position its body reads, since those bodies do
// not check a count: background_save is declared with 2 and reads 0 and 1. Two spellings of the
// colour function share one handler, as do background_name and background_get_name. The row totals
// are repeated in the header.
const BuiltinTableRow kBackgroundRows[] = {
    builtinRow<1, backgroundNameBody, "background">("background_name"),
    builtinRow<1, backgroundExistsBody, "background">("background_exists"),
    builtinRow<1, backgroundNameBody, "background">("background_get_name"),
    builtinRow<1, backgroundQueryBody<&Background::width>, "background">("background_get_width"),
    builtinRow<1, backgroundQueryBody<&Background::height>, "background">("background_get_height"),
    builtinRow<1, backgroundQueryBody<&Background::transparent>, "background">("background_get_transparent"),
    builtinRow<1, backgroundQueryBody<&Background::smooth>, "background">("background_get_smooth"),
    builtinRow<1, backgroundQueryBody<&Background::preload>, "background">("background_get_preload"),
    builtinRow<2, setAlphaFromBackgroundBody, "target, source">("background_set_alpha_from_background", 1),
    anyCountRow("background_create_colour", createColour, 3, "w, h, colour"),
    anyCountRow("background_create_color", createColour, 3, "w, h, colour"),
    anyCountRow("background_replace", backgroundReplace, 4, "background, file, remove-back, smooth"),
    takingAtLeast<4>(anyCountRow("background_create_from_screen", createFromScreen, 6, "x, y, w, h, remove-back flag, smooth flag")),
    anyCountRow("background_create_from_surface", createFromSurface, 7, "surface, x, y, w, h, remove-back, smooth"),
    anyCountRow("background_create_gradient", createGradient, 5, "w, h, colour 1, colour 2, gradient kind"),
    anyCountRow("background_add", backgroundAdd, 3, "file, remove-back, smooth"),
    builtinRow<1, unsupportedBody>("background_unsupported_a", 1),
    builtinRow<2, unsupportedBody>("background_unsupported_b", 1),
    builtinRow<1, backgroundDeleteBody, "background">("background_delete", 1),
    builtinRow<1, backgroundDuplicateBody, "background">("background_duplicate", 1),
    builtinRow<2, backgroundAssignBody, "target, source">("background_assign", 1),
    builtinRow<2, backgroundSaveBody, "background, file">("background_save", 1),
    builtinRow<1, backgroundTextureBody<prefetchTexture>, "background">("background_prefetch", 1),
    builtinRow<1, backgroundTextureListBody<prefetchTexture>, "array">("background_prefetch_multi", 1),
    builtinRow<1, backgroundTextureBody<releaseTextureObjects>, "background">("background_flush", 1),
    builtinRow<1, backgroundTextureListBody<releaseTextureObjects>, "array">("background_flush_multi", 1),
};

// ---------------------------------------------------------------- font queries

void fontNameBody(Call& c) { setText(c.result, fontName(intArg(c.args, 0))); }
void fontExistsBody(Call& c) { setRealResult(c.result, fontExists(intArg(c.args, 0)) ? 1 : 0); }

// The answer is a text, so a missing font gives an empty string instead of a number.
void fontFaceNameBody(Call& c) {
    const Font* font = getFont(intArg(c.args, 0));
    setText(c.result, font ? font->fontFaceName() : "");
}

// A font's value, or the missing answer.
template <auto Query, int Missing>
void fontQueryBody(Call& c) {
    // Unlike the background queries this calls a member function, and the missing answer differs
    // by row: 0 for size, bold and italic, -1 for the first and last character.
    const Font* font = getFont(intArg(c.args, 0));
    setRealResult(c.result, font ? double((font->*Query)()) : double(Missing));
}

// ---------------------------------------------------------------- adding and replacing fonts

void fontAddBody(Call& c) {
    // A missing file name is passed on as an empty string, leaving the outcome to the loader,
    // whose return value is the result as it stands.
    const char* file = getArgString(c.args, 0);
    setRealResult(c.result, addFontFromFile(file ? file : "", intArg(c.args, 1), boolArg(c.args, 2),
                                            boolArg(c.args, 3), intArg(c.args, 4), intArg(c.args, 5)));
}

void fontReplaceBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    // The font has to exist before the file is looked at. A missing one is an error with 0, and a
    // failed load also gives 0 but without an error from here.
    if (!getFont(index)) {
        report("font_replace: there is no such font");
        setRealResult(c.result, 0);
        return;
    }
    const char* file = getArgString(c.args, 1);
    setRealResult(c.result, replaceFontFromFile(index, file ? file : "", intArg(c.args, 2), boolArg(c.args, 3),
                                                boolArg(c.args, 4), intArg(c.args, 5), intArg(c.args, 6))
                                ? 1
                                : 0);
}

// Tests existence alone, not the sprite's kind. The built message is a temporary that lives until
// the report call has returned.
bool spriteForFont(const char* name, int32_t sprite) {
    if (getSprite(sprite)) return true;
    report((std::string(name) + ": there is no such sprite").c_str());
    return false;
}

void fontAddSpriteBody(Call& c) {
    const int32_t sprite = intArg(c.args, 0);
    // Set ahead of the test so that the early return leaves -1 as the answer; a later success
    // overwrites it.
    setRealResult(c.result, kNoAsset);
    if (!spriteForFont("font_add_sprite", sprite)) return;
    setRealResult(c.result, addFontFromSprite(sprite, intArg(c.args, 1), boolArg(c.args, 2), intArg(c.args, 3)));
}

void fontAddSpriteExtBody(Call& c) {
    const int32_t sprite = intArg(c.args, 0);
    setRealResult(c.result, kNoAsset);
    if (!spriteForFont("font_add_sprite_ext", sprite)) return;
    // A null character string becomes an empty one before it reaches the font maker.
    const char* text = getArgString(c.args, 1);
    setRealResult(c.result,
                  addFontFromSpriteString(sprite, text ? text : "", boolArg(c.args, 2), intArg(c.args, 3)));
}

// A missing font is reported and the call goes on; a missing sprite is the
// second error and changes nothing.
template <bool Ext>
void fontReplaceSpriteBody(Call& c) {
    const char* name = Ext ? "font_replace_sprite_ext" : "font_replace_sprite";
    const int32_t index = intArg(c.args, 0), sprite = intArg(c.args, 1);
    if (!getFont(index)) report((std::string(name) + ": there is no such font").c_str());
    if (!spriteForFont(name, sprite)) {
        setRealResult(c.result, 0);
        return;
    }
    // Reached even with a missing font, so index may name no font here and the replace call's
    // return value decides between 1 and 0.
    bool ok;
    // Argument 2 is a string in the extended form and a character number in the plain one; the
    // proportional flag and the separation sit at 3 and 4 in both. The branch not chosen is
    // dropped at compile time.
    if constexpr (Ext) {
        const char* text = getArgString(c.args, 2);
        ok = replaceFontFromSpriteString(index, sprite, text ? text : "", boolArg(c.args, 3), intArg(c.args, 4));
    } else {
        ok = replaceFontFromSprite(index, sprite, intArg(c.args, 2), boolArg(c.args, 3), intArg(c.args, 4));
    }
    setRealResult(c.result, ok ? 1 : 0);
}

void fontDeleteBody(Call& c) {
    if (!deleteFont(intArg(c.args, 0))) {
        report("font_delete: there is no such font");
        setRealResult(c.result, 0);
        return;
    }
    setRealResult(c.result, 1);
}

// Font rows all have a fixed argument count, so none uses anyCountRow. The count again bounds what
// a body may read: font_replace has 7 and reads positions 0 to 6.
const BuiltinTableRow kFontRows[] = {
    builtinRow<1, fontNameBody, "font">("font_name"),
    builtinRow<1, fontExistsBody, "font">("font_exists"),
    builtinRow<1, fontNameBody, "font">("font_get_name"),
    builtinRow<1, fontFaceNameBody, "font">("font_get_fontname"),
    builtinRow<1, fontQueryBody<&Font::fontSize, 0>, "font">("font_get_size"),
    builtinRow<1, fontQueryBody<&Font::isBold, 0>, "font">("font_get_bold"),
    builtinRow<1, fontQueryBody<&Font::isItalic, 0>, "font">("font_get_italic"),
    builtinRow<1, fontQueryBody<&Font::firstChar, -1>, "font">("font_get_first"),
    builtinRow<1, fontQueryBody<&Font::lastChar, -1>, "font">("font_get_last"),
    builtinRow<6, fontAddBody, "font file, size, bold, italic, first, last">("font_add", 1),
    builtinRow<7, fontReplaceBody, "font, font file, size, bold, italic, first, last">("font_replace", 1),
    builtinRow<4, fontAddSpriteBody, "sprite, first character, proportional, separation">("font_add_sprite", 1),
    builtinRow<4, fontAddSpriteExtBody, "sprite, character string, proportional, separation">("font_add_sprite_ext", 1),
    builtinRow<5, fontReplaceSpriteBody<false>, "font, sprite, first character, proportional, separation">("font_replace_sprite", 1),
    builtinRow<5, fontReplaceSpriteBody<true>, "font, sprite, character string, proportional, separation">("font_replace_sprite_ext", 1),
    builtinRow<1, fontDeleteBody, "font">("font_delete", 1),
};

}  // namespace

// Until this has run, scripts cannot reach the background functions through this table; the font
// table is registered separately below.
void registerBackgroundAssetBuiltins() { registerBuiltinTable(kBackgroundRows); }
void registerFontAssetBuiltins() { registerBuiltinTable(kFontRows); }
