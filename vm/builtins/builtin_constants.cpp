/*
 * Holds the built-in named constants in one static table and finds a row by name. Each row pairs a
 * name with a number and a flag that matters only to run-time registration, which skips flagged
 * rows while external calls are disabled. The lookup here ignores that flag, so it finds
 * EXTERNAL_TYPE_REAL in either case. Several names share a number, as BUFFER_FIXED and SEEK_START
 * share 0, so a value cannot be turned back into its name.
 */
#include "vm/builtins/builtin_constants.h"

#include <cstring>

// Values that other modules fix: instance keywords as the variable scopes use
// them, event kinds and subtypes as event dispatch numbers them, Windows
// virtual-key codes, the mouse-button codes of the input tests, and the buffer
// type, kind and seek codes of the buffers.
const BuiltinConstantDefinition BuiltinConstantDefinitions[] = {
    {"false", 0, false},
    {"true", 1, false},
    {"PI", 3.141592653589793, false},

    {"INSTANCE_SELF", -1, false},
    {"INSTANCE_OTHER", -2, false},
    {"INSTANCE_ALL", -3, false},
    {"INSTANCE_NONE", -4, false},
    {"INSTANCE_GLOBAL", -5, false},
    {"INSTANCE_LOCAL", -7, false},

    {"EVENT_CREATE", 0, false},
    {"EVENT_DESTROY", 1, false},
    {"EVENT_ALARM", 2, false},
    {"EVENT_STEP", 3, false},
    {"EVENT_COLLISION", 4, false},
    {"EVENT_KEYBOARD", 5, false},
    {"EVENT_MOUSE", 6, false},
    {"EVENT_OTHER", 7, false},
    {"EVENT_DRAW", 8, false},
    {"EVENT_KEY_PRESS", 9, false},
    {"EVENT_KEY_RELEASE", 10, false},

    {"STEP_NORMAL", 0, false},
    {"STEP_BEGIN", 1, false},
    {"STEP_END", 2, false},

    {"ASYNC_DIALOG", 63, false},
    {"ASYNC_SYSTEM", 75, false},

    {"VK_NOKEY", 0, false},
    {"VK_ANYKEY", 1, false},
    {"VK_BACKSPACE", 8, false},
    {"VK_TAB", 9, false},
    {"VK_ENTER", 13, false},
    {"VK_SHIFT", 16, false},
    {"VK_CONTROL", 17, false},
    {"VK_ALT", 18, false},
    {"VK_PAUSE", 19, false},
    {"VK_ESCAPE", 27, false},
    {"VK_SPACE", 32, false},
    {"VK_PAGEUP", 33, false},
    {"VK_PAGEDOWN", 34, false},
    {"VK_END", 35, false},
    {"VK_HOME", 36, false},
    {"VK_LEFT", 37, false},
    {"VK_UP", 38, false},
    {"VK_RIGHT", 39, false},
    {"VK_DOWN", 40, false},
    {"VK_PRINTSCREEN", 44, false},
    {"VK_INSERT", 45, false},
    {"VK_DELETE", 46, false},
    {"VK_NUMPAD0", 96, false},
    {"VK_NUMPAD1", 97, false},
    {"VK_NUMPAD2", 98, false},
    {"VK_NUMPAD3", 99, false},
    {"VK_NUMPAD4", 100, false},
    {"VK_NUMPAD5", 101, false},
    {"VK_NUMPAD6", 102, false},
    {"VK_NUMPAD7", 103, false},
    {"VK_NUMPAD8", 104, false},
    {"VK_NUMPAD9", 105, false},
    {"VK_MULTIPLY", 106, false},
    {"VK_ADD", 107, false},
    {"VK_SUBTRACT", 109, false},
    {"VK_DECIMAL", 110, false},
    {"VK_DIVIDE", 111, false},
    {"VK_F1", 112, false},
    {"VK_F2", 113, false},
    {"VK_F3", 114, false},
    {"VK_F4", 115, false},
    {"VK_F5", 116, false},
    {"VK_F6", 117, false},
    {"VK_F7", 118, false},
    {"VK_F8", 119, false},
    {"VK_F9", 120, false},
    {"VK_F10", 121, false},
    {"VK_F11", 122, false},
    {"VK_F12", 123, false},
    {"VK_NUMLOCK", 144, false},
    {"VK_LSHIFT", 160, false},
    {"VK_RSHIFT", 161, false},
    {"VK_LCONTROL", 162, false},
    {"VK_RCONTROL", 163, false},
    {"VK_LALT", 164, false},
    {"VK_RALT", 165, false},

    {"MB_ANY", -1, false},
    {"MB_NONE", 0, false},
    {"MB_LEFT", 1, false},
    {"MB_RIGHT", 2, false},
    {"MB_MIDDLE", 3, false},

    {"BUFFER_U8", 1, false},
    {"BUFFER_S8", 2, false},
    {"BUFFER_U16", 3, false},
    {"BUFFER_S16", 4, false},
    {"BUFFER_U32", 5, false},
    {"BUFFER_S32", 6, false},
    {"BUFFER_F16", 7, false},
    {"BUFFER_F32", 8, false},
    {"BUFFER_F64", 9, false},
    {"BUFFER_BOOL", 10, false},
    {"BUFFER_STRING", 11, false},
    {"BUFFER_U64", 12, false},
    {"BUFFER_TEXT", 13, false},
    {"BUFFER_FIXED", 0, false},
    {"BUFFER_GROW", 1, false},
    {"BUFFER_WRAP", 2, false},
    {"BUFFER_FAST", 3, false},

    {"SEEK_START", 0, false},
    {"SEEK_RELATIVE", 1, false},
    {"SEEK_END", 2, false},

    {"EXTERNAL_TYPE_REAL", 0, true},
    {"EXTERNAL_TYPE_TEXT", 1, true},
};

// Computed from the array itself, so a new row needs no second edit. It has to stand below the
// table, where the array's size is known; the header declares the array without one, so other
// files rely on this count.
const int32_t BuiltinConstantDefinitionCount =
    int32_t(sizeof BuiltinConstantDefinitions / sizeof BuiltinConstantDefinitions[0]);

// The match is exact and case-sensitive: "true" is found, "TRUE" is not. The result points into
// the static table, so the caller must not free it and may keep it.
const BuiltinConstantDefinition* findBuiltinConstantDefinition(const char* name) {
    if (!name) return nullptr;
    // Searching backwards follows findConstant, so a name listed twice would give its later value
    // in both. "SEEK_END" is met on the third step and "false", the first row, on the last. The
    // index is signed because the loop ends when it reaches -1.
    for (int32_t k = BuiltinConstantDefinitionCount - 1; k >= 0; --k) {
        if (std::strcmp(BuiltinConstantDefinitions[k].name, name) == 0) return &BuiltinConstantDefinitions[k];
    }
    // Callers must test the pointer and not the value, since 0 is a real value here, as for
    // "false" and VK_NOKEY.
    return nullptr;
}
