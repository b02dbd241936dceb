/*
 * Builds script code entries from the loaded data file, keeps them in a growing table and runs
 * them through a hook that the interpreter installs. addCodeEntry creates an entry, and its init
 * reads bytecode, source text and line table in place, so the file buffers must stay loaded while
 * entries are in use. Entries with an index of 0 or more also join a global live list, which their
 * destructor leaves again. For an error position, findLineTableEntry turns a code offset into a
 * pair, which sourceLineText and sourceLineNumber turn into text and a line number.
 */
#include "vm/code_table.h"

#include <cstdlib>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

const char* const NoSourceText = "<no source>";
const char* const NoSourceLineText = "<no source line>";
const char LineDirectiveMarker[7] = "#line ";

CodeTableRecord CodeTable;
LiveCodeListRecord LiveCodeEntries;
ExecuteCodeFunction executeCodeHook = nullptr;
bool eventCodeSwitchedOff = false;

namespace {
uint8_t actionRelative = 0;
char sourceLineBuffer[256];
}  // namespace

CodeBufferBase::~CodeBufferBase() {
    freeTracked(handlerArray);
    freeTracked(translatedCode);
    freeTracked(offsetMap);
    // The objects that CodeEntry::init makes keep ownsData at 0 because their data points into a
    // file buffer, so deleting them leaves those bytes alone.
    if (ownsData) freeTracked(const_cast<uint8_t*>(data));
}

CodeEntry::~CodeEntry() {
    // Code objects and line tables point into the loaded files and outlive the entry.
    if (!notLinked) unlink();
}

void CodeEntry::unlink() {
    // link is the address of the pointer that leads to the current entry, so removing the head
    // needs no special case. An entry with a negative index was never linked; it is not found and
    // the count stays as it is.
    for (CodeEntry** link = &LiveCodeEntries.head; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            next = nullptr;
            --LiveCodeEntries.count;
            return;
        }
    }
}

void CodeEntry::init(int32_t index, int32_t kindFlag) {
    next = nullptr;
    codeObject = nullptr;
    lineTable = nullptr;
    name = nullptr;
    nativeBody = nullptr;
    notLinked = 0;
    entryOffset = localsCount = argumentCount = 0;
    // A kindFlag of 1 becomes kind 2 and other values become kind 1; runCode accepts just these
    // two kinds.
    kind = kindFlag == 1 ? 2 : 1;
    flag = 1;
    codeIndex = index;
    source = NoSourceText;

    BoundedBytes file = dataFileBytes();
    int32_t entryAt;
    if (readListEntry(file, LoadedCode.codeOffsets, LoadedCode.codeCount, index, entryAt)) {
        int32_t nameOffset = 0, length = 0, relative = 0, start = 0;
        uint16_t locals = 0, arguments = 0;
        const uint8_t* bytecode = nullptr;
        // The offsets come from the file, so each read must succeed before its value is used. One
        // failure leaves codeObject null, and runCode then skips the entry.
        bool good = entryAt > 0 && file.readInt32(size_t(entryAt), nameOffset) &&
                    file.readInt32(size_t(entryAt) + 4, length) && length >= 0;
        if (good && LoadedCode.newFormat) {
            good = file.readUInt16(size_t(entryAt) + 8, locals) && file.readUInt16(size_t(entryAt) + 10, arguments) &&
                   file.readInt32(size_t(entryAt) + 12, relative) && file.readInt32(size_t(entryAt) + 16, start);
            // The relative offset counts from its own field at entryAt + 12: with entryAt 100 and
            // relative 20 the bytecode starts at 132. The sum is formed in 64 bits so that it
            // cannot overflow.
            int64_t codeAt = int64_t(entryAt) + 12 + relative;
            good = good && codeAt >= 0 && file.has(size_t(codeAt), size_t(length)) && start >= 0 && start <= length;
            if (good) bytecode = file.data + codeAt;
        } else if (good) {
            // Here the bytecode follows the name offset and length directly, and the counts and
            // the start offset stay 0.
            good = file.has(size_t(entryAt) + 8, size_t(length));
            if (good) bytecode = file.data + entryAt + 8;
        }
        if (good) {
            codeObject = new CodeObject();
            codeObject->size = length;
            codeObject->word1 = locals;
            codeObject->word2 = arguments;
            codeObject->data = bytecode;
            name = file.textAt(size_t(uint32_t(nameOffset)));
            localsCount = locals;
            argumentCount = arguments;
            entryOffset = start;
        } else {
            debugErrorStream.print("data file: code entry %d lies outside the file\n", int(index));
        }
    }

    BoundedBytes debug = debugFileBytes();
    int32_t recordAt, textAt;
    // Without a readable text the source keeps its placeholder, so it is not null after init.
    if (codeObject && readListEntry(debug, LoadedCode.sourceOffsets, LoadedCode.sourceCount, index, recordAt) &&
        recordAt > 0 && debug.readInt32(size_t(recordAt), textAt)) {
        const char* text = debug.textAt(size_t(uint32_t(textAt)));
        if (text) source = text;
    }
    int32_t tableAt, words;
    if (codeObject && readListEntry(debug, LoadedCode.lineTableOffsets, LoadedCode.lineTableCount, index, tableAt) &&
        tableAt > 0 && debug.readInt32(size_t(tableAt), words) && words >= 0 &&
        debug.has(size_t(tableAt) + 4, size_t(words) * 4)) {
        lineTable = new LineTable();
        // Only whole pairs count: 5 words hold 2 pairs, so size becomes 16 and the odd word is
        // ignored.
        lineTable->size = (words / 2) * 8;
        lineTable->data = debug.data + tableAt + 4;
    }

    debugSource = source;
    if (index >= 0) {
        next = LiveCodeEntries.head;
        LiveCodeEntries.head = this;
        ++LiveCodeEntries.count;
    }
}

int32_t addCodeEntry(int32_t codeIndex, int32_t kindFlag) {
    if (CodeTable.count >= CodeTable.capacity) {
        // The first allocation takes the file's code count, at least 1. Later ones grow by half,
        // rounded up so that even a capacity of 1 grows: 1, 2, 3, 5, 8.
        int32_t capacity = CodeTable.capacity == 0 ? (LoadedCode.codeCount > 1 ? LoadedCode.codeCount : 1)
                                                   : (CodeTable.capacity * 3 + 1) / 2;
        if (!growTracked(CodeTable.entries, size_t(capacity))) {
            raiseOutOfMemory("growing the code table");
            return -1;
        }
        CodeTable.capacity = capacity;
    }
    CodeEntry* entry = nullptr;
    // An index of -1, or a file without code offsets, still takes a slot, which holds null.
    // getCodeEntry can therefore return null for an index inside the table.
    if (LoadedCode.codeOffsets && codeIndex != -1) {
        entry = new CodeEntry();
        entry->init(codeIndex, kindFlag);
    }
    CodeTable.entries[CodeTable.count] = entry;
    return CodeTable.count++;
}

CodeEntry* getCodeEntry(int32_t tableIndex) {
    if (tableIndex < 0 || tableIndex >= CodeTable.count) return nullptr;
    return CodeTable.entries[tableIndex];
}

void freeCodeTable() {
    // Newest first: each entry is then at the head of the live list, so unlinking is immediate.
    // Each entry made here owns the code object and line table its init made.
    for (int32_t k = CodeTable.count - 1; k >= 0; --k) {
        if (CodeEntry* e = CodeTable.entries[k]) {
            delete e->codeObject;
            delete e->lineTable;
            delete e;
        }
    }
    freeTracked(CodeTable.entries);
    CodeTable = CodeTableRecord{};
}

const LineTablePair* findLineTableEntry(const LineTable* table, int32_t codeOffset) {
    if (!table || !table->data) return nullptr;
    const LineTablePair* found = nullptr;
    const LineTablePair* pairs = table->pairs();
    for (int32_t k = 0; k < table->pairCount(); ++k) {
        // Ascending order allows the early stop. With pairs at offsets 0, 12 and 40, offset 20
        // gives the pair at 12; an offset before the first pair gives null.
        if (pairs[k].codeOffset() > codeOffset) break;
        found = &pairs[k];
    }
    return found;
}

const char* sourceLineText(const LineTablePair* pair, const char* source) {
    if (!pair || !source) return NoSourceLineText;
    // Positions count bytes, as sourceLineNumber reads them.
    int64_t n = pair->sourcePosition();
    int64_t length = int64_t(std::strlen(source));
    // A position past the end falls back to the last byte. An empty source gives -1 here, which
    // the next line lifts to 0, and the result is an empty text.
    if (n >= length) n = length - 1;
    if (n < 0) n = 0;
    const char* lineStart = source + n;
    while (lineStart > source && lineStart[-1] != '\n') --lineStart;
    const char* cursor;
    // Copy whole characters until the line ends (CR or LF), the text ends, or 255 bytes.
    size_t used = 0;
    cursor = lineStart;
    while (*cursor && *cursor != '\r' && *cursor != '\n') {
        const char* start = cursor;
        utf8DecodeNext(&cursor);
        size_t bytes = size_t(cursor - start);
        // With 254 bytes used, a three-byte character is left out whole, and the last buffer byte
        // stays free for the terminator.
        if (used + bytes > 255) break;
        std::memcpy(sourceLineBuffer + used, start, bytes);
        used += bytes;
    }
    sourceLineBuffer[used] = 0;
    return sourceLineBuffer;
}

int32_t sourceLineNumber(const LineTablePair* pair, const char* source, char** name) {
    if (name) *name = nullptr;
    if (!pair || !source) return -1;
    // The position is a byte offset into the source.
    int64_t byteLength = int64_t(std::strlen(source));
    int64_t at = pair->sourcePosition();
    if (at >= byteLength) at = byteLength - 1;
    // An empty source also ends here, because the clamp above gives -1.
    if (at < 0) return -1;
    const char* c = source + at;
    while (c > source && (uint8_t(*c) & 0xC0) == 0x80) --c;
    int32_t lineFeeds = 0;
    while (c > source) {
        if (*c == '\n') {
            // c is the line feed before the directive, so c + 1 is its '#' and c + 7 the first
            // character of its name.
            if (std::strncmp(c + 1, LineDirectiveMarker, 6) == 0) {
                const char* token = c + 7;
                const char* tokenEnd = token;
                while (*tokenEnd && *tokenEnd != ' ' && *tokenEnd != '\t' && *tokenEnd != '\r' && *tokenEnd != '\n') ++tokenEnd;
                if (name) {
                    size_t n = size_t(tokenEnd - token);
                    // Refused, the name stays null: the line number still answers.
                    *name = static_cast<char*>(allocateTracked(n + 1));
                    if (*name) {
                        std::memcpy(*name, token, n);
                        (*name)[n] = 0;
                    }
                }
                int32_t number = int32_t(std::strtol(tokenEnd, nullptr, 10));
                // The directive numbers the line after it. If it says 10 and the position is on
                // the second line below, lineFeeds is 2 and the result is 10 + 2 - 1 = 11.
                return number + lineFeeds - 1;
            }
            ++lineFeeds;
        }
        // Steps back a whole character: bytes of the form 10xxxxxx continue a UTF-8 sequence and
        // are passed over.
        --c;
        while (c > source && (uint8_t(*c) & 0xC0) == 0x80) --c;
    }
    return lineFeeds + 1;
}

bool profilerActiveThisFrame = false;

bool runCode(ScriptObject* self, ScriptObject* other, CodeEntry* entry, Value* result, int32_t /*flag*/,
             int32_t argumentCount, Value* arguments) {
    // After a fatal error no game code runs while the frame loop shuts the game down.
    if (eventCodeSwitchedOff || gameAborting) return true;
    ScriptErrorState.pending = 0;
    if (!entry || (entry->kind != 1 && entry->kind != 2)) return true;
    if (entry->codeObject && entry->codeObject->length() > 0 && executeCodeHook) {
        // Each run is a profiler section keyed by its code index while the profiler measures.
        const InterpreterHooks& h = interpreterHooks;
        // Decided once, so that a change of the flag during the run cannot leave a begun section
        // without its end.
        const bool profiled = __builtin_expect(profilerActiveThisFrame, 0) && h.beginProfilerSection;
        if (profiled) h.beginProfilerSection(kProfileCodeRun, entry->codeIndex);
        // The interpreter runs the code: no locals object, the caller's arguments.
        executeCodeHook(entry, self, other, result, nullptr, argumentCount, arguments, nullptr);
        if (profiled && h.endProfilerSection) h.endProfilerSection();
    }
    return true;
}

bool runCodeChecked(ScriptObject* self, ScriptObject* other, CodeEntry* entry, Value* result, bool flag) {
    runCode(self, other, entry, result, flag ? 1 : 0);
    if (!ScriptErrorState.pending) return true;
    // Cleared before reporting, so the error is consumed even when it has no text; the result is
    // false either way.
    ScriptErrorState.pending = 0;
    if (ScriptErrorState.text && ScriptErrorState.text->text) raiseRuntimeError(ScriptErrorState.text->text, false);
    return false;
}

void setActionRelative(int32_t value) {
    actionRelative = value == 1 ? 1 : 0;
}

bool isActionRelative() {
    return actionRelative == 1;
}

void shutdownCodeModule() {}
