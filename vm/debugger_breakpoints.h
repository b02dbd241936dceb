#pragma once
// The remote debugger's breakpoint table: 256 entries of {saved instruction
// word, address of an instruction word of loaded code}, the first 255 usable.
// Each entry also remembers whether its break word is in the code now, so that
// removing or emptying while the words are in place first puts the saved word
// back: no break word ever stays at an address that no entry holds.
#include <cstdint>

constexpr int32_t BreakpointTableSize = 256;
constexpr int32_t UsableBreakpoints = BreakpointTableSize - 1;

// Both empty every entry (start-up; the debugger disconnecting).
void initBreakpoints();
void clearAllBreakpoints();
// Nothing happens when the address is already held or no usable entry is free.
void addBreakpoint(uint8_t* address);
// Frees the first entry holding the address; an absent address does nothing.
void removeBreakpoint(const uint8_t* address);
// The break word into the code at every used entry / the saved words back (last entry first).
void patchBreakpointWords();
void restoreBreakpointWords();
// The word a breakpoint replaced at an address; false when none is held there.
bool findSavedBreakpointWord(const uint8_t* address, uint32_t& word);
// Used entries (tests and the debugger's status).
int32_t breakpointCount();
// Points the interpreter's and the verifier's hooks at this table.
void installBreakpointHooks();
