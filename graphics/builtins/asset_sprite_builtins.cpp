/*
 * Carries the script functions that query, change, load, grab, save, copy and prefetch sprites. A
 * body reads its arguments by position, looks the sprite up by index, refuses the sprite kinds its
 * operation cannot handle, and then calls the sprite or the sprite table to do the work. Changes
 * to the origin, the bounding box or the precise flag are followed by a pass over the current
 * room, so instances showing the sprite do not keep stale bounds. Screen and surface grabs pass
 * through one image type, which either fills a new slot or becomes a further frame. The table near
 * the end ties script names to the bodies and is handed to the registry by the last function.
 */
#include "graphics/builtins/asset_image_builtins.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "graphics/builtins/asset_texture_rows.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/sprite_making.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// Stands for a missing sprite in the queries, and is also stored early by some bodies as the
// answer for a path that gives up.
constexpr double kNoAsset = -1;

int32_t intArg(const Value* args, int32_t i) { return getArgInt32(args, i); }
// Set means above 0, so 1 is true while 0 and -1 are false. The sprite functions read their flags
// this way, not through the bool reader.
bool flagArg(const Value* args, int32_t i) { return getArgInt32(args, i) > 0; }

// The old value is released before the slot is overwritten. That makes it fine to set the result
// twice in one call, as the bodies do that store -1 first and the real answer later.
void setReal(Value* result, double v) {
    result->release();
    *result = Value::makeReal(v);
}

// Same order as setReal: release the old value, then build the new string in place. Null is stored
// as an empty text.
void setText(Value* result, const char* text) {
    result->release();
    result->initString(text ? text : "");
}

// The bodies continue after this call, so each path that reports must also return, or false be
// passed up, to keep the refused work from running.
void report(const char* text) { raiseRuntimeError(text, false); }

// The gate for work on frame images. Vector and skeletal sprites fail it and are refused by the
// callers.
bool isBitmap(const Sprite& sprite) { return sprite.kind == SpriteKind::Bitmap; }

// Every instance of the current room, active or not, that shows this sprite
// gets its box recomputed and its place in the collision tree refreshed.
void markSpriteUsers(int32_t index) {
    // With no room running there is nothing to refresh. Instances are reached through this room's
    // two lists, so those held by another room are not visited.
    if (!currentRoom) return;
    for (const InstanceList* list : {&currentRoom->activeInstances, &currentRoom->inactiveInstances})
        for (Instance* i = list->head; i; i = i->nextInRoom)
            if (i->spriteIndex == index) {
                i->setBoundsDirty(true);
                i->markMoved();
            }
}

// ---------------------------------------------------------------- queries

void nameBody(Call& c) { setText(c.result, spriteName(intArg(c.args, 0))); }
void existsBody(Call& c) { setReal(c.result, spriteExists(intArg(c.args, 0)) ? 1 : 0); }

// One body for all the plain property rows; the member pointer is fixed at compile time and the
// value widened to double. A missing sprite answers -1, which is also a possible value for members
// such as an origin.
template <auto Field>
void queryBody(Call& c) {
    const Sprite* sprite = getSprite(intArg(c.args, 0));
    setReal(c.result, sprite ? double(sprite->*Field) : kNoAsset);
}

void collisionMaskBody(Call& c) {
    Sprite* sprite = getSprite(intArg(c.args, 0));
    // A missing sprite or one without frames ends the call quietly, before the kind test that
    // would raise an error.
    if (!sprite || sprite->frameCount <= 0) return;
    if (!isBitmap(*sprite)) {
        report("sprite_collision_mask: only bitmap sprites have collision masks to rebuild");
        return;
    }
    // The order is left, top, right, bottom, as in setBboxBody, but here the rectangle starts at
    // argument 3.
    const int32_t rectangle[4] = {intArg(c.args, 3), intArg(c.args, 4), intArg(c.args, 5), intArg(c.args, 6)};
    // Precise testing is switched on for any mask kind given in argument 7, and before the masks
    // are rebuilt.
    sprite->precise = true;
    sprite->setCollisionMask(flagArg(c.args, 1), intArg(c.args, 2), rectangle, intArg(c.args, 7),
                             uint32_t(intArg(c.args, 8)));
}

// Accepts its arguments and answers 0; four rows with two or three arguments share it.
void noopBody(Call& c) { setReal(c.result, 0); }

// Prints the running function's name, so the rows sharing this body stay distinguishable, and
// answers -1.
void unsupportedBody(Call& c) {
    debugOutputStream.print("%s is not supported on this platform\n", currentBuiltinName());
    setReal(c.result, kNoAsset);
}

// ---------------------------------------------------------------- setters

void setOffsetBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    Sprite* sprite = getSprite(index);
    if (!sprite) return;
    sprite->xOrigin = intArg(c.args, 1);
    sprite->yOrigin = intArg(c.args, 2);
    // Comes after both origin values are stored, so bounds worked out from here on see the new
    // pair. The setters below keep the same order: change first, then mark the users.
    markSpriteUsers(index);
}

// The index is kept beside the pointer because the instances refer to their sprite by index, which
// is what the marking pass compares.
void setBboxModeBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    Sprite* sprite = getSprite(index);
    if (!sprite) return;
    sprite->setBoundingBoxMode(intArg(c.args, 1));
    markSpriteUsers(index);
}

void setBboxBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    Sprite* sprite = getSprite(index);
    if (!sprite) return;
    // Arguments 1 to 4 become left, top, right, bottom. The array lives for this call, which is as
    // long as setManualBox is given it.
    const int32_t rectangle[4] = {intArg(c.args, 1), intArg(c.args, 2), intArg(c.args, 3), intArg(c.args, 4)};
    sprite->setManualBox(rectangle);
    markSpriteUsers(index);
}

void setPreciseBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    Sprite* sprite = getSprite(index);
    if (!sprite) return;
    const bool flag = flagArg(c.args, 1);
    // Switching precise testing off is allowed for any kind. Switching it on needs a bitmap sprite
    // or existing masks: a vector sprite with maskCount 0 is refused for flag 1 and accepted for
    // flag 0.
    if (flag && !isBitmap(*sprite) && sprite->maskCount <= 0) {
        report("sprite_set_precise: this sprite has no collision masks to test precisely");
        return;
    }
    sprite->setPrecise(flag);
    markSpriteUsers(index);
}

void setAlphaFromSpriteBody(Call& c) {
    Sprite* target = getSprite(intArg(c.args, 0));
    const Sprite* source = getSprite(intArg(c.args, 1));
    // Missing sprites end the call without an error; a wrong kind raises one. The target is tested
    // first, so when both are of the wrong kind the error names the target.
    if (!target || !source) return;
    if (!isBitmap(*target)) {
        report("sprite_set_alpha_from_sprite: the target is not a bitmap sprite");
        return;
    }
    if (!isBitmap(*source)) {
        report("sprite_set_alpha_from_sprite: the source is not a bitmap sprite");
        return;
    }
    target->setAlphaFromSprite(*source);
}

// ---------------------------------------------------------------- adding and replacing

// (file, frames, remove-back, smooth, x origin, y origin), or with any other
// count (file, frames, precise, transparent, smooth, preload, x origin, y origin).
void spriteAdd(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // A count of 6 selects the short layout. Anything else must satisfy 8, so a call with 7
    // arguments is not read as a short one with an extra.
    const int32_t needed = count == 6 ? 6 : 8;
    if (!haveArguments(result, count, needed)) return;
    const char* file = getArgString(args, 0);
    if (!file) {
        setReal(result, kNoAsset);
        return;
    }
    // The short layout has no precise or preload argument and passes false for both. For example
    // (file, 4, 1, 0, 16, 8) asks for 4 frames, transparent, not smooth, with origin 16, 8.
    const int32_t index =
        count == 6 ? addSpriteFromFile(file, intArg(args, 1), false, flagArg(args, 2), flagArg(args, 3), false,
                                       intArg(args, 4), intArg(args, 5))
                   : addSpriteFromFile(file, intArg(args, 1), flagArg(args, 2), flagArg(args, 3), flagArg(args, 4),
                                       flagArg(args, 5), intArg(args, 6), intArg(args, 7));
    setReal(result, index);
}

// (sprite, file, frames, remove-back, smooth, x origin, y origin), or with 9
// (sprite, file, frames, precise, transparent, smooth, preload, x origin, y origin).
void spriteReplace(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // Stricter than spriteAdd: a count that is neither 7 nor 9 gives -1 and reads no argument.
    if (count != 7 && count != 9) {
        setReal(result, kNoAsset);
        return;
    }
    const int32_t index = intArg(args, 0);
    const char* file = getArgString(args, 1);
    // A missing sprite or file name answers -1, while a replacement that was tried and failed
    // answers 0, so a script can tell the two apart.
    if (!getSprite(index) || !file) {
        setReal(result, kNoAsset);
        return;
    }
    // Here the short layout passes true for precise and preload, the opposite of the short layout
    // in spriteAdd. Both calls pass frames, precise, transparent, smooth, preload and the origin
    // in that order.
    const bool ok = count == 7 ? replaceSpriteFromFile(index, file, intArg(args, 2), true, flagArg(args, 3),
                                                       flagArg(args, 4), true, intArg(args, 5), intArg(args, 6))
                               : replaceSpriteFromFile(index, file, intArg(args, 2), flagArg(args, 3),
                                                       flagArg(args, 4), flagArg(args, 5), flagArg(args, 6),
                                                       intArg(args, 7), intArg(args, 8));
    setReal(result, ok ? 1 : 0);
}

// Brings the short and long argument layouts of the two grab functions into one form. They fill it
// by position, so reordering the four bools would still compile and silently swap their meaning.
struct GrabLayout {
    bool precise, transparent, smooth, preload;
    int32_t xOrigin, yOrigin;
};

// A new slot first (its index is the result), then a one-frame sprite from the image.
void createFromImage(Value* result, std::unique_ptr<DibImage> image, const GrabLayout& layout) {
    // The slot is taken and its index returned before the image is tested, so a failed grab leaves
    // an empty sprite behind that index.
    const int32_t index = addEmptySprite();
    setReal(result, index);
    if (!image) return;
    // The image is passed by reference and destroyed when this function returns. The last argument
    // is the reverse of transparent.
    getSprite(index)->setFromImage(*image, layout.precise, layout.transparent, layout.smooth, layout.preload,
                                   layout.xOrigin, layout.yOrigin, !layout.transparent);
}

// (x, y, w, h, remove-back, smooth, x origin, y origin), or with any other count
// (x, y, w, h, precise, transparent, smooth, preload, x origin, y origin).
void createFromScreen(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // A count of 8 is the short layout; 9 is measured against 10, because the long layout reads up
    // to argument 9.
    const int32_t needed = count == 8 ? 8 : 10;
    if (!haveArguments(result, count, needed)) return;
    // The short layout fixes precise and preload to true and starts its flags at argument 4. Thus
    // (0, 0, 32, 32, 1, 0, 16, 16) gives a transparent, unsmoothed sprite with origin 16, 16.
    GrabLayout layout = count == 8 ? GrabLayout{true, flagArg(args, 4), flagArg(args, 5), true, intArg(args, 6),
                                                intArg(args, 7)}
                                   : GrabLayout{flagArg(args, 4), flagArg(args, 5), flagArg(args, 6),
                                                flagArg(args, 7), intArg(args, 8), intArg(args, 9)};
    // The grab is an argument of the call, so the region is read before the new slot is added.
    createFromImage(result, grabScreenRegionAsDib(intArg(args, 0), intArg(args, 1), intArg(args, 2), intArg(args, 3)),
                    layout);
}

// (surface, x, y, w, h, remove-back, smooth, x origin, y origin), or with 11
// (surface, x, y, w, h, precise, transparent, smooth, preload, x origin, y origin).
void createFromSurface(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* args) {
    // Nine is the minimum for either layout. The long one is chosen for exactly 11, so a call with
    // 10 is read as the short layout and its last argument is ignored.
    if (!haveArguments(result, count, 9)) return;
    // The leading surface argument moves each position one up from createFromScreen. The short
    // layout also differs in a value: preload is false here and true there.
    GrabLayout layout = count == 11 ? GrabLayout{flagArg(args, 5), flagArg(args, 6), flagArg(args, 7),
                                                 flagArg(args, 8), intArg(args, 9), intArg(args, 10)}
                                    : GrabLayout{true, flagArg(args, 5), flagArg(args, 6), false, intArg(args, 7),
                                                 intArg(args, 8)};
    createFromImage(result,
                    readSurfaceRegionAsDib(intArg(args, 0), intArg(args, 1), intArg(args, 2), intArg(args, 3),
                                           intArg(args, 4)),
                    layout);
}

// Appends a grabbed region to sprite `index` as a new frame.
void addFrame(int32_t index, std::unique_ptr<DibImage> (*grab)(const Value*), const Value* args, int32_t flagsAt,
              const char* kindError) {
    // The two callers differ in how they read pixels and where their flags begin, so both are
    // parameters: flagsAt is the position of the remove-back flag, and the smooth flag follows it.
    // A missing sprite ends the call without an error.
    Sprite* sprite = getSprite(index);
    if (!sprite) return;
    if (!isBitmap(*sprite)) {
        report(kindError);
        return;
    }
    // Grabbing comes after the kind test, so no pixels are read back for a sprite that would
    // refuse them. An empty grab adds no frame and raises no error.
    std::unique_ptr<DibImage> image = grab(args);
    if (!image) return;
    const bool removeBack = flagArg(args, flagsAt);
    // The last argument is the reverse of removeBack, matching what createFromImage passes for a
    // new sprite.
    sprite->addFrameFromImage(*image, removeBack, flagArg(args, flagsAt + 1), !removeBack);
}

void addFromScreenBody(Call& c) {
    // The lambda captures nothing, which is what lets it convert to the plain function pointer
    // addFrame takes. The region sits at arguments 1 to 4, so the flags begin at 5.
    addFrame(
        intArg(c.args, 0),
        [](const Value* a) { return grabScreenRegionAsDib(intArg(a, 1), intArg(a, 2), intArg(a, 3), intArg(a, 4)); },
        c.args, 5, "sprite_add_from_screen: only a bitmap sprite takes new frames");
}

void addFromSurfaceBody(Call& c) {
    // The surface at argument 1 pushes the region to 2 to 5 and the flags to 6 and 7, one further
    // than for the screen.
    addFrame(
        intArg(c.args, 0),
        [](const Value* a) {
            return readSurfaceRegionAsDib(intArg(a, 1), intArg(a, 2), intArg(a, 3), intArg(a, 4), intArg(a, 5));
        },
        c.args, 6, "sprite_add_from_surface: only a bitmap sprite takes new frames");
}

// ---------------------------------------------------------------- saving

// Frame n as rows of red, green, blue, alpha; empty when it has no image.
std::vector<uint8_t> frameRgba(const Sprite& sprite, int32_t n, int32_t& width, int32_t& height) {
    // The unique_ptr takes over the returned image, so each early return below frees it.
    std::unique_ptr<DibImage> dib(sprite.frameAsDib32(n));
    if (!dib) return {};
    width = dib->width();
    height = dib->height();
    // Both factors are widened before they are multiplied. In 32-bit signed arithmetic 30000 by
    // 30000 pixels at 4 bytes would overflow. An image with no area gives an empty vector, which
    // callers treat like no image.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = nullptr;
        int rowSize = 0;
        dib->lockRows(y, &row, &rowSize);
        // One unreadable row discards the whole frame, so callers get complete pixels or none.
        if (!row) return {};
        // Copies width * 4 bytes from the start of the row, packing the rows without gaps whatever
        // spacing the image uses between them.
        std::copy(row, row + size_t(width) * 4, pixels.data() + size_t(y) * size_t(width) * 4);
    }
    return pixels;
}

void saveStripBody(Call& c) {
    const Sprite* sprite = getSprite(intArg(c.args, 0));
    const char* file = getArgString(c.args, 1);
    if (!sprite || !file) return;
    if (!isBitmap(*sprite)) {
        report("sprite_save_strip: only a bitmap sprite can be saved");
        return;
    }
    if (sprite->frameCount <= 0) return;
    // The frames go side by side, so 3 frames of 64 by 32 make a strip of 192 by 32. The product
    // is taken in 64 bits because width times frame count can exceed 32.
    const int64_t stripWidth = int64_t(sprite->width) * sprite->frameCount;
    const int32_t height = sprite->height;
    // Has to come before the allocation, whose size is built from these numbers. A strip over the
    // limit prints a message and raises no error.
    if (stripWidth <= 0 || height <= 0 || stripWidth * height > kMaxImagePixels) {
        debugOutputStream.print("sprite_save_strip: the strip is too large to save\n");
        return;
    }
    std::vector<uint8_t> strip(size_t(stripWidth) * size_t(height) * 4, 0);
    // Byte 3 of each pixel is alpha. Where a frame's image is smaller than the sprite, this
    // background stays visible in the file.
    for (size_t i = 3; i < strip.size(); i += 4) strip[i] = 0xFF;  // opaque black
    for (int32_t f = 0; f < sprite->frameCount; ++f) {
        // The file is written after the last frame has been copied, so leaving here or below
        // creates no partial file.
        if (f >= sprite->frameImageCount || !sprite->frameImages[f]) return;  // nothing saved
        int32_t w = 0, h = 0;
        std::vector<uint8_t> frame = frameRgba(*sprite, f, w, h);
        if (frame.empty()) {
            debugOutputStream.print("sprite_save_strip: frame %d could not be read for saving\n", int(f));
            return;
        }
        // Clipping to the smaller size keeps a larger frame image out of its neighbour's cell.
        // With sprite width 64 and 3 frames, pixel (5, 2) of frame 1 lands at 2 * 192 + 64 + 5 =
        // 453, which is byte 1812 of the strip.
        for (int32_t y = 0; y < std::min(h, height); ++y)
            for (int32_t x = 0; x < std::min(w, sprite->width); ++x)
                std::copy_n(frame.data() + (size_t(y) * size_t(w) + size_t(x)) * 4, 4,
                            strip.data() + (size_t(y) * size_t(stripWidth) + size_t(f) * size_t(sprite->width) +
                                            size_t(x)) * 4);
    }
    savePngFile(file, strip.data(), int(stripWidth), height);
}

void saveBody(Call& c) {
    const Sprite* sprite = getSprite(intArg(c.args, 0));
    if (!sprite) return;
    if (!isBitmap(*sprite)) {
        report("sprite_save: only a bitmap sprite can be saved");
        return;
    }
    const int32_t frame = intArg(c.args, 1);
    const char* file = getArgString(c.args, 2);
    int32_t w = 0, h = 0;
    // The frame number goes to the sprite as given; an empty answer is how a frame without an
    // image shows up here.
    std::vector<uint8_t> pixels = frameRgba(*sprite, frame, w, h);
    // A frame without pixels and a missing file name both stop here, ahead of the writer, with a
    // printed message and no script error.
    if (pixels.empty() || !file) {
        debugOutputStream.print("sprite_save: frame %d has no image to save\n", int(frame));
        return;
    }
    savePngFile(file, pixels.data(), w, h);
}

// ---------------------------------------------------------------- delete, copy, merge

void deleteBody(Call& c) {
    const int32_t index = intArg(c.args, 0);
    // A missing sprite answers -1 without an error, unlike background_delete, which reports it and
    // answers 0. A delete that was tried answers 1 or 0.
    if (!getSprite(index)) {
        setReal(c.result, kNoAsset);
        return;
    }
    setReal(c.result, deleteSprite(index) ? 1 : 0);
}

void duplicateBody(Call& c) {
    const Sprite* sprite = getSprite(intArg(c.args, 0));
    // Stored before the tests so that all the early returns answer -1; the index of the copy
    // replaces it at the end.
    setReal(c.result, kNoAsset);
    if (!sprite) return;
    if (sprite->kind == SpriteKind::Vector) {
        report("sprite_duplicate: vector sprites cannot be duplicated");
        return;
    }
    if (sprite->kind == SpriteKind::Skeleton) {
        report("sprite_duplicate: skeletal sprites cannot be duplicated");
        return;
    }
    setReal(c.result, duplicateSprite(intArg(c.args, 0)));
}

// The missing and kind errors of assigning and merging, in their order; false after one.
bool checkPair(const char* name, const Sprite* target, const Sprite* source) {
    // The buffer outlives the call, one per thread, and holds its text until the next failed check
    // on that thread. snprintf cuts a longer message at 159 characters and still terminates it.
    static thread_local char text[160];
    auto fail = [&](const char* why) {
        std::snprintf(text, sizeof text, "%s: %s", name, why);
        report(text);
        return false;
    };
    // Existence must come first because the tests below dereference both pointers.
    if (!target || !source) return fail("both sprites must exist");
    // Vector is tested on both sprites before skeletal on either. A skeletal target with a vector
    // source is therefore reported as a vector source.
    if (target->kind == SpriteKind::Vector) return fail("the target is a vector sprite");
    if (source->kind == SpriteKind::Vector) return fail("the source is a vector sprite");
    if (target->kind == SpriteKind::Skeleton) return fail("the target is a skeletal sprite");
    if (source->kind == SpriteKind::Skeleton) return fail("the source is a skeletal sprite");
    return true;
}

void assignBody(Call& c) {
    // Indices are kept because assignSprite works on slots, while the check needs the pointers. A
    // missing target is an error, so assigning cannot create a sprite in an empty slot.
    const int32_t target = intArg(c.args, 0), source = intArg(c.args, 1);
    if (!checkPair("sprite_assign", getSprite(target), getSprite(source))) return;
    if (!assignSprite(target, source)) report("sprite_assign: the sprite could not be copied");
}

void mergeBody(Call& c) {
    Sprite* target = getSprite(intArg(c.args, 0));
    const Sprite* source = getSprite(intArg(c.args, 1));
    // A true answer guarantees both pointers are non-null and neither sprite is vector or
    // skeletal, which the dereference of source below depends on.
    if (!checkPair("sprite_merge", target, source)) return;
    target->appendFrames(*source);
}

// ---------------------------------------------------------------- prefetch and flush

// False when the sprite is not a bitmap sprite (the call stops there).
bool forEachFrameTexture(Value* result, int32_t index, void (*action)(DeviceTexture*)) {
    // A missing sprite prints a message, answers 0 and returns true, so a list goes on past it. A
    // sprite of another kind returns false and ends the list.
    const Sprite* sprite = getSprite(index);
    if (!sprite) {
        debugOutputStream.print("%s: there is no sprite %d\n", currentBuiltinName(), int(index));
        setReal(result, 0);
        return true;
    }
    if (!isBitmap(*sprite)) {
        debugOutputStream.print("%s: sprite %d is not a bitmap sprite\n", currentBuiltinName(), int(index));
        // The result is deliberately not written on this path: the single-sprite caller has stored
        // -1 beforehand, and that value stands.
        return false;
    }
    // A data-file frame's handle names its page entry, whose texture is the one to act on.
    for (int32_t f = 0; f < sprite->frameCount; ++f)
        if (DeviceTexture* texture = deviceTextureOfHandle(sprite->frameTextureHandle(f)))
            action(texture);
    // Zero is written once the frames are done, whether or not any of them had a device texture to
    // act on.
    setReal(result, 0);
    return true;
}

template <void (*Action)(DeviceTexture*)>
void textureBody(Call& c) {
    // Must come before the walk, which overwrites it with 0 unless the sprite is not a bitmap. The
    // walk's return value is dropped because there is no list to stop.
    setReal(c.result, kNoAsset);
    forEachFrameTexture(c.result, intArg(c.args, 0), Action);
}

// Fixes the action at compile time, which leaves the two-parameter form the list walker calls with
// a result and an index.
template <void (*Action)(DeviceTexture*)>
bool spriteTextures(Value* result, int32_t index) {
    return forEachFrameTexture(result, index, Action);
}

template <void (*Action)(DeviceTexture*)>
void textureMultiBody(Call& c) {
    // The false that spriteTextures returns for a sprite of another kind travels through here to
    // stop the list.
    forEachListedAsset(c, "sprite", spriteTextures<Action>);
}

constexpr BuiltinTableRow anyCountRow(const char* name, BuiltinFunction function, int32_t count,
                                      const char* argumentNames) {
    // The stored count is that of the short layout; the handlers get the actual count and choose
    // the layout from it.
    return {name, function, count, 1, argumentNames};
}

// For builtinRow the number has to match what the body reads, as the bodies check no count:
// sprite_collision_mask is declared with 9 and reads positions 0 to 8. Texture rows pair one
// template with prefetchTexture or releaseTextureObjects. Adding or removing a row also changes
// the total noted in the header.
const BuiltinTableRow kSpriteRows[] = {
    builtinRow<1, nameBody, "sprite">("sprite_name"),
    builtinRow<1, existsBody, "sprite">("sprite_exists"),
    builtinRow<1, nameBody, "sprite">("sprite_get_name"),
    builtinRow<1, queryBody<&Sprite::frameCount>, "sprite">("sprite_get_number"),
    builtinRow<1, queryBody<&Sprite::width>, "sprite">("sprite_get_width"),
    builtinRow<1, queryBody<&Sprite::height>, "sprite">("sprite_get_height"),
    builtinRow<1, queryBody<&Sprite::transparent>, "sprite">("sprite_get_transparent"),
    builtinRow<1, queryBody<&Sprite::smooth>, "sprite">("sprite_get_smooth"),
    builtinRow<1, queryBody<&Sprite::preload>, "sprite">("sprite_get_preload"),
    builtinRow<1, queryBody<&Sprite::xOrigin>, "sprite">("sprite_get_xoffset"),
    builtinRow<1, queryBody<&Sprite::yOrigin>, "sprite">("sprite_get_yoffset"),
    builtinRow<1, queryBody<&Sprite::bboxMode>, "sprite">("sprite_get_bbox_mode"),
    builtinRow<1, queryBody<&Sprite::bboxLeft>, "sprite">("sprite_get_bbox_left"),
    builtinRow<1, queryBody<&Sprite::bboxRight>, "sprite">("sprite_get_bbox_right"),
    builtinRow<1, queryBody<&Sprite::bboxTop>, "sprite">("sprite_get_bbox_top"),
    builtinRow<1, queryBody<&Sprite::bboxBottom>, "sprite">("sprite_get_bbox_bottom"),
    builtinRow<1, queryBody<&Sprite::precise>, "sprite">("sprite_get_precise"),
    builtinRow<9, collisionMaskBody, "sprite, separate masks flag, bbox mode, left, top, right, bottom, mask kind, tolerance">("sprite_collision_mask"),
    builtinRow<2, noopBody>("sprite_noop_a"),
    builtinRow<3, noopBody>("sprite_noop_b"),
    builtinRow<2, noopBody>("sprite_noop_c"),
    builtinRow<2, noopBody>("sprite_noop_d"),
    builtinRow<3, setOffsetBody, "sprite, x, y">("sprite_set_offset", 1),
    builtinRow<2, setBboxModeBody, "sprite, mode">("sprite_set_bbox_mode", 1),
    builtinRow<5, setBboxBody, "sprite, left, top, right, bottom">("sprite_set_bbox", 1),
    builtinRow<2, setPreciseBody, "sprite, flag">("sprite_set_precise", 1),
    builtinRow<2, setAlphaFromSpriteBody, "target, source">("sprite_set_alpha_from_sprite", 1),
    anyCountRow("sprite_add", spriteAdd, 6, "file, frames, remove-back flag, smooth flag, x origin, y origin"),
    anyCountRow("sprite_create_from_screen", createFromScreen, 8, "x, y, w, h, remove-back flag, smooth flag, x origin, y origin"),
    builtinRow<7, addFromScreenBody, "sprite, x, y, w, h, remove-back flag, smooth flag">("sprite_add_from_screen", 1),
    anyCountRow("sprite_create_from_surface", createFromSurface, 9, "surface, x, y, w, h, remove-back flag, smooth flag, x origin, y origin"),
    builtinRow<8, addFromSurfaceBody, "sprite, surface, x, y, w, h, remove-back flag, smooth flag">("sprite_add_from_surface", 1),
    anyCountRow("sprite_replace", spriteReplace, 7, "sprite, file, frames, remove-back flag, smooth flag, x origin, y origin"),
    builtinRow<1, unsupportedBody>("sprite_unsupported_a", 1),
    builtinRow<2, unsupportedBody>("sprite_unsupported_b", 1),
    builtinRow<2, saveStripBody, "sprite, file">("sprite_save_strip", 1),
    builtinRow<1, deleteBody, "sprite">("sprite_delete", 1),
    builtinRow<1, duplicateBody, "sprite">("sprite_duplicate", 1),
    builtinRow<2, assignBody, "target, source">("sprite_assign", 1),
    builtinRow<2, mergeBody, "target, source">("sprite_merge", 1),
    builtinRow<3, saveBody, "sprite, frame, file">("sprite_save", 1),
    builtinRow<1, textureBody<prefetchTexture>, "sprite">("sprite_prefetch", 1),
    builtinRow<1, textureMultiBody<prefetchTexture>, "array">("sprite_prefetch_multi", 1),
    builtinRow<1, textureBody<releaseTextureObjects>, "sprite">("sprite_flush", 1),
    builtinRow<1, textureMultiBody<releaseTextureObjects>, "array">("sprite_flush_multi", 1),
};

}  // namespace

// Makes the sprite functions reachable from scripts; the background and font tables have their own
// register calls.
void registerSpriteAssetBuiltins() { registerBuiltinTable(kSpriteRows); }
