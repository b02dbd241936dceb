#pragma once
// The script table: one record per script, indexed by script index (a script's
// FunctionId is 100000 + its index). The interpreter enters scripts through it;
// loading and binding from the data file fill it.
#include <cstdint>

class CodeEntry;

class ScriptAsset {
public:
    virtual ~ScriptAsset();

    CodeEntry* codeEntry = nullptr;  // owned; null until bound
    void* nativeBody = nullptr;      // builds that run compiled native bodies
    const char* name = nullptr;      // not owned (text inside the data file)
};

struct ScriptTableRecord {
    ScriptAsset** records = nullptr;  // a null record marks a missing script
    char** names = nullptr;           // owned copies, null for none
    int32_t count = 0;
};
extern ScriptTableRecord ScriptTable;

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
