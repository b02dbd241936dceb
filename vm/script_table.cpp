#include "vm/script_table.h"

#include <cstring>

#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/tracking_allocator.h"
#include "vm/value.h"

ScriptTableRecord ScriptTable;
const char* const MissingScriptName = "<undefined>";

ScriptAsset::~ScriptAsset() {
    delete codeEntry;
}

void freeScripts() {
    for (int32_t i = 0; i < ScriptTable.count; ++i) {
        delete ScriptTable.records[i];
        freeTracked(ScriptTable.names[i]);
    }
    freeTracked(ScriptTable.records);
    freeTracked(ScriptTable.names);
    ScriptTable = ScriptTableRecord{};
}

void resizeScriptTable(int32_t count) {
    freeScripts();
    if (count < 0) count = 0;
    if (count > 0) {
        ScriptTable.records = static_cast<ScriptAsset**>(allocateTracked(sizeof(ScriptAsset*) * size_t(count)));
        ScriptTable.names = static_cast<char**>(allocateTracked(sizeof(char*) * size_t(count)));
        if (!ScriptTable.records || !ScriptTable.names) {
            freeTracked(ScriptTable.records);
            freeTracked(ScriptTable.names);
            ScriptTable = ScriptTableRecord{};
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            ScriptTable.records[i] = nullptr;
            ScriptTable.names[i] = nullptr;
        }
    }
    ScriptTable.count = count;
    functionNameSources.findScript = findScriptByName;
}

void setScript(int32_t index, ScriptAsset* record) {
    if (index < 0 || index >= ScriptTable.count) {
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
