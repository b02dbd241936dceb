#pragma once
// The script table: one record per script, indexed by script index (a script's
// FunctionId is 100000 + its index). The interpreter enters scripts through it;
// loading and binding from the data file fill it; callScript runs a script from
// native code. Its text stream form is data/script_stream.h's.
#include <cstdint>

class CodeEntry;
struct ScriptObject;
struct Value;

// The native body of builds that run compiled script bodies.
using NativeScriptBody = void (*)(ScriptObject* self, ScriptObject* other, Value* result, int32_t argumentCount,
                                  Value** arguments);
struct NativeScriptRecord {
    const char* name;
    NativeScriptBody body;
};

// Changes whenever a script record, its code entry or its name may have changed:
// the fast loop's call sites keep what they resolved only while it stays the
// same. Code that sets a record's codeEntry by hand calls noteScriptTableChange.
extern uint32_t scriptTableGeneration;
inline void noteScriptTableChange() { ++scriptTableGeneration; }

class ScriptAsset {
public:
    virtual ~ScriptAsset();

    // The stored (scrambled) source text a stream record carries (owned, tracked), or null.
    uint8_t* storedText = nullptr;
    int64_t storedTextSize = 0;
    CodeEntry* codeEntry = nullptr;      // owned; null until bound
    const NativeScriptRecord* nativeBody = nullptr;  // builds that run compiled native bodies
    int32_t codeIndex = -1;              // the code index of compiled code, else -1
    char* sourceText = nullptr;          // owned copy of the source, for files without compiled code
    const char* name = nullptr;          // the data file's text, or ownedName
    char* ownedName = nullptr;           // a private copy (additional scripts, stream-read scripts)
    int32_t extraWord = 0;
    bool ownsCodeObject = false;         // bindCode made the entry's code object and line table

    // Makes the code entry for the code index (or takes the native body); false when it cannot.
    bool bindCode();
    // Sets the record from a script-chunk entry: the code index when the file has
    // compiled code, else a copy of the source text.
    void loadFromChunk(const char* entryName, int32_t codeIndex, const char* source, bool compiled);
    // Drops everything the record owns.
    void clear();
    // Keeps a copy of size bytes as the stored text (replacing one it had).
    void setStoredText(const uint8_t* bytes, int64_t size);
};

struct ScriptTableRecord {
    ScriptAsset** records = nullptr;  // a null record marks a missing script
    char** names = nullptr;           // owned copies, null for none
    int32_t count = 0;
};
extern ScriptTableRecord ScriptTable;

// Native bodies of builds that run them (empty here), and the additional-script
// table appended after the chunk's scripts (empty: nothing fills it).
struct AdditionalScript {
    const char* name;
    int32_t codeIndex;
    int32_t extraWord;
};
extern const NativeScriptRecord* nativeScriptTable;
extern int32_t nativeScriptCount;
extern bool runNativeScriptBodies;
extern const AdditionalScript* additionalScripts;
extern int32_t additionalScriptCount;

// Deletes every record and makes the table hold count missing scripts. Also
// makes name resolution find scripts through this table.
void resizeScriptTable(int32_t count);
// Puts a record (the table takes it) and a copy of its name at an index inside
// the table, deleting the record that was there.
void setScript(int32_t index, ScriptAsset* record);
void freeScripts();

int32_t scriptCount();
bool scriptExists(int32_t index);
ScriptAsset* getScript(int32_t index);
// The name, or a placeholder for an index without a script.
const char* scriptName(int32_t index);
// From the last script backwards: a later script hides an earlier one of the same name.
int32_t findScriptByName(const char* name);
extern const char* const MissingScriptName;

// After loading: binds every script to its code, runs the global-initialisation
// code entries (by code index, in order) and, with the object model on, every
// script body. False, after a fatal error naming the script, when one cannot be bound.
bool bindScripts(const int32_t* globalInitCodeIndexes, int32_t globalInitCount);

// The arguments of a native call of a script: count and values (owned by the
// row's holder; callScript releases them after the call).
struct ScriptArgumentRow {
    int32_t count;
    Value* values;
};
// Runs a script from native code with arguments and a result; false for an
// index without a script. The argument values are released afterwards and left
// Undefined. Callers test ScriptErrorState after the call.
bool callScript(int32_t index, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* result,
                ScriptArgumentRow* arguments);
// The most arguments after the index that running a script by index passes on.
constexpr int32_t ScriptByIndexArgumentLimit = 15;
