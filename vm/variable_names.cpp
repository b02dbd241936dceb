/*
 * Keeps the tables that turn script variable names into ids and back. An id is 100000 plus a slot,
 * and the slot indexes the global names, the instance names, one code block's local names or, in
 * the older layout, a single list shared by all scopes. Loading sizes the global and instance
 * tables with allocateVariableNameTables before addVariableName fills them, because names outside
 * the limit are not stored. Lookups compare text one entry after another, and a built-in
 * variable's index wins over the tables wherever findVariableId or findOrAddScopedVariableId
 * resolves a name. Returned names stay owned by the tables and last until the entry is replaced or
 * the tables are reset.
 */
#include "vm/variable_names.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "base/tracking_allocator.h"
#include "vm/loaded_code.h"
#include "vm/name_services.h"
#include "vm/value.h"

const char* const PlaceholderVariableName = "<unknown variable>";

namespace {

// Holds raw owning pointers and has no destructor. The entry in localLists is the owner, and
// resetVariableNameTables frees its strings by hand before the vector is cleared.
struct LocalNameList {
    char* codeName;
    std::vector<char*> names;
};

// Global and instance names by slot. The file's counts bound the slots but need
// not match its entries, so only the named slots take room.
struct SlotNames {
    // One past the highest slot storeName accepts. findOrAddScopedVariableId raises it when a name
    // met at run time needs a slot.
    int32_t limit = 0;
    std::map<int32_t, char*> names;  // slot order, so a lookup finds the lowest slot
};

SlotNames globalNames;
SlotNames instanceNames;
std::vector<LocalNameList> localLists;
std::vector<char*> earlierNames;

// The tables own their names: whatever a run leaves in them is freed at the
// process end, before the tables themselves go.
struct FreeNamesAtExit {
    // Objects of one file are destroyed in reverse order of construction, so this one must stay
    // declared below the four tables. Above them, it would walk containers that are already gone.
    ~FreeNamesAtExit() { resetVariableNameTables(); }
} freeNamesAtExit;

int32_t findIn(const std::vector<char*>& table, const char* name) {
    if (!name) return -1;
    for (size_t k = 0; k < table.size(); ++k) {
        if (table[k] && std::strcmp(table[k], name) == 0) return int32_t(k);
    }
    return -1;
}

// Gives the placeholder, never null, for a slot outside the table. The negative test comes before
// the cast to size_t, which would turn -1 into a huge index.
const char* nameAt(const std::vector<char*>& table, int32_t slot) {
    if (slot < 0 || size_t(slot) >= table.size() || !table[size_t(slot)]) return PlaceholderVariableName;
    return table[size_t(slot)];
}

void freeAll(std::vector<char*>& table) {
    for (char* name : table) freeTracked(name);
    table.clear();
}

void storeName(SlotNames& table, int32_t slot, const char* name) {
    if (slot < 0 || slot >= table.limit) return;
    // Indexing creates a null cell for a slot seen for the first time. The old text is freed
    // before the copy is made, so name must not point at the text stored in this same slot.
    char*& cell = table.names[slot];
    freeTracked(cell);
    cell = duplicateString(name);
}

int32_t findIn(const SlotNames& table, const char* name) {
    if (!name) return -1;
    for (const auto& [slot, text] : table.names) {
        if (text && std::strcmp(text, name) == 0) return slot;
    }
    return -1;
}

const char* nameAt(const SlotNames& table, int32_t slot) {
    auto it = table.names.find(slot);
    return it == table.names.end() || !it->second ? PlaceholderVariableName : it->second;
}

void freeAll(SlotNames& table) {
    for (auto& [slot, name] : table.names) freeTracked(name);
    table.names.clear();
    table.limit = 0;
}

// The result points into localLists, so it is good only until a list is added or the tables are
// reset. When two lists carry the same code name, the earlier one is found.
const LocalNameList* localListOf(const char* codeName) {
    if (!codeName) return nullptr;
    for (const LocalNameList& list : localLists) {
        if (list.codeName && std::strcmp(list.codeName, codeName) == 0) return &list;
    }
    return nullptr;
}

}  // namespace

// Drops all names of the previous load first. Counts of 3 and -1 give limits 3 and 0, so instance
// names are then refused until findOrAddScopedVariableId raises that limit.
void allocateVariableNameTables(int32_t globalCount, int32_t instanceCount) {
    freeAll(globalNames);
    freeAll(instanceNames);
    globalNames.limit = globalCount > 0 ? globalCount : 0;
    instanceNames.limit = instanceCount > 0 ? instanceCount : 0;
}

// The id depends on the slot alone: slot 5 gives 100005 for any scope but -6, even when storeName
// refused the slot or the scope has no table here.
int32_t addVariableName(const char* name, int32_t scope, int32_t slot) {
    if (scope == -6) {
        return CodeNameServices.findBuiltinVariable ? CodeNameServices.findBuiltinVariable(name) : -1;
    }
    if (scope == -5) storeName(globalNames, slot, name);
    if (scope == -1) storeName(instanceNames, slot, name);
    return ScriptVariableBase + slot;
}

int32_t findGlobalVariableSlot(const char* name) {
    return findIn(globalNames, name);
}

int32_t findInstanceVariableSlot(const char* name) {
    return findIn(instanceNames, name);
}

int32_t findVariableSlotForScope(ScriptObject* object, const char* name) {
    bool global = CodeNameServices.usesGlobalNameTable && CodeNameServices.usesGlobalNameTable(object);
    return global ? findGlobalVariableSlot(name) : findInstanceVariableSlot(name);
}

// The block is a count, then per code block a local count, a code name offset and one 8-byte
// record per local. One code block with two locals takes 4 + 8 + 16 = 28 bytes. Lists are appended
// to those already loaded, and lists read before a bad record stay.
bool loadLocalVariableNames(const uint8_t* section, size_t length) {
    BoundedBytes block{section, length};
    // Name offsets count from the start of the whole data file, not from this section.
    BoundedBytes file = dataFileBytes();
    int32_t codeCount;
    if (!block.readInt32(0, codeCount) || codeCount < 0) return false;
    size_t at = 4;
    for (int32_t c = 0; c < codeCount; ++c) {
        int32_t localCount, codeNameOffset;
        if (!block.readInt32(at, localCount) || !block.readInt32(at + 4, codeNameOffset)) return false;
        at += 8;
        // Checking all records at once bounds the reserve below by the section's size and lets the
        // inner loop ignore the result of readInt32.
        if (localCount < 0 || !block.has(at, size_t(localCount) * 8)) return false;
        LocalNameList list{duplicateString(file.textAt(size_t(uint32_t(codeNameOffset)))), {}};
        list.names.reserve(size_t(localCount));
        for (int32_t k = 0; k < localCount; ++k) {
            int32_t nameOffset;
            // The name offset is the second half of the record; the first four bytes are not used.
            block.readInt32(at + 4, nameOffset);
            list.names.push_back(duplicateString(file.textAt(size_t(uint32_t(nameOffset)))));
            at += 8;
        }
        localLists.push_back(std::move(list));
    }
    return true;
}

int32_t findLocalVariableSlot(const char* codeName, const char* name) {
    const LocalNameList* list = localListOf(codeName);
    return list ? findIn(list->names, name) : -1;
}

// Adds the name when it is new, so ids follow the order of first use: "a", "b", "a" on an empty
// list give 100000, 100001, 100000. Use findVariableIdIfPresent to ask without adding.
int32_t findScriptVariableId(const char* name) {
    int32_t found = findIn(earlierNames, name);
    if (found >= 0) return ScriptVariableBase + found;
    earlierNames.push_back(duplicateString(name));
    return ScriptVariableBase + int32_t(earlierNames.size()) - 1;
}

int32_t findVariableIdIfPresent(const char* name) {
    int32_t found = findIn(earlierNames, name);
    return found >= 0 ? ScriptVariableBase + found : -1;
}

namespace {

void visitNames(const SlotNames& table, void (*visit)(int32_t, const char*, void*), void* context) {
    for (const auto& [slot, name] : table.names) {
        if (name) visit(slot, name, context);
    }
}

int32_t countNames(const SlotNames& table) {
    int32_t n = 0;
    for (const auto& entry : table.names) n += entry.second ? 1 : 0;
    return n;
}

}  // namespace

void forEachGlobalVariableName(void (*visit)(int32_t, const char*, void*), void* context) {
    visitNames(globalNames, visit, context);
}
void forEachInstanceVariableName(void (*visit)(int32_t, const char*, void*), void* context) {
    visitNames(instanceNames, visit, context);
}
int32_t globalVariableNameCount() { return countNames(globalNames); }
int32_t instanceVariableNameCount() { return countNames(instanceNames); }
int32_t localNameListCount() { return int32_t(localLists.size()); }
const char* localNameListCode(int32_t list) {
    return list >= 0 && size_t(list) < localLists.size() ? localLists[size_t(list)].codeName : nullptr;
}
int32_t localNameCount(int32_t list) {
    return list >= 0 && size_t(list) < localLists.size() ? int32_t(localLists[size_t(list)].names.size()) : 0;
}
const char* localNameAt(int32_t list, int32_t slot) {
    // localNameCount gives 0 for a bad list number, so this one test covers both arguments.
    if (slot < 0 || slot >= localNameCount(list)) return nullptr;
    return localLists[size_t(list)].names[size_t(slot)];
}

const char* scriptVariableName(int32_t id) {
    return nameAt(earlierNames, id - ScriptVariableBase);
}

int32_t findVariableId(const char* name) {
    if (CodeNameServices.findBuiltinVariable) {
        int32_t index = CodeNameServices.findBuiltinVariable(name);
        if (index >= 0) return index;
    }
    return findScriptVariableId(name);
}

int32_t findOrAddScopedVariableId(const char* name, int32_t scope) {
    if (!name) return -1;
    if (!LoadedCode.newFormat) return findVariableId(name);
    if (CodeNameServices.findBuiltinVariable) {
        int32_t index = CodeNameServices.findBuiltinVariable(name);
        if (index >= 0) return index;
    }
    SlotNames& table = scope == -5 ? globalNames : instanceNames;
    int32_t slot = findIn(table, name);
    if (slot < 0) {
        // With limit 10 and an unknown name, the new slot is 10, the id 100010 and the limit 11.
        // The limit must rise before storeName runs, since storeName refuses a slot at or past it.
        slot = table.limit;
        if (!table.names.empty()) slot = std::max(slot, table.names.rbegin()->first + 1);
        table.limit = slot + 1;
        storeName(table, slot, name);
    }
    return ScriptVariableBase + slot;
}

// Older bytecode ignores the scope and reads the shared list. In the newer layout a scope with no
// table, such as object index 5, gives the placeholder, while scopes above 100000 read the
// instance names.
const char* variableNameByScope(const char* codeName, int32_t scope, int32_t id) {
    int32_t slot = id - ScriptVariableBase;
    if (slot < 0) return PlaceholderVariableName;
    if (!LoadedCode.newFormat) return nameAt(earlierNames, slot);
    if (scope == -5) return nameAt(globalNames, slot);
    if (scope == -7 || scope == -12) {
        const LocalNameList* list = localListOf(codeName);
        return list ? nameAt(list->names, slot) : PlaceholderVariableName;
    }
    if (scope == -1 || scope == -9 || scope == -11 || scope > ScriptVariableBase) return nameAt(instanceNames, slot);
    return PlaceholderVariableName;
}

const char* variableName(const char* codeName, int32_t scope, int32_t id) {
    if (id < ScriptVariableBase) {
        const char* name = CodeNameServices.builtinVariableName ? CodeNameServices.builtinVariableName(id) : nullptr;
        return name ? name : PlaceholderVariableName;
    }
    return variableNameByScope(codeName, scope, id);
}

void resetVariableNameTables() {
    freeAll(globalNames);
    freeAll(instanceNames);
    freeAll(earlierNames);
    for (LocalNameList& list : localLists) {
        freeTracked(list.codeName);
        freeAll(list.names);
    }
    localLists.clear();
}
