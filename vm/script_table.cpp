/*
 * Keeps the table of scripts and turns each record into something that can run. Data arrives as
 * records handed to setScript after resizeScriptTable has fixed the table's size; bindScripts then
 * gives the records a code entry or a native body, and callScript runs whichever one a record
 * holds. Binding has to come before calling, because an unbound record runs nothing and still
 * reports success. Code that alters records or the table bumps scriptTableGeneration, so call
 * sites elsewhere drop what they resolved earlier.
 */
#include "vm/script_table.h"

#include <cstring>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/variables.h"

ScriptTableRecord ScriptTable;
uint32_t scriptTableGeneration = 1;
const char* const MissingScriptName = "<undefined>";

const NativeScriptRecord* nativeScriptTable = nullptr;
int32_t nativeScriptCount = 0;
bool runNativeScriptBodies = false;
const AdditionalScript* additionalScripts = nullptr;
int32_t additionalScriptCount = 0;

namespace {

// An entry made by CodeEntry::init owns the code object and line table it made.
void dropCodeEntry(CodeEntry* entry) {
    // The null test has to come first, because the entry's fields are read before the entry itself
    // is deleted.
    if (!entry) return;
    delete entry->codeObject;
    delete entry->lineTable;
    delete entry;
}

}  // namespace

ScriptAsset::~ScriptAsset() {
    clear();
}

void ScriptAsset::clear() {
    noteScriptTableChange();
    // Without the flag the code object and line table belong to someone else, so only the entry
    // itself is deleted.
    if (ownsCodeObject) {
        dropCodeEntry(codeEntry);
    } else {
        delete codeEntry;
    }
    codeEntry = nullptr;
    ownsCodeObject = false;
    freeTracked(storedText);
    storedText = nullptr;
    storedTextSize = 0;
    freeTracked(sourceText);
    sourceText = nullptr;
    freeTracked(ownedName);
    ownedName = nullptr;
    // This may point at ownedName, which was just freed, so both pointers are reset together.
    name = nullptr;
    nativeBody = nullptr;
    codeIndex = -1;
    extraWord = 0;
}

// Only the pointer to entryName is kept, so that text must outlive the record or its next clear.
// With runNativeScriptBodies on, the index is stored even when compiled is false, since bindCode
// needs it to pick the native body; the source is then not copied.
void ScriptAsset::loadFromChunk(const char* entryName, int32_t index, const char* source, bool compiled) {
    noteScriptTableChange();
    name = entryName;
    if (compiled || runNativeScriptBodies) {
        codeIndex = index;
    } else {
        freeTracked(sourceText);
        sourceText = duplicateString(source ? source : "");
    }
}

bool ScriptAsset::bindCode() {
    noteScriptTableChange();
    if (runNativeScriptBodies) {
        if (codeIndex < 0 || codeIndex >= nativeScriptCount || !nativeScriptTable) return false;
        nativeBody = &nativeScriptTable[codeIndex];
        return true;
    }
    if (!LoadedCode.codeOffsets || codeIndex < 0 || codeIndex >= LoadedCode.codeCount) return false;
    // Binding again replaces the earlier entry, freed by the same ownership rule as in clear.
    if (ownsCodeObject) {
        dropCodeEntry(codeEntry);
    } else {
        delete codeEntry;
    }
    codeEntry = new CodeEntry();
    codeEntry->init(codeIndex, 0);
    ownsCodeObject = true;
    // A null code object after init means the entry could not be made. Dropping it leaves
    // codeEntry null, so callScript never runs a half-made entry.
    if (!codeEntry->codeObject) {
        dropCodeEntry(codeEntry);
        codeEntry = nullptr;
        ownsCodeObject = false;
        return false;
    }
    return true;
}

void ScriptAsset::setStoredText(const uint8_t* bytes, int64_t size) {
    // The old block goes before the new bytes are copied, so bytes must not point into the current
    // stored text.
    freeTracked(storedText);
    storedTextSize = size > 0 ? size : 0;
    // An empty text still has a block, so that a stored text is always told apart from none.
    storedText = static_cast<uint8_t*>(allocateTracked(size_t(storedTextSize > 0 ? storedTextSize : 1)));
    if (storedText && storedTextSize > 0) std::memcpy(storedText, bytes, size_t(storedTextSize));
}

void freeScripts() {
    noteScriptTableChange();
    for (int32_t i = 0; i < ScriptTable.count; ++i) {
        delete ScriptTable.records[i];
        freeTracked(ScriptTable.names[i]);
    }
    freeTracked(ScriptTable.records);
    freeTracked(ScriptTable.names);
    // Resetting to an empty record makes a second call harmless: count is 0 and the pointers are
    // null.
    ScriptTable = ScriptTableRecord{};
}

void resizeScriptTable(int32_t count) {
    freeScripts();
    noteScriptTableChange();
    if (count < 0) count = 0;
    if (count > 0) {
        ScriptTable.records = static_cast<ScriptAsset**>(allocateTracked(sizeof(ScriptAsset*) * size_t(count)));
        ScriptTable.names = static_cast<char**>(allocateTracked(sizeof(char*) * size_t(count)));
        // Both arrays or neither: if one allocation fails, the table stays empty with count 0.
        if (!ScriptTable.records || !ScriptTable.names) {
            freeTracked(ScriptTable.records);
            freeTracked(ScriptTable.names);
            ScriptTable = ScriptTableRecord{};
            return;
        }
        // setScript deletes and frees whatever a place held before, so every place must start out
        // null.
        for (int32_t i = 0; i < count; ++i) {
            ScriptTable.records[i] = nullptr;
            ScriptTable.names[i] = nullptr;
        }
    }
    ScriptTable.count = count;
    functionNameSources.findScript = findScriptByName;
}

void setScript(int32_t index, ScriptAsset* record) {
    noteScriptTableChange();
    if (index < 0 || index >= ScriptTable.count) {
        // The table takes the record even when the index is out of range, so the caller must not
        // use it after this call.
        delete record;
        return;
    }
    delete ScriptTable.records[index];
    freeTracked(ScriptTable.names[index]);
    ScriptTable.records[index] = record;
    ScriptTable.names[index] = record && record->name ? duplicateString(record->name) : nullptr;
}

int32_t scriptCount() { return ScriptTable.count; }

bool scriptExists(int32_t index) { return getScript(index) != nullptr; }

ScriptAsset* getScript(int32_t index) {
    if (index < 0 || index >= ScriptTable.count) return nullptr;
    return ScriptTable.records[index];
}

const char* scriptName(int32_t index) {
    ScriptAsset* record = getScript(index);
    if (!record) return MissingScriptName;
    // The table's copy wins; the record's own name serves when there is no copy.
    const char* name = ScriptTable.names[index] ? ScriptTable.names[index] : record->name;
    return name ? name : MissingScriptName;
}

int32_t findScriptByName(const char* name) {
    if (!name) return -1;
    for (int32_t i = ScriptTable.count - 1; i >= 0; --i) {
        if (!ScriptTable.records[i]) continue;
        const char* own = ScriptTable.names[i] ? ScriptTable.names[i] : ScriptTable.records[i]->name;
        if (own && std::strcmp(own, name) == 0) return i;
    }
    return -1;
}

// The whole table is bound before anything runs, so code started by the later two passes can reach
// scripts at higher indexes too.
bool bindScripts(const int32_t* globalInit, int32_t globalInitCount) {
    for (int32_t i = 0; i < ScriptTable.count; ++i) {
        ScriptAsset* script = ScriptTable.records[i];
        if (!script || script->bindCode()) continue;
        // A pending error's text is added after a colon; without one, last is empty and the
        // message ends at "code".
        const char* last = ScriptErrorState.pending && ScriptErrorState.text && ScriptErrorState.text->text
                               ? ScriptErrorState.text->text
                               : "";
        raiseBuiltinError("Script %s cannot be bound to its code%s%s", scriptName(i), *last ? ": " : "", last);
        return false;
    }
    for (int32_t k = 0; globalInit && k < globalInitCount; ++k) {
        if (!LoadedCode.codeOffsets) break;
        auto* entry = new CodeEntry();
        entry->init(globalInit[k], 0);
        // The result cell needs a valid value before the run and is released after it, since the
        // code may leave a counted value there.
        Value scratch = Value::makeReal(0);
        runCode(GlobalObject, GlobalObject, entry, &scratch, 0);
        scratch.release();
        dropCodeEntry(entry);
    }
    if (ObjectModelMode) {
        for (int32_t i = 0; i < ScriptTable.count; ++i) {
            ScriptAsset* script = ScriptTable.records[i];
            // A native binding makes no code entry, so those scripts are passed over here.
            if (!script || !script->codeEntry || script->codeEntry->entryOffset != 0) continue;
            Value scratch = Value::makeReal(0);
            callScript(i, GlobalObject, GlobalObject, 0, &scratch, nullptr);
            scratch.release();
        }
    }
    return true;
}

bool callScript(int32_t index, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* result,
                ScriptArgumentRow* row) {
    ScriptAsset* script = getScript(index);
    if (!script) return false;
    CodeEntry* entry = script->codeEntry;
    Value* values = row ? row->values : nullptr;
    // Without values the count is forced to 0: a call with argumentCount 3 and a null row runs
    // with no arguments. The row's own count is not read.
    if (!values || argumentCount < 0) argumentCount = 0;
    // Nothing to run: the arguments are still the call's to release.
    if ((entry && entry->codeObject && entry->codeObject->length() <= 0) ||
        (!entry && script->nativeBody && !script->nativeBody->body)) {
        // The result is left as the caller had it on this path.
        for (int32_t i = 0; i < argumentCount; ++i) values[i].clear();
        return true;
    }

    // Calls can nest, so the outer call's arguments are saved here and put back at the end.
    int32_t savedCount = currentArgumentCount;
    Value* savedArguments = currentArguments;
    currentArgumentCount = argumentCount;
    currentArguments = values;
    if (entry) {
        runCode(self, other, entry, result, 0, argumentCount, values);
    } else if (script->nativeBody) {
        // The native form takes an array of pointers to the values.
        Value** pointers = nullptr;
        if (argumentCount > 0) {
            pointers = static_cast<Value**>(allocateTracked(sizeof(Value*) * size_t(argumentCount)));
            for (int32_t i = 0; pointers && i < argumentCount; ++i) pointers[i] = &values[i];
        }
        // A native body that writes no result thus yields 0; a null result is passed on as it is.
        if (result) {
            result->release();
            *result = Value::makeReal(0);
        }
        // If the pointer array could not be allocated the body is skipped, but the arguments are
        // still released below.
        if (pointers || argumentCount == 0) script->nativeBody->body(self, other, result, argumentCount, pointers);
        freeTracked(pointers);
    }
    for (int32_t i = 0; i < argumentCount; ++i) values[i].clear();
    currentArgumentCount = savedCount;
    currentArguments = savedArguments;
    return true;
}
