// The action family's third slice: the conditions, running a script and the
// parent's event, and the score, lives and health with their drawing and
// captions.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/error_context.h"
#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/well_random.h"
#include "vm/code_table.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "world/builtins/action_builtins.h"
#include "world/builtins/action_builtins_rows.h"
#include "world/builtins/game_control_builtins.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/instance_builtins.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"

namespace {

// Compares values, positions and game totals for an action call and hands the answer back as a
// real 1 or 0. A call enters through a row of the table at the end; its handler reads the
// arguments from the call record, adds self's position when the relative flag is set, and writes
// the result. Comparisons go through valuesCompare for two script values and compareNumbers for
// counts and totals. Score, lives and health live in gameGlobals, shared by the setters, the tests
// and the drawing handlers. Drawing and dialogs go through optional hooks, so a hook that is not
// installed simply draws or asks nothing.
enum class Order { Less, Equal, Greater, Unordered };

// Tests the operands directly instead of subtracting, so integers at the ends of their range, such
// as INT64_MIN against 1, cannot overflow. A NaN fails all three tests and falls through to
// Unordered.
template <typename T>
Order orderOf(T a, T b) {
    if (a < b) return Order::Less;
    if (a > b) return Order::Greater;
    if (a == b) return Order::Equal;
    return Order::Unordered;  // NaN
}

// The same record, or null on both sides, is Equal without looking at the text. Once the pointers
// differ, a missing record or text on either side gives Greater, which also keeps null away from
// strcmp.
Order compareTexts(const RefString* a, const RefString* b) {
    if (a == b) return Order::Equal;
    if (!a || !b || !a->text || !b->text) return Order::Greater;
    const int d = std::strcmp(a->text, b->text);  // strcmp compares as unsigned bytes
    return d < 0 ? Order::Less : d > 0 ? Order::Greater : Order::Equal;
}

// The comparison operations shared by the condition actions: 1 smaller,
// 2 larger, anything else equal.
bool compareNumbers(double a, double b, int32_t operation) {
    if (operation == 1) return a < b;
    if (operation == 2) return a > b;
    return a == b;
}

}  // namespace

// No conversion is tried: an Int32 5 against a Real 5 raises the non-fatal error and gives false.
// Operations 3 and 4 name the two orders they accept rather than negating the opposite one, so
// Unordered satisfies no operation.
bool valuesCompare(const Value& a, const Value& b, int32_t operation) {
    if (a.kind() != b.kind()) {
        raiseRuntimeError("Comparing values of different kinds", false);
        return false;
    }
    Order order;
    switch (a.kind()) {
        case ValueKind::String: order = compareTexts(a.str, b.str); break;
        case ValueKind::Real:
        // The difference is exact, with no tolerance. A NaN on either side makes the difference
        // NaN, which orderOf turns into Unordered.
        case ValueKind::Bool: order = orderOf(a.real - b.real, 0.0); break;
        case ValueKind::Int32: order = orderOf(a.i32, b.i32); break;
        case ValueKind::Int64: order = orderOf(a.i64, b.i64); break;
        // The remaining kinds compare by pointer identity alone: the same pointer passes
        // operations 3, 4 and equality, and different pointers pass nothing.
        default: order = a.ptr == b.ptr ? Order::Equal : Order::Unordered; break;
    }
    switch (operation) {
        case 1: return order == Order::Less;
        case 2: return order == Order::Greater;
        case 3: return order == Order::Less || order == Order::Equal;
        case 4: return order == Order::Greater || order == Order::Equal;
        // Any operation outside 1 to 4, 0 included, tests for equality.
        default: return order == Order::Equal;
    }
}

// Takes the number as a double, so 2 instances against 2.5 count as smaller and not as equal.
// Operations 3 and 4 mean equality here, unlike in valuesCompare.
bool actionCompareInstanceCount(int32_t object, double number, int32_t operation) {
    return compareNumbers(countInstances(object), number, operation);
}

// The sides in thousandths, so fractional sides keep their effect: 2.5 becomes 2500. Only the
// upper end is clamped; ifRandomChance calls this with sides above 1, which keeps the bound at
// 1000 or more.
int32_t actionChanceBound(double sides) {
    const double bound = std::nearbyint(sides * 1000);
    // Checked while still a double, because converting NaN or a value beyond int32_t is undefined.
    // NaN is the one value that differs from itself.
    if (!(bound == bound) || bound >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(bound);
}

uint32_t actionHealthBackColour(int32_t choice) {
    static const uint32_t kBack[] = {0x000000, 0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000080,
                                     0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x0000FF,
                                     0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x000000};
    // The table has 18 entries, so choices 0 to 17 index it; a negative choice or one from 18 up
    // gives 0x000000 instead of reading outside it.
    return choice >= 0 && choice < int32_t(std::size(kBack)) ? kBack[choice] : 0x000000;
}

// Each branch writes all three outputs, so the caller may pass uninitialised variables. Choice 5,
// for example, takes back choice 4 and sets all three to 0xFFFFFF.
void actionHealthBarColours(int32_t choice, uint32_t& low, uint32_t& middle, uint32_t& high) {
    if (choice == 0) {
        low = 0x0000FF, middle = 0x00FFFF, high = 0x00FF00;
    } else if (choice == 1) {
        low = 0x000000, middle = 0x808080, high = 0xFFFFFF;
    } else {
        // From 2 on, bar choice n is back choice n - 1's colour.
        const uint32_t all = choice >= 2 && choice <= 18 ? actionHealthBackColour(choice - 1) : 0x000000;
        low = middle = high = all;
    }
}

namespace action_builtins {
namespace {

// The text is only lent for the call: callers free or drop their buffer right after it returns.
void drawTextAt(float x, float y, const char* text) {
    if (actionBuiltinHooks.drawText) actionBuiltinHooks.drawText(x, y, text);
}

// Self's position added to a drawing position when the flag is set.
void offsetForDrawing(const Call& c, float& x, float& y) {
    // With no self there is nothing to add to, so the coordinates stay as given even with the flag
    // set.
    if (c.self) {
        x = relative(c.self->x, x);
        y = relative(c.self->y, y);
    }
}

// Mode 0 tests against solids only, any other mode against instances. With the flag set, self at x
// 100 and an argument of 16 test position 116.
void positionFree(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t mode = getArgInt32(c.args, 2);
    Instance* self = c.self;
    // Leaves the result untouched, so without a self the caller sees whatever it held before the
    // call.
    if (!self) return;
    const float px = relative(self->x, x), py = relative(self->y, y);
    const bool free = mode == 0 ? isFreeOfSolidsAt(self, px, py) : isFreeOfInstancesAt(self, px, py);
    setRealResult(c.result, free ? 1 : 0);
}

// The mode reads the other way round from positionFree: here 0 tests against instances and any
// other value against solids. For the same mode the two actions are therefore not each other's
// opposite.
void positionOccupied(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t mode = getArgInt32(c.args, 2);
    Instance* self = c.self;
    if (!self) return;
    const float px = relative(self->x, x), py = relative(self->y, y);
    const bool free = mode == 0 ? isFreeOfInstancesAt(self, px, py) : isFreeOfSolidsAt(self, px, py);
    setRealResult(c.result, free ? 0 : 1);
}

// Passes the argument on with its kind instead of reducing it to 1 or 0. What the result held is
// released before it is written over.
void ifExpression(Call& c) {
    c.result->release();
    copyValue(*c.result, c.args[0]);
}

void ifInstanceCount(Call& c) {
    const int32_t object = getArgInt32(c.args, 0);
    const double number = getArgDouble(c.args, 1);
    const int32_t operation = getArgInt32(c.args, 2);
    setRealResult(c.result, actionCompareInstanceCount(object, number, operation) ? 1 : 0);
}

void ifObjectAt(Call& c) {
    const int32_t object = getArgInt32(c.args, 0);
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    Instance* self = c.self;
    if (!self) return;
    setRealResult(c.result, meetsTargetAt(self, object, relative(self->x, x), relative(self->y, y)) ? 1 : 0);
}

void ifQuestion(Call& c) {
    // The buffer belongs to this function from here on; the hook edits it in place, and it must be
    // freed only after the question has been asked.
    char* text = valueText(c.args[0]);
    if (actionBuiltinHooks.convertHashNewlines) actionBuiltinHooks.convertHashNewlines(text);
    // With no dialog hook the answer counts as no.
    const bool yes = actionBuiltinHooks.askQuestion && actionBuiltinHooks.askQuestion(kActionQuestionCaption, text);
    freeTracked(text);
    setRealResult(c.result, yes ? 1 : 0);
    // Runs after the dialog has closed, so input state collected up to then does not carry on into
    // the game.
    if (runtimeErrorHooks.clearInputState) runtimeErrorHooks.clearInputState();
}

void ifRandomChance(Call& c) {
    const double sides = getArgDouble(c.args, 0);
    // Written as a negation so that NaN lands here too. One side or fewer is certain success and
    // draws nothing from the generator.
    if (!(sides > 1)) {
        setRealResult(c.result, 1);
        return;
    }
    // With 4 sides the bound is 4000, and a draw of at most 1000 succeeds about one time in four.
    setRealResult(c.result, randomInt(actionChanceBound(sides)) <= 1000 ? 1 : 0);
}

// Buttons 1 to 3 count as held while down and also when reported as released, so a quick click
// still registers. Any other number asks the reverse question, whether no button is pressed, and a
// missing hook answers that with yes.
void ifMouseButton(Call& c) {
    const int32_t button = getArgInt32(c.args, 0);
    bool held;
    if (button >= 1 && button <= 3) {
        held = (frameLoopHooks.mouseButtonDown && frameLoopHooks.mouseButtonDown(button)) ||
               (frameLoopHooks.mouseButtonReleased && frameLoopHooks.mouseButtonReleased(button));
    } else {
        held = !globalVariableHooks.currentMouseButton || globalVariableHooks.currentMouseButton(0) == 0;
    }
    setRealResult(c.result, held ? 1 : 0);
}

// Measures the distance to the nearest multiple of snap: 33 on a grid of 16 rounds to 2 steps, 32,
// and is 1 away. Snap must not be zero; ifOnGrid checks that before calling.
bool offGrid(double v, double snap) { return std::fabs(v - std::nearbyint(v / snap) * snap) >= kGridTolerance; }

void ifOnGrid(Call& c) {
    const double hsnap = getArgDouble(c.args, 0), vsnap = getArgDouble(c.args, 1);
    Instance* self = c.self;
    if (!self) return;
    // An axis whose snap is zero or negative is left out, so with both at 0 the answer is 1
    // wherever self stands.
    const bool off = (hsnap > 0 && offGrid(self->x, hsnap)) || (vsnap > 0 && offGrid(self->y, vsnap));
    setRealResult(c.result, off ? 0 : 1);
}

void executeScript(Call& c) {
    const int32_t script = getArgInt32(c.args, 0);
    Value values[5];
    for (int32_t i = 0; i < 5; ++i) {
        // Gives the slot a plain real before copyValue writes to it. Argument 0 is the script, so
        // slot i takes argument i + 1.
        values[i] = Value::makeReal(0);
        copyValue(values[i], c.args[i + 1]);
    }
    // The row points into values, so the array must outlive the script call and is released only
    // after it.
    ScriptArgumentRow row{5, values};
    // Only an error of this script's run is passed on; an earlier one stays seen.
    const uint8_t seenBefore = errorSeenFlag;
    // Cleared so that a flag set after the call can come only from this run; without it an earlier
    // error would be raised again.
    errorSeenFlag = 0;
    (void)callScript(script, c.self, c.other, 5, c.result, &row);
    for (Value& v : values) v.release();
    if (!errorSeenFlag) {
        errorSeenFlag = seenBefore;
    } else {
        // Copied into a string of its own, so the text passed to raiseRuntimeError does not depend
        // on lastErrorMessage keeping the same record.
        const std::string text = lastErrorMessage && lastErrorMessage->text ? lastErrorMessage->text : "";
        raiseRuntimeError(text.c_str(), false);
    }
}

void runParent(Call& c) {
    if (c.self) runParentEvent(c.self, c.other);
}

// Goes through valuesCompare, so operations 3 and 4 work as orderings here and both arguments must
// be of the same kind.
void ifVariable(Call& c) { setRealResult(c.result, valuesCompare(c.args[0], c.args[1], getArgInt32(c.args, 2)) ? 1 : 0); }

void drawValue(Call& c) {
    float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    offsetForDrawing(c, x, y);
    char* text = valueText(c.args[0]);
    drawTextAt(x, y, text);
    freeTracked(text);
}

// A negative change works through the unsigned sum as well: 20 and -5 give 15 modulo 2^32.
void setScore(Call& c) {
    const int32_t value = getArgInt32(c.args, 0);
    // The sum wraps as the stored 32-bit score does.
    gameGlobals.score = isActionRelative() ? int32_t(uint32_t(gameGlobals.score) + uint32_t(value)) : value;
}

void ifScore(Call& c) {
    setRealResult(c.result, compareNumbers(gameGlobals.score, getArgDouble(c.args, 0), getArgInt32(c.args, 1)) ? 1 : 0);
}

// The caption's text ('#' converted) followed by the number, at (x, y).
void drawCaptionAndNumber(Call& c, int32_t number) {
    float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    offsetForDrawing(c, x, y);
    char* caption = valueText(c.args[2]);
    if (actionBuiltinHooks.convertHashNewlines) actionBuiltinHooks.convertHashNewlines(caption);
    // The longest number, -2147483648, takes 11 characters and the terminator, so 16 bytes cannot
    // truncate it.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    // A null caption becomes an empty one, since building a std::string from null is undefined.
    // The text is a copy, which is why the caption can be freed before drawing.
    const std::string text = std::string(caption ? caption : "") + digits;
    freeTracked(caption);
    drawTextAt(x, y, text.c_str());
}

void drawScore(Call& c) { drawCaptionAndNumber(c, gameGlobals.score); }

void showHighScores(Call&) {
    // The call's arguments are not read: the table gets a 200 by 200 box centred in the room. A
    // 640 by 480 room gives 220, 140 to 420, 340; with no room the box is centred on 0, 0.
    const int32_t w = currentRoom ? currentRoom->width : 0, h = currentRoom ? currentRoom->height : 0;
    if (actionBuiltinHooks.drawHighScoreTable)
        actionBuiltinHooks.drawHighScoreTable((w >> 1) - 100, (h >> 1) - 100, (w >> 1) + 100, (h >> 1) + 100);
}

void clearHighScores(Call&) { callHook(actionBuiltinHooks.resetHighScores); }

void setLives(Call& c) {
    const int32_t value = getArgInt32(c.args, 0);
    const int32_t old = gameGlobals.lives;
    gameGlobals.lives = isActionRelative() ? int32_t(uint32_t(old) + uint32_t(value)) : value;
    // Fires only on the step from above zero to zero or below: 1 to 0 fires, 0 to -1 does not. The
    // new count is already stored, so the event's code sees it and can change it again.
    if (old > 0 && gameGlobals.lives <= 0) performEventForAll(EventKind::Other, 6);
}

void ifLives(Call& c) {
    // The number is read as an integer, so a fraction never reaches the comparison, unlike in
    // ifScore and ifHealth.
    const int32_t number = getArgInt32(c.args, 0), operation = getArgInt32(c.args, 1);
    setRealResult(c.result, compareNumbers(gameGlobals.lives, number, operation) ? 1 : 0);
}

void drawLives(Call& c) { drawCaptionAndNumber(c, gameGlobals.lives); }

void drawLivesImages(Call& c) {
    float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t sprite = getArgInt32(c.args, 2);
    offsetForDrawing(c, x, y);
    // Existence is checked before the lookup, and a missing sprite draws nothing and raises no
    // error.
    const Sprite* s = spriteExists(sprite) ? getSprite(sprite) : nullptr;
    if (!s || !actionBuiltinHooks.drawSpriteFrame) return;
    // Each place is worked out from x instead of from the one before, so rounding does not build
    // up: x 100, width 16 and 3 lives draw at 100, 116 and 132. Zero or negative lives draw
    // nothing.
    for (int32_t i = 0; i < gameGlobals.lives; ++i)
        actionBuiltinHooks.drawSpriteFrame(sprite, 0, float(double(x) + double(i) * s->width), y);
}

// The sum is stored without clamping, so health can go above 100 or below 0.
void setHealth(Call& c) {
    const double value = getArgDouble(c.args, 0);
    const double old = gameGlobals.health;
    gameGlobals.health = relativeDouble(old, value);
    // The same crossing rule as in setLives: health already at or below zero does not fire the
    // event again.
    if (old > 0 && gameGlobals.health <= 0) performEventForAll(EventKind::Other, 9);
}

void ifHealth(Call& c) {
    setRealResult(c.result, compareNumbers(gameGlobals.health, getArgDouble(c.args, 0), getArgInt32(c.args, 1)) ? 1 : 0);
}

void drawHealthBar(Call& c) {
    float x1 = getArgFloat(c.args, 0), y1 = getArgFloat(c.args, 1);
    float x2 = getArgFloat(c.args, 2), y2 = getArgFloat(c.args, 3);
    const int32_t back = getArgInt32(c.args, 4), bar = getArgInt32(c.args, 5);
    // Argument 4 is read twice, as the back's colour choice and as the flag that shows the back.
    const bool showBack = getArgBool(c.args, 4);
    offsetForDrawing(c, x1, y1);
    // Both corners move by the same offset, so the bar keeps its size: 10 to 110 with self at x 50
    // becomes 60 to 160.
    offsetForDrawing(c, x2, y2);
    uint32_t low, middle, high;
    actionHealthBarColours(bar, low, middle, high);
    if (actionBuiltinHooks.drawHealthBar)
        actionBuiltinHooks.drawHealthBar(x1, y1, x2, y2, float(gameGlobals.health), actionHealthBackColour(back), low,
                                         middle, high, 0, showBack, true);
}

// A new record holding a copy of the text (empty for none); the old one loses a reference.
void replaceCaption(RefString*& caption, const char* text) {
    // Made before the old record is released, so a text that lies inside the old caption can still
    // be read while it is copied.
    RefString* fresh = RefString::create(text ? text : "");
    caption = releaseString(caption);
    caption = fresh;
}

// Arguments come in pairs, a show flag and then its caption, for score, lives and health. The
// captions are replaced even when their flag is off.
void setCaption(Call& c) {
    gameGlobals.captionsSet = true;
    gameGlobals.showScore = getArgBool(c.args, 0);
    replaceCaption(gameGlobals.scoreCaption, getArgString(c.args, 1));
    gameGlobals.showLives = getArgBool(c.args, 2);
    replaceCaption(gameGlobals.livesCaption, getArgString(c.args, 3));
    gameGlobals.showHealth = getArgBool(c.args, 4);
    replaceCaption(gameGlobals.healthCaption, getArgString(c.args, 5));
}

}  // namespace

// Row order is the position order, with positionFree at 71, so inserting or moving a row shifts
// those after it. Each row's number is its argument count, and the handler must read only indexes
// below it. Adding a row also means raising kConditionRowCount and adjusting the position ranges
// noted beside it.
const BuiltinTableRow kConditionRows[kConditionRowCount] = {
    builtinRow<3, positionFree, "x, y, mode">("action_if_position_free"),
    builtinRow<3, positionOccupied, "x, y, mode">("action_if_position_occupied"),
    builtinRow<1, ifExpression, "any value">("action_if_expression"),
    builtinRow<3, ifInstanceCount, "object, number, operation">("action_if_instance_count"),
    builtinRow<3, ifObjectAt, "object, x, y">("action_if_object_at"),
    builtinRow<1, ifQuestion, "any value">("action_if_question"),
    builtinRow<1, ifRandomChance, "sides">("action_if_random_chance"),
    builtinRow<1, ifMouseButton, "button">("action_if_mouse_button"),
    builtinRow<2, ifOnGrid, "hsnap, vsnap">("action_if_on_grid"),
    builtinRow<6, executeScript, "script, a1, a2, a3, a4, a5">("action_execute_script"),
    builtinRow<0, runParent>("action_run_parent_event"),
    builtinRow<3, ifVariable, "value 1, value 2, operation">("action_if_variable"),
    builtinRow<3, drawValue, "any value, x, y">("action_draw_value"),
    builtinRow<1, setScore, "value">("action_set_score"),
    builtinRow<2, ifScore, "number, operation">("action_if_score"),
    builtinRow<3, drawScore, "x, y, caption">("action_draw_score"),
    builtinRow<11, showHighScores>("action_show_high_scores"),
    builtinRow<0, clearHighScores>("action_clear_high_scores"),
    builtinRow<1, setLives, "value">("action_set_lives"),
    builtinRow<2, ifLives, "number, operation">("action_if_lives"),
    builtinRow<3, drawLives, "x, y, caption">("action_draw_lives"),
    builtinRow<3, drawLivesImages, "x, y, sprite">("action_draw_lives_images"),
    builtinRow<1, setHealth, "value">("action_set_health"),
    builtinRow<2, ifHealth, "number, operation">("action_if_health"),
    builtinRow<6, drawHealthBar, "x1, y1, x2, y2, back choice, bar choice">("action_draw_health_bar"),
    builtinRow<6, setCaption, "show score, score caption, show lives, lives caption, show health, health caption">("action_set_caption"),
};

}  // namespace action_builtins
