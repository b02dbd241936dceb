#pragma once
// The action family of built-ins: what a game's drag-and-drop actions call,
// one built-in per action, each acting on self with the action's arguments,
// relative to self's current values when the relative flag is set. With the
// typed forms that callers holding plain numbers use, and the hooks through
// which the drawing and dialog actions reach graphics/ and host/.
#include <cstdint>

struct Instance;
struct Value;

constexpr int32_t kActionBuiltinCount = 136;

// Registers the 136 entries in their fixed order and empties the action
// particle state.
void registerActionBuiltins();

// The particle state of the particle actions: the one system's handle and the
// particle types and emitters behind action numbers 0 to 15 (-1: none yet).
constexpr int32_t kActionParticleSlots = 16;
struct ActionParticleState {
    int32_t system = -1;
    int32_t types[kActionParticleSlots];
    int32_t emitters[kActionParticleSlots];
};
extern ActionParticleState actionParticleState;

// The media settings the video action writes.
extern bool mediaFullScreen;
extern bool mediaInWindow;

// What the drawing, dialog and high-score actions reach above world/; host/
// fills it at start-up. A null member draws or shows nothing (a question
// answers no; texts keep their '#').
struct ActionBuiltinHooks {
    // Text at a point with the default line separation and wrap width.
    void (*drawText)(float x, float y, const char* text) = nullptr;
    // One frame of a sprite at a point: scale 1, angle 0, white, alpha 1.
    void (*drawSpriteFrame)(int32_t sprite, int32_t frame, float x, float y) = nullptr;
    void (*drawHealthBar)(float x1, float y1, float x2, float y2, double amount, uint32_t back, uint32_t low,
                          uint32_t middle, uint32_t high, int32_t direction, bool showBack,
                          bool showBorder) = nullptr;
    void (*drawHighScoreTable)(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = nullptr;
    void (*resetHighScores)() = nullptr;
    // The blocking yes/no dialog; true for yes.
    bool (*askQuestion)(const char* caption, const char* text) = nullptr;
    // Rewrites '#' as a line break and "\#" as '#' in place.
    void (*convertHashNewlines)(char* text) = nullptr;
    // The wait of the sleep action; null: sleepPrecise. Tests put a fake clock here.
    void (*sleep)(int64_t microseconds) = nullptr;
    // The drawing actions' shapes and texts, in the draw colour unless coloured.
    void (*drawBackgroundTiled)(int32_t background, float x, float y, bool tiled, float width, float height) = nullptr;
    void (*drawTextTransformed)(float x, float y, const char* text, float xscale, float yscale, float angle) = nullptr;
    void (*drawRectangle)(float x1, float y1, float x2, float y2, bool outline) = nullptr;
    // Filled; corners top left, top right, bottom right, bottom left.
    void (*drawRectangleColoured)(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                                  uint32_t c4) = nullptr;
    void (*drawEllipse)(float x1, float y1, float x2, float y2, bool outline) = nullptr;
    void (*drawEllipseGradient)(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge) = nullptr;
    void (*drawLine)(float x1, float y1, float x2, float y2) = nullptr;
    void (*drawArrow)(float x1, float y1, float x2, float y2, float size) = nullptr;
    void (*setDrawColour)(uint32_t colour) = nullptr;
    // A font that does not exist selects the built-in one; alignment 0 left, 1 centre, 2 right.
    void (*setDrawFont)(int32_t font, int32_t alignment) = nullptr;
    void (*setFullScreen)(bool on) = nullptr;
    bool (*isFullScreen)() = nullptr;
    // Hands a web address to the desktop's handler; true when it started.
    bool (*openWebAddress)(const char* address) = nullptr;
    bool (*replaceSpriteFromFile)(int32_t sprite, const char* path, int32_t frames, bool precise,
                                  bool removeBackground, bool smooth, bool preload, int32_t xOrigin,
                                  int32_t yOrigin) = nullptr;
};
extern ActionBuiltinHooks actionBuiltinHooks;

// Choices of the family: the caption of the question dialog, the attempts of
// the random jump and the grid test's tolerance (the instance family's).
constexpr const char* kActionQuestionCaption = "Question";
constexpr int32_t kActionRandomJumpAttempts = 99;

// The health bar's colours (0x00BBGGRR) by back choice and by bar choice
// (the colours at health 0, 50 and 100).
uint32_t actionHealthBackColour(int32_t choice);
void actionHealthBarColours(int32_t choice, uint32_t& low, uint32_t& middle, uint32_t& high);

// The microseconds the sleep action waits for a number of milliseconds: the
// product, rounded, at most the sleep's 3-second cap; 0 for none, negative or NaN.
int64_t actionSleepMicroseconds(double milliseconds);
// The sides × 1000 draw bound of the random-chance test, clamped to 32 bits.
int32_t actionChanceBound(double sides);

// ---- typed forms: each does exactly what its built-in does, relative flag included

void setActionRelativeFlag(uint8_t flag);
void actionSetGravity(Instance* self, float direction, float amount);
void actionMoveTowardsPoint(Instance* self, float x, float y, float speed);
void actionReverseHorizontal(Instance* self);
void actionReverseVertical(Instance* self);
void actionStartPath(Instance* self, int32_t path, float speed, int32_t endAction, bool absolute);
void actionStepTowards(Instance* self, float x, float y, float speed, bool all);
void actionCreateInstance(Instance* self, int32_t object, float x, float y);
void actionCreateInstanceMoving(Instance* self, int32_t object, float x, float y, float speed, float direction);
void actionChangeObject(Instance* self, int32_t object, bool performEvents);
void actionDestroySelf(Instance* self);
void actionNextRoom();
void actionSetAlarm(Instance* self, int32_t value, int32_t alarm);
void actionEndGame();
void actionRestartGame();
// Operation 1 smaller, 2 larger, 3 smaller or equal, 4 larger or equal, else
// equal. Values of different kinds raise a non-fatal runtime error (false).
bool valuesCompare(const Value& a, const Value& b, int32_t operation);
bool actionCompareInstanceCount(int32_t object, double number, int32_t operation);
void actionPlaySound(int32_t sound, bool loop);
void actionStopSound(int32_t sound);
// Mode 1 a window, 2 full screen, any other the other of the two.
void actionFullScreen(int32_t mode);
// True for an address the web-page action hands on: http:// or https:// in any
// case, then at least one byte, and no control characters.
bool isOpenableWebAddress(const char* address);
