/*
 * Declares the script-callable high-score functions, which share one signature so that a registrar
 * can list them like any other built-in. Arguments arrive in args with their number in argc, and
 * the functions check that number before reading them.
 */
#pragma once
// The high-score built-ins of the input_dialog family (its rows 27 to 39),
// over the table of host/high_scores.h. The family's registrar lists them.
#include <cstdint>

#include "vm/builtin_registry.h"

void inputDialogScoreShow(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreStyleValue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreStyleFlag(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes the text, then its value.
void inputDialogScoreStyleText(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreStyleTexts(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreStyleValues(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes the show argument, main value, border flag, valueB, valueC, style text and its value, in
// that order.
void inputDialogScoreShowStyled(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreClear(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes the name, then the score.
void inputDialogScoreAdd(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreAddCurrent(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreValue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void inputDialogScoreName(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes x1, y1, x2 and y2.
void inputDialogScoreDraw(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
