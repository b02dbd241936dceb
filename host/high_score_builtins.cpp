/*
 * Lets scripts style, show, draw, fill and read the high-score table. Each function that needs
 * arguments returns early when there are too few, then converts them and passes them to the
 * table's own functions. The style functions write into the shared style record, which stays in
 * force until it is changed again. Functions that show the table or enter the current player clear
 * the input state at the end.
 */
#include "host/high_score_builtins.h"

#include "host/high_scores.h"
#include "host/input_state.h"
#include "vm/argument_readers.h"
#include "world/rooms/game_control.h"

namespace {

HighScoreStyle& style() { return highScoreTable.style; }

// A new counted text in place of the old one, which is released.
void replaceStyleText(RefString*& slot, const char* text) {
    // The new text is made before the old one is released, because the text passed in may point
    // into the old record.
    RefString* fresh = RefString::create(text ? text : "");
    slot = releaseString(slot);
    slot = fresh;
}

// The text of a string argument; any other kind gives the empty text, with no error.
const char* textOrEmpty(const Value& value) {
    const char* text = value.kind() == ValueKind::String ? value.stringText() : nullptr;
    return text ? text : "";
}

}  // namespace

void inputDialogScoreShow(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    showHighScoreTable(getArgInt32(args, 0));
    clearInputState();
}

void inputDialogScoreStyleValue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    style().mainValue = getArgInt32(args, 0);
}

void inputDialogScoreStyleFlag(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    style().borderFlag = getArgBool(args, 0);
}

void inputDialogScoreStyleText(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // A first argument that is not a string leaves both the text and its value as they were, with
    // no error.
    if (args[0].kind() != ValueKind::String) return;
    replaceStyleText(style().styleText, textOrEmpty(args[0]));
    style().styleTextValue = getArgInt32(args, 1);
}

void inputDialogScoreStyleTexts(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // Unlike the single-text function, an argument of another kind is not skipped here: it sets
    // that slot to the empty text.
    replaceStyleText(style().textFirst, textOrEmpty(args[0]));
    replaceStyleText(style().defaultName, textOrEmpty(args[1]));
    replaceStyleText(style().textThird, textOrEmpty(args[2]));
}

void inputDialogScoreStyleValues(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    style().valueA = getArgInt32(args, 0);
    style().valueB = getArgInt32(args, 1);
    style().valueC = getArgInt32(args, 2);
}

// Argument 0 goes to the show call and arguments 1 to 6 to the style, which must be stored first.
// valueA has no argument here and keeps its value.
void inputDialogScoreShowStyled(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    HighScoreStyle& s = style();
    s.mainValue = getArgInt32(args, 1);
    s.borderFlag = getArgBool(args, 2);
    s.valueB = getArgInt32(args, 3);
    s.valueC = getArgInt32(args, 4);
    // getArgString reports an argument of the wrong kind, where textOrEmpty stays silent; a null
    // result is stored as empty text.
    replaceStyleText(s.styleText, getArgString(args, 5));
    s.styleTextValue = getArgInt32(args, 6);
    showHighScoreTable(getArgInt32(args, 0));
    clearInputState();
}

void inputDialogScoreClear(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) { resetHighScores(); }

void inputDialogScoreAdd(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // A name of the wrong kind raises the argument error and enters no name.
    const char* name = getArgString(args, 0);
    // A string without text becomes an empty name, because a null would enter the row as having no
    // name at all.
    if (!name && args[0].kind() == ValueKind::String) name = "";
    insertHighScore(name, getArgInt32(args, 1));
}

void inputDialogScoreAddCurrent(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    insertHighScore(kCurrentPlayerName, gameGlobals.score);
    clearInputState();
}

void inputDialogScoreValue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, highScoreValue(getArgInt32(args, 0)));
}

void inputDialogScoreName(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    const char* name = highScoreName(getArgInt32(args, 0));
    // A row without a name gives null, which the script sees as an empty string.
    result->setString(name ? name : "");
}

void inputDialogScoreDraw(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    drawHighScoreTable(getArgInt32(args, 0), getArgInt32(args, 1), getArgInt32(args, 2), getArgInt32(args, 3));
}
