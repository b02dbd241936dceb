#pragma once
// The one naming of value kinds in messages.
#include "vm/value.h"

// The kind as messages name it to the game's author: "a number", "a text",
// "an array", "undefined", "not set"; every error that shows a kind uses it.
const char* valueKindText(ValueKind kind);
