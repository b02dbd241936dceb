/*
 * Swaps instruction words in loaded code for a break word and back, through one fixed table.
 * Adding a breakpoint records the address and the word found there without changing the code;
 * patching then plants the break word at the used entries, and restoring writes the saved words
 * back. The installed hooks give the interpreter the restore and patch steps and the verifier the
 * lookup of a replaced word.
 */
#include "vm/debugger_breakpoints.h"

#include <cstring>

#include "vm/loop/bytecode_verifier.h"
#include "vm/loop/stack_handlers.h"
#include "vm/opcodes.h"

namespace {

struct BreakpointEntry {
    uint32_t savedWord = 0;
    uint8_t* address = nullptr;  // null: free
    bool patched = false;        // the break word stands in the code
};

BreakpointEntry gBreakpoints[BreakpointTableSize];

void writeWord(uint8_t* at, uint32_t word) { std::memcpy(at, &word, 4); }

// An entry added but not yet patched leaves the code alone, and clearing the flag makes a second
// call write nothing.
void putSavedWordBack(BreakpointEntry& entry) {
    if (entry.address && entry.patched) writeWord(entry.address, entry.savedWord);
    entry.patched = false;
}

void emptyEntry(BreakpointEntry& entry) {
    // This must come first: the reset below wipes the address and the saved word.
    putSavedWordBack(entry);
    entry = BreakpointEntry{};
}

}  // namespace

void initBreakpoints() {
    // Writes nothing to the code, so it expects that no break word is planted.
    for (BreakpointEntry& entry : gBreakpoints) entry = BreakpointEntry{};
}

void clearAllBreakpoints() {
    for (int32_t i = BreakpointTableSize - 1; i >= 0; --i) emptyEntry(gBreakpoints[i]);
}

void addBreakpoint(uint8_t* address) {
    if (!address) return;
    BreakpointEntry* free = nullptr;
    for (int32_t i = 0; i < UsableBreakpoints; ++i) {
        BreakpointEntry& entry = gBreakpoints[i];
        if (entry.address == address) return;
        // The scan goes on past a free entry, since a removal can leave a gap before the entry
        // that already holds this address.
        if (!entry.address && !free) free = &entry;
    }
    if (!free) return;
    free->address = address;
    // Saved here rather than when patching, so patching twice in a row cannot save the break word
    // itself.
    std::memcpy(&free->savedWord, address, 4);
    free->patched = false;
}

void removeBreakpoint(const uint8_t* address) {
    if (!address) return;
    for (BreakpointEntry& entry : gBreakpoints) {
        if (entry.address == address) {
            emptyEntry(entry);
            return;
        }
    }
}

void patchBreakpointWords() {
    for (BreakpointEntry& entry : gBreakpoints) {
        if (!entry.address) continue;
        writeWord(entry.address, BreakpointWord);
        entry.patched = true;
    }
}

void restoreBreakpointWords() {
    for (int32_t i = BreakpointTableSize - 1; i >= 0; --i) putSavedWordBack(gBreakpoints[i]);
}

bool findSavedBreakpointWord(const uint8_t* address, uint32_t& word) {
    for (const BreakpointEntry& entry : gBreakpoints) {
        // Free entries hold null, so without the first test a null address would match one of
        // them.
        if (entry.address && entry.address == address) {
            word = entry.savedWord;
            return true;
        }
    }
    return false;
}

int32_t breakpointCount() {
    int32_t n = 0;
    for (const BreakpointEntry& entry : gBreakpoints) n += entry.address ? 1 : 0;
    return n;
}

void installBreakpointHooks() {
    stackHandlerHooks.restoreBreakpointWords = restoreBreakpointWords;
    stackHandlerHooks.patchBreakpointWords = patchBreakpointWords;
    savedBreakpointWord = findSavedBreakpointWord;
}
