#pragma once
// The code table: every piece of compiled script code is a CodeEntry holding
// its name, bytecode, source text and line table. Also the line lookups behind
// error messages and breakpoints, and runCode, the one way code is run.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Value;
struct ScriptObject;

// Shared base of code objects and line tables.
class CodeBufferBase {
public:
    virtual ~CodeBufferBase();

    int32_t size = 0;
    int32_t word1 = 0;
    int32_t word2 = 0;
    const uint8_t* data = nullptr;
    void** handlerArray = nullptr;   // built by the interpreter's pre-decoder
    void* translatedCode = nullptr;  // the fast loop's form of the code (vm/loop/translated_loop.cpp)
    // Per 4-byte position (length / 4 + 1 of them) the instruction index or -1,
    // then as many words: bit 0 set where an exception may land, the rest the
    // map index of what a return or exit there (or the end of the code) leaves
    // to release; then the entry offset the code was checked from
    // (vm/loop/interpreter.cpp).
    int32_t* offsetMap = nullptr;
    uint8_t ownsData = 0;            // the data block is freed with the object
};

// Bytecode of one code entry: size is the code length, the two words the
// locals and argument counts.
class CodeObject : public CodeBufferBase {
public:
    int32_t length() const { return size; }
    int32_t localsCount() const { return word1; }
    int32_t argumentCount() const { return word2; }
    const uint8_t* bytecode() const { return data; }
};

// One {code offset, source position} pair, read in place from the debug file.
struct LineTablePair {
    uint8_t bytes[8];
    int32_t codeOffset() const { int32_t v; std::memcpy(&v, bytes, 4); return v; }
    int32_t sourcePosition() const { int32_t v; std::memcpy(&v, bytes + 4, 4); return v; }
};

// Pairs in ascending code-offset order; size is the pair count times 8.
class LineTable : public CodeBufferBase {
public:
    int32_t pairCount() const { return size / 8; }
    const LineTablePair* pairs() const { return reinterpret_cast<const LineTablePair*>(data); }
};

class CodeEntry {
public:
    virtual ~CodeEntry();
    void init(int32_t codeIndex, int32_t kindFlag);
    void unlink();
    const char* sourceText() const { return source; }

    CodeEntry* next = nullptr;
    int32_t kind = 1;
    uint8_t flag = 0;
    const char* source = nullptr;
    CodeObject* codeObject = nullptr;
    LineTable* lineTable = nullptr;
    const char* debugSource = nullptr;
    const char* name = nullptr;
    int32_t codeIndex = -1;
    void* nativeBody = nullptr;
    uint8_t notLinked = 0;
    int32_t entryOffset = 0;
    int32_t localsCount = 0;
    int32_t argumentCount = 0;
};

extern const char* const NoSourceText;

// The table of code entries; the table index and the code index are distinct.
struct CodeTableRecord {
    CodeEntry** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
extern CodeTableRecord CodeTable;

// Entries made with a code index of 0 or more, newest first.
struct LiveCodeListRecord {
    CodeEntry* head = nullptr;
    int32_t count = 0;
};
extern LiveCodeListRecord LiveCodeEntries;

// The new entry's table index; -1 after raising the out-of-memory error.
int32_t addCodeEntry(int32_t codeIndex, int32_t kindFlag);
CodeEntry* getCodeEntry(int32_t tableIndex);
// Deletes every entry of the table with its code object and line table, and
// empties it (a new data file, shutdown, tools).
void freeCodeTable();

const LineTablePair* findLineTableEntry(const LineTable* table, int32_t codeOffset);
// The source line holding the pair's position, in a shared buffer valid until the next call.
const char* sourceLineText(const LineTablePair* pair, const char* source);
// Line number of the pair's position (from 1), honouring line directives; -1 without a pair.
// When name is given it receives a new tracked copy of a directive's name, else null.
int32_t sourceLineNumber(const LineTablePair* pair, const char* source, char** name = nullptr);
extern const char* const NoSourceLineText;
extern const char LineDirectiveMarker[7];

// The interpreter's entry point; the interpreter module sets it. Arguments:
// entry, self, other, result or null, locals or null, argument count, arguments,
// arguments object or null.
using ExecuteCodeFunction = void (*)(CodeEntry*, ScriptObject*, ScriptObject*, Value*, ScriptObject*, int32_t, Value*, ScriptObject*);
extern ExecuteCodeFunction executeCodeHook;

// Set by the command line's event-code switch: runCode then runs nothing.
extern bool eventCodeSwitchedOff;

// Runs an entry's code; always true. Script calls hand their arguments.
bool runCode(ScriptObject* self, ScriptObject* other, CodeEntry* entry, Value* result, int32_t flag,
             int32_t argumentCount = 0, Value* arguments = nullptr);

// runCode, then a script error left pending by the run is reported as a
// non-fatal runtime error; false when there was one.
bool runCodeChecked(ScriptObject* self, ScriptObject* other, CodeEntry* entry, Value* result, bool flag);

void setActionRelative(int32_t value);
bool isActionRelative();
void shutdownCodeModule();
